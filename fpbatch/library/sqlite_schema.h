// The layout of the SQLite store, and the check that a database holds that
// layout and nothing else before anything in it is used.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <string>

// The one table of a store, exactly as fpbatch creates it.
extern const char* const STORE_TABLE_SQL;

// The largest row fpbatch reads: a path, a reason and the fingerprint with
// room to spare.  Set as the connection's length limit, so that a larger
// string, BLOB or row is refused by SQLite before it is held in memory.
inline constexpr int STORE_MAX_ROW_BYTES = 1 << 20;

// The longest path a row may hold (bytes): longer than any path a system
// fpbatch runs on gives.
inline constexpr std::size_t STORE_MAX_PATH_BYTES = 4096;

// Why the schema of db (read in the caller's transaction) is not exactly
// what fpbatch makes: its table as created, the index SQLite makes for the
// table's unique paths, and nothing else (no view, trigger, other table or
// index).  Empty when it is; rc receives an SQLite error that kept the
// schema from being read.
std::string store_schema_problem(sqlite3* db, int& rc);

// Keeps the connection from running anything a database file may carry
// besides its data: triggers and views are switched off, functions with
// side effects are refused in the schema, and the schema cannot be written
// directly.  Also sets the row length limit.
int harden_connection(sqlite3* db);
