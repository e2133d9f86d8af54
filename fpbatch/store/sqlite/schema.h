// The layout of the SQLite store, and the check that a database holds that
// layout and nothing else before anything in it is used.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <string>

#include "store/store.h"  // STORE_MAX_PATH_BYTES

// The table of the rows, exactly as this version of fpbatch creates it
// (STORE_SCHEMA_VERSION), and as versions 1 to 4 of the layout made it (a
// store of such a version is checked against it before it is read or
// brought up to date).
extern const char* const STORE_TABLE_SQL;
extern const char* const STORE_TABLE_SQL_V3;  // also that of version 4
extern const char* const STORE_TABLE_SQL_V2;
extern const char* const STORE_TABLE_SQL_V1;

// The fingerprint index kept in the store (version 3 on): the rows written
// since the last merge (pending), the segment holding each other row's
// postings (indexed, and its index by segment), the index of the
// informative rows' families (find_similar's other_family), the segments
// and their postings.  A posting counts only where its row is indexed in
// its segment: a row replaced or removed leaves indexed, and its postings
// are dropped by the next merge of their segment.
extern const char* const STORE_PENDING_SQL;
extern const char* const STORE_INDEXED_SQL;
extern const char* const STORE_INDEXED_SEGMENT_SQL;
extern const char* const STORE_FAMILY_INDEX_SQL;
extern const char* const STORE_SEGMENTS_SQL;
extern const char* const STORE_POSTINGS_SQL;

// The pairs of rows kept apart (version 4 on), and its index by b (a row's
// pairs are found by a through the primary key).
extern const char* const STORE_NOT_SAME_SQL;
extern const char* const STORE_NOT_SAME_B_SQL;

// The largest row fpbatch reads: a path, a reason, a codec and the fingerprint with
// room to spare.  Set as the connection's length limit, so that a larger
// string, BLOB or row is refused by SQLite before it is held in memory.
inline constexpr int STORE_MAX_ROW_BYTES = 1 << 20;

// Why the schema of db (read in the caller's transaction) is not exactly
// what fpbatch makes at layout version: its table of rows as that
// version's statement creates it, the index SQLite makes for the table's
// unique paths, from version 3 the objects of the fingerprint index, from
// version 4 the table of pairs kept apart, and nothing else (no view, trigger, other table or index).  Empty when it is; rc receives an SQLite error that kept the
// schema from being read.
std::string store_schema_problem(sqlite3* db, int version, int& rc);

// Keeps the connection from running anything a database file may carry
// besides its data: triggers and views are switched off, functions with
// side effects are refused in the schema, and the schema cannot be written
// directly.  Also sets the row length limit.
int harden_connection(sqlite3* db);
