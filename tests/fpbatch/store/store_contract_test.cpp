// One contract for every store engine (store/rows.h): the same cases run
// over an SQLite file and, where fpbatch is built with libpq, a database on
// the tests' own PostgreSQL server, and expect the same outcome from both:
// every field of a row at its bounds and just past them, rows a store
// refuses or bounds, rows planted in the database that put would not have
// written, the answers of find_similar, missing marks, removal, moved
// files, the rows of a library, the libraries' counts, the rows
// forgotten beneath a folder and the pairs of rows kept apart.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "store/rows.h"
#include "store/store.h"
#include "support/test_files.h"
#include "fpbatch/support/synthetic_prints.h"

#ifdef FPW_CONTRACT_WITH_POSTGRESQL
#include "fpbatch/support/postgres_server.h"
#endif

namespace {

// Runs the same test bodies against a store in an SQLite file and, where built for it, in a
// PostgreSQL database, with this value as the parameter that picks the engine. The fixture
// prepares a new location, opens stores there, and the tests fill them with rows from a_row and
// compare what the store's own calls give back. To show damaged rows, a test closes its store,
// changes the database with plain SQL and then opens a reader. The server object is shared by the
// tests of a suite, so their rows stay apart only because SetUp makes a new database each time it
// runs, and tests also call it themselves between cases.
enum class Engine { sqlite, postgresql };

// Gives the last part of the test's name in place of the index gtest would use. Such a name may
// hold only ASCII letters and digits, so a new engine needs one without spaces or signs.
std::string engine_name(const ::testing::TestParamInfo<Engine>& info)
{
    return info.param == Engine::sqlite ? "SQLite" : "PostgreSQL";
}

// Fixture of the contract. SetUp decides location_, open() opens whatever is there, and plant()
// changes it behind the store's back; a test that calls SetUp again moves all three on to a new,
// empty location.
class StoreContract : public ::testing::TestWithParam<Engine> {
protected:
#ifdef FPW_CONTRACT_WITH_POSTGRESQL
    // Shared by the tests of a suite, since starting a server for each would be slow. It is made
    // by the first SetUp that needs it, so a run of the SQLite suite alone starts none.
    static inline pg_test::Server* server = nullptr;
    // gtest calls this after each instantiated suite, the SQLite one included; there the pointer
    // is still null or already reset, and deleting null does nothing.
    static void TearDownTestSuite()
    {
        delete server;
        // Without the reset, a later suite in the same process would take the deleted server for a
        // running one, because SetUp makes a server only when this is null.
        server = nullptr;
    }
#endif

    // Called by gtest before a test and again by tests that want an empty store for their next
    // case. Stores opened before such a call keep their old location.
    void SetUp() override
    {
        // Counts over the whole process, not per test. dir_ is new for each test, but the
        // databases live together on one server, where a second CREATE DATABASE contract1 would
        // fail.
        static int stores = 0;
        ++stores;
        if (GetParam() == Engine::sqlite) {
            // Only the path is chosen here. The file comes into being when a test first opens it
            // for writing, so a reader must not be opened before that.
            location_ = (dir_.path / ("contract" + std::to_string(stores) + ".fps")).string();
            return;
        }
#ifdef FPW_CONTRACT_WITH_POSTGRESQL
        if (!server) server = new pg_test::Server;
        ASSERT_TRUE(server->running()) << server->why();
        database_ = "contract" + std::to_string(stores);
        // admin_sql answers with the error text, and an empty string stands for success; plant
        // relies on the same convention.
        ASSERT_EQ(server->admin_sql("CREATE DATABASE " + database_), "");
        // libpq takes the password from this variable when the connection string gives none. The
        // last argument replaces a value already set in the environment of the test run.
        setenv("PGPASSWORD", pg_test::ADMIN_PASSWORD, 1);
        location_ = server->uri("admin", database_);
#endif
    }

    // Returns null when the store does not open. The check is an EXPECT because gtest's ASSERT
    // macros return without a value and so cannot stand in a function that returns one; callers
    // must therefore test the pointer before using it.
    std::unique_ptr<FingerprintStore> open(StoreAccess access = StoreAccess::write)
    {
        std::string error;
        auto store = open_store(location_, access, error);
        EXPECT_TRUE(store) << error;
        return store;
    }

    // Runs sql on the engine's own database, outside fpbatch: the SQLite
    // file's table "files", or the server's "fpbatch_files".  On the server,
    // refused tells that the table's own checks refuse it.
    void plant(const std::string& sqlite_sql, const std::string& postgres_sql, bool refused = false)
    {
        // The failures here are fatal only to plant itself: an ASSERT leaves this function, not
        // the test that called it. A caller that depends on the change has to ask HasFatalFailure
        // afterwards.
        if (GetParam() == Engine::sqlite) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(location_.c_str(), &db), SQLITE_OK);
            char* message = nullptr;
            const int rc = sqlite3_exec(db, sqlite_sql.c_str(), nullptr, nullptr, &message);
            // SQLite leaves the message null on success, and a std::string must not be built from
            // null. The text is copied before sqlite3_free releases it, and the connection is
            // closed before the result is asserted, so a failing statement leaves no handle open.
            const std::string why = message ? message : "";
            sqlite3_free(message);
            sqlite3_close(db);
            ASSERT_EQ(rc, SQLITE_OK) << why;
            return;
        }
#ifdef FPW_CONTRACT_WITH_POSTGRESQL
        const std::string why = server->admin_sql(postgres_sql, database_);
        // A refused statement changes nothing, so after this branch the row is still as put wrote
        // it and a reader would find no damage.
        if (refused) EXPECT_NE(why.find("violates check constraint"), std::string::npos) << why;
        else ASSERT_EQ(why, "");
#else
        (void)postgres_sql;
        (void)refused;
#endif
    }

    test_files::TempDir dir_{"store-contract"};
    std::string location_;
    std::string database_;
};

// A done row with every field set to something a store keeps unchanged, so a test changes just the
// field it is about. The seed decides the fingerprint: the same seed gives the same words,
// different seeds let a search by words tell the rows apart. The id is left unset for put to fill
// in.
StoredFile a_row(const std::string& path, std::uint32_t seed)
{
    std::mt19937 gen(seed);
    StoredFile r;
    r.path = path;
    r.size = 1234;
    r.mtime_ns = 1700000000123456789;
    r.rate_family = 44100;
    r.fingerprinted_at = 1700000000;
    r.words = synthetic::random_print(gen);
    // In order: duration in ms, codec, bit rate, channels and sample rate. The decodable end set
    // next is 10 ms short of the duration, so a store that mixed up the two fields would be
    // noticed.
    r.facts = {180000, "flac", 900000, 2, 44100};
    r.facts.decodable_ms = 179990;
    r.facts.artist = "Été Ensemble";
    r.facts.title = "日本の歌";
    // Both kinds of quotes and characters of several bytes: a tag pasted into SQL text, or
    // measured in characters where bytes are meant, would not come back the same.
    r.facts.album = "Tōkyō \"Live\" 'B-sides'";
    r.facts.track = 3;
    return r;
}

// Each field at its bounds and just past them: a row put is read back as
// expect says, or (stored false) refused with nothing stored.
TEST_P(StoreContract, PutsAndReadsEveryFieldAtItsBounds)
{
    // change spoils or stretches one aspect of a good row before it is put. expect is applied to a
    // copy of that same row and turns it into what must be read back; it is not run when stored is
    // false.
    struct Case {
        const char* name;
        std::function<void(StoredFile&)> change;
        bool stored;
        std::function<void(StoredFile&)> expect;  // what is read back, from the row put
    };
    const auto same = [](StoredFile&) {};
    // Out of bounds values end in one of two ways. A bad path or codec refuses the row; a bad
    // number becomes its unknown value (0 or -1), a bad tag becomes empty and a long reason is
    // cut, with the row stored. Strings holding a NUL give their length, as they would otherwise
    // end there: 8 bytes, the NUL and 11 more make the 20 of the path. The UTF-8 tag is 84 + 57 *
    // 3 = 255 bytes, though just 141 characters.
    const Case cases[] = {
        {"a path of 4096 bytes", [](StoredFile& r) { r.path = "/" + std::string(4095, 'p'); }, true, same},
        {"a path of 4097 bytes", [](StoredFile& r) { r.path = "/" + std::string(4096, 'p'); }, false, same},
        {"an empty path", [](StoredFile& r) { r.path.clear(); }, false, same},
        {"a path with a NUL", [](StoredFile& r) { r.path = std::string("/m/a.wav\0/etc/passwd", 20); }, false, same},
        {"a path of any other bytes", [](StoredFile& r) { r.path = "/m/\xff\x01\n\t\"'\\.wav"; }, true, same},
        {"a codec of 31 bytes", [](StoredFile& r) { r.facts.codec = std::string(31, 'c'); }, true, same},
        {"a codec of 32 bytes", [](StoredFile& r) { r.facts.codec = std::string(32, 'c'); }, false, same},
        {"a codec of every allowed sign", [](StoredFile& r) { r.facts.codec = "Az09_.-"; }, true, same},
        {"a codec with a slash", [](StoredFile& r) { r.facts.codec = "mp3/x"; }, false, same},
        {"a codec with a line end", [](StoredFile& r) { r.facts.codec = "mp3\n"; }, false, same},
        {"no codec", [](StoredFile& r) { r.facts.codec.clear(); }, true, same},
        {"1024 channels", [](StoredFile& r) { r.facts.channels = STORE_MAX_CHANNELS; }, true, same},
        {"1025 channels", [](StoredFile& r) { r.facts.channels = STORE_MAX_CHANNELS + 1; }, true,
         [](StoredFile& r) { r.facts.channels = 0; }},
        {"-1 channels", [](StoredFile& r) { r.facts.channels = -1; }, true, [](StoredFile& r) { r.facts.channels = 0; }},
        {"a sample rate of 10 MHz", [](StoredFile& r) { r.facts.sample_rate = STORE_MAX_SAMPLE_RATE; }, true, same},
        {"a sample rate past 10 MHz", [](StoredFile& r) { r.facts.sample_rate = STORE_MAX_SAMPLE_RATE + 1; }, true,
         [](StoredFile& r) { r.facts.sample_rate = 0; }},
        {"a negative sample rate", [](StoredFile& r) { r.facts.sample_rate = -44100; }, true,
         [](StoredFile& r) { r.facts.sample_rate = 0; }},
        {"an unknown duration", [](StoredFile& r) { r.facts.duration_ms = -1; }, true, same},
        {"a duration below -1", [](StoredFile& r) { r.facts.duration_ms = -7; }, true,
         [](StoredFile& r) { r.facts.duration_ms = -1; }},
        {"the longest duration", [](StoredFile& r) { r.facts.duration_ms = std::numeric_limits<std::int64_t>::max(); },
         true, same},
        {"a bit rate below -1", [](StoredFile& r) { r.facts.bit_rate = -2; }, true,
         [](StoredFile& r) { r.facts.bit_rate = -1; }},
        {"the largest bit rate", [](StoredFile& r) { r.facts.bit_rate = std::numeric_limits<std::int64_t>::max(); },
         true, same},
        {"sizes and times at their extremes",
         [](StoredFile& r) {
             // Sizes and times are kept over the whole 64-bit range, negative times included,
             // unlike the durations and bit rates, which are bounded below at -1.
             r.size = std::numeric_limits<std::int64_t>::max();
             r.mtime_ns = std::numeric_limits<std::int64_t>::min();
             r.fingerprinted_at = std::numeric_limits<std::int64_t>::max();
         },
         true, same},
        {"unknown size and time",
         [](StoredFile& r) {
             r.size = -1;
             r.mtime_ns = -1;
         },
         true, same},
        {"a failed row",
         [](StoredFile& r) {
             // The row still carries the words a_row gave it. A failed row has no fingerprint, so
             // they are dropped and all-zero words are read back.
             r.status = Outcome::failed;
             r.reason = "the decoder stopped";
             r.facts = {};
         },
         true, [](StoredFile& r) { r.words = Fingerprint{}; }},
        {"a reason of 65536 bytes",
         [](StoredFile& r) {
             r.status = Outcome::failed;
             r.reason = std::string(STORE_MAX_REASON_BYTES, 'r');
         },
         true, [](StoredFile& r) { r.words = Fingerprint{}; }},
        {"a reason of 65537 bytes",
         [](StoredFile& r) {
             r.status = Outcome::failed;
             // One byte past the limit, and a different letter, so that the reason read back shows
             // that the end was cut off and not the beginning.
             r.reason = std::string(STORE_MAX_REASON_BYTES, 'r') + "s";
         },
         true,
         [](StoredFile& r) {
             r.words = Fingerprint{};
             r.reason.resize(STORE_MAX_REASON_BYTES);
         }},
        {"a reason with a NUL", [](StoredFile& r) { r.reason = std::string("a\0b", 3); }, true, same},
        {"a missing mark", [](StoredFile& r) { r.missing = true; }, true, same},
        {"tags of 255 bytes", [](StoredFile& r) { r.facts.artist = r.facts.title = r.facts.album = std::string(85, 'a') + std::string(85, 'b') + std::string(85, 'c'); }, true, same},
        {"a tag of 256 bytes", [](StoredFile& r) { r.facts.title = std::string(256, 't'); }, true,
         [](StoredFile& r) { r.facts.title.clear(); }},
        {"a tag of 255 bytes of UTF-8", [](StoredFile& r) { r.facts.album = std::string(84, 'x'); for (int i = 0; i < 57; ++i) r.facts.album += "日"; }, true, same},
        {"a tag with a line end", [](StoredFile& r) { r.facts.artist = "Ann\nBob"; }, true,
         [](StoredFile& r) { r.facts.artist.clear(); }},
        {"a tag with a C1 control", [](StoredFile& r) { r.facts.artist = "Ann\xc2\x85"; }, true,
         [](StoredFile& r) { r.facts.artist.clear(); }},
        {"a tag that is not UTF-8", [](StoredFile& r) { r.facts.title = "caf\xe9"; }, true,
         [](StoredFile& r) { r.facts.title.clear(); }},
        {"a tag cut inside a character", [](StoredFile& r) { r.facts.title = "\xe6\x97"; }, true,
         [](StoredFile& r) { r.facts.title.clear(); }},
        {"no tags", [](StoredFile& r) { r.facts.artist = r.facts.title = r.facts.album = ""; r.facts.track = 0; }, true, same},
        {"the largest track", [](StoredFile& r) { r.facts.track = STORE_MAX_TRACK; }, true, same},
        {"a track past the largest", [](StoredFile& r) { r.facts.track = STORE_MAX_TRACK + 1; }, true,
         [](StoredFile& r) { r.facts.track = 0; }},
        {"a negative track", [](StoredFile& r) { r.facts.track = -3; }, true, [](StoredFile& r) { r.facts.track = 0; }},
        {"an unknown decodable end", [](StoredFile& r) { r.facts.decodable_ms = -1; }, true, same},
        {"a decodable end below -1", [](StoredFile& r) { r.facts.decodable_ms = -9; }, true,
         [](StoredFile& r) { r.facts.decodable_ms = -1; }},
        {"no family", [](StoredFile& r) { r.rate_family = 0; }, true, same},
        {"an uninformative fingerprint", [](StoredFile& r) { r.words = Fingerprint{}; }, true, same},
    };
    // One store serves all the cases, so a refused row is also shown to leave the rows stored
    // before it alone, by way of the counts.
    auto store = open();
    ASSERT_TRUE(store);
    // Numbers the paths (/m/1.flac, /m/2.flac and so on), so that a put adds a row. Were a path
    // used twice, the second put would replace the first row and the count would not grow.
    std::uint32_t seed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoredFile row = a_row("/m/" + std::to_string(++seed) + ".flac", seed);
        c.change(row);
        std::vector<StoredFile> rows{row};
        std::string error;
        std::int64_t before = 0, after = 0;
        ASSERT_TRUE(store->count(before, error)) << error;
        // The counts on either side show whether put stored anything. The refusal's text is looked
        // for only after the second count, so the test also needs a count that succeeds to leave
        // error as it was.
        const bool put = store->put(rows, error);
        ASSERT_TRUE(store->count(after, error)) << error;
        EXPECT_EQ(put, c.stored) << error;
        if (!c.stored) {
            EXPECT_NE(error.find(ROW_REFUSED), std::string::npos) << error;
            EXPECT_EQ(after, before);
            continue;
        }
        ASSERT_TRUE(put);
        EXPECT_EQ(after, before + 1);
        // Built from the row as it was given, not from rows, which put takes by reference and
        // writes the new id to. That id is the one thing taken over from there.
        StoredFile expected = row;
        expected.id = rows[0].id;
        c.expect(expected);
        StoredFile got;
        bool found = false;
        // Looks the row up by the bytes of the path as given, so the cases of a long path or one
        // that is not UTF-8 test the lookup as well as the storing.
        ASSERT_TRUE(store->find_path(row.path, got, found, error)) << error;
        ASSERT_TRUE(found);
        EXPECT_EQ(got.id, expected.id);
        EXPECT_EQ(got.path, expected.path);
        EXPECT_EQ(got.size, expected.size);
        EXPECT_EQ(got.mtime_ns, expected.mtime_ns);
        EXPECT_EQ(got.status, expected.status);
        EXPECT_EQ(got.reason, expected.reason);
        EXPECT_EQ(got.rate_family, expected.rate_family);
        EXPECT_EQ(got.fingerprinted_at, expected.fingerprinted_at);
        EXPECT_EQ(got.words, expected.words);
        EXPECT_EQ(got.facts, expected.facts);
        EXPECT_EQ(got.missing, expected.missing);
    }
}

// A row changed in the database to hold what put never writes is refused
// on reading, with the same words from both engines.
TEST_P(StoreContract, RefusesOnReadingWhatPutWouldNotHaveWritten)
{
    // The two SET clauses plant the same value in each engine's own terms: paths and tags are text
    // in SQLite but bytea on the server, which therefore needs hex literals or convert_to where
    // SQLite takes a cast or a string function.
    struct Case {
        const char* name;
        const char* sqlite_set;    // SET clause on files
        const char* postgres_set;  // SET clause on fpbatch_files
        const char* says;
        bool server_refuses = false;  // the server's table holds a check of its own against it
    } cases[] = {
        {"1025 channels", "channels = 1025", "channels = 1025", "its facts of the audio are out of range"},
        {"-1 channels", "channels = -1", "channels = -1", "its facts of the audio are out of range"},
        {"a sample rate past 10 MHz", "sample_rate = 10000001", "sample_rate = 10000001",
         "its facts of the audio are out of range"},
        {"a duration below -1", "duration_ms = -5", "duration_ms = -5", "its facts of the audio are out of range"},
        {"a bit rate below -1", "bit_rate = -5", "bit_rate = -5", "its facts of the audio are out of range"},
        {"a codec of 32 bytes", "codec = 'cccccccccccccccccccccccccccccccc'", "codec = 'cccccccccccccccccccccccccccccccc'",
         "its facts of the audio are out of range"},
        {"a codec with a space", "codec = 'mp 3'", "codec = 'mp 3'", "its facts of the audio are out of range"},
        {"a path with a NUL", "path = CAST(x'2f6d2f6100622e776176' AS TEXT)", "path = '\\x2f6d2f6100622e776176'::bytea",
         "its path holds a NUL byte"},
        {"a status fpbatch does not write", "status = 7", "status = 7", "its status is 7", true},
        {"done without a fingerprint", "words = NULL", "words = NULL", "done, but no fingerprint"},
        {"a tag of 256 bytes", "artist = printf('%.256c', 'a')", "artist = pg_catalog.convert_to(pg_catalog.repeat('a', 256), 'UTF8')",
         "its tags or decodable length are out of range"},
        {"a tag with a line end", "title = 'a' || char(10) || 'b'", "title = '\\x610a62'::bytea",
         "its tags or decodable length are out of range"},
        {"a tag that is not UTF-8", "album = CAST(x'636166e9' AS TEXT)", "album = '\\x636166e9'::bytea",
         "its tags or decodable length are out of range"},
        {"a negative track", "track = -1", "track = -1", "its tags or decodable length are out of range"},
        {"a decodable end below -1", "decodable_ms = -2", "decodable_ms = -2", "its tags or decodable length are out of range"},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case uses the location gtest's own SetUp made. A new one for the others keeps
        // the damage of one case from being what the next one reports.
        if (k++) SetUp();  // a new store for every case
        {
            // The block closes the writer before the database is changed from outside, so the
            // planted change meets no open store and the reader below starts from the database
            // alone.
            auto store = open();
            ASSERT_TRUE(store);
            // The first row stays good and the second is damaged, which shows below that reading
            // gets as far as the damage and no further.
            std::vector<StoredFile> rows{a_row("/m/a.flac", 1), a_row("/m/b.flac", 2)};
            std::string error;
            ASSERT_TRUE(store->put(rows, error)) << error;
        }
        // The hex on the server's side spells the same path, /m/b.flac. Just that row is changed.
        plant(std::string("UPDATE files SET ") + c.sqlite_set + " WHERE path = '/m/b.flac';",
              std::string("UPDATE fpbatch_files SET ") + c.postgres_set + " WHERE path = '\\x2f6d2f622e666c6163'::bytea",
              c.server_refuses);
        // If the change was not planted, the row is still good and the checks below would fail for
        // the wrong reason.
        if (HasFatalFailure()) return;
        // The server's check constraint kept the value out, so there is nothing damaged to read.
        // On SQLite, whose table takes it, the same case goes on to the reader.
        if (c.server_refuses && GetParam() == Engine::postgresql) continue;
        // Opening must succeed: a damaged row is reported when it is read, not when the store is
        // opened.
        auto store = open(StoreAccess::read);
        ASSERT_TRUE(store);
        std::string error;
        std::vector<std::string> seen;
        // push_back gives nothing back, so the comma makes the callback answer true, which lets
        // the visit go on. The visit hands out /m/a.flac first and then fails at the damaged row,
        // without passing that row to the callback.
        EXPECT_FALSE(store->each([&](const StoredFile& r) { return seen.push_back(r.path), true; }, error));
        EXPECT_EQ(seen, std::vector<std::string>{"/m/a.flac"});
        EXPECT_NE(error.find("is damaged or not fpbatch's (" + std::string(c.says) + ")"), std::string::npos) << error;
    }
}

// find_similar answers alike from both engines: a lossy, shifted copy is
// found from the index and by comparing every row, rows of the other family
// are counted and left out, the query's own row is left out, failed rows
// are never returned.
TEST_P(StoreContract, FindsTheSameSimilarRows)
{
    // The fixed seed gives the same fingerprints and the same noise on every run, so the expected
    // order of the answers does not depend on luck.
    std::mt19937 gen(7);
    std::vector<StoredFile> rows;
    std::vector<Fingerprint> originals;
    // Each round adds three rows, so recording r has its original at index 3 * r, its copy at 3 *
    // r + 1 and the copy of the other family at 3 * r + 2. The lookups below rely on this.
    for (int r = 0; r < 20; ++r) {
        const Fingerprint original = synthetic::random_print(gen);
        originals.push_back(original);
        StoredFile a = a_row("/m/r" + std::to_string(r) + "/original.flac", 0);
        a.words = original;
        StoredFile b = a_row("/m/r" + std::to_string(r) + "/copy.mp3", 0);
        // Differs in 8% and is shifted by -2 to 2 places: recording 0 by -2, recording 4 by 2,
        // recording 7 by 0. A search that compared without trying shifts would miss most of them.
        b.words = synthetic::noisy_copy(original, 0.08, r % 5 - 2, gen);
        StoredFile c = a_row("/m/r" + std::to_string(r) + "/other-family.mp3", 0);
        // Closer to the original than the copy above, at 5%, yet in the other family. If the
        // family were ignored, this row would come first in the answer.
        c.words = synthetic::noisy_copy(original, 0.05, 1, gen);
        c.rate_family = 48000;
        rows.push_back(a);
        rows.push_back(b);
        rows.push_back(c);
    }
    // Has words when put but is failed, so it must not turn up in an answer and must not add to
    // the count of the other family.
    StoredFile failed = a_row("/m/failed.wav", 0);
    failed.status = Outcome::failed;
    failed.reason = "no audio";
    rows.push_back(failed);
    auto store = open();
    ASSERT_TRUE(store);
    std::string error;
    ASSERT_TRUE(store->put(rows, error)) << error;
    // Full upkeep before searching, so that the indexed round asks the index and not merely rows
    // still waiting to enter it.
    ASSERT_TRUE(store->optimize(IndexUpkeep::full, error)) << error;
    // Both ways of searching have to meet the same expectations, which holds the index to the
    // answers of a comparison with every row.
    for (const bool exhaustive : {false, true}) {
        for (int r = 0; r < 20; ++r) {
            SCOPED_TRACE((exhaustive ? "exhaustive, recording " : "indexed, recording ") + std::to_string(r));
            SimilarSearch search;
            search.family = 44100;
            // The query is the original's own fingerprint, so without this its row would match
            // exactly and lead the answer.
            search.skip_id = rows[static_cast<std::size_t>(3 * r)].id;
            search.exhaustive = exhaustive;
            SimilarFound found;
            ASSERT_TRUE(store->find_similar(originals[static_cast<std::size_t>(r)], search, found, error)) << error;
            ASSERT_EQ(found.rows.size(), 1u);
            EXPECT_EQ(found.rows[0].id, rows[static_cast<std::size_t>(3 * r + 1)].id);
            EXPECT_EQ(found.rows[0].rate_family, 44100);
            // One row of family 48000 for each of the 20 recordings. They are counted as rows left
            // out, whether or not they resemble the query.
            EXPECT_EQ(found.other_family, 20u);

            // Family 0 sets no limit, so both copies are found and none is left out. found still
            // holds the last answer here: find_similar must replace its rows and set the count
            // back from 20 to 0, not add to them.
            search.family = 0;
            ASSERT_TRUE(store->find_similar(originals[static_cast<std::size_t>(r)], search, found, error)) << error;
            ASSERT_EQ(found.rows.size(), 2u);
            EXPECT_EQ(found.rows[0].id, rows[static_cast<std::size_t>(3 * r + 2)].id);  // 5% before 8%
            EXPECT_EQ(found.rows[1].id, rows[static_cast<std::size_t>(3 * r + 1)].id);
            EXPECT_EQ(found.other_family, 0u);
        }
    }
}

// The missing marks, removal, a row taken over by id (a file that moved)
// and the rows of a library alike on both engines: each in one call, every
// other row untouched.
TEST_P(StoreContract, MarksRemovesAndTakesOverRowsAlike)
{
    auto store = open();
    ASSERT_TRUE(store);
    std::vector<StoredFile> rows;
    // rows[k - 1] is the file /m/k.flac; the ids that put writes back into rows are what the calls
    // below use.
    for (std::uint32_t k = 1; k <= 6; ++k) rows.push_back(a_row("/m/" + std::to_string(k) + ".flac", k));
    std::string error;
    ASSERT_TRUE(store->put(rows, error)) << error;
    // Files 2 and 4 are marked and then 4 is cleared, which leaves 2 as the only one marked.
    // Clearing must not reach past the ids it is given.
    ASSERT_TRUE(store->set_missing({rows[1].id, rows[3].id}, true, error)) << error;
    ASSERT_TRUE(store->set_missing({rows[3].id}, false, error)) << error;
    ASSERT_TRUE(store->remove({rows[4].id}, error)) << error;
    // The file of row 6 moved: its row takes the new path and keeps its id.
    StoredFile moved = rows[5];
    moved.path = "/m/moved/6.flac";
    // The id is set and the path is new, so put changes the path of that row. With an id of 0 the
    // same path would have made a seventh row, and the old one would have stayed.
    std::vector<StoredFile> again{moved};
    ASSERT_TRUE(store->put(again, error)) << error;
    EXPECT_EQ(again[0].id, rows[5].id);

    struct Seen {
        std::int64_t id;
        std::string path;
        bool missing;
        // Lets whole lists be compared at once, so a row too many, one missing and a wrong order
        // all fail in the same check.
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    ASSERT_TRUE(store->each([&](const StoredFile& r) { return seen.push_back({r.id, r.path, r.missing}), true; }, error))
        << error;
    const std::vector<Seen> expected{{rows[0].id, "/m/1.flac", false},
                                     {rows[1].id, "/m/2.flac", true},
                                     {rows[2].id, "/m/3.flac", false},
                                     {rows[3].id, "/m/4.flac", false},
                                     {rows[5].id, "/m/moved/6.flac", false}};
    EXPECT_EQ(seen, expected);
    std::int64_t count = 0;
    ASSERT_TRUE(store->count(count, error)) << error;
    // Six rows put and one removed; the moved file still counts once.
    EXPECT_EQ(count, 5);
    StoredFile row;
    // Starts as true, the opposite of what is expected, so a lookup that leaves it untouched is
    // noticed. Finding nothing is not an error: the call returns true and found says no.
    bool found = true;
    ASSERT_TRUE(store->find_path("/m/6.flac", row, found, error)) << error;
    EXPECT_FALSE(found);
    ASSERT_TRUE(store->find_id(rows[4].id, row, found, error)) << error;
    EXPECT_FALSE(found);
    ASSERT_TRUE(store->find_id(rows[1].id, row, found, error)) << error;
    ASSERT_TRUE(found);
    EXPECT_EQ(row.path, "/m/2.flac");
    EXPECT_TRUE(row.missing);
}

// A batch stored again under the same paths replaces each row's tags and
// decodable end in place, row by row as given (same ids), and a row whose
// tags are gone reads back without them.
TEST_P(StoreContract, ABatchStoredAgainReplacesItsTagsInPlace)
{
    auto store = open();
    ASSERT_TRUE(store);
    std::vector<StoredFile> rows;
    for (std::uint32_t k = 1; k <= 3; ++k) rows.push_back(a_row("/t/" + std::to_string(k) + ".flac", k));
    std::string error;
    ASSERT_TRUE(store->put(rows, error)) << error;
    std::vector<StoredFile> again = rows;
    // Without ids the rows can be matched by path alone. put has to find the rows already there
    // and write their ids back, which is compared below.
    for (StoredFile& r : again) r.id = 0;
    // The three rows change in different ways: new tags, no tags at all, and just another
    // decodable end. A batch that gave one row's values to another, or kept old tags where the new
    // ones are empty, would show.
    again[0].facts.artist = "Ann";
    again[0].facts.track = 9;
    again[1].facts.artist = again[1].facts.title = again[1].facts.album = "";
    again[1].facts.track = 0;
    again[1].facts.decodable_ms = -1;
    again[2].facts.decodable_ms = 61000;
    ASSERT_TRUE(store->put(again, error)) << error;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        SCOPED_TRACE(rows[k].path);
        EXPECT_EQ(again[k].id, rows[k].id);
        StoredFile got;
        bool found = false;
        ASSERT_TRUE(store->find_id(rows[k].id, got, found, error)) << error;
        ASSERT_TRUE(found);
        // Compared with the row given the second time, so an old tag that survived in a row now
        // without tags fails here.
        EXPECT_EQ(got.facts, again[k].facts);
    }
}

// Pairs kept apart: recorded once however often given, removed, read back
// by a then b after the store is opened again (and by a reader), and gone
// with a row of theirs, whether it is removed, forgotten beneath a folder
// or gives its path way to a moved file.
TEST_P(StoreContract, KeepsPairsApartUntilTheyOrTheirRowsGo)
{
    std::vector<StoredFile> rows;
    for (std::uint32_t k = 1; k <= 7; ++k) rows.push_back(a_row("/m/" + std::to_string(k) + ".flac", k));
    // The one row outside /m, so that forgetting beneath /gone takes this row and no other.
    rows[6].path = "/gone/7.flac";
    std::string error;
    // Counts from 0 and reads rows when called, so it gives real ids only after put has filled
    // them in.
    auto id = [&](int k) { return rows[static_cast<std::size_t>(k)].id; };
    // Reads into a new list each time, so that no pair of an earlier reading can hide one that is
    // gone.
    auto pairs_of = [&](FingerprintStore& store) {
        std::vector<NotSamePair> out;
        EXPECT_TRUE(store.not_same_pairs(out, error)) << error;
        return out;
    };
    {
        auto store = open();
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->put(rows, error)) << error;
        EXPECT_EQ(pairs_of(*store), std::vector<NotSamePair>{});
        // Given out of order on purpose: the list read back has to be sorted by the first id and
        // then the second. Each of the rows 4, 6 and 5, counted from 0, stands in one pair, which
        // lets the three ways of losing a row be checked one by one.
        ASSERT_TRUE(store->set_not_same({{id(2), id(3)}, {id(0), id(1)}, {id(0), id(5)}, {id(1), id(4)}, {id(3), id(6)}},
                                        true, error))
            << error;
        ASSERT_TRUE(store->set_not_same({{id(0), id(1)}, {id(2), id(3)}}, true, error)) << error;  // again: once
        // Taking back a pair that was not recorded is no error, and the other pair in the same
        // call is still removed. Five pairs less this one leave four.
        ASSERT_TRUE(store->set_not_same({{id(2), id(3)}, {id(1), id(2)}}, false, error)) << error;  // one not recorded
        EXPECT_EQ(pairs_of(*store),
                  (std::vector<NotSamePair>{{id(0), id(1)}, {id(0), id(5)}, {id(1), id(4)}, {id(3), id(6)}}));
    }
    {
        auto reader = open(StoreAccess::read);
        ASSERT_TRUE(reader);
        EXPECT_EQ(pairs_of(*reader),
                  (std::vector<NotSamePair>{{id(0), id(1)}, {id(0), id(5)}, {id(1), id(4)}, {id(3), id(6)}}));
    }
    auto store = open();
    ASSERT_TRUE(store);
    // The pair of rows 1 and 4 goes with row 4, while row 1 keeps its pair with row 0.
    ASSERT_TRUE(store->remove({id(4)}, error)) << error;
    EXPECT_EQ(pairs_of(*store), (std::vector<NotSamePair>{{id(0), id(1)}, {id(0), id(5)}, {id(3), id(6)}}));
    std::int64_t removed = 0;
    // Asks for up to 10 rows and finds one. Its pair with row 3 goes too, just as with removal by
    // id.
    ASSERT_TRUE(store->forget_beneath("/gone", 10, removed, error)) << error;
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(pairs_of(*store), (std::vector<NotSamePair>{{id(0), id(1)}, {id(0), id(5)}}));
    // Row 1's file moved to row 5's path: row 5 gives way, its pair with it.
    StoredFile moved = rows[0];
    // Two rows cannot share a path in one library, so the row named by id takes the path and the
    // one that held it is dropped. Row 0 keeps its id and its pair with row 1; its pair with row 5
    // has lost a side and goes.
    moved.path = rows[5].path;
    std::vector<StoredFile> again{moved};
    ASSERT_TRUE(store->put(again, error)) << error;
    EXPECT_EQ(again[0].id, id(0));
    EXPECT_EQ(pairs_of(*store), (std::vector<NotSamePair>{{id(0), id(1)}}));
}

// A library's rows: on a server each library keeps rows of its own under
// the same paths; an SQLite file holds one machine's files and refuses a
// library name.
TEST_P(StoreContract, KeepsTheRowsOfALibraryApart)
{
    std::string error;
    auto named = open_store_for_library(location_, StoreAccess::write, "studio-b", error);
    // An SQLite file refuses the name instead of storing the rows without it, where they would mix
    // with the file's own. The rest of the test has nothing to do there.
    if (GetParam() == Engine::sqlite) {
        EXPECT_FALSE(named);
        EXPECT_NE(error.find("--library names a machine's rows"), std::string::npos) << error;
        return;
    }
    ASSERT_TRUE(named) << error;
    std::vector<StoredFile> theirs{a_row("/m/1.flac", 1)};
    ASSERT_TRUE(named->put(theirs, error)) << error;
    auto own = open();
    ASSERT_TRUE(own);
    // The same path as in the named library but another seed, so the words read back below tell
    // whose row was found.
    std::vector<StoredFile> ours{a_row("/m/1.flac", 2)};
    ASSERT_TRUE(own->put(ours, error)) << error;
    // Ids are shared out over all the libraries of a server, so an id names one row without its
    // library.
    EXPECT_NE(ours[0].id, theirs[0].id);
    StoredFile row;
    bool found = false;
    ASSERT_TRUE(named->find_path("/m/1.flac", row, found, error)) << error;
    ASSERT_TRUE(found);
    EXPECT_EQ(row.id, theirs[0].id);
    EXPECT_EQ(row.words, theirs[0].words);
    std::vector<std::int64_t> visited;
    ASSERT_TRUE(named->each([&](const StoredFile& r) { return visited.push_back(r.id), true; }, error)) << error;
    // A store opened for a library visits just that library's rows, although the database now
    // holds two.
    EXPECT_EQ(visited, std::vector<std::int64_t>{theirs[0].id});
}

// The libraries and their counts: an SQLite file holds one, unnamed; a
// server one for each name index was given, and its unnamed one.
TEST_P(StoreContract, CountsTheRowsOfEachLibrary)
{
    // One row to store and the library it goes to. The fields after the path are what the counts
    // are made of.
    struct Put {
        const char* library;  // "" for the store's own
        const char* path;
        bool failed, missing;
        std::int64_t fingerprinted_at;
    };
    // Chosen so that the counts differ from one another. The latest time of the unnamed library
    // belongs to its failed row and that of alpha to a missing one, stored before a row with an
    // earlier time: neither kind may be left out, and the last row stored is not simply taken.
    const Put puts[] = {
        {"", "/m/1.flac", false, false, 1700000100}, {"", "/m/2.flac", true, false, 1700000300},
        {"", "/m/3.flac", false, true, 1700000200},  {"alpha", "/m/1.flac", false, true, 1700000900},
        {"alpha", "/m/4.flac", true, true, 1700000500}, {"beta", "/b/1.flac", false, false, 1700000050},
    };
    const bool server = GetParam() == Engine::postgresql;
    std::uint32_t seed = 0;
    for (const Put& put : puts) {
        // Tests the first character, so an empty name is the store's own library. An SQLite file
        // skips the named ones and keeps the first three rows.
        if (!server && *put.library) continue;
        std::string error;
        auto store = *put.library ? open_store_for_library(location_, StoreAccess::write, put.library, error) : open();
        ASSERT_TRUE(store) << error;
        StoredFile row = a_row(put.path, ++seed);
        row.fingerprinted_at = put.fingerprinted_at;
        row.missing = put.missing;
        if (put.failed) row.status = Outcome::failed, row.reason = "no audio";
        std::vector<StoredFile> rows{row};
        ASSERT_TRUE(store->put(rows, error)) << error;
    }
    struct Counted {
        std::string name;
        std::int64_t rows, failed, missing, last;
        bool operator==(const Counted&) const = default;
    };
    // Name, rows, failed, missing and latest time. The unnamed library comes first and the others
    // follow by name; library_names has to keep to the same order.
    std::vector<Counted> expected{{"", 3, 1, 1, 1700000300}};
    if (server) expected.insert(expected.end(), {{"alpha", 2, 1, 2, 1700000900}, {"beta", 1, 0, 0, 1700000050}});
    auto store = open(StoreAccess::read);
    ASSERT_TRUE(store);
    std::string error;
    std::vector<StoreLibrary> libraries;
    ASSERT_TRUE(store->libraries(libraries, error)) << error;
    std::vector<Counted> got;
    for (const StoreLibrary& l : libraries) got.push_back({l.name, l.rows, l.failed, l.missing, l.last_fingerprinted});
    EXPECT_EQ(got, expected);
    std::vector<std::string> names, expected_names;
    for (const Counted& c : expected) expected_names.push_back(c.name);
    ASSERT_TRUE(store->library_names(names, error)) << error;
    EXPECT_EQ(names, expected_names);
    // Each row read names its library.
    struct Seen {
        std::int64_t id;
        std::string library, path;
    };
    std::vector<Seen> seen;
    // Opened without a library, the store reads the rows of all of them: six on the server, three
    // in the file. This is where it differs from one opened by open_store_for_library.
    ASSERT_TRUE(store->each([&](const StoredFile& r) { return seen.push_back({r.id, r.library, r.path}), true; }, error));
    ASSERT_EQ(seen.size(), server ? 6u : 3u);
    EXPECT_EQ(seen[0].library, "");
    // The fourth row has the same path as the first, so only the library tells them apart.
    if (server) EXPECT_EQ(seen[3].library + " " + seen[3].path, "alpha /m/1.flac");
    StoredFile row;
    bool found = false;
    // On the server the last row is beta's, found by id through a store opened without a library.
    ASSERT_TRUE(store->find_id(seen.back().id, row, found, error)) << error;
    ASSERT_TRUE(found);
    EXPECT_EQ(row.library, server ? "beta" : "");
}

// forget_beneath takes the rows of the store's own library beneath a
// folder, a batch a call, and nothing else: not a path that only begins
// with the folder's name, not another library's row of the same path.
// What it took is found by no lookup, from the index or not; the same for
// rows removed by id.
TEST_P(StoreContract, ForgetsTheRowsBeneathAFolder)
{
    // Built around near misses for /music/a: names that go on with a letter, a digit or a dot, of
    // which '0' comes right after '/' in byte order and would slip into a range one step too wide.
    // A backslash after the folder ends its name just as a slash does, so the ninth path lies
    // beneath it.
    const std::vector<std::string> paths = {
        "/music/a/1.flac",   "/music/a/sub/2.flac", "/music/ab/3.flac",  "/music/a0/4.flac",
        "/music/a.flac",     "/music/b/5.flac",     "C:\\music\\a\\6.flac", "C:\\music\\ab\\7.flac",
        "/music/a\\8.flac",  "/other/9.flac",
    };
    // Separators at the end of a folder make no difference, however many there are. "/" takes the
    // paths that begin with a slash and leaves the two with a drive letter; "/mus" is the start of
    // a name, not a folder, and takes nothing; an empty folder takes every row.
    struct Case {
        const char* folder;
        std::vector<int> forgotten;  // indices into paths
    } cases[] = {
        {"/music/a", {0, 1, 8}},
        {"/music/a/", {0, 1, 8}},
        {"/music/a//", {0, 1, 8}},
        {"/music", {0, 1, 2, 3, 4, 5, 8}},
        {"C:\\music\\a", {6}},
        {"C:\\music\\a\\", {6}},
        {"/", {0, 1, 2, 3, 4, 5, 8, 9}},
        {"/mus", {}},
        {"", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("folder '") + c.folder + "'");
        if (k++) SetUp();  // a new store for every case
        auto store = open();
        ASSERT_TRUE(store);
        std::vector<StoredFile> rows;
        // Each path has a seed of its own, so a search for a row's words can be checked by that
        // row's id.
        for (std::size_t i = 0; i < paths.size(); ++i) rows.push_back(a_row(paths[i], static_cast<std::uint32_t>(i + 1)));
        std::string error;
        ASSERT_TRUE(store->put(rows, error)) << error;
        // Stays null on SQLite, which has no other library. It is declared out here because its
        // row is looked for again once the rows have been forgotten.
        std::unique_ptr<FingerprintStore> other;
        if (GetParam() == Engine::postgresql) {
            other = open_store_for_library(location_, StoreAccess::write, "elsewhere", error);
            ASSERT_TRUE(other) << error;
            std::vector<StoredFile> theirs{a_row(paths[0], 99)};
            ASSERT_TRUE(other->put(theirs, error)) << error;
        }
        // Puts the rows into the index before they are forgotten, so the indexed searches below
        // show that their entries no longer lead anywhere.
        ASSERT_TRUE(store->optimize(IndexUpkeep::full, error)) << error;
        // path_beneath has to agree with the store on every path, with one exception: given an
        // empty folder it answers false, while the store's calls take that to mean all rows. The
        // last condition stands for this.
        for (std::size_t i = 0; i < paths.size(); ++i)
            EXPECT_EQ(path_beneath(paths[i], c.folder),
                      std::find(c.forgotten.begin(), c.forgotten.end(), static_cast<int>(i)) != c.forgotten.end() &&
                          *c.folder)
                << paths[i];
        std::int64_t counted = -1;
        ASSERT_TRUE(store->count_beneath(c.folder, counted, error)) << error;
        EXPECT_EQ(counted, static_cast<std::int64_t>(c.forgotten.size()));
        std::int64_t removed = 0, total = 0;
        // Bounds the loop, so a store that kept reporting rows it did not remove would fail the
        // test instead of running forever.
        int calls = 0;
        do {
            // At most two rows a call, repeated until a call takes none. For /music/a with its
            // three rows the calls take 2, 1 and 0.
            ASSERT_TRUE(store->forget_beneath(c.folder, 2, removed, error)) << error;
            EXPECT_LE(removed, 2);
            total += removed;
        } while (removed && ++calls < 100);
        EXPECT_EQ(total, counted);
        ASSERT_TRUE(store->count_beneath(c.folder, counted, error)) << error;
        EXPECT_EQ(counted, 0);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            SCOPED_TRACE(paths[i]);
            const bool gone =
                std::find(c.forgotten.begin(), c.forgotten.end(), static_cast<int>(i)) != c.forgotten.end();
            StoredFile row;
            // Set to the wrong answer beforehand, so a lookup that does not write it fails.
            bool found = !gone;
            ASSERT_TRUE(store->find_path(paths[i], row, found, error)) << error;
            EXPECT_EQ(found, !gone);
            ASSERT_TRUE(store->find_id(rows[i].id, row, found, error)) << error;
            EXPECT_EQ(found, !gone);
            for (const bool exhaustive : {false, true}) {
                // No family and no row to skip, so a row still stored must find itself by its own
                // words. Other rows may appear in the answer, which is why it is searched for the
                // id.
                SimilarSearch search;
                search.exhaustive = exhaustive;
                SimilarFound similar;
                ASSERT_TRUE(store->find_similar(rows[i].words, search, similar, error)) << error;
                bool hit = false;
                for (const SimilarRow& r : similar.rows) hit = hit || r.id == rows[i].id;
                EXPECT_EQ(hit, !gone) << (exhaustive ? "exhaustive" : "indexed");
            }
        }
        if (other) {
            StoredFile row;
            bool found = false;
            // The other library holds the first path too, which most of the folders cover, the
            // empty one included. Its row must outlast them all.
            ASSERT_TRUE(other->find_path(paths[0], row, found, error)) << error;
            EXPECT_TRUE(found);
        }
    }
    // Rows removed by id (fpbatch forget @ROW) are gone from every lookup
    // as well.
    SetUp();
    auto store = open();
    ASSERT_TRUE(store);
    // Three unlike fingerprints: after the first and last row are removed, their words find
    // nothing and those of the middle row find that row alone.
    std::vector<StoredFile> rows{a_row("/m/x.flac", 1), a_row("/m/y.flac", 2), a_row("/m/z.flac", 3)};
    std::string error;
    ASSERT_TRUE(store->put(rows, error)) << error;
    ASSERT_TRUE(store->optimize(IndexUpkeep::full, error)) << error;
    ASSERT_TRUE(store->remove({rows[0].id, rows[2].id}, error)) << error;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SimilarFound similar;
        ASSERT_TRUE(store->find_similar(rows[i].words, SimilarSearch{}, similar, error)) << error;
        EXPECT_EQ(similar.rows.size(), i == 1 ? 1u : 0u) << rows[i].path;
    }
}

// The engines are separate suites, not two values of one, so the names in a test filter tell them
// apart and the server's suite can be left out of a build without libpq.
INSTANTIATE_TEST_SUITE_P(SQLite, StoreContract, ::testing::Values(Engine::sqlite), engine_name);
#ifdef FPW_CONTRACT_WITH_POSTGRESQL
INSTANTIATE_TEST_SUITE_P(PostgreSQL, StoreContract, ::testing::Values(Engine::postgresql), engine_name);
#endif

}  // namespace
