/*
 * Tells a PostgreSQL connection URI from a file path by its prefix, and takes the password out of
 * a URI before it is shown. A URI is edited as a copy in two passes, first the authority, then the
 * parameters, whose keys are decoded before they are compared; a file path passes through
 * unchanged.
 */
#include "store/store_location.h"

#include <cctype>

bool is_postgres_location(const std::string& location)
{
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

namespace {

// The key of a URI parameter ("key=value"), its %XX escapes decoded as
// libpq decodes them.
std::string key_of(const std::string& parameter)
{
    const std::string key = parameter.substr(0, parameter.find('='));
    // Right only for hex digits, so isxdigit must come first: %70 gives 7 * 16 + 0 = 112, 'p', and
    // "%70assword" is still met as "password".
    auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string out;
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (key[i] == '%' && i + 2 < key.size() && std::isxdigit(static_cast<unsigned char>(key[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(key[i + 2]))) {
            out += static_cast<char>(digit(key[i + 1]) * 16 + digit(key[i + 2]));
            i += 2;
        } else {
            out += key[i];
        }
    }
    return out;
}

} // namespace

std::string shown_postgres_location(const std::string& location)
{
    std::string s = location;
    // user:password@ in the authority.
    const std::size_t scheme = s.find("://");
    if (scheme != std::string::npos) {
        const std::size_t start = scheme + 3;
        std::size_t end = s.find_first_of("/?", start);
        if (end == std::string::npos) end = s.size();
        const std::size_t at = s.rfind('@', end);
        if (at != std::string::npos && at >= start) {
            const std::size_t colon = s.find(':', start);
            // Only a colon before the '@' starts a password; a later one belongs to the port.
            // "u:pw@h:5432" becomes "u@h:5432".
            if (colon != std::string::npos && colon < at) s.erase(colon, at - colon);
        }
    }
    // password=... among the parameters.
    const std::size_t query = s.find('?');
    if (query != std::string::npos) {
        std::string kept, rest = s.substr(query + 1);
        std::size_t from = 0;
        // With <=, an empty rest still takes one turn; from then passes the size and ends the
        // loop.
        while (from <= rest.size()) {
            std::size_t amp = rest.find('&', from);
            if (amp == std::string::npos) amp = rest.size();
            const std::string part = rest.substr(from, amp - from);
            if (key_of(part) != "password" && !part.empty()) kept += (kept.empty() ? "" : "&") + part;
            from = amp + 1;
        }
        s = s.substr(0, query) + (kept.empty() ? "" : "?" + kept);
    }
    return s;
}

std::string shown_location(const std::string& location)
{
    return is_postgres_location(location) ? shown_postgres_location(location) : location;
}
