// The store as one SQLite database file (the store of a --db location that
// is not a server's URI).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/store.h"

// Opens the SQLite store at path, as open_store describes.
std::unique_ptr<FingerprintStore> open_sqlite_store(const std::string& path, StoreAccess access, std::string& error);

// The problems store check lists at most; the rest are counted.
inline constexpr std::size_t STORE_CHECK_PROBLEMS = 20;

// What check_sqlite_store found.
struct StoreCheck {
    std::int64_t version = 0;      // the layout it was read as (an older one has no index)
    std::int64_t rows = 0;         // rows, damaged ones too
    std::int64_t done = 0, failed = 0;
    std::int64_t can_match = 0;    // done rows whose fingerprint can match
    std::int64_t indexed = 0;      // rows in the index's segments
    std::int64_t pending = 0;      // rows that can match waiting for the next merge
    std::int64_t segments = 0;
    std::vector<std::string> problems;  // what is wrong, the first STORE_CHECK_PROBLEMS
    std::size_t more_problems = 0;      // and how many more
    // Some problem is in the file itself or in its rows, which store repair
    // cannot mend (it rebuilds the index from the rows).
    bool rows_damaged = false;
};

// Reads the whole SQLite store at path, changing nothing: SQLite's own
// check of the file, every row as the commands read it, and the index
// against the rows: every row that can match waiting for the next merge or
// in a segment the store has, whose postings hold each of its 256 words
// once; postings in order, in segments and buckets there are; rows in the
// index that are rows that can match, of their family.  False (and error)
// when it cannot be read at all (missing, not a store); problems found go
// into check.
bool check_sqlite_store(const std::string& path, StoreCheck& check, std::string& error);

// What repair_sqlite_store did.
struct StoreRepair {
    std::int64_t rows = 0;      // rows, all kept
    std::int64_t indexed = 0;   // rows that can match, in the rebuilt index
    std::int64_t segments = 0;  // its segments
};

// Rebuilds the fingerprint index of the SQLite store at path from its rows.
// In one transaction, once SQLite's check of the table of rows and a read
// of every row find them whole, the index is emptied and every row that can
// match goes waiting for a merge (the store then answers right, comparing
// them one by one); then they are merged as store optimize merges, each
// merge a transaction of its own.  A store whose rows are damaged is
// refused, unchanged: only the index is rebuilt.
bool repair_sqlite_store(const std::string& path, StoreRepair& repair, std::string& error);

// What sqlite_store_stats found.
struct FileStats {
    std::int64_t version = 0;     // the layout (an older one has no index)
    std::int64_t rows = 0;
    std::int64_t file_bytes = 0;  // the database's pages (without a -wal file beside it)
    std::int64_t free_bytes = 0;  // of them, pages free for reuse (VACUUM gives them back)
    std::int64_t segments = 0;    // of the fingerprint index
    std::int64_t pending = 0;     // rows waiting for the next merge into it
};

// The rows of the SQLite store at path, its size and its index's segments,
// read in one transaction; changes nothing.
bool sqlite_store_stats(const std::string& path, FileStats& stats, std::string& error);
