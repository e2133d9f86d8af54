/*
 * Decides which engine serves a store location and holds the parts that work the same for either
 * engine. A location is tested with is_postgres_location: others go to the SQLite opener, server
 * URIs to the PostgreSQL one, or to a null store with a message when the build has no PostgreSQL.
 * The base class search streams rows through the virtual each into a FullScan, so an engine that
 * doesn't override it still answers.
 */
#include "store/store.h"

#include <sqlite3.h>

#include "store/full_scan.h"
#include "store/sqlite/sqlite_store.h"
#include "store/store_location.h"

#ifdef FPBATCH_WITH_POSTGRESQL
#include "store/postgres/postgres_store.h"
#endif

#include <algorithm>

bool similar_before(const SimilarRow& a, const SimilarRow& b)
{
    // Asking in both directions finds equal rates without a division; they then fall to the lower
    // id, which keeps the order strict for sorting.
    if (rate_below(a.errors, b.errors)) return true;
    if (rate_below(b.errors, a.errors)) return false;
    return a.id < b.id;
}

namespace {

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

} // namespace

bool path_beneath(const std::string& path, const std::string& folder)
{
    std::size_t n = folder.size();
    while (n && is_path_separator(folder[n - 1])) --n;
    // With "/" the loop also ends at n = 0, but the folder isn't empty: "/a" then passes below,
    // since its first byte is a separator.
    if (n == 0 && folder.empty()) return false;
    return path.size() > n + 1 && path.compare(0, n, folder, 0, n) == 0 && is_path_separator(path[n]);
}

std::vector<std::string> beneath_bounds(const std::string& folder)
{
    std::size_t n = folder.size();
    while (n && is_path_separator(folder[n - 1])) --n;
    const std::string base = folder.substr(0, n);
    // '0' is the byte after '/' and ']' the byte after '\\', so each excluded upper bound ends its
    // range just past the paths with that separator.
    return {base + "/", base + "0", base + "\\", base + "]"};
}

bool FingerprintStore::find_similar(const Fingerprint& query, const SimilarSearch& search, SimilarFound& found,
                                    std::string& error)
{
    found = SimilarFound{};
    if (is_uninformative(query)) return true;
    FullScan scan(query, search);
    const bool ok = each(
        [&](const StoredFile& row) {
            if (row.status == Outcome::done && row.id != search.skip_id)
                scan.add(row.id, row.rate_family, row.words.data());
            return true;
        },
        error);
    // Runs after a failed read too, so found may then hold a partial answer and the return value
    // decides.
    scan.finish(found);
    return ok;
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

std::string sqlite_library_version() { return sqlite3_libversion(); }

std::string postgres_client_version()
{
#ifdef FPBATCH_WITH_POSTGRESQL
    // major * 10000 + minor since PostgreSQL 10.
    const int v = postgres_library_version();
    // For example 150018 gives "15.18".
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
    // Without PostgreSQL in the build, open_store gives the refusal and its message.
    return open_store(location, access, error);
#endif
}
