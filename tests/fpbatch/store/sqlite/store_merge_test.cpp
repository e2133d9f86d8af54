// How the merges of an SQLite store's index leave it for lookups and for
// other writers: a long run of writes leaves a few segments for a lookup
// to read, and a writer that meets a long merge waits for it instead of
// being refused, while one that meets a transaction that has stopped
// writing still gives up.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "fpbatch/support/sqlite_file.h"
#include "store/store.h"
#include "support/test_files.h"
#include "fpbatch/support/synthetic_prints.h"

namespace {

using test_files::TempDir;

StoredFile print_row(const std::string& path, const Fingerprint& words)
{
    StoredFile r;
    r.path = path;
    r.size = 1000;
    r.mtime_ns = 1700000000123456789LL;
    r.rate_family = 44100;
    r.fingerprinted_at = 1700000000;
    r.words = words;
    return r;
}

// The store settings a test changes, put back after it.
struct Settings {
    ~Settings()
    {
        set_store_merge_rows(STORE_MERGE_ROWS);
        set_store_busy_timeout(60000);
    }
};

} // namespace

TEST(FpbatchStoreMerges, ALongRunOfWritesLeavesAFewSegmentsForALookup)
{
    Settings restore;
    constexpr std::size_t CHUNK = 16;
    set_store_merge_rows(CHUNK);
    struct Case {
        std::size_t rows;      // written in chunks, as a long import writes them
        std::int64_t at_most;  // segments a lookup reads afterwards
    };
    // 3 chunks stay as they are; 40 give one segment of level 1 from the
    // first 32 (MERGE_FANOUT) and one from the 8 left at the end; 37 and a
    // part give one of level 1 and one from the rest.
    for (const Case& c : {Case{3 * CHUNK, 3}, Case{40 * CHUNK, 2}, Case{37 * CHUNK + 5, 2}}) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows");
        TempDir dir("store-merge");
        const std::string path = (dir.path / "s.fps").string();
        std::string error;
        auto store = open_store(path, StoreAccess::write, error);
        ASSERT_TRUE(store) << error;
        std::mt19937 gen(static_cast<unsigned>(c.rows));
        std::vector<Fingerprint> originals;
        std::vector<StoredFile> batch;
        for (std::size_t k = 0; k < c.rows; ++k) {
            // Every tenth row a copy of an earlier one.
            const Fingerprint words = k % 10 == 9 ? synthetic::noisy_copy(originals[k / 10], 0.1, 3, gen)
                                                  : synthetic::random_print(gen);
            if (k % 10 != 9) originals.push_back(words);
            batch.push_back(print_row("/m/" + std::to_string(k) + ".flac", words));
            if (batch.size() == CHUNK) {
                ASSERT_TRUE(store->put(batch, error)) << error;
                batch.clear();
                ASSERT_TRUE(store->optimize(IndexUpkeep::chunks, error)) << error;
            }
        }
        ASSERT_TRUE(store->put(batch, error)) << error;
        ASSERT_TRUE(store->optimize(IndexUpkeep::pending, error)) << error;
        EXPECT_LE(sqlite_file::integer(path, "SELECT count(*) FROM segments"), c.at_most);
        EXPECT_EQ(sqlite_file::integer(path, "SELECT count(*) FROM pending"), 0);
        // Every copy is found through the segments left, as comparing with
        // every row finds it.
        for (std::size_t k = 9; k < c.rows; k += 10) {
            StoredFile row;
            bool found = false;
            ASSERT_TRUE(store->find_path("/m/" + std::to_string(k) + ".flac", row, found, error)) << error;
            ASSERT_TRUE(found);
            SimilarSearch search;
            search.skip_id = row.id;
            SimilarFound indexed, scanned;
            ASSERT_TRUE(store->find_similar(row.words, search, indexed, error)) << error;
            search.exhaustive = true;
            ASSERT_TRUE(store->find_similar(row.words, search, scanned, error)) << error;
            ASSERT_EQ(indexed.rows.size(), scanned.rows.size()) << k;
            for (std::size_t m = 0; m < indexed.rows.size(); ++m) EXPECT_EQ(indexed.rows[m].id, scanned.rows[m].id);
            EXPECT_FALSE(indexed.rows.empty()) << k;
        }
    }
}

TEST(FpbatchStoreMerges, AWriterWaitsForAMergeThatGoesOnWritingNotForOneThatStopped)
{
    Settings restore;
    // A short wait (a second), which the merge of these rows into one
    // segment outlasts (chunks small enough that no step of a merge goes
    // long without writing).
    set_store_busy_timeout(1000);
    set_store_merge_rows(4096);
    struct Case {
        const char* holder;
        bool writes;    // the transaction in the way goes on writing
        bool refused;   // the other writer gives up
    };
    for (const Case& c : {Case{"a merge of the index", true, false}, Case{"a transaction that stopped", false, true}}) {
        SCOPED_TRACE(c.holder);
        TempDir dir("store-merge");
        const std::string path = (dir.path / "s.fps").string();
        std::string error;
        auto store = open_store(path, StoreAccess::write, error);
        ASSERT_TRUE(store) << error;
        std::mt19937 gen(5);
        // Ten segments of level 0, which the holder's merge makes one in
        // one transaction.
        for (int chunk = 0; chunk < 10; ++chunk) {
            std::vector<StoredFile> rows;
            for (int k = 0; k < 4096; ++k)
                rows.push_back(print_row("/m/" + std::to_string(chunk) + "-" + std::to_string(k) + ".flac",
                                         synthetic::random_print(gen)));
            ASSERT_TRUE(store->put(rows, error)) << error;
            ASSERT_TRUE(store->optimize(IndexUpkeep::chunks, error)) << error;
        }
        ASSERT_EQ(sqlite_file::integer(path, "SELECT count(*) FROM segments"), 10);

        std::atomic<bool> holding{false}, done{false};
        std::string holder_error;
        bool holder_ok = true;
        std::thread holder([&] {
            if (c.writes) {
                holding = true;
                holder_ok = store->optimize(IndexUpkeep::full, holder_error);
            } else {
                sqlite3* db = nullptr;
                holder_ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
                holding = true;
                while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                sqlite3_close(db);
            }
        });
        while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto writer = open_store(path, StoreAccess::write, error);
        ASSERT_TRUE(writer) << error;
        std::vector<StoredFile> one = {print_row("/m/new.flac", synthetic::random_print(gen))};
        const bool put = writer->put(one, error);
        done = true;
        holder.join();
        EXPECT_TRUE(holder_ok) << holder_error;
        EXPECT_EQ(put, !c.refused) << error;
        if (c.refused) {
            EXPECT_NE(error.find("lock"), std::string::npos) << error;
        }
    }
}
