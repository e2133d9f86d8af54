// Stores of earlier layouts: a store of layout version 1 read as it is and
// brought up to date in place for writing, the stores the first fpbatch
// with a store and the last of layouts 2, 3 and 4 wrote (fixtures/), a
// version 1 store that is not exactly one refused untouched, and a version
// 3 store given the table of pairs and the columns of the tags in place.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fpbatch/support/sqlite_file.h"
#include "store/sqlite/sqlite_store.h"
#include "store/store.h"
#include "store_rows.h"
#include "support/test_files.h"

namespace {

// A store as the first fpbatch with a store wrote it (layout version 1):
// its table exactly as that version made it, two done rows and a failed one.
void write_version_1_store(const std::string& path, const char* extra_sql = "")
{
    std::string sql =
        "PRAGMA application_id = 1718645620; PRAGMA user_version = 1;"
        "CREATE TABLE files ( id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, size INTEGER NOT NULL,"
        " mtime_ns INTEGER NOT NULL, status INTEGER NOT NULL, reason TEXT NOT NULL, rate_family INTEGER NOT NULL,"
        " fingerprinted_at INTEGER NOT NULL, words BLOB);"
        "INSERT INTO files VALUES (3, '/m/a.flac', 100, 5, 0, '', 44100, 1700000000, zeroblob(1024));"
        "INSERT INTO files VALUES (7, '/m/b.mp3', 200, 6, 0, '', 48000, 1700000001, randomblob(1024));"
        "INSERT INTO files VALUES (9, '/m/c.txt', 300, 7, 2, 'no audio', 0, 1700000002, NULL);";
    run_sql(path, (sql + extra_sql).c_str());
}

// A store as the last fpbatch of layout version 3 made it: its tables and
// indexes exactly as that version made them, one done row, pending.
void write_version_3_store(const std::string& path)
{
    run_sql(path,
            "PRAGMA application_id = 1718645620; PRAGMA user_version = 3;"
            "CREATE TABLE files ( id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, size INTEGER NOT NULL,"
            " mtime_ns INTEGER NOT NULL, status INTEGER NOT NULL, reason TEXT NOT NULL, rate_family INTEGER NOT NULL,"
            " fingerprinted_at INTEGER NOT NULL, words BLOB, duration_ms INTEGER NOT NULL, codec TEXT NOT NULL,"
            " bit_rate INTEGER NOT NULL, channels INTEGER NOT NULL, sample_rate INTEGER NOT NULL,"
            " missing INTEGER NOT NULL, informative INTEGER NOT NULL);"
            "CREATE TABLE pending ( id INTEGER PRIMARY KEY);"
            "CREATE TABLE indexed ( id INTEGER PRIMARY KEY, segment INTEGER NOT NULL, rate_family INTEGER NOT NULL);"
            "CREATE INDEX indexed_segment ON indexed (segment);"
            "CREATE INDEX files_informative_family ON files (rate_family) WHERE informative = 1;"
            "CREATE TABLE segments ( id INTEGER PRIMARY KEY, level INTEGER NOT NULL, rows INTEGER NOT NULL);"
            "CREATE TABLE postings ( bucket INTEGER NOT NULL, segment INTEGER NOT NULL, entries BLOB NOT NULL,"
            " PRIMARY KEY (bucket, segment));"
            "INSERT INTO files VALUES (4, '/m/a.mp3', 100, 5, 0, '', 44100, 1700000000, randomblob(1024), 80300, 'mp3',"
            " 128000, 2, 44100, 0, 1);"
            "INSERT INTO pending VALUES (4);");
}

std::string schema_text(const std::string& path)
{
    return sqlite_file::schema(path) + "version " + std::to_string(sqlite_file::integer(path, "PRAGMA user_version"));
}

} // namespace

// A store of layout version 1 is read as it is (its rows with unknown
// facts), and brought up to date in place when opened for writing: the
// same rows under the same ids, the facts unknown, and a layout exactly that
// of a store this build makes, which is then checked as strictly as such a store.
TEST(FpbatchStore, AVersion1StoreIsReadAsItIsAndUpgradedInPlaceForWriting)
{
    TempDir dir("store-v1");
    const std::string path = (dir.path / "old.fps").string();
    write_version_1_store(path);
    const Bytes before = read_file(path);
    std::string error;
    std::vector<StoredFile> read_rows;
    {
        auto store = open_store(path, StoreAccess::read, error);
        ASSERT_TRUE(store) << error;
        read_rows = all_rows(*store);
    }
    EXPECT_EQ(read_file(path), before);  // reading changes nothing
    ASSERT_EQ(read_rows.size(), 3u);
    EXPECT_EQ(read_rows[0].id, 3);
    EXPECT_EQ(read_rows[1].path, "/m/b.mp3");
    EXPECT_EQ(read_rows[2].reason, "no audio");
    for (const StoredFile& r : read_rows) {
        EXPECT_EQ(r.facts, AudioFacts{});
        EXPECT_FALSE(r.missing);
    }

    {
        auto store = open_store(path, StoreAccess::write, error);
        ASSERT_TRUE(store) << error;
        std::vector<StoredFile> upgraded = all_rows(*store);
        ASSERT_EQ(upgraded.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(upgraded[i].id, read_rows[i].id);
            expect_same(upgraded[i], read_rows[i]);
        }
        std::vector<StoredFile> more = {row("/m/d.wav", 4)};
        ASSERT_TRUE(store->put(more, error)) << error;
        EXPECT_GT(more[0].id, 9);
    }
    EXPECT_EQ(sqlite_file::integrity(path), "ok");
    // Exactly the layout of a store this build makes.
    const std::string fresh = (dir.path / "new.fps").string();
    {
        auto store = open_store(fresh, StoreAccess::write, error);
        ASSERT_TRUE(store) << error;
    }
    EXPECT_EQ(schema_text(path), schema_text(fresh));
    EXPECT_NE(schema_text(path).find("version " + std::to_string(STORE_SCHEMA_VERSION)), std::string::npos) << schema_text(path);
    auto store = open_store(path, StoreAccess::read, error);
    ASSERT_TRUE(store) << error;
    std::vector<StoredFile> rows = all_rows(*store);
    ASSERT_EQ(rows.size(), 4u);
    expect_same(rows[3], row("/m/d.wav", 4));
}

// A store that the fpbatch of layout 1 wrote itself (fixtures/, made by its
// 'import' of three lines: two done files, one with a name in UTF-8 and one
// with a comma and quotes, and a failed one) opens, reads back as it was
// written and is brought up to date in place when written to.
TEST(FpbatchStore, AStoreWrittenByTheFirstLayoutsFpbatchOpensAndIsUpgraded)
{
    TempDir dir("store-fixture");
    const std::string path = (dir.path / "old.fps").string();
    std::filesystem::copy_file(std::string(FPBATCH_STORE_FIXTURES) + "/store-layout1.fps", path);
    Fingerprint a{}, b{};
    for (std::uint32_t i = 0; i < a.size(); ++i) {
        a[i] = i * 2654435761u;
        b[i] = i * 40503u + 7u;
    }
    auto check = [&](FingerprintStore& store) {
        const std::vector<StoredFile> rows = all_rows(store);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].path, "/music/Gr\xc3\xbc\xc3\x9f" "e/a.flac");
        EXPECT_EQ(rows[0].words, a);
        EXPECT_EQ(rows[1].path, "/music/b, \"copy\".mp3");
        EXPECT_EQ(rows[1].words, b);
        EXPECT_EQ(rows[2].status, Outcome::failed);
        EXPECT_EQ(rows[2].reason, "no audio stream");
        for (const StoredFile& r : rows) EXPECT_EQ(r.id, (&r - rows.data()) + 1);
    };
    std::string error;
    {
        auto store = open_store(path, StoreAccess::read, error);
        ASSERT_TRUE(store) << error;
        check(*store);
    }
    {
        auto store = open_store(path, StoreAccess::write, error);
        ASSERT_TRUE(store) << error;
        check(*store);
        std::vector<StoredFile> more = {row("/music/new.wav", 4)};
        ASSERT_TRUE(store->put(more, error)) << error;
    }
    EXPECT_EQ(sqlite_file::integrity(path), "ok");
    EXPECT_NE(schema_text(path).find("version " + std::to_string(STORE_SCHEMA_VERSION)), std::string::npos) << schema_text(path);
    auto store = open_store(path, StoreAccess::read, error);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(all_rows(*store).size(), 4u);
}

// The layout of version 1 is held to exactly as strictly before it is read
// or upgraded: what another program added is refused, for reading and for
// writing, and the file is left as it was.
TEST(FpbatchStore, AVersion1StoreThatIsNotExactlyVersion1IsRefusedUntouched)
{
    TempDir dir("store-v1-bad");
    struct Case {
        const char* name;
        const char* sql;
        const char* says;
    } cases[] = {
        {"a trigger", "CREATE TRIGGER t AFTER INSERT ON files BEGIN DELETE FROM files; END;", "trigger 't'"},
        {"another index", "CREATE INDEX by_size ON files (size);", "index 'by_size'"},
        {"the table of version 2 marked as version 1",
         "DROP TABLE files; CREATE TABLE files ( id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE,"
         " size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, status INTEGER NOT NULL, reason TEXT NOT NULL,"
         " rate_family INTEGER NOT NULL, fingerprinted_at INTEGER NOT NULL, words BLOB, duration_ms INTEGER NOT NULL,"
         " codec TEXT NOT NULL, bit_rate INTEGER NOT NULL, channels INTEGER NOT NULL, sample_rate INTEGER NOT NULL,"
         " missing INTEGER NOT NULL);",
         "table 'files' is not the one"},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir.path / ("v1-" + std::to_string(k++) + ".fps")).string();
        write_version_1_store(path, c.sql);
        run_sql(path, "PRAGMA journal_mode = DELETE;");
        const Bytes before = read_file(path);
        for (StoreAccess access : {StoreAccess::read, StoreAccess::write}) {
            std::string error;
            auto store = open_store(path, access, error);
            EXPECT_FALSE(store);
            EXPECT_NE(error.find("damaged or not fpbatch's"), std::string::npos) << error;
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
            EXPECT_EQ(read_file(path), before);
        }
    }
}

// A store the fpbatch of layout 3 wrote (fixtures/, its 'import' of the
// three lines of the layout 1 fixture) is read as it is, holding no pair
// kept apart, and brought up to date in place when written to: the same
// rows, the layout of a store this build makes, and pairs kept apart that
// stay when it is opened again.
TEST(FpbatchStore, AStoreOfLayout3KeepsPairsApartOnceUpgraded)
{
    TempDir dir("store-layout3");
    const std::string path = (dir.path / "old.fps").string();
    std::filesystem::copy_file(std::string(FPBATCH_STORE_FIXTURES) + "/store-layout3.fps", path);
    std::string error;
    std::vector<StoredFile> as_read;
    {
        auto store = open_store(path, StoreAccess::read, error);
        ASSERT_TRUE(store) << error;
        as_read = all_rows(*store);
        std::vector<NotSamePair> pairs{{1, 2}};
        ASSERT_TRUE(store->not_same_pairs(pairs, error)) << error;
        EXPECT_EQ(pairs, std::vector<NotSamePair>{});
    }
    ASSERT_EQ(as_read.size(), 3u);
    EXPECT_EQ(as_read[0].path, "/music/Gr\xc3\xbc\xc3\x9f" "e/a.flac");
    EXPECT_EQ(as_read[2].reason, "no audio stream");
    EXPECT_NE(schema_text(path).find("version 3"), std::string::npos) << schema_text(path);
    {
        auto store = open_store(path, StoreAccess::update, error);
        ASSERT_TRUE(store) << error;
        ASSERT_TRUE(store->set_not_same({{1, 2}}, true, error)) << error;
    }
    EXPECT_EQ(sqlite_file::integrity(path), "ok");
    const std::string fresh = (dir.path / "new.fps").string();
    {
        auto store = open_store(fresh, StoreAccess::write, error);
        ASSERT_TRUE(store) << error;
    }
    EXPECT_EQ(schema_text(path), schema_text(fresh));
    EXPECT_NE(schema_text(path).find("version " + std::to_string(STORE_SCHEMA_VERSION)), std::string::npos) << schema_text(path);
    auto store = open_store(path, StoreAccess::read, error);
    ASSERT_TRUE(store) << error;
    const std::vector<StoredFile> rows = all_rows(*store);
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) expect_same(rows[i], as_read[i]);
    std::vector<NotSamePair> pairs;
    ASSERT_TRUE(store->not_same_pairs(pairs, error)) << error;
    EXPECT_EQ(pairs, (std::vector<NotSamePair>{{1, 2}}));
}

// A store of layout version 3 is read as it is, its rows without tags; the
// first writer adds the columns in place (the rows as they were, no tags),
// to exactly the layout of a store this build makes, and then stores tags.
TEST(FpbatchStore, AVersion3StoreGainsTheTagsInPlace)
{
    TempDir dir("store-v3");
    const std::string path = (dir.path / "old.fps").string();
    write_version_3_store(path);
    std::string error;
    AudioFacts untagged{80300, "mp3", 128000, 2, 44100};
    {
        auto store = open_store(path, StoreAccess::read, error);
        ASSERT_TRUE(store) << error;
        const std::vector<StoredFile> rows = all_rows(*store);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].facts, untagged);
    }
    EXPECT_EQ(sqlite_file::integer(path, "PRAGMA user_version"), 3);
    const TempDir fresh_dir("store-v3-fresh");
    const std::string fresh = (fresh_dir.path / "new.fps").string();
    {
        auto made = open_store(fresh, StoreAccess::write, error);
        ASSERT_TRUE(made) << error;
    }
    auto store = open_store(path, StoreAccess::write, error);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(schema_text(path), schema_text(fresh));
    std::vector<StoredFile> rows = all_rows(*store);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, 4);
    EXPECT_EQ(rows[0].facts, untagged);
    rows[0].facts.artist = "Été Ensemble";
    rows[0].facts.track = 2;
    rows[0].facts.decodable_ms = 29000;
    const AudioFacts tagged = rows[0].facts;
    ASSERT_TRUE(store->put(rows, error)) << error;
    EXPECT_EQ(all_rows(*store)[0].facts, tagged);
}

// A store the fpbatch of layout 4 wrote (fixtures/, its 'import' of the
// three lines of the layout 1 fixture and its 'dupes --not-same @1 @2') is
// read as it is, its rows without tags and its pair kept apart, and brought
// up to date in place when written to: the same rows and pair, the layout
// of a store this build makes, and tags stored from then on.
TEST(FpbatchStore, AStoreOfLayout4KeepsItsRowsAndPairsOnceUpgraded)
{
    TempDir dir("store-layout4");
    const std::string path = (dir.path / "old.fps").string();
    std::filesystem::copy_file(std::string(FPBATCH_STORE_FIXTURES) + "/store-layout4.fps", path);
    std::string error;
    std::vector<StoredFile> as_read;
    const std::vector<NotSamePair> kept_apart{{1, 2}};
    {
        auto store = open_store(path, StoreAccess::read, error);
        ASSERT_TRUE(store) << error;
        as_read = all_rows(*store);
        std::vector<NotSamePair> pairs;
        ASSERT_TRUE(store->not_same_pairs(pairs, error)) << error;
        EXPECT_EQ(pairs, kept_apart);
    }
    ASSERT_EQ(as_read.size(), 3u);
    EXPECT_EQ(as_read[0].path, "/music/Gr\xc3\xbc\xc3\x9f" "e/a.flac");
    EXPECT_EQ(as_read[0].facts.artist, "");
    EXPECT_EQ(as_read[0].facts.decodable_ms, -1);
    EXPECT_EQ(as_read[2].reason, "no audio stream");
    EXPECT_NE(schema_text(path).find("version 4"), std::string::npos) << schema_text(path);
    const std::string fresh = (dir.path / "new.fps").string();
    {
        auto store = open_store(fresh, StoreAccess::write, error);
        ASSERT_TRUE(store) << error;
    }
    {
        auto store = open_store(path, StoreAccess::update, error);
        ASSERT_TRUE(store) << error;
        EXPECT_EQ(schema_text(path), schema_text(fresh));
        std::vector<StoredFile> rows = all_rows(*store);
        ASSERT_EQ(rows.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) expect_same(rows[i], as_read[i]);
        std::vector<NotSamePair> pairs;
        ASSERT_TRUE(store->not_same_pairs(pairs, error)) << error;
        EXPECT_EQ(pairs, kept_apart);
        rows.resize(1);
        rows[0].facts.title = "Gr\xc3\xbc\xc3\x9f" "e";
        rows[0].facts.track = 7;
        ASSERT_TRUE(store->put(rows, error)) << error;
    }
    EXPECT_EQ(sqlite_file::integrity(path), "ok");
    EXPECT_NE(schema_text(path).find("version " + std::to_string(STORE_SCHEMA_VERSION)), std::string::npos)
        << schema_text(path);
    auto store = open_store(path, StoreAccess::read, error);
    ASSERT_TRUE(store) << error;
    const std::vector<StoredFile> rows = all_rows(*store);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].facts.title, "Gr\xc3\xbc\xc3\x9f" "e");
    EXPECT_EQ(rows[0].facts.track, 7);
    std::vector<NotSamePair> pairs;
    ASSERT_TRUE(store->not_same_pairs(pairs, error)) << error;
    EXPECT_EQ(pairs, kept_apart);
}
