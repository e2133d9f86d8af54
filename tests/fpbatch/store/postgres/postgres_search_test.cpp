// The candidate search of the PostgreSQL store, on a real server started by
// the test: the same answers as comparing with every row wherever a key of
// the query reaches the row, a bounded number of candidates however many
// rows share words with the query, words held by many rows left out, the
// search keys of a store of the first layout made by its upgrade, and rows
// keyed by library and path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fpbatch/support/postgres_server.h"
#include "fpbatch/support/synthetic_prints.h"
#include "store/postgres/postgres_store.h"
#include "store/store.h"
#include "fpbatch/support/recorded_prints.h"
#include "support/worker_deployment.h"

namespace fs = std::filesystem;
using pg_test::quoted;
using pg_test::Ran;
using recorded::Copy;
using recorded::Damage;

namespace {

class PostgresSearch : public pg_test::ServerTest {
protected:
    std::unique_ptr<FingerprintStore> open(StoreAccess access = StoreAccess::write) const
    {
        std::string error;
        std::unique_ptr<FingerprintStore> store = open_postgres_store(uri(), access, error);
        EXPECT_TRUE(store) << error;
        return store;
    }
};

StoredFile done_row(const std::string& path, const Fingerprint& words, int family = 44100)
{
    StoredFile f;
    f.path = path;
    f.size = 1000;
    f.mtime_ns = 1700000000000000000;
    f.rate_family = family;
    f.fingerprinted_at = 1700000000;
    f.words = words;
    return f;
}

void put_all(FingerprintStore& store, std::vector<StoredFile>& rows)
{
    std::string error;
    for (std::size_t at = 0; at < rows.size(); at += 500) {
        std::vector<StoredFile> batch(rows.begin() + static_cast<std::ptrdiff_t>(at),
                                      rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), at + 500)));
        ASSERT_TRUE(store.put(batch, error)) << error;
        for (std::size_t k = 0; k < batch.size(); ++k) rows[at + k].id = batch[k].id;
    }
}

// The words the server indexes: about half of all values, by one bit of
// the value times 40503.
bool is_key(std::uint32_t w)
{
    return ((std::uint64_t{w} * 40503u >> 31) & 1u) == 0;
}

// True when a word of row that the server indexes equals a word of the
// query or one with one of its bits flipped: the server's index then gives
// the row as a candidate.
bool reachable(const Fingerprint& query, const Fingerprint& row)
{
    std::set<std::uint32_t> keys;
    for (std::uint32_t w : query) {
        keys.insert(w);
        for (int b = 0; b < 32; ++b) keys.insert(w ^ (std::uint32_t{1} << b));
    }
    return std::any_of(row.begin(), row.end(), [&](std::uint32_t w) { return is_key(w) && keys.count(w) > 0; });
}

SimilarFound search(FingerprintStore& store, const Fingerprint& query, SimilarSearch s)
{
    SimilarFound found;
    std::string error;
    EXPECT_TRUE(store.find_similar(query, s, found, error)) << error;
    return found;
}

double rate_of(const SimilarRow& r)
{
    return error_rate(r.errors);
}

} // namespace

TEST_F(PostgresSearch, FindsWhatComparingWithEveryRowFindsWhereAKeyReaches)
{
    // Real-like prints: two recordings at many shifts, each copy damaged
    // otherwise, the second a busy passage; then random prints with lossy
    // copies from near to far, some of them of the other family; a failed
    // file and a silent one.
    std::vector<StoredFile> rows;
    for (std::uint32_t r : {1u, 2u})
        for (int s = -32; s <= 32; s += r == 1 ? 4 : 8) {
            Copy c;
            c.recording = r;
            c.shift = s;
            c.extra_frames = (s * 97 % 513 + 513) % 513 / 2;
            c.damage = recorded::ALL_DAMAGE[static_cast<std::size_t>(s + 32 + static_cast<int>(r)) % 7];
            c.note_frames = r == 2 ? 700 : 0;
            rows.push_back(done_row("/rec/" + std::to_string(r) + "/" + std::to_string(s), recorded::print_of(c)));
        }
    std::mt19937 gen(24);
    for (int o = 0; o < 8; ++o) {
        const Fingerprint original = synthetic::random_print(gen);
        rows.push_back(done_row("/syn/" + std::to_string(o), original));
        const double rates[] = {0.03, 0.1, 0.15, 0.2, 0.3};
        for (int k = 0; k < 5; ++k)
            rows.push_back(done_row("/syn/" + std::to_string(o) + "/" + std::to_string(k),
                                    synthetic::noisy_copy(original, rates[k], k - 2, gen), k == 1 && o % 2 ? 48000 : 44100));
    }
    for (int k = 0; k < 40; ++k) rows.push_back(done_row("/random/" + std::to_string(k), synthetic::random_print(gen)));
    StoredFile failed = done_row("/failed", Fingerprint{}, 0);
    failed.status = Outcome::failed;
    failed.reason = "cannot be decoded";
    rows.push_back(failed);
    rows.push_back(done_row("/silent", Fingerprint{}));

    std::unique_ptr<FingerprintStore> store = open();
    ASSERT_TRUE(store);
    put_all(*store, rows);

    std::size_t compared = 0, found_far = 0, out_of_reach = 0, other_family = 0;
    for (const StoredFile& q : rows) {
        if (q.status != Outcome::done) continue;
        for (int family : {q.rate_family, 0}) {
            SCOPED_TRACE(q.path + " family " + std::to_string(family));
            SimilarSearch s;
            s.family = family;
            s.skip_id = q.id;
            SimilarSearch full = s;
            full.exhaustive = true;
            const SimilarFound by_index = search(*store, q.words, s);
            const SimilarFound by_scan = search(*store, q.words, full);
            std::vector<SimilarRow> expected;
            for (const SimilarRow& r : by_scan.rows) {
                const auto row = std::find_if(rows.begin(), rows.end(), [&](const StoredFile& f) { return f.id == r.id; });
                ASSERT_NE(row, rows.end());
                if (reachable(q.words, row->words)) expected.push_back(r);
                else ++out_of_reach;
            }
            ASSERT_EQ(by_index.rows.size(), expected.size());
            for (std::size_t k = 0; k < expected.size(); ++k) {
                EXPECT_EQ(by_index.rows[k].id, expected[k].id);
                EXPECT_EQ(by_index.rows[k].rate_family, expected[k].rate_family);
                EXPECT_EQ(by_index.rows[k].errors.offset, expected[k].errors.offset);
                EXPECT_EQ(by_index.rows[k].errors.differing, expected[k].errors.differing);
                EXPECT_EQ(by_index.rows[k].errors.compared, expected[k].errors.compared);
                if (rate_of(expected[k]) > 0.25) ++found_far;
            }
            EXPECT_EQ(by_index.other_family, by_scan.other_family);
            EXPECT_EQ(by_index.bounds.unverified, 0u);
            EXPECT_GE(by_index.bounds.candidates, by_index.rows.size());
            EXPECT_EQ(by_index.bounds.unread, 0u);
            compared += expected.size();
            other_family += by_index.other_family;
        }
    }
    // The cases reached what they are about: many matches, some of them far,
    // rows of the other family counted.
    EXPECT_GT(compared, 400u);
    EXPECT_GT(found_far, 0u);
    EXPECT_GT(other_family, 0u);
    std::cout << "matches " << compared << ", beyond a rate of 0.25 " << found_far << ", left to the full scan "
              << out_of_reach << "\n";

    // Nothing for a query without content.
    const SimilarFound silent = search(*store, Fingerprint{}, SimilarSearch{});
    EXPECT_TRUE(silent.rows.empty());
}

TEST_F(PostgresSearch, AtMostAFewHundredCandidatesComeBackBestFirst)
{
    // 600 copies of one recording, at rates from 0.02 to 0.12: every one
    // shares words with it.
    std::mt19937 gen(5);
    const Fingerprint original = synthetic::random_print(gen);
    std::vector<StoredFile> rows;
    for (int k = 0; k < 600; ++k)
        rows.push_back(done_row("/copy/" + std::to_string(k), synthetic::noisy_copy(original, 0.02 + 0.01 * (k % 11), 0, gen)));
    std::unique_ptr<FingerprintStore> store = open();
    ASSERT_TRUE(store);
    put_all(*store, rows);

    SimilarSearch s;
    s.max_verified = 1024;  // asks for more than the server sends
    const SimilarFound many = search(*store, original, s);
    EXPECT_EQ(many.bounds.candidates, 600u);
    EXPECT_EQ(many.rows.size(), 256u);
    EXPECT_EQ(many.bounds.unverified, 600u - 256u);
    // The nearest copies share the most words: all of them come back.
    std::size_t nearest = 0;
    for (const SimilarRow& r : many.rows) nearest += rate_of(r) < 0.045;
    EXPECT_EQ(nearest, 3u * 55u);  // the copies at 0.02, 0.03 and 0.04

    s.max_verified = 10;
    const SimilarFound few = search(*store, original, s);
    ASSERT_EQ(few.rows.size(), 10u);
    for (const SimilarRow& r : few.rows) EXPECT_LT(rate_of(r), 0.025);
}

TEST_F(PostgresSearch, AWordHeldByManyRowsIsLeftOutOnceTheServerHasCountedIt)
{
    // 5000 unrelated prints that all hold one word, and a copy of a
    // recording that holds it too.
    std::mt19937 gen(9);
    std::uint32_t common = 0x12345678u;
    while (!is_key(common)) ++common;
    std::vector<StoredFile> rows;
    for (int k = 0; k < 5000; ++k) {
        Fingerprint f = synthetic::random_print(gen);
        f[static_cast<std::size_t>(k % 256)] = common;
        rows.push_back(done_row("/many/" + std::to_string(k), f));
    }
    Fingerprint original = synthetic::random_print(gen);
    original[100] = common;
    Fingerprint copy = synthetic::noisy_copy(original, 0.1, 1, gen);
    copy[101] = common;
    rows.push_back(done_row("/copy", copy));
    std::unique_ptr<FingerprintStore> store = open();
    ASSERT_TRUE(store);
    // Only the test's own ANALYZE counts the words.
    ASSERT_EQ(server->admin_sql("ALTER TABLE fpbatch_files SET (autovacuum_enabled = false)", database_), "");
    put_all(*store, rows);

    // Before the server's statistics know the word, every row holding it is
    // a candidate; after ANALYZE, a new connection leaves it out.
    const SimilarFound before = search(*store, original, SimilarSearch{});
    EXPECT_EQ(before.bounds.candidates, 5001u);
    EXPECT_EQ(before.bounds.unread, 0u);
    ASSERT_EQ(server->admin_sql("ANALYZE fpbatch_files", database_), "");
    std::unique_ptr<FingerprintStore> counted = open(StoreAccess::read);
    ASSERT_TRUE(counted);
    const SimilarFound after = search(*counted, original, SimilarSearch{});
    EXPECT_LT(after.bounds.candidates, 50u);
    EXPECT_GT(after.bounds.unread, 4096u);
    for (const SimilarFound* f : {&before, &after}) {
        ASSERT_EQ(f->rows.size(), 1u);
        EXPECT_EQ(f->rows[0].id, rows.back().id);
    }
}

// A store of layout 2 (before the pairs kept apart and the tags) is read as it is,
// holding none, and brought up to date by the first writer: its table of
// pairs made, exactly as a new store's, and the pairs kept from then on.
TEST_F(PostgresSearch, AStoreOfLayout2GetsItsTableOfPairsInOneUpgrade)
{
    std::mt19937 gen(5);
    std::vector<StoredFile> rows;
    for (int k = 0; k < 3; ++k) rows.push_back(done_row("/p/" + std::to_string(k), synthetic::random_print(gen)));
    {
        std::unique_ptr<FingerprintStore> store = open();
        ASSERT_TRUE(store);
        put_all(*store, rows);
    }
    ASSERT_EQ(server->admin_sql("DROP TABLE fpbatch_not_same; ALTER TABLE fpbatch_files DROP COLUMN artist, "
                                "DROP COLUMN title, DROP COLUMN album, DROP COLUMN track, DROP COLUMN decodable_ms; "
                                "UPDATE fpbatch_store SET value = '2' WHERE name = 'schema_version'",
                                database_),
              "");
    std::string error;
    std::vector<NotSamePair> pairs{{1, 2}};
    {
        std::unique_ptr<FingerprintStore> reader = open(StoreAccess::read);
        ASSERT_TRUE(reader);
        ASSERT_TRUE(reader->not_same_pairs(pairs, error)) << error;
        EXPECT_EQ(pairs, std::vector<NotSamePair>{});
        EXPECT_FALSE(reader->set_not_same({{rows[0].id, rows[1].id}}, true, error));
    }
    EXPECT_EQ(server->admin_value("SELECT value FROM fpbatch_store WHERE name = 'schema_version'", database_), "2");
    {
        std::unique_ptr<FingerprintStore> writer = open(StoreAccess::update);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->set_not_same({{rows[0].id, rows[2].id}}, true, error)) << error;
    }
    EXPECT_EQ(server->admin_value("SELECT value FROM fpbatch_store WHERE name = 'schema_version'", database_), "4");
    EXPECT_EQ(server->admin_value("SELECT pg_catalog.count(*) FROM pg_catalog.pg_indexes "
                                  "WHERE tablename = 'fpbatch_not_same'",
                                  database_),
              "2");  // its primary key and the index by b
    std::unique_ptr<FingerprintStore> reader = open(StoreAccess::read);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->not_same_pairs(pairs, error)) << error;
    EXPECT_EQ(pairs, (std::vector<NotSamePair>{{rows[0].id, rows[2].id}}));
}

// The facts of a file cut short, with its tags.
static AudioFacts tagged_facts()
{
    AudioFacts f{80300, "mp3", 128000, 2, 44100};
    f.decodable_ms = 29000;
    f.artist = "Été Ensemble";
    f.title = "日本の歌";
    f.album = "Tōkyō";
    f.track = 4;
    return f;
}

TEST_F(PostgresSearch, AStoreOfTheFirstLayoutGetsItsKeysInOneUpgrade)
{
    std::mt19937 gen(3);
    std::vector<StoredFile> rows;
    for (int o = 0; o < 20; ++o) {
        const Fingerprint original = synthetic::random_print(gen);
        rows.push_back(done_row("/o/" + std::to_string(o), original));
        rows.push_back(done_row("/o/" + std::to_string(o) + "/copy", synthetic::noisy_copy(original, 0.08, 2, gen)));
    }
    rows.push_back(done_row("/silent", Fingerprint{}));
    {
        std::unique_ptr<FingerprintStore> store = open();
        ASSERT_TRUE(store);
        put_all(*store, rows);
    }
    // The tables as the first layout had them.
    ASSERT_EQ(server->admin_sql("DROP INDEX fpbatch_files_word_keys; DROP INDEX fpbatch_files_family; "
                                "ALTER TABLE fpbatch_files DROP COLUMN word_keys, DROP COLUMN artist, DROP COLUMN title, "
                                "DROP COLUMN album, DROP COLUMN track, DROP COLUMN decodable_ms; DROP TABLE fpbatch_not_same; "
                                "UPDATE fpbatch_store SET value = '1' WHERE name = 'schema_version'",
                                database_),
              "");
    auto answers = [&](FingerprintStore& store) {
        std::vector<std::vector<std::int64_t>> all;
        for (const StoredFile& q : rows) {
            SimilarSearch s;
            s.skip_id = q.id;
            std::vector<std::int64_t> ids;
            for (const SimilarRow& r : search(store, q.words, s).rows) ids.push_back(r.id);
            all.push_back(ids);
        }
        return all;
    };
    // Read as it is (every row compared), then brought up to date by the
    // first writer: the same answers, and the keys the server computed are
    // those put sends.
    std::unique_ptr<FingerprintStore> reader = open(StoreAccess::read);
    ASSERT_TRUE(reader);
    const auto as_read = answers(*reader);
    EXPECT_EQ(server->admin_value("SELECT value FROM fpbatch_store WHERE name = 'schema_version'", database_), "1");
    std::unique_ptr<FingerprintStore> writer = open(StoreAccess::write);
    ASSERT_TRUE(writer);
    EXPECT_EQ(server->admin_value("SELECT value FROM fpbatch_store WHERE name = 'schema_version'", database_), "4");
    EXPECT_EQ(answers(*writer), as_read);
    std::size_t pairs = 0;
    for (const auto& ids : as_read) pairs += ids.size();
    EXPECT_EQ(pairs, 40u);

    std::vector<std::int32_t> keys;
    for (std::uint32_t w : rows[0].words)
        if (is_key(w)) keys.push_back(static_cast<std::int32_t>(w));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::string text = "{";
    for (std::size_t k = 0; k < keys.size(); ++k) text += (k ? "," : "") + std::to_string(keys[k]);
    text += "}";
    EXPECT_EQ(server->admin_value("SELECT word_keys FROM fpbatch_files WHERE id = " + std::to_string(rows[0].id), database_),
              text);
    EXPECT_EQ(server->admin_value("SELECT count(*) FROM fpbatch_files WHERE word_keys IS NULL", database_), "1");
    // A new row has the same keys put would send to a store made new.
    std::vector<StoredFile> more{done_row("/new", rows[0].words)};
    std::string error;
    ASSERT_TRUE(writer->put(more, error)) << error;
    EXPECT_EQ(server->admin_value("SELECT count(*) FROM fpbatch_files a JOIN fpbatch_files b ON a.word_keys = b.word_keys "
                                  "WHERE a.id = " + std::to_string(rows[0].id) + " AND b.id = " + std::to_string(more[0].id),
                                  database_),
              "1");
}

// A store of layout 3 (no tags) is read as it is, its rows without tags;
// the first writer adds the columns, and the rows keep everything else,
// their pairs kept apart too.
TEST_F(PostgresSearch, AStoreOfTheThirdLayoutGainsTheTagsInPlace)
{
    std::mt19937 gen(4);
    std::vector<StoredFile> rows{done_row("/a.mp3", synthetic::random_print(gen)),
                                 done_row("/b.mp3", synthetic::random_print(gen))};
    for (StoredFile& r : rows) r.facts = tagged_facts();
    {
        std::unique_ptr<FingerprintStore> store = open();
        ASSERT_TRUE(store);
        put_all(*store, rows);
        std::string error;
        ASSERT_TRUE(store->set_not_same({{rows[0].id, rows[1].id}}, true, error)) << error;
    }
    ASSERT_EQ(server->admin_sql("ALTER TABLE fpbatch_files DROP COLUMN artist, DROP COLUMN title, DROP COLUMN album, "
                                "DROP COLUMN track, DROP COLUMN decodable_ms; "
                                "UPDATE fpbatch_store SET value = '3' WHERE name = 'schema_version'",
                                database_),
              "");
    AudioFacts untagged = tagged_facts();
    untagged.artist = untagged.title = untagged.album = "";
    untagged.track = 0;
    untagged.decodable_ms = -1;
    auto facts = [&](FingerprintStore& store) {
        std::vector<AudioFacts> all;
        std::string error;
        EXPECT_TRUE(store.each([&](const StoredFile& r) { return all.push_back(r.facts), true; }, error)) << error;
        return all;
    };
    std::unique_ptr<FingerprintStore> reader = open(StoreAccess::read);
    ASSERT_TRUE(reader);
    EXPECT_EQ(facts(*reader), (std::vector<AudioFacts>{untagged, untagged}));
    EXPECT_EQ(server->admin_value("SELECT value FROM fpbatch_store WHERE name = 'schema_version'", database_), "3");
    std::unique_ptr<FingerprintStore> writer = open(StoreAccess::write);
    ASSERT_TRUE(writer);
    EXPECT_EQ(server->admin_value("SELECT value FROM fpbatch_store WHERE name = 'schema_version'", database_), "4");
    EXPECT_EQ(facts(*writer), (std::vector<AudioFacts>{untagged, untagged}));
    std::vector<StoredFile> again{rows[0]};
    std::string error;
    ASSERT_TRUE(writer->put(again, error)) << error;
    EXPECT_EQ(facts(*writer), (std::vector<AudioFacts>{tagged_facts(), untagged}));
    std::vector<NotSamePair> pairs;
    ASSERT_TRUE(writer->not_same_pairs(pairs, error)) << error;
    EXPECT_EQ(pairs, (std::vector<NotSamePair>{{rows[0].id, rows[1].id}}));
}

TEST_F(PostgresSearch, AFileIsItsLibraryAndItsPath)
{
    std::mt19937 gen(1);
    auto batch = [&](std::int64_t size) {
        std::vector<StoredFile> b;
        for (const char* p : {"/music/a.flac", "/music/b.flac"}) {
            b.push_back(done_row(p, synthetic::random_print(gen)));
            b.back().size = size;
        }
        return b;
    };
    auto library = [&](const std::string& name) {
        std::string error;
        std::unique_ptr<FingerprintStore> s = open_postgres_library(uri(), StoreAccess::write, name, error);
        EXPECT_TRUE(s) << error;
        return s;
    };
    std::string error;
    std::unique_ptr<FingerprintStore> a = library("studio"), b = library("laptop"), shared = library("");
    ASSERT_TRUE(a && b && shared);
    std::vector<StoredFile> on_a = batch(1), on_b = batch(2), on_shared = batch(3);
    ASSERT_TRUE(a->put(on_a, error)) << error;
    ASSERT_TRUE(b->put(on_b, error)) << error;
    ASSERT_TRUE(shared->put(on_shared, error)) << error;
    // The same library again replaces its own rows, from any connection.
    std::unique_ptr<FingerprintStore> a_again = library("studio");
    std::vector<StoredFile> again = batch(4);
    ASSERT_TRUE(a_again->put(again, error)) << error;
    EXPECT_EQ(again[0].id, on_a[0].id);
    EXPECT_EQ(again[1].id, on_a[1].id);
    EXPECT_EQ(server->admin_value("SELECT string_agg(library || ':' || size, ' ' ORDER BY library, path) FROM fpbatch_files",
                                  database_),
              ":3 :3 laptop:2 laptop:2 studio:4 studio:4");

    // Each library finds and visits its own rows; the store opened for
    // matching sees them all.
    StoredFile row;
    bool found = false;
    ASSERT_TRUE(b->find_path("/music/a.flac", row, found, error)) << error;
    ASSERT_TRUE(found);
    EXPECT_EQ(row.size, 2);
    std::int64_t visited = 0;
    ASSERT_TRUE(a->each(
        [&](const StoredFile& r) {
            ++visited;
            EXPECT_EQ(r.size, 4);
            return true;
        },
        error))
        << error;
    EXPECT_EQ(visited, 2);
    std::unique_ptr<FingerprintStore> all = open(StoreAccess::read);
    ASSERT_TRUE(all);
    visited = 0;
    ASSERT_TRUE(all->each(
        [&](const StoredFile&) {
            ++visited;
            return true;
        },
        error))
        << error;
    EXPECT_EQ(visited, 6);
}

TEST_F(PostgresSearch, CopyTakesOneLibraryAtATimeWhenTwoHoldOnePath)
{
    std::mt19937 gen(2);
    std::string error;
    for (const char* name : {"studio", "laptop"}) {
        std::unique_ptr<FingerprintStore> s = open_postgres_library(uri(), StoreAccess::write, name, error);
        ASSERT_TRUE(s) << error;
        std::vector<StoredFile> rows;
        for (const char* p : {"/music/a.flac", "/music/b.flac"}) {
            rows.push_back(done_row(p, synthetic::random_print(gen)));
            rows.back().size = name[0] == 's' ? 1 : 2;
            rows.back().facts = tagged_facts();
        }
        ASSERT_TRUE(s->put(rows, error)) << error;
    }
    WorkerDeployment deployment(test_files::build_path(FPW_SCRIPTED_PLUGIN));
    const fs::path folder = deployment.root.path;
    auto copy = [&](const std::string& from, const std::string& to, const std::string& more) {
        return pg_test::run_shell(quoted(FPBATCH_EXE) + " store copy --no-progress " + quoted(from) + " " + quoted(to) + more,
                                  folder);
    };

    // Into one SQLite file, the two libraries' rows of a path would become
    // one: refused before the file is made.
    const fs::path mixed = folder / "mixed.fps";
    const Ran refused = copy(uri(), mixed.string(), "");
    EXPECT_EQ(refused.code, 3) << refused.err;
    EXPECT_NE(refused.err.find("more than one library"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--library"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(mixed));

    // One library down into a file of its own, and up again under another name.
    const fs::path studio = folder / "studio.fps";
    const Ran down = copy(uri(), studio.string(), " --library studio");
    ASSERT_EQ(down.code, 0) << down.err;
    EXPECT_NE(down.err.find("2 rows copied"), std::string::npos) << down.err;
    std::unique_ptr<FingerprintStore> lite = open_store(studio.string(), StoreAccess::read, error);
    ASSERT_TRUE(lite) << error;
    std::vector<std::int64_t> sizes;
    ASSERT_TRUE(lite->each(
        [&](const StoredFile& r) {
            sizes.push_back(r.size);
            EXPECT_EQ(r.facts, tagged_facts());  // the tags and decodable end too
            return true;
        },
        error))
        << error;
    EXPECT_EQ(sizes, (std::vector<std::int64_t>{1, 1}));
    const Ran up = copy(studio.string(), uri(), " --library desk");
    ASSERT_EQ(up.code, 0) << up.err;
    EXPECT_EQ(server->admin_value("SELECT string_agg(library || ':' || size, ' ' ORDER BY library, path) FROM fpbatch_files",
                                  database_),
              "desk:1 desk:1 laptop:2 laptop:2 studio:1 studio:1");
    // Between two SQLite files a library means nothing.
    const Ran files = copy(studio.string(), (folder / "again.fps").string(), " --library desk");
    EXPECT_EQ(files.code, 2) << files.err;
}

TEST_F(PostgresSearch, IndexStoresEachLibrarysFilesOnce)
{
    WorkerDeployment deployment(test_files::build_path(FPW_SCRIPTED_PLUGIN));
    const fs::path files = deployment.root.path / "files";
    fs::create_directories(files);
    std::string names;
    for (int i = 1; i <= 3; ++i) {
        const fs::path p = files / ("seed=" + std::to_string(i));
        std::ofstream(p) << "";
        names += " " + quoted(p.string());
    }
    auto index = [&](const std::string& db, const std::string& library) {
        return pg_test::run_shell(quoted(FPBATCH_EXE) + " index --no-progress --worker " + quoted(deployment.worker.string()) +
                                      " --db " + quoted(db) + (library.empty() ? "" : " --library " + quoted(library)) + names,
                                  deployment.root.path);
    };
    // Two machines that index the same paths under their own names, one of
    // them twice, and one that names none.
    for (const char* library : {"studio", "laptop", "studio", ""}) {
        SCOPED_TRACE(library);
        const Ran r = index(uri(), library);
        EXPECT_EQ(r.code, 0) << r.err;
    }
    EXPECT_EQ(server->admin_value("SELECT string_agg(library || ':' || n, ' ' ORDER BY library) FROM "
                                  "(SELECT library, count(*) AS n FROM fpbatch_files GROUP BY library) AS l",
                                  database_),
              ":3 laptop:3 studio:3");
    // The second run of studio found its files stored already.
    const Ran again = index(uri(), "studio");
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_NE(again.err.find("3 unchanged"), std::string::npos) << again.out << again.err;
    // With several libraries, the summary counts the library's files and the
    // store's.
    EXPECT_NE(again.err.find("; library 'studio' holds 3 files; the store 9\n"), std::string::npos) << again.err;
    const Ran own = index(uri(), "");
    EXPECT_NE(own.err.find("; the unnamed library holds 3 files; the store 9\n"), std::string::npos) << own.err;

    // An SQLite file holds one machine's files: a library named for it is
    // refused before anything is made.
    const fs::path lite = deployment.root.path / "lib.fps";
    const Ran refused = index(lite.string(), "studio");
    EXPECT_EQ(refused.code, 2);
    EXPECT_NE(refused.err.find("--library"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(lite));
}
