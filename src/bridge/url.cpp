/*
 * Checks URL text against the character sets of the generic URI grammar and splits out its scheme,
 * host and port; the rest of the URL is only validated and kept in absoluteString. parseUrl peels
 * off the fragment, query, scheme and authority in that order, and hands the authority to
 * parseAuthority, which fills in host and port. isOnOrigin compares the three parsed parts, and
 * isServiceOrigin applies that rule to the fixed service origin.
 */
#include "bridge/url.hpp"

namespace brindlemar {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
    return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' ||
           c == '+' || c == ',' || c == ';' || c == '=';
}

// Every character of `part` is allowed by `allowed`, or is a valid %XX escape.
template <typename Allowed>
bool wellFormed(std::string_view part, Allowed allowed) {
    for (std::size_t i = 0; i < part.size(); ++i) {
        char c = part[i];
        if (c == '%') {
            // A '%' needs two hex digits after it. "%4" at the end fails because i + 2 equals the
            // size; "%41" passes, and the loop skips both digits.
            if (i + 2 >= part.size() || !isHex(part[i + 1]) || !isHex(part[i + 2])) return false;
            i += 2;
        } else if (!allowed(c)) {
            return false;
        }
    }
    return true;
}

bool pathChar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/'; }
bool queryChar(char c) { return pathChar(c) || c == '?'; }
bool userinfoChar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; }
bool regNameChar(char c) { return isUnreserved(c) || isSubDelim(c); }

bool parseAuthority(std::string_view authority, Url& url) {
    // rfind takes the last '@': "a@b@host" gives the userinfo "a@b", which then fails because '@'
    // is not a userinfo character. Valid userinfo is checked and dropped, never stored.
    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        if (!wellFormed(authority.substr(0, at), userinfoChar)) return false;
        authority.remove_prefix(at + 1);
    }
    std::string_view host;
    std::string_view rest;
    // Bracketed IP literal: the brackets are stripped from the stored host, only hex digits, ':'
    // and '.' may stand inside, and anything after ']' must begin a port.
    if (!authority.empty() && authority.front() == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(1, close - 1);
        for (char c : host)
            if (!isHex(c) && c != ':' && c != '.') return false;
        rest = authority.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return false;
    } else {
        std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (!wellFormed(host, regNameChar)) return false;
        rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    }
    url.host = std::string(host);
    // A lone ":" leaves the port unset, as if none were written; a port is stored only when at
    // least one digit follows.
    if (rest.size() > 1) {
        std::string_view digits = rest.substr(1);
        std::int64_t port = 0;
        for (char c : digits) {
            if (!isDigit(c)) return false;
            port = port * 10 + (c - '0');
            // Checked after each digit, so the value never grows past 65535 before it is refused.
            // "65536" fails on its last digit, and "047874" reads as 47874.
            if (port > 65535) return false;
        }
        url.port = port;
    }
    return true;
}

}  // namespace

std::optional<Url> parseUrl(std::string_view text) {
    Url url;
    url.absoluteString = std::string(text);

    // Fragment and query first: they may hold characters that look like delimiters.
    std::string_view rest = text;
    // In "a?b#c?d" the fragment "c?d" is cut off first, so its '?' is never taken for the start of
    // the query.
    if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        if (!wellFormed(rest.substr(hash + 1), queryChar)) return std::nullopt;
        rest = rest.substr(0, hash);
    }
    if (std::size_t question = rest.find('?'); question != std::string_view::npos) {
        if (!wellFormed(rest.substr(question + 1), queryChar)) return std::nullopt;
        rest = rest.substr(0, question);
    }

    // Scheme: a letter, then letters, digits, "+", "-" or ".", before the first ":".
    std::size_t colon = rest.find(':');
    std::size_t slash = rest.find('/');
    // A ':' ends a scheme only if it comes before any '/'. "a/b:c" is a relative path with no
    // scheme; "1a:b" is refused, because a scheme must start with a letter.
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
        std::string_view scheme = rest.substr(0, colon);
        bool valid = !scheme.empty() && isAlpha(scheme.front());
        for (char c : scheme) valid = valid && (isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.');
        if (!valid) return std::nullopt;
        url.scheme = std::string(scheme);
        rest.remove_prefix(colon + 1);
    }

    // The authority runs to the next '/' or to the end. A URL without "//", such as "mailto:x",
    // gets no host and no port.
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        std::size_t end = rest.find('/');
        std::string_view authority = rest.substr(0, end);
        if (!parseAuthority(authority, url)) return std::nullopt;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    // What is left is the path. A space anywhere in it drops the whole URL.
    if (!wellFormed(rest, pathChar)) return std::nullopt;
    return url;
}

bool isOnOrigin(const Url& url, const Url& origin) {
    return url.scheme && origin.scheme && *url.scheme == *origin.scheme && url.host && origin.host &&
           *url.host == *origin.host && url.port && origin.port && *url.port == *origin.port;
}

bool isOnOrigin(std::string_view url, std::string_view origin) {
    std::optional<Url> a = parseUrl(url);
    std::optional<Url> b = parseUrl(origin);
    return a && b && isOnOrigin(*a, *b);
}

bool isServiceOrigin(const Url& url) {
    // Parsed once, on first call; the fixed text always parses, so the dereference has a value.
    static const Url service = *parseUrl(serviceOrigin);
    return isOnOrigin(url, service);
}

HttpCookie serviceCookie(const std::string& secret) {
    HttpCookie cookie;
    cookie.name = serviceCookieName;
    cookie.value = secret;
    cookie.origin = serviceOrigin;
    cookie.path = "/";
    cookie.httpOnly = true;
    cookie.sameSiteStrict = true;
    return cookie;
}

}  // namespace brindlemar
