// What the tests of the SQLite store share: rows made from a seed, rows
// compared field by field, every row of a store, and SQL run on a store's
// file as another program would.
#pragma once

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fpbatch/support/synthetic_prints.h"
#include "store/store.h"
#include "support/test_files.h"

using test_files::read_file;
using test_files::Bytes;
using test_files::TempDir;

inline StoredFile row(const std::string& path, std::uint32_t seed, Outcome status = Outcome::done)
{
    std::mt19937 gen(seed);
    StoredFile r;
    r.path = path;
    r.size = 1000 + seed;
    r.mtime_ns = 1700000000123456789LL + seed;
    r.status = status;
    if (status == Outcome::done) r.words = synthetic::random_print(gen);
    else r.reason = "the file could not be decoded or fingerprinted";
    r.rate_family = seed % 2 ? 44100 : 48000;
    r.fingerprinted_at = 1700000000 + seed;
    if (status == Outcome::done) r.facts = {180000 + seed, seed % 2 ? "flac" : "mp3", 128000 + seed, 2, 44100};
    return r;
}

inline void expect_same(const StoredFile& a, const StoredFile& b)
{
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.mtime_ns, b.mtime_ns);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.reason, b.reason);
    EXPECT_EQ(a.rate_family, b.rate_family);
    EXPECT_EQ(a.fingerprinted_at, b.fingerprinted_at);
    EXPECT_EQ(a.words, b.words);
    EXPECT_EQ(a.facts, b.facts);
    EXPECT_EQ(a.missing, b.missing);
}

inline std::vector<StoredFile> all_rows(FingerprintStore& store)
{
    std::vector<StoredFile> rows;
    std::string error;
    EXPECT_TRUE(store.each([&](const StoredFile& r) { rows.push_back(r); return true; }, error)) << error;
    return rows;
}

// Runs SQL on a database file directly, as another program would.
inline void run_sql(const std::string& path, const char* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}
