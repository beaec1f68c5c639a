// How a platform service hands back what it started: an observation that the holder
// ends, or a token that the holder returns to the service.
#pragma once

#include <cstdint>

namespace brindlemar {

// An observation that stops when invalidated (or destroyed).
class Observation {
public:
    virtual ~Observation() = default;
    virtual void invalidate() = 0;
};

// An opaque token handed out by a platform service and handed back to it.
struct Token {
    std::uint64_t id = 0;
    bool operator==(const Token&) const = default;
};

}  // namespace brindlemar
