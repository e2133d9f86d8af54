// The store file end to end: Unicode names, stores that cannot be used
// refused untouched, only index and import make one, hostile stores refused
// before anything in them runs, an index no merge made or at odds with its
// rows, and a store read wherever its file can be read.
#include <gtest/gtest.h>

#include "library_bench.h"

// Names are the user's own, in any script, on every platform: a store and
// audio files in folders whose names the ANSI code page of Windows cannot
// spell (the worker is given their short names there), given on the command
// line, in the import's lines, and back in the output.
TEST(FpbatchLibrary, StoreCommandsTakeUnicodeNames)
{
    Library lib(FPW_AUDIO_PLUGIN);
    auto named = [](const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); };
    const std::string folder = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x99\xaa \xe6\x9d\xb1\xe4\xba\xac";  // Grüße ♪ 東京
    const fs::path top = lib.files / named(folder);
    const fs::path a = top / named("\xc3\xa9t\xc3\xa9.wav"), b = top / "copy" / named("\xe6\x98\xa5.wav");  // été, 春
    const fs::path other = top / named("\xd0\xbd\xd0\xbe\xd1\x87\xd1\x8c.wav");  // ночь
    fs::create_directories(top / "copy");
    write_signal_wav(a, 7, 14 * 44100);
    write_signal_wav(b, 7, 14 * 44100);
    write_signal_wav(other, 8, 14 * 44100);
    const fs::path store = lib.deployment.root.path / named("Sammlung \xe2\x99\xab.fps");  // Sammlung ♫.fps
    const fs::path prints = lib.files / named("\xd0\xbf\xd0\xb5\xd1\x87\xd0\xb0\xd1\x82\xd1\x8c.jsonl");  // печать.jsonl
#ifdef _WIN32
    const std::string imported = "C:\\Musik\\\xe6\x9d\xb1\xe4\xba\xac \xe2\x99\xaa.mp3";  // C:\Musik\東京 ♪.mp3
#else
    const std::string imported = "/Musik/\xe6\x9d\xb1\xe4\xba\xac \xe2\x99\xaa.mp3";
#endif
    std::ofstream(prints) << import_line(0, imported);
    const std::string worker = utf8_of(lib.deployment.worker);

    Output index = run_in_shell(lib, store, "exec ", {"index", "--worker", worker, "--no-progress", utf8_of(top)});
    ASSERT_EQ(index.code, OK) << index.text;
    EXPECT_NE(index.text.find("stored 3 files (0 failed)"), std::string::npos) << index.text;
    EXPECT_TRUE(fs::is_regular_file(store));
    Output import = run_in_shell(lib, store, "exec ", {"import", utf8_of(prints)});
    ASSERT_EQ(import.code, OK) << import.text;

    const std::vector<std::string> copies{utf8_of(a), utf8_of(b)};
    Output m = run_in_shell(lib, store, "exec ", {"match", "--json", "--worker", worker, utf8_of(a)});
    ASSERT_EQ(m.code, OK) << m.text;
    EXPECT_EQ(json_strings(lines_of(m.text)[0], "path"), copies) << m.text;
    Output d = run_in_shell(lib, store, "exec ", {"dupes", "--json"});
    ASSERT_EQ(d.code, OK) << d.text;
    std::vector<std::string> group = json_strings(lines_of(d.text)[0], "path");
    std::vector<std::string> sorted = copies;
    std::sort(group.begin(), group.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(group, sorted) << d.text;
    // A file that is not stored is looked up under its own name (on Windows
    // through the wide API: the name has no form in the ANSI code page).
    const fs::path fresh = top / named("\xe6\x96\xb0\xc3\xa9.wav");  // 新é
    write_signal_wav(fresh, 7, 14 * 44100);
    Output unstored = run_in_shell(lib, store, "exec ", {"match", "--json", "--worker", worker, utf8_of(fresh)});
    ASSERT_EQ(unstored.code, OK) << unstored.text;
    std::vector<std::string> found = json_strings(lines_of(unstored.text)[0], "path");
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected{utf8_of(fresh), utf8_of(a), utf8_of(b)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected) << unstored.text;
    Output row = run_in_shell(lib, store, "exec ", {"match", "--json", "@4"});
    ASSERT_EQ(row.code, NO_MATCH) << row.text;  // the imported row has no copy
    EXPECT_EQ(json_strings(lines_of(row.text)[0], "path"), (std::vector<std::string>{imported})) << row.text;
}

TEST(FpbatchLibrary, StoresThatCannotBeUsedAreRefusedUntouched)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    lib.scripted("seed=1");
    write_file(lib.store, Bytes(3000, 'x'));
    Output o = lib.run({"index", "--all-files", "--no-progress", lib.files.string()});
    EXPECT_EQ(o.code, IO);
    EXPECT_EQ(read_file(lib.store), Bytes(3000, 'x'));
    EXPECT_EQ(lib.run({"dupes"}).code, IO);
    fs::remove(lib.store);
    EXPECT_EQ(lib.run({"match", "@1"}).code, IO);  // no store
    EXPECT_FALSE(fs::exists(lib.store));
    EXPECT_EQ(lib.run({"index", "--no-progress"}).code, USAGE);
}

// Only index and import make a store: every other command refuses a name
// with no store behind it (a typo) or an empty file, names it, and makes
// nothing.
TEST(FpbatchLibrary, OnlyIndexAndImportMakeAStore)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    lib.scripted("seed=1");
    const fs::path input = lib.files / "prints.jsonl";
    std::ofstream(input) << import_line(0, "/music/0.mp3");
    const std::vector<std::vector<std::string>> commands = {
        {"store", "optimize"}, {"match", "@1"}, {"dupes"}, {"list"}, {"export"}};
    for (const bool empty_file : {false, true}) {
        SCOPED_TRACE(empty_file ? "an empty file" : "no file");
        const fs::path store = lib.deployment.root.path / (empty_file ? "empty.fps" : "typo.fps");
        if (empty_file) write_file(store, {});
        for (const std::vector<std::string>& c : commands) {
            SCOPED_TRACE(c[0]);
            const Output o = run_in_shell(lib, store, "exec ", c);
            EXPECT_EQ(o.code, IO) << o.text;
            EXPECT_NE(o.text.find("store '" + store.string() + "'"), std::string::npos) << o.text;
            EXPECT_NE(o.text.find(empty_file ? "not a fingerprint store" : "no such file"), std::string::npos) << o.text;
            EXPECT_EQ(fs::exists(store), empty_file);
            if (empty_file) {
                EXPECT_EQ(fs::file_size(store), 0u);
            }
            EXPECT_FALSE(fs::exists(store.string() + "-wal"));
        }
    }
    const fs::path indexed = lib.deployment.root.path / "indexed.fps", imported = lib.deployment.root.path / "imported.fps";
    EXPECT_EQ(run_in_shell(lib, indexed, "exec ", {"index", "--worker", lib.deployment.worker.string(), "--all-files",
                                                   "--no-progress", lib.files.string()})
                  .code,
              OK);
    EXPECT_EQ(run_in_shell(lib, imported, "exec ", {"import", input.string()}).code, OK);
    for (const fs::path& made : {indexed, imported}) EXPECT_EQ(run_in_shell(lib, made, "exec ", {"store", "optimize"}).code, OK);
}

// A store another program changed is refused with exit code 3 before
// anything in it is used: nothing it carries runs (a view of endless rows
// would keep dupes going for ever, a trigger would change what import
// stores), and a row fpbatch would not have written stops the command.
TEST(FpbatchLibrary, HostileStoresAreRefusedBeforeAnythingInThemRuns)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    for (const char* name : {"seed=1", "seed=2", "seed=3"}) lib.scripted(name);
    ASSERT_EQ(lib.run({"index", "--all-files", "--no-progress", lib.files.string()}).code, OK);
    const fs::path input = lib.files / "prints.jsonl";
    {
        std::ofstream f(input);
        for (int i = 0; i < 3; ++i) f << import_line(i, "/music/" + std::to_string(i) + ".mp3");
    }
    const std::string endless =
        "DROP TABLE files; CREATE VIEW files AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n)"
        " SELECT i AS id, '/p/' || i AS path, 1 AS size, 1 AS mtime_ns, 0 AS status, '' AS reason,"
        " 44100 AS rate_family, 0 AS fingerprinted_at, %s AS words FROM n;";
    auto with_words = [&](const char* words) {
        std::string sql = endless;
        sql.replace(sql.find("%s"), 2, words);
        return sql;
    };
    struct Case {
        const char* name;
        std::string sql;
        std::vector<std::string> command;
        const char* says;
    } cases[] = {
        {"files, a view of endless rows of one fingerprint", with_words("zeroblob(1024)"), {"dupes"}, "view 'files'"},
        {"files, a view of endless rows of random fingerprints", with_words("randomblob(1024)"), {"dupes"},
         "view 'files'"},
        {"files, a view, for match", with_words("randomblob(1024)"), {"match", "@1"}, "view 'files'"},
        {"a trigger that keeps one row of what is imported",
         "CREATE TRIGGER keep_one AFTER INSERT ON files BEGIN DELETE FROM files WHERE id <> NEW.id; END;",
         {"import", input.string()}, "trigger 'keep_one'"},
        {"a fingerprint of 2000 bytes", "UPDATE files SET words = randomblob(2000) WHERE id = 2;", {"dupes"},
         "not 1024 bytes"},
        {"a path of 5000 bytes", "UPDATE files SET path = replace(hex(zeroblob(2500)), '0', 'a') WHERE id = 2;",
         {"dupes"}, "longer than 4096 bytes"},
        {"the rows and the postings in each other's pages, the schema's text as it was",
         sqlite_file::swap_pages_sql("files", "postings"), {"import", input.string()}, "its path has the wrong type"},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path store = lib.deployment.root.path / ("hostile" + std::to_string(k++) + ".fps");
        fs::copy_file(lib.store, store);
        change_store(store, c.sql.c_str());
        Output o = run_in_shell(lib, store, "exec ", c.command, 60000);
        EXPECT_EQ(o.code, IO) << o.text;
        EXPECT_NE(o.text.find("damaged or not fpbatch's"), std::string::npos) << o.text;
        EXPECT_NE(o.text.find(c.says), std::string::npos) << o.text;
        EXPECT_EQ(o.text.find("stored "), std::string::npos) << o.text;
    }
}

// The segments of a store's index are never trusted to be few, low or
// about the rows there are: a row id far beyond the rows, a level near the
// largest integer or a hundred thousand empty segments are refused as
// damaged (naming the way out) or merged at the cost of what they hold,
// never with gigabytes of memory or hours of walking empty buckets.
TEST(FpbatchLibrary, AnIndexNoMergeMadeIsRefusedOrMergedAtTheCostOfWhatItHolds)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    lib.scripted("seed=1");
    const fs::path lines = lib.files / "prints.jsonl", more = lib.files / "more.jsonl";
    {
        std::ofstream f(lines);
        for (int i = 0; i < 4; ++i) f << import_line(i, "/music/" + std::to_string(i) + ".mp3");
        f << import_line(4, "/music/4.mp3") << import_line(4, "/music/4 copy.mp3");  // rows 5 and 6, one print
        std::ofstream(more) << import_line(7, "/music/new.mp3");
    }
    const fs::path base = lib.deployment.root.path / "base.fps";
    ASSERT_EQ(run_in_shell(lib, base, "exec ", {"import", lines.string()}).code, OK);
    ASSERT_EQ(sqlite_file::integer(base.string(), "SELECT count(*) FROM segments"), 1);
    auto empty_segments = [](int n, int level) {
        return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) +
               ") INSERT INTO segments (level, rows) SELECT " + std::to_string(level) + ", 0 FROM n;";
    };
    const std::string far_row = "INSERT INTO indexed VALUES (4294967295, 1, 44100);";
    const std::vector<std::string> index = {"index", "--worker", lib.deployment.worker.string(), "--all-files",
                                            "--no-progress", lib.files.string()};
    const std::vector<std::string> optimize = {"store", "optimize"}, import = {"import", more.string()};
    struct Case {
        const char* name;
        std::string sql;
        std::vector<std::string> command;
        const char* says;  // why it is refused; null: it succeeds
    } cases[] = {
        {"a row id far beyond the rows, optimized", far_row, optimize, nullptr},
        {"a row id far beyond the rows in a level of 32 segments, imported into", far_row + empty_segments(31, 0),
         import, nullptr},
        {"1000 empty segments, optimized", empty_segments(1000, 0), optimize, nullptr},
        {"100 000 empty segments, optimized", empty_segments(100000, 0), optimize, "more than its 6 indexed rows"},
        {"100 000 empty segments, imported into", empty_segments(100000, 0), import, "more than its 6 indexed rows"},
        {"100 000 empty segments, indexed into", empty_segments(100000, 0), index, "more than its 6 indexed rows"},
        {"a segment of level 2^63 - 1, optimized", "INSERT INTO segments (level, rows) VALUES (9223372036854775807, 0);",
         optimize, "of level 9223372036854775807"},
        {"a segment of level 2^63 - 1, imported into",
         "INSERT INTO segments (level, rows) VALUES (9223372036854775807, 0);" + empty_segments(31, 0), import,
         "of level 9223372036854775807"},
        {"a segment of level -1, imported into", "INSERT INTO segments (level, rows) VALUES (-1, 0);", import,
         "of level -1"},
        {"a segment of level 'high', optimized", "INSERT INTO segments (level, rows) VALUES ('high', 0);", optimize,
         "of level of type text"},
        {"rows indexed in a segment it does not have, optimized", "UPDATE indexed SET segment = 999 WHERE id = 6;",
         optimize, "in segment 999, which it does not have"},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path store = lib.deployment.root.path / ("crafted" + std::to_string(k++) + ".fps");
        fs::copy_file(base, store);
        change_store(store, c.sql.c_str());
        const Bytes before = read_file(store);
        const Output o = run_in_shell(lib, store, within_two_gigabytes(), c.command);
        if (!c.says) {
            EXPECT_EQ(o.code, OK) << o.text;
            // Its answers are those of the store it was copied from.
            const Output m = run_in_shell(lib, store, "exec ", {"match", "@5"});
            EXPECT_EQ(m.code, OK) << m.text;
            EXPECT_NE(m.text.find("@6 "), std::string::npos) << m.text;
            continue;
        }
        EXPECT_EQ(o.code, IO) << o.text;
        EXPECT_NE(o.text.find("damaged or not fpbatch's"), std::string::npos) << o.text;
        EXPECT_NE(o.text.find(c.says), std::string::npos) << o.text;
        EXPECT_NE(o.text.find("'fpbatch store repair --db " + store.string() + "'"), std::string::npos) << o.text;
        EXPECT_NE(o.text.find("nothing was changed"), std::string::npos) << o.text;
        EXPECT_EQ(read_file(store), before);
        // The way out it names: the index rebuilt, the command then runs.
        const Output repaired = run_in_shell(lib, store, within_two_gigabytes(), {"store", "repair"});
        EXPECT_EQ(repaired.code, OK) << repaired.text;
        EXPECT_NE(repaired.text.find("rebuilt from 6 rows: 6 that can match, in 1 segment"), std::string::npos)
            << repaired.text;
        EXPECT_EQ(run_in_shell(lib, store, within_two_gigabytes(), c.command).code, OK);
        EXPECT_EQ(run_in_shell(lib, store, "exec ", {"store", "check"}).code, OK);
    }
}

// store optimize says what it did: the rows written since the last merge
// it indexed, the segments it merged, or that the index was up to date;
// then how many rows the index holds.
TEST(FpbatchLibrary, StoreOptimizeSaysWhatItDid)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    const fs::path lines = lib.files / "prints.jsonl";
    {
        std::ofstream f(lines);
        for (int i = 0; i < 6; ++i) f << import_line(i, "/music/" + std::to_string(i) + ".mp3");
    }
    const fs::path base = lib.deployment.root.path / "base.fps";
    ASSERT_EQ(run_in_shell(lib, base, "exec ", {"import", lines.string()}).code, OK);
    ASSERT_EQ(sqlite_file::integer(base.string(), "SELECT count(*) FROM segments"), 1);
    const std::string more_segments = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30) "
                                      "INSERT INTO segments (level, rows) SELECT 0, 0 FROM n;";
    const std::string written = "DELETE FROM indexed WHERE id IN (5, 6); INSERT INTO pending (id) VALUES (5), (6);";
    struct Case {
        const char* name;
        std::string sql;
        const char* says;
    } cases[] = {
        {"up to date", "", "fpbatch store: the index was up to date (1 segment); 6 rows in the index\n"},
        {"31 segments", more_segments, "fpbatch store: merged 31 segments into 1; 6 rows in the index\n"},
        {"2 rows written since", written, "fpbatch store: indexed 2 rows written since the last merge; 6 rows in the index\n"},
        {"both", written + more_segments,
         "fpbatch store: indexed 2 rows written since the last merge, merged 31 segments into 1; 6 rows in the index\n"},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path store = lib.deployment.root.path / ("optimize" + std::to_string(k++) + ".fps");
        fs::copy_file(base, store);
        if (!c.sql.empty()) change_store(store, c.sql.c_str());
        lib.store = store;
        const Output o = lib.run_with_errors({"store", "optimize"});
        EXPECT_EQ(o.code, OK) << o.errors;
        EXPECT_EQ(o.text, "");
        EXPECT_EQ(without_cr(o.errors), c.says);
        EXPECT_EQ(sqlite_file::integer(store.string(), "SELECT count(*) FROM segments"), 1);
    }
}

// An index at odds with its rows hides copies from match, which finds them
// through it: match says so where its lookup meets such an index (a stored
// row looked up that the index cannot reach, postings out of order, a row
// met in a segment the store does not have or in none) instead of finding
// nothing; store check finds it whatever is looked up, and store repair
// rebuilds the index from the rows.
TEST(FpbatchLibrary, AnIndexAtOddsWithItsRowsIsNoticedCheckedAndRepaired)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    const fs::path a = lib.scripted("seed=7", lib.files / "a"), b = lib.scripted("seed=7", lib.files / "b");
    lib.scripted("seed=8");
    const fs::path outside = lib.scripted("seed=7", lib.deployment.root.path / "elsewhere");
    ASSERT_EQ(lib.run({"index", "--all-files", "--no-progress", lib.files.string()}).code, OK);
    const std::int64_t a_id = sqlite_file::integer(lib.store.string(), ("SELECT id FROM files WHERE path = '" + a.string() + "'").c_str());
    const std::int64_t b_id = sqlite_file::integer(lib.store.string(), ("SELECT id FROM files WHERE path = '" + b.string() + "'").c_str());
    ASSERT_GT(a_id, 0);
    ASSERT_GT(b_id, 0);
    const std::string row_a = "@" + std::to_string(a_id), row_b = "row " + std::to_string(b_id);
    const std::vector<std::string> by_row = {"match", row_a},
                                   by_file = {"match", "--worker", lib.deployment.worker.string(), outside.string()};
    {
        const Output ok = run_in_shell(lib, lib.store, "exec ", {"store", "check"});
        EXPECT_EQ(ok.code, OK) << ok.text;
        EXPECT_NE(ok.text.find("ok: 3 rows (3 done, 0 failed); 3 can match: 3 in the index (1 segment), 0 waiting"),
                  std::string::npos)
            << ok.text;
    }
    const std::string b_where = " WHERE id = " + std::to_string(b_id) + ";";
    struct Case {
        const char* name;
        std::string sql;
        std::string by_row_says, by_file_says;  // what match says of them; empty: it finds the copy
        std::string check_says;
    } cases[] = {
        {"no postings", "DELETE FROM postings;", "rows are in the index, yet it holds no postings",
         "rows are in the index, yet it holds no postings", "do not hold its words (0 postings of 256)"},
        {"the postings of half the buckets gone", "DELETE FROM postings WHERE bucket % 2 = 0;",
         "yet its postings there lack some of its words", "", "postings of 256)"},
        {"postings of random bytes", "UPDATE postings SET entries = randomblob(length(entries));", "does not agree",
         "does not agree", "are out of order"},
        {"a copy in a segment the store does not have", "UPDATE indexed SET segment = 999" + b_where,
         row_b + " is in segment 999, which the index does not have",
         row_b + " is in segment 999, which the index does not have",
         row_b + " is in segment 999, which the index does not have"},
        {"a copy in no segment, not waiting for a merge", "DELETE FROM indexed" + b_where,
         row_b + " can match, yet is neither in the index nor waiting to go in",
         row_b + " can match, yet is neither in the index nor waiting to go in",
         row_b + " can match, yet is neither in the index nor waiting to go in"},
        {"a copy marked as one that cannot match", "UPDATE files SET informative = 0" + b_where, "", "",
         row_b + " can match, yet is marked as one that cannot"},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path store = lib.deployment.root.path / ("odd" + std::to_string(k++) + ".fps");
        fs::copy_file(lib.store, store);
        change_store(store, c.sql.c_str());
        const std::string hint = "'fpbatch store repair --db " + store.string() + "'";
        for (const auto& [command, says] : {std::pair{by_row, c.by_row_says}, std::pair{by_file, c.by_file_says}}) {
            SCOPED_TRACE(command.back());
            const Output m = run_in_shell(lib, store, "exec ", command);
            if (says.empty()) {
                EXPECT_EQ(m.code, OK) << m.text;
                EXPECT_NE(m.text.find(b.string()), std::string::npos) << m.text;
                continue;
            }
            EXPECT_EQ(m.code, IO) << m.text;
            EXPECT_NE(m.text.find("its fingerprint index does not agree with its rows"), std::string::npos) << m.text;
            EXPECT_NE(m.text.find(says), std::string::npos) << m.text;
            EXPECT_NE(m.text.find(hint), std::string::npos) << m.text;
            EXPECT_EQ(m.text.find("no stored file is the same recording"), std::string::npos) << m.text;
        }
        // Comparing with every row finds the copy all the same.
        const Output all = run_in_shell(lib, store, "exec ", {"match", "--exhaustive", row_a});
        EXPECT_EQ(all.code, OK) << all.text;
        EXPECT_NE(all.text.find(b.string()), std::string::npos) << all.text;

        const Output checked = run_in_shell(lib, store, "exec ", {"store", "check"});
        EXPECT_EQ(checked.code, IO) << checked.text;
        EXPECT_NE(checked.text.find(c.check_says), std::string::npos) << checked.text;
        EXPECT_NE(checked.text.find("its fingerprint index disagrees with its rows; " + hint), std::string::npos)
            << checked.text;
        const Output repaired = run_in_shell(lib, store, "exec ", {"store", "repair"});
        EXPECT_EQ(repaired.code, OK) << repaired.text;
        EXPECT_NE(repaired.text.find("rebuilt from 3 rows: 3 that can match, in 1 segment"), std::string::npos)
            << repaired.text;
        const Output sound = run_in_shell(lib, store, "exec ", {"store", "check"});
        EXPECT_EQ(sound.code, OK) << sound.text;
        EXPECT_NE(sound.text.find(": ok: 3 rows"), std::string::npos) << sound.text;
        EXPECT_EQ(sqlite_file::integrity(store.string()), "ok");
        for (const std::vector<std::string>& command : {by_row, by_file}) {
            const Output m = run_in_shell(lib, store, "exec ", command);
            EXPECT_EQ(m.code, OK) << m.text;
            EXPECT_NE(m.text.find(b.string()), std::string::npos) << m.text;
        }
    }
}

#ifndef _WIN32
// A store can be read wherever its file can be read: by another user with
// read permission only (a 0644 store in a 0755 folder of its owner) and on
// a read-only mount.  Writing says why it cannot.
TEST(FpbatchLibrary, AStoreIsReadWhereverItsFileCanBeRead)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    lib.scripted("seed=7", lib.files / "a");
    lib.scripted("seed=7", lib.files / "b");
    lib.scripted("seed=8");
    const fs::path shelf = lib.deployment.root.path / "shelf", store = shelf / "library.fps";
    fs::create_directories(shelf);
    ASSERT_EQ(run_in_shell(lib, store, "exec ", {"index", "--worker", lib.deployment.worker.string(), "--all-files",
                                                  "--no-progress", lib.files.string()})
                  .code,
              OK);
    ASSERT_FALSE(fs::exists(store.string() + "-wal"));
    const fs::path input = lib.deployment.root.path / "prints.jsonl";
    std::ofstream(input) << import_line(0, "/music/new.mp3");
    const fs::perms readable = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(lib.deployment.root.path, open);
    fs::permissions(input, readable | fs::perms::owner_write);

    auto expect_reads_but_no_writes = [&](const std::string& prefix, const char* reason) {
        const Bytes before = read_file(store);
        Output d = run_in_shell(lib, store, prefix, {"dupes", "--json"});
        EXPECT_EQ(d.code, OK) << d.text;
        EXPECT_EQ(json_strings(d.text, "path").size(), 2u) << d.text;
        Output m = run_in_shell(lib, store, prefix, {"match", "@1"});
        EXPECT_EQ(m.code, OK) << m.text;
        EXPECT_NE(m.text.find("same recording"), std::string::npos) << m.text;
        Output i = run_in_shell(lib, store, prefix, {"import", input.string()});
        EXPECT_EQ(i.code, IO) << i.text;
        EXPECT_NE(i.text.find(reason), std::string::npos) << i.text;
        EXPECT_EQ(read_file(store), before);
        EXPECT_FALSE(fs::exists(store.string() + "-wal"));
    };

    {
        SCOPED_TRACE("another user, with read permission only");
        // As root, the tests act as nobody; as anyone else, the folder is
        // made read-only for the user himself, which takes the same way.
        std::string prefix = "exec ";
        if (geteuid() == 0) {
            if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "root, and no setpriv to act as another user";
            prefix = "exec setpriv --reuid=65534 --regid=65534 --clear-groups ";
            fs::permissions(shelf, open);
        } else {
            fs::permissions(shelf, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        }
        fs::permissions(store, readable | fs::perms::owner_write);
        expect_reads_but_no_writes(prefix, geteuid() == 0 ? "read-only for this user" : "may not write in its folder");
        fs::permissions(shelf, open);
    }
    {
        SCOPED_TRACE("a read-only mount");
        const char* unshare = "/usr/bin/unshare";
        const char* probe[] = {unshare, "--mount", "/bin/true", nullptr};
        if (geteuid() != 0 || !fs::exists(unshare) || run_program(probe, 20000) != 0)
            GTEST_SKIP() << "no mount namespaces here (unshare --mount needs root)";
        const std::string mount = "exec " + std::string(unshare) + " --mount sh -c 'mount --bind \"$0\" \"$0\" && "
                                  "mount -o remount,bind,ro \"$0\" && exec \"$@\"' '" + shelf.string() + "' ";
        expect_reads_but_no_writes(mount, "read-only file system");
    }
}
#endif
