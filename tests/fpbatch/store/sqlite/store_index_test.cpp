// The fingerprint index an SQLite store keeps: its answers against the
// in-memory index of the same rows and against comparing with every row,
// whatever its segments, merges, replaced and removed rows; rows written
// since the last merge; a merge killed at any point; a store of layout 2
// brought up to date.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "store/sqlite/sqlite_store.h"
#include "store/store.h"
#include "store/stored_prints.h"
#include "fpbatch/support/recorded_prints.h"
#include "support/test_files.h"
#include "fpbatch/support/sqlite_file.h"
#include "fpbatch/support/synthetic_prints.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using test_files::TempDir;

StoredFile print_row(const std::string& path, const Fingerprint& words, int family = 44100)
{
    StoredFile r;
    r.path = path;
    r.size = 1000;
    r.mtime_ns = 1700000000123456789LL;
    r.rate_family = family;
    r.fingerprinted_at = 1700000000;
    r.words = words;
    return r;
}

// A found row as the comparisons need it.
struct Hit {
    std::int64_t id;
    std::uint32_t differing, compared;
    int offset;
    bool operator==(const Hit&) const = default;
    bool operator<(const Hit& o) const { return id < o.id; }
};

std::vector<Hit> hits_of(const SimilarFound& f)
{
    std::vector<Hit> out;
    for (const SimilarRow& r : f.rows)
        out.push_back({r.id, static_cast<std::uint32_t>(r.errors.differing), static_cast<std::uint32_t>(r.errors.compared),
                       r.errors.offset});
    return out;
}

std::vector<Hit> hits_of(const std::vector<Match>& matches, const StoredPrints& prints)
{
    std::vector<Hit> out;
    for (const Match& m : matches)
        out.push_back({prints.ids[m.slot], static_cast<std::uint32_t>(m.errors.differing),
                       static_cast<std::uint32_t>(m.errors.compared), m.errors.offset});
    return out;
}

std::vector<Fingerprint> recorded_prints()
{
    static const std::vector<Fingerprint> prints = [] {
        std::vector<Fingerprint> out;
        for (const recorded::Copy& c : recorded::library_copies()) out.push_back(recorded::print_of(c));
        return out;
    }();
    return prints;
}

// For every stored row as the query: the store's answer from its index
// equals the in-memory index's of the same rows (ids, errors, order and
// bounds), which lists only what comparing with every row finds; and the
// exhaustive answer equals that comparison.
void expect_store_answers_as_in_memory(FingerprintStore& store, std::size_t& found, std::size_t& scan_only)
{
    std::string error;
    StoredPrints prints;
    ASSERT_TRUE(load_stored_prints(store, prints, error)) << error;
    LookupScratch scratch;
    for (std::uint32_t s = 0; s < prints.ids.size(); ++s) {
        SCOPED_TRACE("query row " + std::to_string(prints.ids[s]));
        const Fingerprint& query = prints.index.prints[s];
        SimilarSearch search;
        search.skip_id = prints.ids[s];
        SimilarFound from_store;
        ASSERT_TRUE(store.find_similar(query, search, from_store, error)) << error;
        const std::vector<Hit> in_memory = hits_of(index_lookup(prints.index, query, LookupSettings{}, scratch, s), prints);
        ASSERT_EQ(hits_of(from_store), in_memory);
        EXPECT_EQ(from_store.bounds.candidates, scratch.bounds.candidates);
        EXPECT_EQ(from_store.bounds.unverified, scratch.bounds.unverified);
        EXPECT_EQ(from_store.bounds.unread, scratch.bounds.unread);

        const std::vector<Hit> scanned = hits_of(scan_lookup(prints.index, query, POSSIBLY_SAME_RATE, s), prints);
        for (const Hit& h : in_memory) EXPECT_NE(std::find(scanned.begin(), scanned.end(), h), scanned.end());
        search.exhaustive = true;
        SimilarFound all;
        ASSERT_TRUE(store.find_similar(query, search, all, error)) << error;
        ASSERT_EQ(hits_of(all), scanned);
        found += in_memory.size();
        scan_only += scanned.size() - in_memory.size();
    }
}

} // namespace

TEST(FpbatchStoreIndex, AnswersAsTheInMemoryIndexWhateverItsSegments)
{
    const std::vector<Fingerprint> prints = recorded_prints();
    const Fingerprint other = recorded::print_of({20, 0, 0, recorded::Damage::none});
    struct Case {
        const char* name;
        std::size_t batch;     // rows per put, each followed by a merge of what is pending
        bool rewrite;          // then rows replaced (by other words, and back) and removed
        IndexUpkeep last;      // the upkeep at the end
        bool far_ids = false;  // the first put's second row moved to an id 3 000 000 000 further
    } cases[] = {
        {"one segment", 100000, false, IndexUpkeep::full},
        {"merges of many segments", 2, false, IndexUpkeep::pending},
        {"replaced and removed rows, stale postings left", 40, true, IndexUpkeep::pending},
        {"replaced and removed rows, merged into one", 40, true, IndexUpkeep::full},
        {"row ids far apart, merges of many segments", 2, false, IndexUpkeep::pending, true},
        {"row ids far apart, merged into one", 2, false, IndexUpkeep::full, true},
    };
    std::size_t found = 0, scan_only = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("store-index");
        const std::string path = (dir.path / "s.fps").string();
        std::string error;
        auto store = open_store(path, StoreAccess::write, error);
        ASSERT_TRUE(store) << error;
        for (std::size_t at = 0; at < prints.size(); at += c.batch) {
            std::vector<StoredFile> rows;
            for (std::size_t k = at; k < std::min(prints.size(), at + c.batch); ++k)
                rows.push_back(print_row("/m/" + std::to_string(k), prints[k]));
            ASSERT_TRUE(store->put(rows, error)) << error;
            // (Every row after it then comes after it too.)
            if (c.far_ids && at == 0)
                ASSERT_EQ(sqlite_file::run(path, "UPDATE files SET id = id + 3000000000 WHERE id = 2;"
                                                 " UPDATE pending SET id = id + 3000000000 WHERE id = 2;"),
                          "");
            ASSERT_TRUE(store->optimize(IndexUpkeep::pending, error)) << error;
        }
        if (c.far_ids) {
            EXPECT_EQ(sqlite_file::integer(path, "SELECT count(*) FROM indexed WHERE id > 3000000000"),
                      static_cast<std::int64_t>(prints.size()) - 1);
        }
        if (c.rewrite) {
            // Every fifth row gets other words for a while (merged), then its
            // own back; every seventh is removed.
            for (bool back : {false, true}) {
                std::vector<StoredFile> rows;
                for (std::size_t k = 0; k < prints.size(); k += 5)
                    rows.push_back(print_row("/m/" + std::to_string(k), back ? prints[k] : other));
                ASSERT_TRUE(store->put(rows, error)) << error;
                ASSERT_TRUE(store->optimize(IndexUpkeep::pending, error)) << error;
            }
            std::vector<std::int64_t> gone;
            for (std::int64_t id = 3; id <= static_cast<std::int64_t>(prints.size()); id += 7) gone.push_back(id);
            ASSERT_TRUE(store->remove(gone, error)) << error;
        }
        ASSERT_TRUE(store->optimize(c.last, error)) << error;
        EXPECT_EQ(sqlite_file::integer(path, "SELECT count(*) FROM pending"), 0);
        const std::int64_t segments = sqlite_file::integer(path, "SELECT count(*) FROM segments");
        if (c.last == IndexUpkeep::full) {
            EXPECT_EQ(segments, 1);
            // Only the postings of the rows there now.
            EXPECT_EQ(sqlite_file::integer(path, "SELECT sum(length(entries)) / 7 FROM postings"),
                      256 * sqlite_file::integer(path, "SELECT count(*) FROM indexed"));
        } else if (c.batch < 10) {
            // A segment of level 0 per put; at the end of each, more than
            // four of them are merged into one of level 1.
            const std::int64_t puts = static_cast<std::int64_t>((prints.size() + c.batch - 1) / c.batch);
            ASSERT_GT(puts, 32);
            EXPECT_EQ(segments, puts / 5 + puts % 5);
            EXPECT_EQ(sqlite_file::integer(path, "SELECT max(level) FROM segments"), 1);
        }
        expect_store_answers_as_in_memory(*store, found, scan_only);
        EXPECT_EQ(sqlite_file::integrity(path), "ok");
        // store check finds it sound, stale postings and all.
        StoreCheck check;
        ASSERT_TRUE(check_sqlite_store(path, check, error)) << error;
        EXPECT_EQ(check.problems, std::vector<std::string>{});
        EXPECT_EQ(check.rows, sqlite_file::integer(path, "SELECT count(*) FROM files"));
        EXPECT_EQ(check.can_match, check.indexed);
        EXPECT_EQ(check.segments, segments);
        // Rebuilt from its rows, it keeps them and gives the same answers.
        std::vector<StoredFile> before;
        ASSERT_TRUE(store->each([&](const StoredFile& r) { before.push_back(r); return true; }, error)) << error;
        StoreRepair repair;
        ASSERT_TRUE(repair_sqlite_store(path, repair, error)) << error;
        EXPECT_EQ(repair.rows, static_cast<std::int64_t>(before.size()));
        EXPECT_EQ(repair.indexed, check.indexed);
        EXPECT_EQ(repair.segments, 1);
        std::size_t k = 0;
        ASSERT_TRUE(store->each(
            [&](const StoredFile& r) {
                EXPECT_LT(k, before.size());
                if (k < before.size()) {
                    EXPECT_EQ(r.id, before[k].id);
                    EXPECT_EQ(r.path, before[k].path);
                    EXPECT_EQ(r.words, before[k].words);
                }
                ++k;
                return true;
            },
            error))
            << error;
        EXPECT_EQ(k, before.size());
        std::size_t found_again = 0, scan_only_again = 0;
        expect_store_answers_as_in_memory(*store, found_again, scan_only_again);
        ASSERT_TRUE(check_sqlite_store(path, check, error)) << error;
        EXPECT_EQ(check.problems, std::vector<std::string>{});
    }
    // Copies the index must find, and copies whose errors leave no word
    // whole, which only the exhaustive search finds.
    EXPECT_GT(found, 4 * 2000u);
    EXPECT_GT(scan_only, 4 * 100u);
}

TEST(FpbatchStoreIndex, AWordHeldByThousandsIsReadAsTheInMemoryIndexReadsIt)
{
    // 3000 stored copies of one recording, in two segments, beside copies of
    // another: only the first postings of each word are read (unread > 0),
    // the same as the in-memory index reads, whatever the segments.
    const Fingerprint common = recorded::print_of({10, 0, 0, recorded::Damage::none});
    TempDir dir("store-common");
    const std::string path = (dir.path / "s.fps").string();
    std::string error;
    auto store = open_store(path, StoreAccess::write, error);
    ASSERT_TRUE(store) << error;
    for (int part = 0; part < 2; ++part) {
        std::vector<StoredFile> rows;
        for (int k = 0; k < 1500; ++k)
            rows.push_back(print_row("/c/" + std::to_string(part) + "/" + std::to_string(k), common));
        for (int k = 0; k < 3; ++k)
            rows.push_back(print_row("/o/" + std::to_string(part) + std::to_string(k),
                                     recorded::print_of({11, 4 * k - 4 + part, 50 * k, recorded::ALL_DAMAGE[k]})));
        ASSERT_TRUE(store->put(rows, error)) << error;
        ASSERT_TRUE(store->optimize(IndexUpkeep::pending, error)) << error;
    }
    EXPECT_EQ(sqlite_file::integer(path, "SELECT count(*) FROM segments"), 2);
    StoredPrints prints;
    ASSERT_TRUE(load_stored_prints(*store, prints, error)) << error;
    LookupScratch scratch;
    for (const Fingerprint& query : {recorded::print_of({10, 3, 100, recorded::Damage::worn}),
                                     recorded::print_of({11, 1, 10, recorded::Damage::muffled}), common}) {
        SimilarFound found;
        ASSERT_TRUE(store->find_similar(query, SimilarSearch{}, found, error)) << error;
        EXPECT_EQ(hits_of(found), hits_of(index_lookup(prints.index, query, LookupSettings{}, scratch), prints));
        EXPECT_EQ(found.bounds.unread, scratch.bounds.unread);
        EXPECT_EQ(found.bounds.candidates, scratch.bounds.candidates);
        EXPECT_FALSE(found.rows.empty());
    }
    EXPECT_GT(scratch.bounds.unread, 0u);  // the last query, a stored copy: its words held 3000 times
}

TEST(FpbatchStoreIndex, RowsWrittenSinceTheLastMergeAreComparedOneByOne)
{
    // Half the rows in the index, the other half pending: what the index
    // finds among the first, and every row of the second below the
    // threshold; once merged, what the index finds among all.
    const std::vector<Fingerprint> prints = recorded_prints();
    TempDir dir("store-pending");
    const std::string path = (dir.path / "s.fps").string();
    std::string error;
    auto store = open_store(path, StoreAccess::write, error);
    ASSERT_TRUE(store) << error;
    const std::size_t half = prints.size() / 2;
    std::vector<StoredFile> first, second;
    for (std::size_t k = 0; k < prints.size(); ++k)
        (k < half ? first : second).push_back(print_row("/m/" + std::to_string(k), prints[k]));
    ASSERT_TRUE(store->put(first, error)) << error;
    ASSERT_TRUE(store->optimize(IndexUpkeep::pending, error)) << error;
    ASSERT_TRUE(store->put(second, error)) << error;
    EXPECT_EQ(sqlite_file::integer(path, "SELECT count(*) FROM pending"), static_cast<std::int64_t>(prints.size() - half));

    PrintIndex indexed;
    for (std::size_t k = 0; k < half; ++k) index_add(indexed, prints[k]);
    index_build(indexed);
    PrintIndex pending;
    for (std::size_t k = half; k < prints.size(); ++k) index_add(pending, prints[k]);
    LookupScratch scratch;
    std::size_t from_pending = 0;
    for (std::size_t q = 0; q < prints.size(); q += 3) {
        SCOPED_TRACE("query " + std::to_string(q));
        std::set<std::int64_t> expected;
        for (const Match& m : index_lookup(indexed, prints[q], LookupSettings{}, scratch)) expected.insert(m.slot + 1);
        for (const Match& m : scan_lookup(pending, prints[q], POSSIBLY_SAME_RATE)) {
            expected.insert(static_cast<std::int64_t>(half + m.slot + 1));
            ++from_pending;
        }
        SimilarFound found;
        ASSERT_TRUE(store->find_similar(prints[q], SimilarSearch{}, found, error)) << error;
        std::set<std::int64_t> ids;
        for (const SimilarRow& r : found.rows) ids.insert(r.id);
        EXPECT_EQ(ids, expected);
        EXPECT_TRUE(std::is_sorted(found.rows.begin(), found.rows.end(), similar_before));
    }
    EXPECT_GT(from_pending, 100u);
    ASSERT_TRUE(store->optimize(IndexUpkeep::pending, error)) << error;
    std::size_t found = 0, scan_only = 0;
    expect_store_answers_as_in_memory(*store, found, scan_only);
}

TEST(FpbatchStoreIndex, OtherFamilyRowsAreCountedNotCompared)
{
    TempDir dir("store-family");
    const std::string path = (dir.path / "s.fps").string();
    std::string error;
    auto store = open_store(path, StoreAccess::write, error);
    ASSERT_TRUE(store) << error;
    std::mt19937 gen(5);
    const Fingerprint a = synthetic::random_print(gen);
    Fingerprint quiet{};  // uninformative: never counted
    std::vector<StoredFile> rows = {print_row("/a44", a, 44100), print_row("/a48", a, 48000),
                                    print_row("/b48", synthetic::random_print(gen), 48000),
                                    print_row("/a0", a, 0), print_row("/q48", quiet, 48000)};
    ASSERT_TRUE(store->put(rows, error)) << error;
    for (bool merged : {false, true}) {
        SCOPED_TRACE(merged ? "merged" : "pending");
        if (merged) {
            ASSERT_TRUE(store->optimize(IndexUpkeep::pending, error)) << error;
        }
        for (bool exhaustive : {false, true}) {
            SimilarSearch search;
            search.family = 44100;
            search.skip_id = rows[0].id;
            search.exhaustive = exhaustive;
            SimilarFound found;
            ASSERT_TRUE(store->find_similar(a, search, found, error)) << error;
            ASSERT_EQ(found.rows.size(), 1u);
            EXPECT_EQ(found.rows[0].id, rows[3].id);  // of no known family: compared
            EXPECT_EQ(found.other_family, 2u);
        }
    }
}

#ifndef _WIN32
TEST(FpbatchStoreIndex, AMergeKilledAnywhereLeavesEveryRowAndItsAnswers)
{
    // A store of many segments and pending rows; a child process merges it
    // all (optimize) and is killed after a random delay, again and again,
    // until one merge runs to its end.
    TempDir dir("store-kill");
    const std::string path = (dir.path / "s.fps").string();
    std::string error;
    std::mt19937 gen(17);
    std::vector<StoredFile> expected;
    {
        auto store = open_store(path, StoreAccess::write, error);
        ASSERT_TRUE(store) << error;
        for (int batch = 0; batch < 7; ++batch) {
            std::vector<StoredFile> rows;
            for (int k = 0; k < 3000; ++k)
                rows.push_back(print_row("/m/" + std::to_string(batch) + "/" + std::to_string(k), synthetic::random_print(gen)));
            ASSERT_TRUE(store->put(rows, error)) << error;
            if (batch < 6) {
                ASSERT_TRUE(store->optimize(IndexUpkeep::pending, error)) << error;
            }
        }
        ASSERT_TRUE(store->each([&](const StoredFile& r) { expected.push_back(r); return true; }, error)) << error;
    }
    auto check = [&]() {
        ASSERT_EQ(sqlite_file::integrity(path), "ok");
        // Every transaction leaves the index as store check wants it.
        StoreCheck checked;
        ASSERT_TRUE(check_sqlite_store(path, checked, error)) << error;
        EXPECT_EQ(checked.problems, std::vector<std::string>{});
        EXPECT_EQ(checked.can_match, static_cast<std::int64_t>(expected.size()));
        auto store = open_store(path, StoreAccess::read, error);
        ASSERT_TRUE(store) << error;
        std::size_t k = 0;
        ASSERT_TRUE(store->each(
            [&](const StoredFile& r) {
                EXPECT_LT(k, expected.size());
                if (k < expected.size()) {
                    EXPECT_EQ(r.id, expected[k].id);
                    EXPECT_EQ(r.words, expected[k].words);
                }
                ++k;
                return true;
            },
            error))
            << error;
        EXPECT_EQ(k, expected.size());
        // Every row is found by its own words, pending or merged.
        for (std::size_t s = 0; s < expected.size(); s += 997) {
            SimilarFound found;
            ASSERT_TRUE(store->find_similar(expected[s].words, SimilarSearch{}, found, error)) << error;
            ASSERT_FALSE(found.rows.empty()) << "row " << expected[s].id;
            EXPECT_EQ(found.rows[0].id, expected[s].id);
            EXPECT_EQ(found.rows[0].errors.differing, 0u);
        }
    };
    int killed = 0;
    bool completed = false;
    for (int round = 0; round < 12 && !completed; ++round) {
        const int delay_ms = static_cast<int>(gen() % 40) + round * round * 15;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string e;
            auto store = open_store(path, StoreAccess::write, e);
            _exit(store && store->optimize(IndexUpkeep::full, e) ? 0 : 1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0);
            completed = true;
        } else {
            ++killed;
        }
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(delay_ms) + " ms");
        check();
    }
    EXPECT_GT(killed, 2);
    // What the kills left is merged to the end, and the store answers as an
    // in-memory index of its rows.
    auto store = open_store(path, StoreAccess::write, error);
    ASSERT_TRUE(store) << error;
    ASSERT_TRUE(store->optimize(IndexUpkeep::full, error)) << error;
    EXPECT_EQ(sqlite_file::integer(path, "SELECT count(*) FROM segments"), 1);
    EXPECT_EQ(sqlite_file::integer(path, "SELECT sum(length(entries)) / 7 FROM postings"), 256 * static_cast<std::int64_t>(expected.size()));
    check();
}
#endif

// A store that today's fpbatch of layout 2 wrote itself (fixtures/, by its
// 'import' of five lines: a print, a copy of it shifted by two words with
// some low bits flipped, an unrelated print, a constant one and a failed
// file) is read as it is, every row compared; opened for writing it is
// brought to layout 3 in place, its rows pending until merged.
TEST(FpbatchStoreIndex, ALayout2StoreIsReadAsItIsAndUpgradedInPlace)
{
    TempDir dir("store-layout2");
    const std::string path = (dir.path / "old.fps").string();
    std::filesystem::copy_file(std::string(FPBATCH_STORE_FIXTURES) + "/store-layout2.fps", path);
    std::string error;
    Fingerprint a{};
    auto ask = [&](FingerprintStore& store, bool exhaustive) {
        SimilarSearch search;
        search.skip_id = 1;
        search.exhaustive = exhaustive;
        SimilarFound found;
        EXPECT_TRUE(store.find_similar(a, search, found, error)) << error;
        std::vector<std::int64_t> ids;
        for (const SimilarRow& r : found.rows) ids.push_back(r.id);
        return ids;
    };
    {
        auto store = open_store(path, StoreAccess::read, error);
        ASSERT_TRUE(store) << error;
        StoredFile first;
        bool there = false;
        ASSERT_TRUE(store->find_id(1, first, there, error)) << error;
        ASSERT_TRUE(there);
        a = first.words;
        EXPECT_EQ(ask(*store, false), std::vector<std::int64_t>{2});
    }
    EXPECT_EQ(sqlite_file::integer(path, "PRAGMA user_version"), 2);
    {
        StoreCheck check;
        ASSERT_TRUE(check_sqlite_store(path, check, error)) << error;
        EXPECT_EQ(check.problems, std::vector<std::string>{});
        EXPECT_EQ(check.version, 2);
        EXPECT_EQ(check.rows, 5);
        EXPECT_EQ(check.can_match, 3);
    }
    EXPECT_EQ(sqlite_file::integer(path, "PRAGMA user_version"), 2);
    {
        auto store = open_store(path, StoreAccess::write, error);
        ASSERT_TRUE(store) << error;
        EXPECT_EQ(sqlite_file::integer(path, "PRAGMA user_version"), STORE_SCHEMA_VERSION);
        EXPECT_EQ(sqlite_file::integer(path, "SELECT count(*) FROM pending"), 3);  // every row that can match
        EXPECT_EQ(sqlite_file::integer(path, "SELECT group_concat(informative, '') FROM files"), 11100);
        EXPECT_EQ(ask(*store, false), std::vector<std::int64_t>{2});
        ASSERT_TRUE(store->optimize(IndexUpkeep::pending, error)) << error;
        EXPECT_EQ(sqlite_file::integer(path, "SELECT count(*) FROM indexed"), 3);
        EXPECT_EQ(ask(*store, false), std::vector<std::int64_t>{2});
        EXPECT_EQ(ask(*store, true), std::vector<std::int64_t>{2});
        StoredFile failed;
        bool there = false;
        ASSERT_TRUE(store->find_id(5, failed, there, error)) << error;
        EXPECT_EQ(failed.reason, "no audio stream");
        EXPECT_EQ(failed.status, Outcome::failed);
    }
    EXPECT_EQ(sqlite_file::integrity(path), "ok");
    // The same layout as a store this build makes.
    const std::string fresh = (dir.path / "new.fps").string();
    {
        auto store = open_store(fresh, StoreAccess::write, error);
        ASSERT_TRUE(store) << error;
    }
    EXPECT_EQ(sqlite_file::schema(path), sqlite_file::schema(fresh));
}
