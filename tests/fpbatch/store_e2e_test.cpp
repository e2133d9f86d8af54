// End-to-end tests of the store commands (index, import, match, dupes): the
// fpbatch program with the real worker, on files of the scripted test plugin
// (fingerprints made from the file's name) and on real audio with lossy
// copies made by Debian's encoders.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "e2e_files.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "support/run_program.h"
#include "support/test_files.h"
#include "support/test_signal.h"
#include "support/worker_deployment.h"

namespace fs = std::filesystem;
using namespace test_files;

namespace {

// A worker deployment, a folder for files and a store, and fpbatch run as a
// child process with its output in a file of its own.
struct Library {
    WorkerDeployment deployment;
    fs::path files = deployment.root.path / "files";
    fs::path store = deployment.root.path / "library.fps";
    int runs = 0;

    explicit Library(const char* plugin) : deployment(build_path(plugin)) { fs::create_directories(files); }

    ChildProcess* start(std::vector<std::string> args, fs::path* out = nullptr)
    {
        args.insert(args.begin() + 1, {"--db", store.string()});
        if (args[0] == "index" || args[0] == "match") args.insert(args.begin() + 1, {"--worker", deployment.worker.string()});
        fs::path o = deployment.root.path / ("stdout-" + std::to_string(runs++) + ".txt");
        if (out) *out = o;
        return start_fpbatch(args, o);
    }

    static Output collect(ChildProcess* child, const fs::path& out) { return collect_fpbatch(child, out); }

    Output run(const std::vector<std::string>& args)
    {
        fs::path out;
        ChildProcess* child = start(args, &out);
        if (!child) return Output{};
        return collect(child, out);
    }

    // An empty file whose name tells the scripted plugin what to deliver.
    fs::path scripted(const std::string& name, const fs::path& folder = {})
    {
        fs::path dir = folder.empty() ? files : folder;
        fs::create_directories(dir);
        fs::path p = dir / name;
        std::ofstream(p) << "";
        return p;
    }

    // Each stored path's rate family.
    std::map<std::string, int> families() const
    {
        std::map<std::string, int> out;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(store.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT path, rate_family FROM files", -1, &st, nullptr) == SQLITE_OK)
                while (sqlite3_step(st) == SQLITE_ROW)
                    out[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] = sqlite3_column_int(st, 1);
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return out;
    }

    std::int64_t rows() const
    {
        sqlite3* db = nullptr;
        std::int64_t n = -1;
        if (sqlite3_open_v2(store.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT count(*) FROM files", -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW)
                n = sqlite3_column_int64(st, 0);
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return n;
    }
};

// Every value of "key":"..." in a line, in order.
std::vector<std::string> string_fields(const std::string& line, const std::string& key)
{
    std::vector<std::string> out;
    const std::string k = "\"" + key + "\":\"";
    for (std::size_t p = line.find(k); p != std::string::npos; p = line.find(k, p + 1)) {
        std::size_t s = p + k.size();
        out.push_back(line.substr(s, line.find('"', s) - s));
    }
    return out;
}

// Runs fpbatch with args (the store given first) through /bin/sh with
// prefix before it (such as "exec setpriv ... "), standard error into the
// output's text too; a run still going after limit_ms is killed and
// reported as such (code -1000).
Output run_in_shell(Library& lib, const fs::path& store, const std::string& prefix, std::vector<std::string> args,
                    std::uint64_t limit_ms = 120000)
{
    args.insert(args.begin() + 1, {"--db", store.string()});
    std::string script = prefix + "'" + build_path(FPBATCH_EXE).string() + "'";
    for (const std::string& a : args) script += " '" + a + "'";
    script += " 2>&1";
    const fs::path out = lib.deployment.root.path / ("shell-" + std::to_string(lib.runs++) + ".txt");
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    ChildProcess* child = child_start(argv, out.string().c_str());
    if (!child) return Output{};
    const std::uint64_t start = monotonic_ms();
    while (child_poll(child).end == ChildEnd::running) {
        if (monotonic_ms() - start > limit_ms) {
            child_kill(child);
            Output o = Library::collect(child, out);
            o.code = -1000;
            return o;
        }
        sleep_ms(10);
    }
    return Library::collect(child, out);
}

// A 'run --json' line of a done file for import.
std::string import_line(int index, const std::string& path)
{
    std::string values = "[";
    for (int i = 0; i < 256; ++i) values += (i ? "," : "") + std::to_string(7919u * static_cast<unsigned>(i + index + 1));
    return "{\"index\":" + std::to_string(index) + ",\"path\":\"" + path + "\",\"status\":\"done\",\"values\":" +
           values + "]}\n";
}

// Runs SQL on a store as another program would.
void change_store(const fs::path& store, const char* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store.string().c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

bool have_program(const char* name)
{
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

TEST(FpbatchLibrary, IndexStoresWhatIsNewOrChangedAndPrunesWhatIsGone)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    for (int i = 1; i <= 5; ++i) lib.scripted("seed=" + std::to_string(i));
    lib.scripted("open=-3");  // fails to open

    Output first = lib.run({"index", "--all-files", "--no-progress", lib.files.string()});
    EXPECT_EQ(first.code, SOME_FAILED) << first.text;
    EXPECT_NE(first.text.find("stored 6 files (1 failed), 0 unchanged"), std::string::npos) << first.text;
    EXPECT_EQ(lib.rows(), 6);

    // Nothing changed: nothing is fingerprinted but the failed file.
    Output again = lib.run({"index", "--all-files", "--no-progress", lib.files.string()});
    EXPECT_NE(again.text.find("stored 1 files (1 failed), 5 unchanged"), std::string::npos) << again.text;

    // A changed file, a gone file.
    std::ofstream(lib.files / "seed=2") << "longer now";
    fs::remove(lib.files / "seed=3");
    fs::remove(lib.files / "open=-3");
    Output pruned = lib.run({"index", "--all-files", "--no-progress", "--prune", lib.files.string()});
    EXPECT_EQ(pruned.code, OK) << pruned.text;
    EXPECT_NE(pruned.text.find("stored 1 files (0 failed), 3 unchanged, 2 gone files dropped"), std::string::npos)
        << pruned.text;
    EXPECT_EQ(lib.rows(), 4);

    // A folder with no audio files in it is nothing to do, not a mistake.
    fs::create_directories(lib.files / "empty");
    Output none = lib.run({"index", "--no-progress", (lib.files / "empty").string()});
    EXPECT_EQ(none.code, OK) << none.text;
    EXPECT_NE(none.text.find("stored 0 files (0 failed), 0 unchanged"), std::string::npos) << none.text;
    // Only fpbatch's own reads and writes: no log files left beside the store.
    EXPECT_EQ(lib.run({"dupes"}).code, OK);
    EXPECT_FALSE(fs::exists(lib.store.string() + "-wal"));
    EXPECT_FALSE(fs::exists(lib.store.string() + "-shm"));
}

TEST(FpbatchLibrary, MatchFindsStoredCopiesAndSaysWhenAPrintMatchesNothing)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    // seed=7 twice (same fingerprint), seed=8 once, and a silent file.
    fs::path a = lib.scripted("seed=7", lib.files / "a");
    fs::path b = lib.scripted("seed=7", lib.files / "b");
    lib.scripted("seed=8");
    fs::path quiet = lib.scripted("silence=1");
    ASSERT_EQ(lib.run({"index", "--all-files", "--no-progress", lib.files.string()}).code, OK);

    Output m = lib.run({"match", "--json", a.string(), quiet.string()});
    ASSERT_EQ(m.code, OK) << m.text;
    std::vector<std::string> lines = lines_of(m.text);
    ASSERT_EQ(lines.size(), 2u) << m.text;
    EXPECT_NE(lines[0].find("\"status\":\"matched\""), std::string::npos) << lines[0];
    EXPECT_EQ(string_fields(lines[0], "path"), (std::vector<std::string>{a.string(), b.string()})) << lines[0];
    EXPECT_NE(lines[0].find("\"rate\":0.000000"), std::string::npos);
    EXPECT_NE(lines[0].find("\"verdict\":\"same recording\""), std::string::npos);
    EXPECT_NE(lines[1].find("\"status\":\"uninformative\""), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("\"matches\":[]"), std::string::npos) << lines[1];

    // A file that is not stored is fingerprinted on the way; a row by number.
    fs::path outside = lib.scripted("seed=8", lib.deployment.root.path / "elsewhere");
    Output o = lib.run({"match", outside.string(), "@1"});
    ASSERT_EQ(o.code, OK) << o.text;
    EXPECT_NE(o.text.find("same recording"), std::string::npos) << o.text;
    EXPECT_NE(o.text.find((lib.files / "seed=8").string()), std::string::npos) << o.text;

    Output d = lib.run({"dupes", "--json"});
    ASSERT_EQ(d.code, OK);
    lines = lines_of(d.text);
    ASSERT_EQ(lines.size(), 1u) << d.text;
    EXPECT_EQ(string_fields(lines[0], "path"), (std::vector<std::string>{a.string(), b.string()})) << lines[0];

    EXPECT_EQ(lib.run({"match", "@999"}).code, USAGE);
    EXPECT_EQ(lib.run({"match", (lib.files / "nothing-here").string()}).code, USAGE);
}

TEST(FpbatchLibrary, SeveralIndexRunsAtOnceLoseNoRow)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    const int runs = 5, each = 30;
    std::vector<fs::path> folders;
    for (int r = 0; r < runs; ++r) {
        folders.push_back(lib.files / ("part" + std::to_string(r)));
        for (int i = 0; i < each; ++i) lib.scripted("seed=" + std::to_string(r * 1000 + i), folders.back());
    }
    // Every run also indexes the shared folder.
    fs::path shared = lib.files / "shared";
    for (int i = 0; i < 10; ++i) lib.scripted("seed=" + std::to_string(90000 + i), shared);
    std::vector<ChildProcess*> children;
    std::vector<fs::path> outs(runs);
    for (int r = 0; r < runs; ++r)
        children.push_back(lib.start({"index", "--all-files", "--no-progress", "-j", "2", "--batch-size", "3",
                                      folders[static_cast<std::size_t>(r)].string(), shared.string()},
                                     &outs[static_cast<std::size_t>(r)]));
    for (int r = 0; r < runs; ++r) {
        ASSERT_NE(children[static_cast<std::size_t>(r)], nullptr);
        Output o = Library::collect(children[static_cast<std::size_t>(r)], outs[static_cast<std::size_t>(r)]);
        EXPECT_EQ(o.code, OK) << o.text;
    }
    EXPECT_EQ(lib.rows(), runs * each + 10);
}

TEST(FpbatchLibrary, InterruptedIndexKeepsWhatItStoredAndTheNextRunGoesOn)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    const int files = 1500;
    for (int i = 1; i <= files; ++i) lib.scripted("seed=" + std::to_string(i));
    fs::path out;
    ChildProcess* child = lib.start({"index", "--all-files", "--no-progress", "-j", "1", lib.files.string()}, &out);
    ASSERT_NE(child, nullptr);
    // Interrupted once it has stored something, long before it is through.
    for (int i = 0; i < 3000 && lib.rows() < 1; ++i) sleep_ms(10);
    ASSERT_TRUE(child_interrupt(child));
    Output o = Library::collect(child, out);
    EXPECT_EQ(o.code, INTERRUPTED) << o.text;
    const std::int64_t kept = lib.rows();
    EXPECT_GE(kept, 1);
    EXPECT_LT(kept, files);

    Output next = lib.run({"index", "--all-files", "--no-progress", lib.files.string()});
    EXPECT_EQ(next.code, OK) << next.text;
    EXPECT_NE(next.text.find("stored " + std::to_string(files - kept) + " files (0 failed), " + std::to_string(kept) +
                             " unchanged"),
              std::string::npos)
        << next.text;
    EXPECT_EQ(lib.rows(), files);
}

TEST(FpbatchLibrary, ImportStoresRunOutputAndSeveralImportsAtOnceLoseNoRow)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    const int imports = 6, each = 40;
    std::vector<fs::path> inputs;
    std::string values = "[";
    for (int i = 0; i < 256; ++i) values += (i ? "," : "") + std::to_string(1000003u * static_cast<unsigned>(i + 1));
    values += "]";
    for (int k = 0; k < imports; ++k) {
        inputs.push_back(lib.files / ("prints" + std::to_string(k) + ".jsonl"));
        std::ofstream f(inputs.back());
        for (int i = 0; i < each; ++i)
            f << "{\"index\":" << i << ",\"path\":\"/music/" << k << "/" << i << ".mp3\",\"status\":\"done\",\"values\":"
              << values << "}\n";
        f << "{\"index\":" << each << ",\"path\":\"/music/bad.txt\",\"status\":\"failed\",\"reason\":\"no audio\",\"values\":null}\n";
        f << "not json\n";
    }
    std::vector<ChildProcess*> children;
    std::vector<fs::path> outs(imports);
    for (int k = 0; k < imports; ++k)
        children.push_back(lib.start({"import", inputs[static_cast<std::size_t>(k)].string()}, &outs[static_cast<std::size_t>(k)]));
    for (int k = 0; k < imports; ++k) {
        ASSERT_NE(children[static_cast<std::size_t>(k)], nullptr);
        Output o = Library::collect(children[static_cast<std::size_t>(k)], outs[static_cast<std::size_t>(k)]);
        EXPECT_EQ(o.code, SOME_FAILED) << o.text;  // the line that is not JSON
        EXPECT_NE(o.text.find("stored " + std::to_string(each + 1) + " files"), std::string::npos) << o.text;
    }
    EXPECT_EQ(lib.rows(), imports * each + 1);
    // All the same fingerprint: one group of every done file.
    Output d = lib.run({"dupes", "--json"});
    ASSERT_EQ(d.code, OK);
    std::vector<std::string> lines = lines_of(d.text);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(string_fields(lines[0], "path").size(), static_cast<std::size_t>(imports * each));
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
        EXPECT_EQ(string_fields(d.text, "path").size(), 2u) << d.text;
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

TEST(FpbatchLibrary, EveryLossyCopyFindsItsOriginalAndNothingElse)
{
    const std::string plugin = FPW_AUDIO_PLUGIN;
    if (plugin.find("ffmpeg") == std::string::npos) GTEST_SKIP() << "needs the FFmpeg plugin";
    Library lib(FPW_AUDIO_PLUGIN);
    struct Encoder {
        const char* program;
        const char* extension;
        const char* command;  // %IN% and %OUT% replaced
        // Kept at 44100 Hz.  The others may come back at a rate of the
        // 48000 Hz family, analysed with other frames and bands: their rates
        // are higher (up to about 0.2 on the noisy test signal), so they are
        // found, but need not read as "same recording".
        bool same_family;
    } encoders[] = {
        {"lame", "mp3", "lame --quiet -b 128 '%IN%' '%OUT%'", true},
        {"lame", "64k.mp3", "lame --quiet -b 64 '%IN%' '%OUT%'", false},  // 24000 Hz
        {"oggenc", "ogg", "oggenc -Q -q 2 -o '%OUT%' '%IN%'", true},
        {"opusenc", "opus", "opusenc --quiet --bitrate 64 '%IN%' '%OUT%'", false},  // 48000 Hz inside
        {"flac", "flac", "flac --silent -o '%OUT%' '%IN%'", true},
    };
    const fs::path originals = lib.files / "originals", copies = lib.files / "copies";
    fs::create_directories(originals);
    fs::create_directories(copies);
    std::map<std::string, int> seed_of;  // every file's recording
    std::set<std::string> same_family;    // originals and copies at 44100 Hz
    int made = 0, made_same_family = 0;
    for (int seed = 1; seed <= 5; ++seed) {
        fs::path wav = originals / ("track" + std::to_string(seed) + ".wav");
        // 14 s: long enough for the worker's fixed read also where an encoder
        // lowers the rate (LAME at 64 kbit/s: 24000 Hz).
        write_signal_wav(wav, static_cast<std::uint32_t>(seed), 14 * 44100);
        seed_of[wav.string()] = seed;
        same_family.insert(wav.string());
        for (const Encoder& e : encoders) {
            if (!have_program(e.program)) continue;
            fs::path out = copies / ("track" + std::to_string(seed) + "." + e.extension);
            std::string cmd = e.command;
            cmd.replace(cmd.find("%IN%"), 4, wav.string());
            cmd.replace(cmd.find("%OUT%"), 5, out.string());
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
            seed_of[out.string()] = seed;
            ++made;
            if (e.same_family) {
                same_family.insert(out.string());
                ++made_same_family;
            }
        }
    }
    if (made == 0) GTEST_SKIP() << "no encoder installed";

    ASSERT_EQ(lib.run({"index", "--no-progress", originals.string(), copies.string()}).code, OK);
    // The analysis family as the plugin decodes each file.
    for (const auto& [path, family] : lib.families()) {
        SCOPED_TRACE(path);
        if (path.find("64k.mp3") != std::string::npos) EXPECT_EQ(family, 48000);  // 24000 Hz
        else if (same_family.count(path)) EXPECT_EQ(family, 44100);
        else EXPECT_NE(family, 0);
    }
    for (const auto& [path, seed] : seed_of) {
        if (path.find("copies") == std::string::npos) continue;
        SCOPED_TRACE(path);
        Output m = lib.run({"match", "--json", path});
        ASSERT_EQ(m.code, OK) << m.text;
        std::vector<std::string> found = string_fields(m.text, "path");
        ASSERT_GE(found.size(), 2u) << m.text;  // the query's own path, then its matches
        bool original = false;
        for (std::size_t k = 1; k < found.size(); ++k) {
            EXPECT_EQ(seed_of[found[k]], seed) << "matched another recording: " << found[k] << "\n" << m.text;
            original = original || found[k].find("originals") != std::string::npos;
        }
        EXPECT_TRUE(original) << m.text;
        std::vector<std::string> verdicts = string_fields(m.text, "verdict");
        ASSERT_FALSE(verdicts.empty());
        if (same_family.count(path)) {
            EXPECT_EQ(verdicts[0], "same recording") << m.text;
        }
    }

    // One group per recording, holding at least its files at 44100 Hz, and
    // no file of another recording.
    Output d = lib.run({"dupes", "--json"});
    ASSERT_EQ(d.code, OK);
    std::vector<std::string> groups = lines_of(d.text);
    ASSERT_EQ(groups.size(), 5u) << d.text;
    for (const std::string& g : groups) {
        std::vector<std::string> members = string_fields(g, "path");
        std::set<int> seeds;
        std::size_t in_family = 0;
        for (const std::string& p : members) {
            seeds.insert(seed_of[p]);
            in_family += same_family.count(p);
        }
        EXPECT_EQ(seeds.size(), 1u) << g;
        EXPECT_EQ(in_family, static_cast<std::size_t>(made_same_family / 5 + 1)) << g;
    }
}
