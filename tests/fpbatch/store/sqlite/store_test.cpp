// The fingerprint store: rows in and out, files it must refuse without
// touching them, several writers at once, and a disk that fills up in the
// middle of a transaction.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <random>
#include <thread>

#include "fpbatch/support/sqlite_file.h"
#include "fpbatch/support/synthetic_prints.h"
#include "store/sqlite/sqlite_store.h"
#include "store/store.h"
#include "store_rows.h"
#include "support/test_files.h"

#ifndef _WIN32
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

TEST(FpbatchStore, KeepsEveryFieldAndReplacesByPath)
{
    TempDir dir("store");
    const std::string path = (dir.path / "library.fps").string();
    std::string error;
    {
        auto store = open_store(path, StoreAccess::write, error);
        ASSERT_TRUE(store) << error;
        std::vector<StoredFile> rows = {row("music/a.flac", 1), row("music/b\xe9.mp3", 2),
                                        row("notes.txt", 3, Outcome::failed)};
        ASSERT_TRUE(store->put(rows, error)) << error;
        EXPECT_NE(rows[0].id, rows[1].id);
        // Replacing a path keeps its row number.
        std::vector<StoredFile> again = {row("music/a.flac", 11)};
        ASSERT_TRUE(store->put(again, error)) << error;
        EXPECT_EQ(again[0].id, rows[0].id);
    }
    auto store = open_store(path, StoreAccess::read, error);
    ASSERT_TRUE(store) << error;
    std::vector<StoredFile> rows = all_rows(*store);
    ASSERT_EQ(rows.size(), 3u);
    expect_same(rows[0], row("music/a.flac", 11));
    expect_same(rows[1], row("music/b\xe9.mp3", 2));
    expect_same(rows[2], row("notes.txt", 3, Outcome::failed));

    StoredFile found;
    bool there = false;
    ASSERT_TRUE(store->find_path("music/b\xe9.mp3", found, there, error)) << error;
    ASSERT_TRUE(there);
    expect_same(found, rows[1]);
    ASSERT_TRUE(store->find_id(rows[2].id, found, there, error)) << error;
    ASSERT_TRUE(there);
    EXPECT_EQ(found.path, "notes.txt");
    ASSERT_TRUE(store->find_path("music/none.mp3", found, there, error)) << error;
    EXPECT_FALSE(there);
    // Read access writes nothing, and leaves no log files behind.
    std::vector<StoredFile> more = {row("x.wav", 5)};
    EXPECT_FALSE(store->put(more, error));
    EXPECT_FALSE(store->remove({rows[0].id}, error));
    store.reset();
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(path + "-shm"));

    store = open_store(path, StoreAccess::write, error);
    ASSERT_TRUE(store) << error;
    ASSERT_TRUE(store->remove({rows[0].id, rows[2].id}, error)) << error;
    std::int64_t n = 0;
    ASSERT_TRUE(store->count(n, error)) << error;
    EXPECT_EQ(n, 1);
}

TEST(FpbatchStore, RefusesWhatIsNotItsOwnAndChangesNothing)
{
    TempDir dir("store-bad");
    const std::string text = (dir.path / "notes.txt").string();
    test_files::write_file(text, test_files::Bytes(5000, 'x'));
    const std::string other = (dir.path / "other.db").string();
    run_sql(other, "CREATE TABLE contacts (name TEXT); INSERT INTO contacts VALUES ('ann');");
    const std::string later = (dir.path / "later.fps").string();
    {
        std::string error;
        auto store = open_store(later, StoreAccess::write, error);
        ASSERT_TRUE(store) << error;
        std::vector<StoredFile> rows = {row("a.wav", 1)};
        ASSERT_TRUE(store->put(rows, error)) << error;
    }
    run_sql(later, "PRAGMA user_version = 99; PRAGMA journal_mode = DELETE;");
    const std::string missing = (dir.path / "missing.fps").string();
    const std::string empty_db = (dir.path / "empty.fps").string();
    test_files::write_file(empty_db, {});
    const std::string folder = (dir.path / "folder.fps").string();
    std::filesystem::create_directory(folder);

    struct Case {
        const char* name;
        std::string path;
        StoreAccess access;
        const char* says;
    } cases[] = {
        {"a text file, read", text, StoreAccess::read, "not an SQLite database"},
        {"a text file, write", text, StoreAccess::write, "not an SQLite database"},
        {"another program's database", other, StoreAccess::write, "another program's database"},
        {"another program's database, read", other, StoreAccess::read, "another program's database"},
        {"a later version", later, StoreAccess::write, "later fpbatch"},
        {"a later version, read", later, StoreAccess::read, "later fpbatch"},
        {"missing, read", missing, StoreAccess::read, "no such file"},
        {"missing, update", missing, StoreAccess::update, "no such file"},
        {"empty, read", empty_db, StoreAccess::read, "not a fingerprint store"},
        {"empty, update", empty_db, StoreAccess::update, "not a fingerprint store"},
        {"another program's database, update", other, StoreAccess::update, "another program's database"},
        {"a folder", folder, StoreAccess::write, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool existed = std::filesystem::exists(c.path);
        test_files::Bytes before = existed && std::filesystem::is_regular_file(c.path) ? read_file(c.path) : test_files::Bytes{};
        std::string error;
        auto store = open_store(c.path, c.access, error);
        EXPECT_FALSE(store);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        if (existed) {
            EXPECT_NE(error.find("nothing was changed"), std::string::npos) << error;
        }
        EXPECT_EQ(std::filesystem::exists(c.path), existed);
        if (existed && std::filesystem::is_regular_file(c.path)) {
            EXPECT_EQ(read_file(c.path), before);
        }
        // No journal or log files left beside it.
        EXPECT_FALSE(std::filesystem::exists(c.path + "-wal"));
        EXPECT_FALSE(std::filesystem::exists(c.path + "-journal"));
    }
}

// A store of fpbatch's with three rows, then changed by another program.
std::string hostile_store(const TempDir& dir, const std::string& name, const char* sql)
{
    const std::string path = (dir.path / name).string();
    std::string error;
    {
        auto store = open_store(path, StoreAccess::write, error);
        EXPECT_TRUE(store) << error;
        std::vector<StoredFile> rows = {row("a.wav", 1), row("b.wav", 2), row("c.wav", 3, Outcome::failed)};
        if (store) {
            EXPECT_TRUE(store->put(rows, error)) << error;
        }
    }
    run_sql(path, sql);
    return path;
}

// What a store carries besides its rows is never run and never trusted: a
// store whose schema is not exactly fpbatch's is refused when it is opened,
// for reading and for writing.
TEST(FpbatchStore, RefusesAStoreWhoseSchemaIsNotExactlyItsOwn)
{
    TempDir dir("store-schema");
    const char* const columns =
        "path TEXT NOT NULL UNIQUE, size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, status INTEGER NOT NULL,"
        " reason TEXT NOT NULL, rate_family INTEGER NOT NULL, fingerprinted_at INTEGER NOT NULL";
    const std::string generated = std::string("DROP TABLE files; CREATE TABLE files (id INTEGER PRIMARY KEY, ") +
                                  columns + ", words BLOB GENERATED ALWAYS AS (zeroblob(1024)) VIRTUAL);";
    const std::string text_words =
        std::string("DROP TABLE files; CREATE TABLE files (id INTEGER PRIMARY KEY, ") + columns + ", words TEXT);";
    struct Case {
        const char* name;
        std::string sql;
        const char* says;
    } cases[] = {
        {"files, a view of endless rows of random words",
         "DROP TABLE files; CREATE VIEW files AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n)"
         " SELECT i AS id, 'p' || i AS path, 1 AS size, 1 AS mtime_ns, 0 AS status, '' AS reason,"
         " 44100 AS rate_family, 0 AS fingerprinted_at, randomblob(1024) AS words FROM n;",
         "view 'files'"},
        {"a trigger that deletes what is inserted",
         "CREATE TRIGGER keep_one AFTER INSERT ON files BEGIN DELETE FROM files WHERE id <> NEW.id; END;",
         "trigger 'keep_one'"},
        {"words made up by the schema, not stored", generated, "table 'files' is not the one"},
        {"words of another type", text_words, "table 'files' is not the one"},
        {"another table", "CREATE TABLE notes (x);", "table 'notes'"},
        {"another index", "CREATE INDEX by_size ON files (size);", "index 'by_size'"},
        {"no table at all", "DROP TABLE files;", "missing"},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = hostile_store(dir, "hostile" + std::to_string(k++) + ".fps", c.sql.c_str());
        for (StoreAccess access : {StoreAccess::read, StoreAccess::write}) {
            std::string error;
            auto store = open_store(path, access, error);
            EXPECT_FALSE(store);
            EXPECT_NE(error.find("damaged or not fpbatch's"), std::string::npos) << error;
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
            EXPECT_NE(error.find("nothing was changed"), std::string::npos) << error;
        }
    }
}

// A table or index whose pages are another's under the schema's own text is
// refused when the store is opened, for writing as for reading: a write
// would otherwise go into the wrong tree and leave a store that fails
// SQLite's own integrity check.  Where only the index's objects are at odds
// (which store repair mends), the rows are still read.
TEST(FpbatchStore, RefusesTablesWhosePagesAreAnotherTablesForWritingAsForReading)
{
    TempDir dir("store-pages");
    const std::string base = (dir.path / "base.fps").string();
    std::string error;
    {
        // Every table of the index holds rows: merged rows, and one pending.
        auto store = open_store(base, StoreAccess::write, error);
        ASSERT_TRUE(store) << error;
        std::vector<StoredFile> rows = {row("a.wav", 1), row("b.wav", 2), row("c.wav", 3, Outcome::failed)};
        ASSERT_TRUE(store->put(rows, error)) << error;
        ASSERT_TRUE(store->optimize(IndexUpkeep::pending, error)) << error;
        rows = {row("d.wav", 4)};
        ASSERT_TRUE(store->put(rows, error)) << error;
    }
    for (const char* table : {"pending", "indexed", "segments", "postings"})
        ASSERT_GT(sqlite_file::integer(base, (std::string("SELECT count(*) FROM ") + table).c_str()), 0) << table;
    struct Case {
        const char* a;
        const char* b;
        const char* says;
        bool in_index;  // only the index's objects: store repair mends it
    } cases[] = {
        {"files", "postings", "row 1 is damaged or not fpbatch's (its path has the wrong type)", false},
        {"files", "segments", "row 1 is damaged or not fpbatch's", false},
        {"pending", "indexed", "the first row of its table 'indexed'", true},
        {"indexed", "segments", "its index 'indexed_segment' does not hold indexed row", true},
        {"segments", "postings", "the first row of its table 'segments'", true},
        {"sqlite_autoindex_files_1", "sqlite_autoindex_postings_1", "its index of paths does not hold row 1", false},
        {"files_informative_family", "indexed_segment", "its index of families does not hold row 1", true},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " and " + c.b);
        const std::string path = (dir.path / ("swapped" + std::to_string(k++) + ".fps")).string();
        std::filesystem::copy_file(base, path);
        run_sql(path, sqlite_file::swap_pages_sql(c.a, c.b).c_str());
        const Bytes before = read_file(path);
        const std::string integrity = sqlite_file::integrity(path);
        EXPECT_NE(integrity, "ok");
        {
            // A store whose index alone is at odds with its rows is read,
            // and every search from its index says so; the exhaustive one,
            // which reads the rows only, answers.
            auto store = open_store(path, StoreAccess::read, error);
            EXPECT_EQ(static_cast<bool>(store), c.in_index) << error;
            if (store) {
                EXPECT_EQ(all_rows(*store).size(), 4u);
                SimilarSearch search;
                SimilarFound found;
                EXPECT_FALSE(store->find_similar(row("a.wav", 1).words, search, found, error));
                EXPECT_NE(error.find("its fingerprint index does not agree with its rows (" + std::string(c.says)),
                          std::string::npos)
                    << error;
                EXPECT_NE(error.find("'fpbatch store repair --db " + path + "'"), std::string::npos) << error;
                search.exhaustive = true;
                ASSERT_TRUE(store->find_similar(row("a.wav", 1).words, search, found, error)) << error;
                ASSERT_EQ(found.rows.size(), 1u);
                EXPECT_EQ(found.rows[0].id, 1);
            }
        }
        for (StoreAccess access : {StoreAccess::read, StoreAccess::write, StoreAccess::update}) {
            if (access == StoreAccess::read && c.in_index) continue;
            auto store = open_store(path, access, error);
            EXPECT_FALSE(store);
            EXPECT_NE(error.find("damaged or not fpbatch's"), std::string::npos) << error;
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
            EXPECT_NE(error.find("nothing was changed"), std::string::npos) << error;
            if (c.in_index) {
                EXPECT_NE(error.find("'fpbatch store repair --db " + path + "'"), std::string::npos) << error;
            } else {
                EXPECT_EQ(error.find("store repair"), std::string::npos) << error;
            }
        }
        EXPECT_EQ(read_file(path), before);
        EXPECT_EQ(sqlite_file::integrity(path), integrity);
        // store check says so too; store repair mends what is the index's
        // and leaves the rest as it is.
        StoreCheck check;
        EXPECT_FALSE(check_sqlite_store(path, check, error) && check.problems.empty());
        StoreRepair repair;
        EXPECT_EQ(repair_sqlite_store(path, repair, error), c.in_index) << error;
        if (!c.in_index) {
            EXPECT_EQ(read_file(path), before);
            continue;
        }
        EXPECT_EQ(repair.rows, 4);
        EXPECT_EQ(repair.indexed, 3);
        EXPECT_EQ(sqlite_file::integrity(path), "ok");
        ASSERT_TRUE(check_sqlite_store(path, check, error)) << error;
        EXPECT_EQ(check.problems, std::vector<std::string>{});
        auto store = open_store(path, StoreAccess::read, error);
        ASSERT_TRUE(store) << error;
        EXPECT_EQ(all_rows(*store).size(), 4u);
    }
}

// Every value read from a row is checked and bounded: a row that fpbatch
// would not have written stops the read with a message, and no value larger
// than a row of fpbatch's is held in memory.
TEST(FpbatchStore, RefusesRowsItWouldNotHaveWritten)
{
    TempDir dir("store-rows");
    struct Case {
        const char* name;
        const char* sql;
        const char* says;
    } cases[] = {
        {"a fingerprint of 2000 bytes", "UPDATE files SET words = randomblob(2000) WHERE id = 2;", "not 1024 bytes"},
        {"a fingerprint of 1023 bytes", "UPDATE files SET words = randomblob(1023) WHERE id = 2;", "not 1024 bytes"},
        {"a fingerprint as text", "UPDATE files SET words = hex(randomblob(512)) WHERE id = 2;", "not a BLOB"},
        {"a path of 5000 bytes", "UPDATE files SET path = replace(hex(zeroblob(2500)), '0', 'a') WHERE id = 2;",
         "longer than 4096 bytes"},
        {"an empty path", "UPDATE files SET path = '' WHERE id = 2;", "path is empty"},
        {"a path as a BLOB", "UPDATE files SET path = x'612e776176' WHERE id = 2;", "wrong type"},
        {"a status fpbatch does not write", "UPDATE files SET status = 7 WHERE id = 2;", "status is 7"},
        {"a reason of 2 MB", "UPDATE files SET reason = hex(zeroblob(1000000)) WHERE id = 2;", "larger than any"},
        {"a fingerprint of 2 MB", "UPDATE files SET words = zeroblob(2000000) WHERE id = 2;", "larger than any"},
        {"a codec of 40 letters", "UPDATE files SET codec = replace(hex(zeroblob(20)), '0', 'a') WHERE id = 2;",
         "out of range"},
        {"a codec with a line end", "UPDATE files SET codec = 'mp3' || char(10) WHERE id = 2;", "out of range"},
        {"a duration below -1", "UPDATE files SET duration_ms = -5 WHERE id = 2;", "out of range"},
        {"a codec as a BLOB", "UPDATE files SET codec = x'6d7033' WHERE id = 2;", "wrong type"},
        {"a missing mark of 5", "UPDATE files SET missing = 5 WHERE id = 2;", "missing mark is 5"},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = hostile_store(dir, "rows" + std::to_string(k++) + ".fps", c.sql);
        std::string error;
        auto store = open_store(path, StoreAccess::read, error);
        ASSERT_TRUE(store) << error;
        int seen = 0;
        EXPECT_FALSE(store->each([&](const StoredFile&) { return ++seen, true; }, error));
        EXPECT_LE(seen, 1);
        EXPECT_NE(error.find("damaged or not fpbatch's"), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(error.rfind("store '", 0), 0u) << error;
        // store check says so (or cannot read it at all), and store repair,
        // which rebuilds only the index, leaves it as it is.
        store.reset();
        const Bytes before = read_file(path);
        StoreCheck check;
        if (check_sqlite_store(path, check, error)) {
            EXPECT_TRUE(check.rows_damaged);
            ASSERT_FALSE(check.problems.empty());
            EXPECT_NE(check.problems[0].find(c.says), std::string::npos) << check.problems[0];
        } else {
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
        }
        StoreRepair repair;
        EXPECT_FALSE(repair_sqlite_store(path, repair, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_NE(error.find("nothing was changed"), std::string::npos) << error;
        EXPECT_EQ(read_file(path), before);
    }
    // What it would refuse to read, it does not write either.
    std::string error;
    auto store = open_store((dir.path / "long.fps").string(), StoreAccess::write, error);
    ASSERT_TRUE(store) << error;
    std::vector<StoredFile> rows = {row("a.wav", 1), row(std::string(5000, 'a'), 2)};
    EXPECT_FALSE(store->put(rows, error));
    EXPECT_NE(error.find("longer than 4096 bytes"), std::string::npos) << error;
    std::int64_t n = -1;
    EXPECT_TRUE(store->count(n, error)) << error;
    EXPECT_EQ(n, 0);
}

TEST(FpbatchStore, ReadOnlyStoreIsNotWritten)
{
    TempDir dir("store-ro");
    const std::string path = (dir.path / "library.fps").string();
    std::string error;
    {
        auto store = open_store(path, StoreAccess::write, error);
        ASSERT_TRUE(store) << error;
        std::vector<StoredFile> rows = {row("a.wav", 1)};
        ASSERT_TRUE(store->put(rows, error)) << error;
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    const Bytes before = read_file(path);
#ifdef _WIN32
    // Wine run by root lets it write files that are read-only.
    if (std::FILE* f = std::fopen(path.c_str(), "r+b")) {
        std::fclose(f);
        GTEST_SKIP() << "root writes read-only files (wine run as root)";
    }
    auto store = open_store(path, StoreAccess::write, error);
    EXPECT_FALSE(store);
#else
    // Root may write any file, so as root the store is opened by a child
    // acting as another user (nobody), who owns the store and its folder as
    // their maker does otherwise.
    const bool root = geteuid() == 0;
    constexpr uid_t NOBODY = 65534;
    if (root) {
        ASSERT_EQ(chown(dir.path.c_str(), NOBODY, NOBODY), 0);
        ASSERT_EQ(chown(path.c_str(), NOBODY, NOBODY), 0);
    }
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_ends[0]);
        if (root && (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) _exit(10);
        if (root && access(path.c_str(), W_OK) == 0) _exit(11);  // still able to write it
        std::string e;
        auto store = open_store(path, StoreAccess::write, e);
        const std::string said = store ? std::string("opened for writing") : e;
        store.reset();
        _exit(write(pipe_ends[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 12);
    }
    close(pipe_ends[1]);
    char buf[4096];
    for (ssize_t n; (n = read(pipe_ends[0], buf, sizeof buf)) > 0;) error.append(buf, static_cast<std::size_t>(n));
    close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "10: could not act as nobody, 11: nobody may write the store";
#endif
    EXPECT_NE(error.find("read-only"), std::string::npos) << error;
    EXPECT_EQ(read_file(path), before);
#ifndef _WIN32
    EXPECT_EQ(test_files::list_dir(dir.path), std::vector<std::string>{"library.fps"}) << "log files were made";
#endif
}

#ifndef _WIN32
TEST(FpbatchStore, FullDiskLosesNothingThatWasStored)
{
    // A child process may write only a little past the store's size (as on
    // a full disk); its large transaction must fail as a whole and leave
    // the store as it was.
    TempDir dir("store-full");
    const std::string path = (dir.path / "library.fps").string();
    std::string error;
    {
        auto store = open_store(path, StoreAccess::write, error);
        ASSERT_TRUE(store) << error;
        std::vector<StoredFile> rows;
        for (int i = 0; i < 20; ++i) rows.push_back(row("kept/" + std::to_string(i) + ".wav", static_cast<std::uint32_t>(i)));
        ASSERT_TRUE(store->put(rows, error)) << error;
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 200 * 1024;
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string e;
        auto store = open_store(path, StoreAccess::write, e);
        if (!store) _exit(10);
        std::vector<StoredFile> rows;
        for (int i = 0; i < 2000; ++i) rows.push_back(row("lost/" + std::to_string(i) + ".wav", static_cast<std::uint32_t>(i)));
        bool ok = store->put(rows, e);
        if (ok) _exit(11);
        std::fprintf(stderr, "child: %s\n", e.c_str());
        // A write that stops short reads as a full disk, one refused
        // outright as a failed write; either way nothing of it is kept.
        const bool said = e.find("disk is full") != std::string::npos || e.find("writing it failed") != std::string::npos;
        _exit(said && e.find("none of this transaction") != std::string::npos ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(sqlite_file::integrity(path), "ok");
    auto store = open_store(path, StoreAccess::write, error);
    ASSERT_TRUE(store) << error;
    std::vector<StoredFile> rows = all_rows(*store);
    ASSERT_EQ(rows.size(), 20u);
    for (int i = 0; i < 20; ++i) expect_same(rows[static_cast<std::size_t>(i)], row("kept/" + std::to_string(i) + ".wav", static_cast<std::uint32_t>(i)));
    // And it still takes rows once there is room.
    std::vector<StoredFile> more = {row("later.wav", 99)};
    EXPECT_TRUE(store->put(more, error)) << error;
}
#endif

TEST(FpbatchStore, SeveralWritersAtOnceLoseNoRow)
{
    // Writers with their own connections, each committing many small
    // transactions into one new store at the same time (the first ones race
    // to create it).
    TempDir dir("store-many");
    const std::string path = (dir.path / "library.fps").string();
    const int writers = 6, batches = 30, per_batch = 10;
    std::vector<std::string> errors(writers);
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w]() {
            std::string& error = errors[static_cast<std::size_t>(w)];
            auto store = open_store(path, StoreAccess::write, error);
            if (!store) return;
            for (int b = 0; b < batches; ++b) {
                std::vector<StoredFile> rows;
                for (int k = 0; k < per_batch; ++k) {
                    std::uint32_t n = static_cast<std::uint32_t>((w * batches + b) * per_batch + k);
                    rows.push_back(row("w" + std::to_string(w) + "/" + std::to_string(n) + ".wav", n));
                }
                if (!store->put(rows, error)) return;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (const std::string& e : errors) EXPECT_EQ(e, "");
    std::string error;
    auto store = open_store(path, StoreAccess::read, error);
    ASSERT_TRUE(store) << error;
    std::vector<StoredFile> rows = all_rows(*store);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(writers * batches * per_batch));
    std::vector<std::uint32_t> seen;
    for (const StoredFile& r : rows) seen.push_back(static_cast<std::uint32_t>(r.size - 1000));
    std::sort(seen.begin(), seen.end());
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i);
}

// A row put with the id of another takes that row over, path and all (a
// file that moved keeps its row number); without a row of that id it is
// added.  The missing mark is kept and can be set and cleared.
TEST(FpbatchStore, ARowWithAnIdTakesOverThatRowAndMissingMarksStay)
{
    TempDir dir("store-move");
    const std::string path = (dir.path / "library.fps").string();
    std::string error;
    auto store = open_store(path, StoreAccess::write, error);
    ASSERT_TRUE(store) << error;
    std::vector<StoredFile> rows = {row("old/a.flac", 1), row("b.flac", 2), row("c.flac", 3)};
    ASSERT_TRUE(store->put(rows, error)) << error;
    ASSERT_TRUE(store->set_missing({rows[0].id, rows[2].id}, true, error)) << error;
    ASSERT_TRUE(store->set_missing({rows[2].id}, false, error)) << error;

    std::vector<StoredFile> moved = {row("new/a.flac", 1), row("d.flac", 4)};
    moved[0].id = rows[0].id;
    moved[1].id = 999;  // no such row: added
    ASSERT_TRUE(store->put(moved, error)) << error;
    EXPECT_EQ(moved[0].id, rows[0].id);

    std::vector<StoredFile> now = all_rows(*store);
    ASSERT_EQ(now.size(), 4u);
    expect_same(now[0], row("new/a.flac", 1));  // not missing any more
    EXPECT_EQ(now[0].id, rows[0].id);
    expect_same(now[1], row("b.flac", 2));
    expect_same(now[2], row("c.flac", 3));
    expect_same(now[3], row("d.flac", 4));
    StoredFile found;
    bool there = true;
    ASSERT_TRUE(store->find_path("old/a.flac", found, there, error)) << error;
    EXPECT_FALSE(there);

    ASSERT_TRUE(store->set_missing({rows[1].id}, true, error)) << error;
    ASSERT_TRUE(store->find_id(rows[1].id, found, there, error)) << error;
    ASSERT_TRUE(there);
    EXPECT_TRUE(found.missing);
}
