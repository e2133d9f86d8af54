// The store on a PostgreSQL server, for a library that several machines
// index into and match against.  A location that is a libpq connection URI
// (postgresql://... or postgres://...) selects it; the password, where one
// is needed, comes from libpq's usual places (PGPASSWORD, ~/.pgpass, a
// service file) or the URI itself, and never appears in a message.
#pragma once

#include <memory>
#include <string>

#include "library/store.h"

// libpq's version, as PQlibVersion gives it (150018 for 15.18).
int postgres_library_version();

// Opens (for write: creates on first use) the store in the database the
// URI names.  Null and a one-line reason when the server cannot be reached,
// refuses the login, the database holds another program's tables under the
// store's names or a later version, or (for write) the role may only read.
std::unique_ptr<FingerprintStore> open_postgres_store(const std::string& location, StoreAccess access,
                                                      std::string& error);

// The same, for the rows of one library (a machine's share of a shared
// catalogue): put and find_path key rows by that name and their path, and
// each visits only that library's rows.  An empty name is the store's own
// (its fpbatch_store 'library' setting, '' when made).
std::unique_ptr<FingerprintStore> open_postgres_library(const std::string& location, StoreAccess access,
                                                        const std::string& library, std::string& error);
