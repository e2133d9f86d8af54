// The store on a PostgreSQL server, for a library that several machines
// index into and match against.  A location that is a libpq connection URI
// (postgresql://... or postgres://...) selects it; the password, where one
// is needed, comes from libpq's usual places (PGPASSWORD, ~/.pgpass, a
// service file) or the URI itself, and never appears in a message.
#pragma once

#include <memory>
#include <string>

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
