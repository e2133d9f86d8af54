// Which kind of store a --db location names, and how it may be shown.
#pragma once

#include <memory>
#include <string>

#include "library/store.h"

// True for postgresql://... and postgres://... locations (libpq connection
// URIs); anything else is the path of an SQLite file.
bool is_postgres_location(const std::string& location);

// A PostgreSQL location as it may be shown: without a password, whether
// written as user:password@ or as a password=... parameter.
std::string shown_postgres_location(const std::string& location);

// The version of the SQLite library the stores in files are kept with
// ("3.40.1").
std::string sqlite_library_version();

// The version of the PostgreSQL client library (libpq) this build speaks to
// servers with ("15.18"); empty when the build has none.
std::string postgres_client_version();

// True when a PostgreSQL location holds a password (user:password@ or a
// password=... parameter), which anyone on the machine may read in the
// process list for as long as the command runs.
bool postgres_location_has_password(const std::string& location);

// How long a statement on a PostgreSQL server of the stores opened from now
// on may wait for a lock another session holds, and take for an answer,
// before the server gives it up (seconds; 0: no limit).  Not set, it is
// 60 s where neither the URI's options nor the server's settings give a
// lock_timeout or statement_timeout of their own.  Reading every row and
// the statements whose work grows with the store have no statement
// timeout of fpbatch's.
void set_server_timeout(int seconds);

// Cancels the statement every open PostgreSQL store is running, for an
// interrupt (Ctrl-C): async-signal-safe, so a signal handler may call it;
// the statement then fails, saying it was interrupted.
void cancel_server_statements();

// Any location as it may be shown: a PostgreSQL one without its password,
// a file's path as it is.
std::string shown_location(const std::string& location);

// The store at location for index: on a PostgreSQL server, the rows of
// library (each machine of a shared catalogue may name its own; empty: the
// store's own library name, which every machine shares).  An SQLite file
// holds the files of one machine by their paths: a library named for one is
// refused (null and a message).
std::unique_ptr<FingerprintStore> open_store_for_library(const std::string& location, StoreAccess access,
                                                         const std::string& library, std::string& error);
