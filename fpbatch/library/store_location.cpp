/*
 * Decides from the text of a store location whether it means a PostgreSQL server or an SQLite
 * file, and sends the open call to the matching backend. The location is tested by its prefix
 * alone, and whatever is not a server URI is taken as a file path. Messages use a form of the URI
 * with the password taken out. FPBATCH_WITH_POSTGRESQL selects at compile time whether the server
 * functions forward to the PostgreSQL backend or fall back to a refusal, an empty result or no
 * action.
 */
#include "library/store_location.h"

#include "library/sqlite_store.h"

#include <sqlite3.h>

#include <cctype>

#ifdef FPBATCH_WITH_POSTGRESQL
#include "library/postgres_store.h"
#endif

bool is_postgres_location(const std::string& location)
{
    // rfind with position 0 can match only at the very start, so a file path that has the scheme
    // further in stays a file path. The test is case-sensitive.
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

namespace {

// The key of a URI parameter ("key=value"), its %XX escapes decoded as
// libpq decodes them.
std::string key_of(const std::string& parameter)
{
    const std::string key = parameter.substr(0, parameter.find('='));
    // Valid only for hex digits, which the isxdigit checks below ensure. OR with 0x20 lowers a
    // letter, so 'F' gives 15.
    auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string out;
    for (std::size_t i = 0; i < key.size(); ++i) {
        // An incomplete or non-hex escape is copied as it stands. "%77" becomes 7 * 16 + 7 = 119,
        // the letter w.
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
        // The last @ before the path or query ends the user part, so a password that itself holds
        // an @ goes whole: "ann:p@w@host" becomes "ann@host".
        const std::size_t at = s.rfind('@', end);
        if (at != std::string::npos && at >= start) {
            const std::size_t colon = s.find(':', start);
            // A colon after the @ introduces the port and must stay.
            if (colon != std::string::npos && colon < at) s.erase(colon, at - colon);
        }
    }
    // password=... among the parameters.
    const std::size_t query = s.find('?');
    if (query != std::string::npos) {
        std::string kept, rest = s.substr(query + 1);
        std::size_t from = 0;
        while (from <= rest.size()) {
            std::size_t amp = rest.find('&', from);
            if (amp == std::string::npos) amp = rest.size();
            const std::string part = rest.substr(from, amp - from);
            // The decoded key is compared, so "pass%77ord=x" is dropped too, while kept parameters
            // retain their original spelling.
            if (key_of(part) != "password" && !part.empty()) kept += (kept.empty() ? "" : "&") + part;
            from = amp + 1;
        }
        s = s.substr(0, query) + (kept.empty() ? "" : "?" + kept);
    }
    return s;
}

bool postgres_location_has_password(const std::string& location)
{
#ifdef FPBATCH_WITH_POSTGRESQL
    return postgres_location_password(location);
#else
    return shown_postgres_location(location) != location;
#endif
}

void set_server_timeout(int seconds)
{
#ifdef FPBATCH_WITH_POSTGRESQL
    set_postgres_timeout(seconds);
#else
    (void)seconds;
#endif
}

void cancel_server_statements()
{
#ifdef FPBATCH_WITH_POSTGRESQL
    cancel_postgres_statements();
#endif
}

std::string shown_location(const std::string& location)
{
    return is_postgres_location(location) ? shown_postgres_location(location) : location;
}

std::string sqlite_library_version() { return sqlite3_libversion(); }

std::string postgres_client_version()
{
#ifdef FPBATCH_WITH_POSTGRESQL
    // major * 10000 + minor since PostgreSQL 10.
    const int v = postgres_library_version();
    // 160004 gives "16.4".
    return std::to_string(v / 10000) + "." + std::to_string(v % 10000);
#else
    return "";
#endif
}

std::unique_ptr<FingerprintStore> open_store(const std::string& location, StoreAccess access, std::string& error)
{
    if (!is_postgres_location(location)) return open_sqlite_store(location, access, error);
#ifdef FPBATCH_WITH_POSTGRESQL
    return open_postgres_store(location, access, error);
#else
    error = "store '" + shown_postgres_location(location) +
            "': this fpbatch was built without PostgreSQL (configured with FPW_WITH_POSTGRESQL=OFF); use an "
            "SQLite file, or an fpbatch built with it for a server's store";
    return nullptr;
#endif
}

std::unique_ptr<FingerprintStore> open_store_for_library(const std::string& location, StoreAccess access,
                                                         const std::string& library, std::string& error)
{
    if (!is_postgres_location(location)) {
        // Checked before opening, so a refused call does not create a file.
        if (!library.empty()) {
            error = "store '" + location +
                    "': --library names a machine's rows in a store on a PostgreSQL server; an SQLite file keeps "
                    "the files of one machine by their paths (leave --library out)";
            return nullptr;
        }
        return open_sqlite_store(location, access, error);
    }
#ifdef FPBATCH_WITH_POSTGRESQL
    return open_postgres_library(location, access, library, error);
#else
    // The location is a server URI here, so open_store fails with its message about the build.
    return open_store(location, access, error);
#endif
}
