// The secret that locks the library service to this shell for one launch: the
// service refuses every request without it, the shell hands it to the service in its
// environment and to the web view and the native player as a cookie (serviceCookie,
// bridge/url.hpp).
#pragma once

#include <cstddef>
#include <string>

namespace brindlemar {

inline constexpr const char* serviceSecretVariable = "BRINDLEMAR_TOKEN";
inline constexpr std::size_t serviceSecretBytes = 32;  // 256 bits

// Lower-case hexadecimal: safe in an environment variable and a cookie value.
std::string hexEncode(const std::string& bytes);

}  // namespace brindlemar
