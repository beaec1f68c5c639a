// URLs as the shell judges them: a strict parse into scheme, host and port, the test
// that tells whether a URL lies on the library service's origin, and the cookie that
// goes there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace brindlemar {

struct Url {
    std::string absoluteString;          // the text as given
    std::optional<std::string> scheme;   // as written (case kept)
    std::optional<std::string> host;     // as written; without brackets for IP literals
    std::optional<std::int64_t> port;    // only when written explicitly
};

// Parses an absolute URL or a relative reference. Nothing for text that is not
// a well-formed URL: spaces, control or other disallowed characters, a bad
// percent escape, a port that is not all digits or out of range.
std::optional<Url> parseUrl(std::string_view text);

// Whether `url` lies on `origin`: the scheme, the host and the port are present in
// both, the port written out, and each is the same, compared exactly. This is the one
// rule for where the service's secret may go: an address that differs in any of the
// three, another port on the same host included, never receives it.
bool isOnOrigin(const Url& url, const Url& origin);
// The same, for URLs as text; false when either is not a well-formed URL.
bool isOnOrigin(std::string_view url, std::string_view origin);

// The host is present and "127.0.0.1", the port is written and 47874, and the
// scheme is present and "http", each compared exactly: `isOnOrigin` the service's.
bool isServiceOrigin(const Url& url);

inline constexpr const char* serviceOrigin = "http://127.0.0.1:47874";

// The cookie that carries the service's secret, and only to the service origin:
// HttpOnly, SameSite=Strict, path "/".
inline constexpr const char* serviceCookieName = "brindlemar_token";
HttpCookie serviceCookie(const std::string& secret);

}  // namespace brindlemar
