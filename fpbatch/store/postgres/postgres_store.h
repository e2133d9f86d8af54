// The store on a PostgreSQL server, for a library that several machines
// index into and match against.  A location that is a libpq connection URI
// (postgresql://... or postgres://...) selects it; the password, where one
// is needed, comes from libpq's usual places (PGPASSWORD, ~/.pgpass, a
// service file) or the URI itself, and never appears in a message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/store.h"

// libpq's version, as PQlibVersion gives it (150018 for 15.18).
int postgres_library_version();

// See postgres_location_has_password (store.h), as libpq reads the
// URI.
bool postgres_location_password(const std::string& location);

// See set_server_timeout (store.h).
void set_postgres_timeout(int seconds);

// See cancel_server_statements (store.h).
void cancel_postgres_statements();

// Opens (for write: creates on first use) the store in the database the
// URI names.  Null and a one-line reason when the server cannot be reached,
// refuses the login or does not answer in time, the database holds another
// program's tables under the store's names (or tables that would run code
// of their own, or that a role this one does not trust owns) or a later
// version, or (for write) the role may only read.
std::unique_ptr<FingerprintStore> open_postgres_store(const std::string& location, StoreAccess access,
                                                      std::string& error);

// The same, for the rows of one library (a machine's share of a shared
// catalogue): put and find_path key rows by that name and their path, and
// each visits only that library's rows.  An empty name is the store's own
// (its fpbatch_store 'library' setting, '' when made).
std::unique_ptr<FingerprintStore> open_postgres_library(const std::string& location, StoreAccess access,
                                                        const std::string& library, std::string& error);

// What check_postgres_store found.
struct ServerCheck {
    std::string server_version;  // as the server gives it ("15.10 (Debian 15.10-0+deb12u1)")
    bool standby = false;        // the server is a standby (reads only)
    std::string role;            // this session's role
    std::string write_problem;   // why this role cannot write here; empty when it can
    int layout = 0;              // 1: without search keys yet
    std::string library;         // the store's own library name
    std::int64_t rows = 0, done = 0, failed = 0;
    std::int64_t keyed = 0;      // rows with search keys (done and informative)
    std::vector<std::string> problems;  // what is wrong with the store as it is
};

// Opens the store to read (the tables checked to be fpbatch's, of a layout
// this program reads, readable by this role: a failure is error, and the
// store cannot be used), then reads the server's version, whether this
// role may write, what the rows are and the state of the table's indexes;
// changes nothing.
bool check_postgres_store(const std::string& location, ServerCheck& check, std::string& error);

// What postgres_store_stats found.
struct ServerStats {
    std::int64_t rows = 0, libraries = 0;
    std::int64_t table_bytes = 0;  // fpbatch_files with its TOAST table
    std::int64_t index_bytes = 0;  // its indexes
    std::int64_t dead_rows = 0;    // as the server's statistics count them (until a vacuum)
    std::string last_vacuum;       // the last (auto)vacuum of the table, empty when none
};

// The rows and libraries of the store, the bytes its table and indexes take
// and the dead rows a vacuum has yet to reclaim.
bool postgres_store_stats(const std::string& location, ServerStats& stats, std::string& error);
