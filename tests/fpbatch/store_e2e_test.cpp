// End-to-end tests of the store commands (index, import, match, dupes): the
// fpbatch program with the real worker, on files of the scripted test plugin
// (fingerprints made from the file's name) and on real audio with lossy
// copies made by Debian's encoders.
#include <gtest/gtest.h>

#include <sqlite3.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "e2e_files.h"
#include "match/bit_errors.h"
#include "match/lookup.h"
#include "recorded_prints.h"
#include "sqlite_file.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "support/run_program.h"
#include "support/test_files.h"
#include "support/test_signal.h"
#include "support/worker_deployment.h"

namespace fs = std::filesystem;
using namespace test_files;

namespace {

// A path in UTF-8, as fpbatch holds and prints it on every platform.
std::string utf8_of(const fs::path& p)
{
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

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

#ifndef _WIN32
    // run, with standard error in err.
    Output run_with_stderr(const std::vector<std::string>& args, std::string& err)
    {
        fs::path e = deployment.root.path / ("stderr-" + std::to_string(runs) + ".txt");
        std::vector<std::string> sh{"/bin/sh", "-c", "f=$1; shift; exec \"$@\" 2>\"$f\"", "sh", e.string()};
        fs::path out;
        std::vector<std::string> full = args;
        full.insert(full.begin() + 1, {"--db", store.string()});
        if (full[0] == "index" || full[0] == "match") full.insert(full.begin() + 1, {"--worker", deployment.worker.string()});
        sh.push_back(build_path(FPBATCH_EXE).string());
        sh.insert(sh.end(), full.begin(), full.end());
        std::vector<const char*> argv;
        for (const std::string& a : sh) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        out = deployment.root.path / ("stdout-" + std::to_string(runs++) + ".txt");
        ChildProcess* child = child_start(argv.data(), out.string().c_str());
        if (!child) return Output{};
        Output o = collect(child, out);
        Bytes b = read_file(e);
        err.assign(b.begin(), b.end());
        return o;
    }
#endif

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

    // Rows whose path begins with prefix.
    std::int64_t rows_under(const std::string& prefix) const
    {
        sqlite3* db = nullptr;
        std::int64_t n = -1;
        if (sqlite3_open_v2(store.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT count(*) FROM files WHERE substr(path, 1, length(?1)) = ?1", -1, &st,
                                   nullptr) == SQLITE_OK &&
                sqlite3_bind_text(st, 1, prefix.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW)
                n = sqlite3_column_int64(st, 0);
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return n;
    }

    // Each stored path's codec and duration.
    std::map<std::string, std::pair<std::string, std::int64_t>> codecs() const
    {
        std::map<std::string, std::pair<std::string, std::int64_t>> out;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(store.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT path, codec, duration_ms FROM files", -1, &st, nullptr) == SQLITE_OK)
                while (sqlite3_step(st) == SQLITE_ROW)
                    out[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] = {
                        reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), sqlite3_column_int64(st, 2)};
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

// Every value of "key":"..." in a line, in order, with the escapes of a
// backslash, a quote and a slash undone (Windows paths are full of
// backslashes).
std::vector<std::string> string_fields(const std::string& line, const std::string& key)
{
    std::vector<std::string> out;
    const std::string k = "\"" + key + "\":\"";
    for (std::size_t p = line.find(k); p != std::string::npos; p = line.find(k, p + 1)) {
        std::string value;
        for (std::size_t s = p + k.size(); s < line.size() && line[s] != '"'; ++s) {
            if (line[s] == '\\' && s + 1 < line.size() && std::string("\\\"/").find(line[s + 1]) != std::string::npos)
                ++s;
            value += line[s];
        }
        out.push_back(value);
    }
    return out;
}

// Every value of "key":<number, true, false or null> in a line, in order, as
// written.
std::vector<std::string> value_fields(const std::string& line, const std::string& key)
{
    std::vector<std::string> out;
    const std::string k = "\"" + key + "\":";
    for (std::size_t p = line.find(k); p != std::string::npos; p = line.find(k, p + 1)) {
        std::size_t s = p + k.size();
        if (line[s] == '"') continue;
        out.push_back(line.substr(s, line.find_first_of(",}]", s) - s));
    }
    return out;
}

#ifdef _WIN32
// Runs fpbatch with args (the store given first) from its UTF-8 command
// line through the system's Unicode form (the child-process API of the
// tests passes 8-bit arguments in the ANSI code page), standard output and
// error both into the output's text; a run still going after limit_ms is
// killed and reported as such (code -1000).
Output run_unicode(Library& lib, const fs::path& store, std::vector<std::string> args,
                   std::uint64_t limit_ms = 120000)
{
    args.insert(args.begin() + 1, {"--db", utf8_of(store)});
    args.insert(args.begin(), utf8_of(build_path(FPBATCH_EXE)));
    // Quoted as the C runtime splits a command line: backslashes before a
    // quote doubled, the quote escaped.
    std::string line;
    for (const std::string& a : args) {
        line += line.empty() ? "\"" : " \"";
        std::size_t backslashes = 0;
        for (char c : a) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
            backslashes = 0;
            line += c;
        }
        line.append(2 * backslashes, '\\');
        line += '"';
    }
    std::wstring wide(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, line.c_str(), -1, nullptr, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, line.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
    const fs::path out = lib.deployment.root.path / ("unicode-" + std::to_string(lib.runs++) + ".txt");
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE file = CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = si.hStdError = file;
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessW(nullptr, wide.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(file);
    CloseHandle(nul);
    Output o;
    if (!started) return o;
    if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(limit_ms)) != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, INFINITE);
        o.code = -1000;
    } else {
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        o.code = static_cast<int>(code);
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    o.text = read_text(out);
    return o;
}

// The same as run_in_shell does on POSIX, without a prefix.
Output run_in_shell(Library& lib, const fs::path& store, const std::string& prefix, std::vector<std::string> args,
                    std::uint64_t limit_ms = 120000)
{
    EXPECT_EQ(prefix, "exec ");
    return run_unicode(lib, store, std::move(args), limit_ms);
}
#else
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

#endif

// A 'run --json' line of a done file for import.
std::string import_line(int index, const std::string& path)
{
    std::string quoted;
    for (char c : path) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    std::string values = "[";
    for (int i = 0; i < 256; ++i) values += (i ? "," : "") + std::to_string(7919u * static_cast<unsigned>(i + index + 1));
    return "{\"index\":" + std::to_string(index) + ",\"path\":\"" + quoted + "\",\"status\":\"done\",\"values\":" +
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

// The prefix for run_in_shell that runs fpbatch in at most 2 GB of address
// space where a limit can be set (as much as a 32-bit process has): a store
// that makes a command allocate 4 GB then ends it (std::bad_alloc) instead
// of taking the machine's memory.  AddressSanitizer reserves terabytes of
// address space for itself, so its builds run without the limit.
std::string within_two_gigabytes()
{
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__)
    return "exec ";
#else
    return "ulimit -v 2097152 && exec ";
#endif
}

#ifndef _WIN32
bool have_program(const char* name)
{
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}
#endif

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

    // Nothing changed: nothing is fingerprinted, not even the failed file,
    // and nothing new failed.
    Output again = lib.run({"index", "--all-files", "--no-progress", lib.files.string()});
    EXPECT_EQ(again.code, OK) << again.text;
    EXPECT_NE(again.text.find("stored 0 files (0 failed), 5 unchanged, 1 failed before and unchanged"),
              std::string::npos)
        << again.text;

    // A changed file, a gone file.
    std::ofstream(lib.files / "seed=2") << "longer now";
    fs::remove(lib.files / "seed=3");
    fs::remove(lib.files / "open=-3");
    Output pruned = lib.run({"index", "--all-files", "--no-progress", "--prune", lib.files.string()});
    EXPECT_EQ(pruned.code, OK) << pruned.text;
    EXPECT_NE(pruned.text.find("stored 1 file (0 failed), 3 unchanged, 2 gone files dropped"), std::string::npos)
        << pruned.text;
    EXPECT_EQ(lib.rows(), 4);

    // A folder with no audio files in it is nothing to do, not a mistake.
    fs::create_directories(lib.files / "empty");
    Output none = lib.run({"index", "--no-progress", (lib.files / "empty").string()});
    EXPECT_EQ(none.code, OK) << none.text;
    EXPECT_NE(none.text.find("stored 0 files (0 failed), 0 unchanged"), std::string::npos) << none.text;
    // Only fpbatch's own reads and writes: no log files left beside the store.
    // (No two of these files are the same recording: dupes finds nothing.)
    EXPECT_EQ(lib.run({"dupes"}).code, NO_MATCH);
    EXPECT_FALSE(fs::exists(lib.store.string() + "-wal"));
    EXPECT_FALSE(fs::exists(lib.store.string() + "-shm"));
}

#ifndef _WIN32
// --prune drops the rows of gone files only beneath inputs that are still
// the place they were: a folder that is missing stops the command before it
// changes anything; an emptied folder (a mount point without its disk), a
// file where the folder was, or a folder that cannot be read keep every row
// beneath them.
TEST(FpbatchLibrary, PruneNeverDropsRowsUnderAnInputThatIsNotThere)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    const fs::path big = lib.files / "Big", away = lib.files / "Big-away", other = lib.files / "other";
    for (int i = 1; i <= 3; ++i) {
        lib.scripted("seed=" + std::to_string(i), big / "album");
        lib.scripted("seed=" + std::to_string(10 + i), big / "disk");
    }
    lib.scripted("seed=20", other);
    ASSERT_EQ(lib.run({"index", "--all-files", "--no-progress", big.string(), other.string()}).code, OK);
    ASSERT_EQ(lib.rows(), 7);
    std::string err;

    // The folder renamed away: nothing is changed, nor is anything stored.
    fs::rename(big, away);
    lib.scripted("seed=21", other);
    Output o = lib.run_with_stderr({"index", "--all-files", "--no-progress", "--prune", big.string(), other.string()}, err);
    EXPECT_EQ(o.code, IO) << err;
    EXPECT_NE(err.find("'" + big.string() + "': no such folder"), std::string::npos) << err;
    EXPECT_NE(err.find("nothing was changed"), std::string::npos) << err;
    EXPECT_EQ(lib.rows(), 7);
    // A missing file, and a missing store, are not changed either.
    o = lib.run_with_stderr({"index", "--all-files", "--no-progress", "--prune", (lib.files / "gone.wav").string(),
                             other.string()}, err);
    EXPECT_EQ(o.code, IO) << err;
    EXPECT_NE(err.find("no such file or folder"), std::string::npos) << err;
    EXPECT_EQ(lib.rows(), 7);
    const fs::path saved = lib.store;
    lib.store = lib.files / "new.fps";
    EXPECT_EQ(lib.run({"index", "--all-files", "--no-progress", "--prune", big.string()}).code, IO);
    EXPECT_FALSE(fs::exists(lib.store));
    lib.store = saved;
    // Without --prune the rest is indexed, and the folder named as missing.
    o = lib.run_with_stderr({"index", "--all-files", "--no-progress", big.string(), other.string()}, err);
    EXPECT_EQ(o.code, SOME_FAILED) << err;
    EXPECT_NE(err.find("'" + big.string() + "': no such folder"), std::string::npos) << err;
    EXPECT_EQ(lib.rows(), 8);

    // An empty folder in its place, as a mount point without its disk.
    fs::create_directories(big);
    o = lib.run_with_stderr({"index", "--all-files", "--no-progress", "--prune", big.string()}, err);
    EXPECT_EQ(o.code, OK) << err;
    EXPECT_NE(o.text.find("0 gone files dropped, 6 kept"), std::string::npos) << o.text;
    EXPECT_EQ(lib.rows(), 8);
    // A file in its place (fingerprinted as a file of its own).
    const std::string beneath = big.string() + "/";
    fs::remove(big);
    std::ofstream(big) << "";
    o = lib.run_with_stderr({"index", "--all-files", "--no-progress", "--prune", big.string()}, err);
    EXPECT_EQ(lib.rows_under(beneath), 6) << err;
    fs::remove(big);

    // Back in place: a gone file beside files that are still there is
    // dropped; a folder that is emptied keeps its rows.
    fs::rename(away, big);
    fs::remove(big / "album" / "seed=1");
    for (int i = 1; i <= 3; ++i) fs::remove(big / "disk" / ("seed=" + std::to_string(10 + i)));
    fs::remove(other / "seed=20");  // not under the folder given: stays
    o = lib.run_with_stderr({"index", "--all-files", "--no-progress", "--prune", big.string()}, err);
    EXPECT_EQ(o.code, OK) << err;
    EXPECT_NE(o.text.find("1 gone file dropped, 3 kept"), std::string::npos) << o.text;
    EXPECT_NE(err.find((big / "disk").string()), std::string::npos) << err;
    EXPECT_EQ(lib.rows_under(beneath), 5);
    // A whole folder gone beneath one that still holds stored files.
    fs::remove_all(big / "disk");
    o = lib.run({"index", "--all-files", "--no-progress", "--prune", big.string()});
    EXPECT_NE(o.text.find("3 gone files dropped"), std::string::npos) << o.text;
    EXPECT_EQ(lib.rows_under(beneath), 2);

    // A folder that cannot be read keeps what is beneath it.
    if (geteuid() != 0) {
        fs::permissions(big / "album", fs::perms::none);
        o = lib.run({"index", "--all-files", "--no-progress", "--prune", big.string()});
        fs::permissions(big / "album", fs::perms::owner_all);
        EXPECT_EQ(lib.rows_under(beneath), 2) << o.text;
    }
    // --prune needs the folders to prune under.
    EXPECT_EQ(lib.run({"index", "--no-progress", "--prune"}).code, USAGE);
    EXPECT_EQ(lib.rows_under(beneath), 2);
}
#endif

#ifndef _WIN32
// Two disks mounted beneath one folder given; one is unmounted and its mount
// point removed, as desktop automounters do.  The folder above it still
// holds stored files, but only on the other disk: nothing of the missing
// disk is dropped, while a file gone from the disk that is there is.
TEST(FpbatchLibrary, PruneKeepsRowsOfADiskThatIsNotMounted)
{
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no user and mount namespaces here to mount a disk in";
    Library lib(FPW_SCRIPTED_PLUGIN);
    const fs::path media = lib.files / "media", out = lib.files / "out";
    fs::create_directories(media / "A");
    fs::create_directories(media / "B");
    auto quote = [](const std::string& s) { return "'" + s + "'"; };
    const std::string script =
        "set -e; M=$1; F=$2; W=$3; S=$4; O=$5\n"
        "mount -t tmpfs none \"$M/A\"; mount -t tmpfs none \"$M/B\"\n"
        ": >\"$M/A/seed=1\"; : >\"$M/A/seed=4\"; : >\"$M/B/seed=2\"; : >\"$M/B/seed=3\"\n"
        "\"$F\" index --worker \"$W\" --db \"$S\" --all-files --no-progress \"$M\" >\"$O.1\" 2>&1\n"
        "umount \"$M/B\"; rmdir \"$M/B\"; rm \"$M/A/seed=4\"\n"
        "\"$F\" index --worker \"$W\" --db \"$S\" --all-files --no-progress --prune \"$M\" >\"$O.2\" 2>&1\n";
    const std::string command = "unshare -rm /bin/sh -c " + quote(script) + " sh " + quote(media.string()) + " " +
                                quote(build_path(FPBATCH_EXE).string()) + " " + quote(lib.deployment.worker.string()) +
                                " " + quote(lib.store.string()) + " " + quote(out.string());
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const Bytes first = read_file(out.string() + ".1"), pruned = read_file(out.string() + ".2");
    const std::string first_text(first.begin(), first.end()), text(pruned.begin(), pruned.end());
    EXPECT_NE(first_text.find("stored 4 files"), std::string::npos) << first_text;
    EXPECT_NE(text.find("1 gone file dropped, 2 kept"), std::string::npos) << text;
    EXPECT_NE(text.find("'" + media.string() + "' holds none of its stored files"), std::string::npos) << text;
    EXPECT_EQ(lib.rows_under((media / "B").string() + "/"), 2);
    EXPECT_EQ(lib.rows_under((media / "A").string() + "/"), 1);
}
#endif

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

TEST(FpbatchLibrary, MatchListsEveryCopyAFullScanFindsUpToTheLimit)
{
    // Real-like prints imported: an original, and 69 copies of it, shifted
    // -32..+32 words and damaged (mono downmixes among them, which keep no
    // word of the original nearly whole), and one other recording.
    Library lib(FPW_SCRIPTED_PLUGIN);
    std::vector<Fingerprint> prints;
    std::vector<recorded::Copy> copies = {{12, 0, 0, recorded::Damage::none}};
    for (int s = -32; s <= 32; ++s)
        copies.push_back({12, s, (s * 41 % 513 + 513) % 513, recorded::ALL_DAMAGE[static_cast<std::size_t>(s + 32) % 7]});
    for (int k = 0; k < 4; ++k) copies.push_back({12, 3 * k, 0, recorded::Damage::mono});
    copies.push_back({13, 0, 0, recorded::Damage::none});
    // Stored names as each system writes an absolute path (in the JSON
    // lines with each backslash doubled).
#ifdef _WIN32
    auto name = [](std::size_t i, bool json) {
        return std::string(json ? "C:\\\\music\\\\copy" : "C:\\music\\copy") + std::to_string(i) + ".flac";
    };
#else
    auto name = [](std::size_t i, bool) { return "/music/copy" + std::to_string(i) + ".flac"; };
#endif
    fs::path input = lib.files / "prints.jsonl";
    {
        std::ofstream f(input);
        for (std::size_t i = 0; i < copies.size(); ++i) {
            prints.push_back(recorded::print_of(copies[i]));
            std::string values = "[";
            for (std::uint32_t v : prints.back()) values += (values.size() > 1 ? "," : "") + std::to_string(v);
            f << "{\"index\":" << i << ",\"path\":\"" << name(i, true) << "\",\"status\":\"done\",\"values\":"
              << values << "]}\n";
        }
    }
    ASSERT_EQ(lib.run({"import", input.string()}).code, OK);

    // What comparing the original with each print at every offset finds.
    std::set<std::string> expected;
    int mono_found = 0;
    for (std::size_t i = 1; i < copies.size(); ++i) {
        if (error_rate(best_alignment(prints[0], prints[i])) >= POSSIBLY_SAME_RATE) continue;
        expected.insert(name(i, false));
        mono_found += copies[i].damage == recorded::Damage::mono;
    }
    ASSERT_GT(expected.size(), 50u);
    ASSERT_GT(mono_found, 0);

    Output all = lib.run({"match", "--exhaustive", "--json", "--limit", "0", "@1"});
    ASSERT_EQ(all.code, OK) << all.text;
    std::vector<std::string> paths = string_fields(all.text, "path");
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(std::set<std::string>(paths.begin() + 1, paths.end()), expected) << all.text;
    EXPECT_EQ(paths.size(), expected.size() + 1);  // each once
    EXPECT_NE(all.text.find("\"more\":0"), std::string::npos);

    // Without --exhaustive in a store this small, the same: the mono
    // downmixes that keep no word, which the index of the same prints
    // leaves out, too.
    {
        PrintIndex index;
        for (const Fingerprint& p : prints) index_add(index, p);
        index_build(index);
        LookupScratch scratch;
        std::set<std::string> reached;
        for (const Match& m : index_lookup(index, prints[0], LookupSettings{}, scratch, 0)) reached.insert(name(m.slot, false));
        ASSERT_LT(reached.size(), expected.size());
        Output indexed = lib.run({"match", "--json", "--limit", "0", "@1"});
        ASSERT_EQ(indexed.code, OK) << indexed.text;
        std::vector<std::string> found = string_fields(indexed.text, "path");
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(std::set<std::string>(found.begin() + 1, found.end()), expected) << indexed.text;
        EXPECT_EQ(found.size(), expected.size() + 1);
    }

    // By default the best 50, and how many more there are.
    Output some = lib.run({"match", "--exhaustive", "--json", "@1"});
    EXPECT_EQ(string_fields(some.text, "path").size(), 51u) << some.text;
    const std::string more = std::to_string(expected.size() - 50);
    EXPECT_NE(some.text.find("\"more\":" + more), std::string::npos) << some.text;
    Output text = lib.run({"match", "--exhaustive", "--limit", "3", "@1"});
    EXPECT_EQ(text.code, OK);
    EXPECT_NE(text.text.find("and " + std::to_string(expected.size() - 3) + " more below the threshold"), std::string::npos)
        << text.text;
    EXPECT_EQ(lib.run({"match", "--limit", "many", "@1"}).code, USAGE);

    // dupes --exact compares every pair: the original's group holds every
    // file the scan found.
    Output d = lib.run({"dupes", "--exact", "--json", "--limit", "0", "--threshold", "0.35"});
    ASSERT_EQ(d.code, OK) << d.text;
    std::vector<std::string> group = string_fields(lines_of(without_cr(d.text))[0], "path");
    EXPECT_EQ(group[0], name(0, false)) << d.text;
    for (const std::string& p : expected) EXPECT_NE(std::find(group.begin(), group.end(), p), group.end()) << p;
}

#ifndef _WIN32
// Stored names with control characters take one line each in the text of
// match and dupes.  (Windows allows no control character in a file name.)
TEST(FpbatchLibrary, ControlCharactersInStoredNamesAreEscaped)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    fs::path a = lib.scripted("seed=7,a\n  @99       0.0000  +0 (   +0 ms)  forged");
    fs::path b = lib.scripted("seed=7,b\x1b[1A");
    ASSERT_EQ(lib.run({"index", "--all-files", "--no-progress", lib.files.string()}).code, OK);
    const std::string a_shown = (lib.files / "seed=7,a").string() + "\\x0a  @99       0.0000  +0 (   +0 ms)  forged";
    const std::string b_shown = (lib.files / "seed=7,b").string() + "\\x1b[1A";

    Output d = lib.run({"dupes"});
    ASSERT_EQ(d.code, OK);
    std::vector<std::string> lines = lines_of(d.text);
    ASSERT_EQ(lines.size(), 3u) << d.text;  // "group 1: 2 files" and its two members
    EXPECT_NE(lines[1].find(a_shown), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(b_shown), std::string::npos) << lines[2];

    Output m = lib.run({"match", b.string()});
    ASSERT_EQ(m.code, OK);
    lines = lines_of(m.text);
    ASSERT_EQ(lines.size(), 3u) << m.text;  // the query, the heading and the other copy
    EXPECT_EQ(lines[0].rfind(b_shown, 0), 0u) << lines[0];
    EXPECT_NE(lines[2].find(a_shown), std::string::npos) << lines[2];
    EXPECT_EQ(m.text.find('\x1b'), std::string::npos) << m.text;

    // list too: a name that would set the clipboard (OSC 52) and turn the
    // rest of its line around (U+202E) shows both escaped.
    lib.scripted("seed=8,c\x1b]52;c;cm0gLXJmIH4K\x07\xe2\x80\xae" "evaw.3pm");
    ASSERT_EQ(lib.run({"index", "--all-files", "--no-progress", lib.files.string()}).code, OK);
    const std::string c_shown = (lib.files / "seed=8,c").string() + "\\x1b]52;c;cm0gLXJmIH4K\\x07\\u202eevaw.3pm";
    Output l = lib.run({"list"});
    ASSERT_EQ(l.code, OK);
    lines = lines_of(l.text);
    ASSERT_EQ(lines.size(), 4u) << l.text;  // the heading and three rows
    EXPECT_NE(lines[1].find(a_shown), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(b_shown), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find(c_shown), std::string::npos) << lines[3];
    EXPECT_EQ(l.text.find_first_of("\x1b\x07"), std::string::npos) << l.text;
    EXPECT_EQ(l.text.find("\xe2\x80\xae"), std::string::npos) << l.text;
    // JSON keeps the names exact.
    Output j = lib.run({"list", "--json"});
    ASSERT_EQ(j.code, OK);
    EXPECT_NE(j.text.find("seed=8,c\\u001b]52;c;cm0gLXJmIH4K\\u0007\xe2\x80\xae" "evaw.3pm\""), std::string::npos)
        << j.text;
}
#endif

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

#ifndef _WIN32
// (Windows consoles cannot send Ctrl-C to one process alone.)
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

#endif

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
    // All the same fingerprint: one group of every done file, of which the
    // first 50 are listed unless --limit says otherwise.
    Output d = lib.run({"dupes", "--json", "--limit", "0"});
    ASSERT_EQ(d.code, OK);
    std::vector<std::string> lines = lines_of(d.text);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(string_fields(lines[0], "path").size(), static_cast<std::size_t>(imports * each));
    EXPECT_NE(lines[0].find("\"more\":0"), std::string::npos) << lines[0];
    Output shown = lib.run({"dupes", "--json"});
    lines = lines_of(shown.text);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(string_fields(lines[0], "path").size(), 50u);
    EXPECT_NE(lines[0].find("\"more\":" + std::to_string(imports * each - 50)), std::string::npos) << lines[0];
    Output text = lib.run({"dupes", "--limit", "2"});
    EXPECT_EQ(text.code, OK);
    EXPECT_NE(text.text.find("and " + std::to_string(imports * each - 2) + " more files"), std::string::npos) << text.text;
    EXPECT_EQ(lib.run({"dupes", "--limit", "-1"}).code, USAGE);
}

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
    EXPECT_EQ(string_fields(lines_of(m.text)[0], "path"), copies) << m.text;
    Output d = run_in_shell(lib, store, "exec ", {"dupes", "--json"});
    ASSERT_EQ(d.code, OK) << d.text;
    std::vector<std::string> group = string_fields(lines_of(d.text)[0], "path");
    std::vector<std::string> sorted = copies;
    std::sort(group.begin(), group.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(group, sorted) << d.text;
    Output row = run_in_shell(lib, store, "exec ", {"match", "--json", "@4"});
    ASSERT_EQ(row.code, NO_MATCH) << row.text;  // the imported row has no copy
    EXPECT_EQ(string_fields(lines_of(row.text)[0], "path"), (std::vector<std::string>{imported})) << row.text;
}

#ifndef _WIN32
// (POSIX: pipes and FIFOs of the shell, and Windows paths as foreign ones.)
// A line longer than any result is left out with its number and the lines
// after it are read on; an endless line (from a pipe or a FIFO) is read to
// its end in a little memory, and an import that stores nothing makes no
// store.
TEST(FpbatchLibrary, ImportHoldsNoLineLongerThanAnyResult)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    const fs::path input = lib.files / "prints.jsonl";
    {
        // Line 2 would be a good failed result but for its reason of 2 MiB.
        std::ofstream f(input, std::ios::binary);
        f << import_line(0, "/music/a.mp3");
        f << "{\"index\":1,\"path\":\"/music/b.mp3\",\"status\":\"failed\",\"reason\":\"" << std::string(2 << 20, 'r')
          << "\",\"values\":null}\n";
        f << import_line(2, "/music/c.mp3");
    }
    Output o = run_in_shell(lib, lib.store, "exec ", {"import", input.string()});
    EXPECT_EQ(o.code, SOME_FAILED) << o.text;
    EXPECT_NE(o.text.find(input.string() + ":2: a line of more than 1048576 bytes, longer than any result; line left out"),
              std::string::npos)
        << o.text.substr(0, 2000);
    EXPECT_NE(o.text.find("stored 2 files"), std::string::npos) << o.text.substr(0, 2000);
    EXPECT_EQ(lib.families().count("/music/b.mp3"), 0u);

    // 128 MiB without a line end, from a pipe and from a FIFO.
    const std::string exe = "'" + build_path(FPBATCH_EXE).string() + "'";
    const fs::path fifo = lib.files / "fifo", out = lib.files / "out.txt", fresh = lib.files / "fresh.fps";
    struct Case {
        const char* name;
        std::string script;
    } cases[] = {
        {"standard input", "head -c 128M /dev/zero | " + exe + " import --db '" + fresh.string() + "' - >'" +
                               out.string() + "' 2>&1"},
        {"a FIFO", "mkfifo '" + fifo.string() + "' && { head -c 128M /dev/zero >'" + fifo.string() + "' & } && " +
                       exe + " import --db '" + fresh.string() + "' '" + fifo.string() + "' >'" + out.string() +
                       "' 2>&1; code=$?; kill $! 2>/dev/null; wait; exit $code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ShellRun r = run_shell_measured(c.script);
        const std::string text = read_text_at_most(out);
        EXPECT_EQ(r.code, SOME_FAILED) << text;
        EXPECT_TRUE(r.held_at_most(64 * 1024)) << "held much of the line it read: a peak of " << r.peak_kib << " KiB";
        EXPECT_NE(text.find(":1: a line of more than 1048576 bytes"), std::string::npos) << text;
        EXPECT_NE(text.find("stored 0 files, left out 1 line that could not be imported; no store was made"),
                  std::string::npos)
            << text;
        EXPECT_FALSE(fs::exists(fresh));
    }
}

// A line that cannot be stored as it says is left out with its number, and
// an import of nothing else makes no store: an empty path, a NUL byte (which
// would cut the stored name short), a path longer than the store holds, a
// Windows run's absolute paths (which would otherwise be taken as names in
// the current folder), and a reason too long for a row.
TEST(FpbatchLibrary, ImportLeavesOutEachLineItCannotStoreAsWritten)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    const fs::path input = lib.files / "prints.jsonl";
    // import_line writes the path as JSON would; the NUL comes as its escape.
    std::string with_nul = import_line(1, "/music/real.wav@/etc/passwd");
    with_nul.replace(with_nul.find('@'), 1, "\\u0000");
    struct Case {
        std::string line;
        const char* says;
    } cases[] = {
        {import_line(0, ""), "an empty path"},
        {with_nul, "a path with a NUL byte in it"},
        {import_line(2, "/music/" + std::string(4100, 'p') + ".wav"), "a path of more than 4096 bytes"},
        {import_line(3, "Z:\\tmp\\x.wav"), "a Windows drive path"},
        {import_line(4, "C:/Music/x.wav"), "a Windows drive path"},
        {import_line(5, "\\\\server\\share\\x.wav"), "a Windows network path"},
        {"{\"index\":6,\"path\":\"/music/f.wav\",\"status\":\"failed\",\"reason\":\"" + std::string(20000, 'r') +
             "\",\"values\":null}\n",
         "a reason of more than 16384 bytes"},
    };
    {
        std::ofstream f(input, std::ios::binary);
        for (const Case& c : cases) f << c.line;
    }
    Output o = run_in_shell(lib, lib.store, "exec ", {"import", input.string()});
    EXPECT_EQ(o.code, SOME_FAILED) << o.text;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].says);
        EXPECT_NE(o.text.find(input.string() + ":" + std::to_string(i + 1) + ": " + cases[i].says), std::string::npos)
            << o.text;
    }
    EXPECT_NE(o.text.find("stored 0 files, left out 7 lines that could not be imported; no store was made"),
              std::string::npos)
        << o.text;
    EXPECT_FALSE(fs::exists(lib.store));

    // With a good line among them, that one is stored, as written.
    {
        std::ofstream f(input, std::ios::app | std::ios::binary);
        f << import_line(7, "/music/good.wav");
    }
    o = run_in_shell(lib, lib.store, "exec ", {"import", input.string()});
    EXPECT_EQ(o.code, SOME_FAILED) << o.text;
    EXPECT_NE(o.text.find("stored 1 file, left out 7 lines"), std::string::npos) << o.text;
    const std::map<std::string, int> rows = lib.families();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.begin()->first, "/music/good.wav");
}

// A field of an exported line that no row can hold costs the line nothing
// but that field: the row is stored without it (null in export), and a
// warning names the file, the line and the field.  (POSIX: standard error
// through the shell.)
TEST(FpbatchLibrary, ImportStoresARowWithoutTheFieldNoRowCanHold)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    struct Case {
        const char* field;
        const char* value;  // as the line has it
        const char* says;   // in the warning, after the field's name
    } cases[] = {
        {"family", "12345", "should be 44100, 48000 or null, not 12345"},
        {"family", "\"44100\"", "not the text \"44100\""},
        {"codec", nullptr, "not a text of 5000 bytes"},  // the value: 5000 letters
        {"codec", "\"mp3 \\u001b[2J\"", "not the text \"mp3 \\x1b[2J\""},
        {"size", "-5", "should be a whole number of bytes (0 or more) or null, not a negative"},
        {"size", "1e999", "not a negative, fractional or too large number"},
        {"size", "18446744073709551616", "not a negative, fractional or too large number"},
        {"mtime_ns", "1.5", "not a negative, fractional or too large number"},
        {"mtime_ns", "9223372036854775808", "not 9223372036854775808"},
        {"duration_ms", "true", "not true"},
        {"bit_rate", "-1", "not a negative"},
        {"channels", "65", "should be a whole number from 0 to 64 or null, not 65"},
        {"sample_rate", "10000001", "not 10000001"},
        {"missing", "\"yes\"", "should be true or false, not the text \"yes\""},
        {"fingerprinted_at", "null", "not null"},
    };
    const fs::path input = lib.files / "prints.jsonl";
    {
        std::ofstream f(input, std::ios::binary);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            std::string line = import_line(static_cast<int>(i), "/music/" + std::to_string(i) + ".wav");
            const std::string value = cases[i].value ? cases[i].value : "\"" + std::string(5000, 'c') + "\"";
            line.insert(1, "\"" + std::string(cases[i].field) + "\":" + value + ",");
            f << line;
        }
    }
    Output o = run_in_shell(lib, lib.store, "exec ", {"import", input.string()});
    EXPECT_EQ(o.code, OK) << o.text;
    EXPECT_NE(o.text.find("stored " + std::to_string(std::size(cases)) + " files, without " +
                          std::to_string(std::size(cases)) + " fields that no row can hold"),
              std::string::npos)
        << o.text;
    const std::vector<std::string> warnings = lines_of(o.text);
    const Output exported = lib.run({"export"});
    ASSERT_EQ(exported.code, OK);
    const std::vector<std::string> rows = lines_of(exported.text);
    ASSERT_EQ(rows.size(), std::size(cases)) << exported.text;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.field) + " " + (c.value ? c.value : "(5000 bytes)"));
        // One warning for the line, naming it and the field.
        const std::string head = "fpbatch import: " + input.string() + ":" + std::to_string(i + 1) + ": warning: \"" +
                                 c.field + "\" ";
        std::size_t said = 0;
        for (const std::string& w : warnings)
            if (w.rfind(head, 0) == 0) {
                ++said;
                EXPECT_NE(w.find(c.says), std::string::npos) << w;
                EXPECT_NE(w.find("; the row is stored without it"), std::string::npos) << w;
                EXPECT_LT(w.size(), 300u) << "the warning repeats the value";
            }
        EXPECT_EQ(said, 1u) << o.text.substr(0, 3000);
        // The row is there, without the value.
        EXPECT_NE(rows[i].find("\"path\":\"/music/" + std::to_string(i) + ".wav\""), std::string::npos) << rows[i];
        const std::string field = std::string("\"") + c.field + "\":";
        const std::size_t at = rows[i].find(field);
        ASSERT_NE(at, std::string::npos) << rows[i];
        const std::string kept = rows[i].substr(at + field.size(), rows[i].find_first_of(",}", at) - at - field.size());
        if (std::string(c.field) == "missing") EXPECT_EQ(kept, "false");
        else if (std::string(c.field) == "fingerprinted_at") EXPECT_NE(kept, "null");  // when it was imported
        else EXPECT_EQ(kept, "null");
    }
}

#endif

// An exported file saved by an editor that starts it with a byte-order
// mark or ends its lines in CR LF imports as the file itself.
TEST(FpbatchLibrary, ImportTakesAByteOrderMarkAndCrLfLineEnds)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    for (const char* name : {"seed=1", "seed=2", "frames=1000"}) lib.scripted(name);
    ASSERT_EQ(lib.run({"index", "--all-files", "--no-progress", lib.files.string()}).code, SOME_FAILED);
    const Output exported = lib.run({"export"});
    ASSERT_EQ(exported.code, OK);
    const std::vector<std::string> lines = lines_of(without_cr(exported.text));
    ASSERT_EQ(lines.size(), 3u) << exported.text;
    const struct Case {
        const char* name;
        bool mark;
        const char* end;
    } cases[] = {
        {"plain", false, "\n"},
        {"a byte-order mark", true, "\n"},
        {"CR LF", false, "\r\n"},
        {"a byte-order mark and CR LF, the last line without its end", true, "\r\n"},
    };
    std::string first;
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.mark ? "\xEF\xBB\xBF" : "";
        for (const std::string& line : lines) text += line + c.end;
        if (c.mark && std::string(c.end) == "\r\n") text.resize(text.size() - 1);  // "...}\r" at the end
        const fs::path input = lib.files / ("prints-" + std::to_string(k) + ".jsonl");
        std::ofstream(input, std::ios::binary) << text;
        lib.store = lib.files / ("copy-" + std::to_string(k++) + ".fps");
        const Output o = lib.run({"import", input.string()});
        EXPECT_EQ(o.code, OK) << o.text;
        EXPECT_NE(o.text.find("stored 3 files"), std::string::npos) << o.text;
        const Output again = lib.run({"export"});
        EXPECT_EQ(without_cr(again.text), without_cr(exported.text));
    }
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
            // It answers as before.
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

#endif

#ifndef _WIN32
// (The encoders are the build machine's programs.)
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
    std::map<std::string, int> families = lib.families();
    for (const auto& [path, family] : families) {
        SCOPED_TRACE(path);
        if (path.find("64k.mp3") != std::string::npos) EXPECT_EQ(family, 48000);  // 24000 Hz
        else if (same_family.count(path)) EXPECT_EQ(family, 44100);
        else EXPECT_NE(family, 0);
    }
    // The facts of each file as the plugin found it: its codec, and the
    // length of the whole file (14 s), not of what the worker reads.
    const std::map<std::string, const char*> codec_of = {
        {".wav", "pcm_s16le"}, {".mp3", "mp3"}, {".ogg", "vorbis"}, {".opus", "opus"}, {".flac", "flac"}};
    const auto codecs = lib.codecs();
    EXPECT_EQ(codecs.size(), seed_of.size());
    for (const auto& [path, facts] : codecs) {
        SCOPED_TRACE(path);
        EXPECT_EQ(facts.first, codec_of.at(fs::path(path).extension().string()));
        EXPECT_NEAR(static_cast<double>(facts.second), 14000.0, 150.0);
    }
    for (const auto& [path, seed] : seed_of) {
        if (path.find("copies") == std::string::npos) continue;
        SCOPED_TRACE(path);
        // A copy stored as of the other family is not compared with the
        // originals unless asked, and match says so.
        if (families[path] != 44100) {
            Output plain = lib.run({"match", "--json", path});
            EXPECT_EQ(plain.code, NO_MATCH) << plain.text;
            EXPECT_NE(plain.text.find("\"status\":\"none\""), std::string::npos) << plain.text;
            EXPECT_EQ(plain.text.find("\"other_family\":0"), std::string::npos) << plain.text;
        }
        Output m = lib.run({"match", "--json", "--all-families", path});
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

// A file that failed is tried again only when it changed or when asked to
// (--retry-failed); the summary counts the ones passed over apart, and the
// exit code tells only of failures of this run.
TEST(FpbatchLibrary, FailedFilesAreTriedAgainOnlyWhenChangedOrAsked)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    lib.scripted("seed=1");
    lib.scripted("open=-3");
    lib.scripted("open=-4");
    const std::vector<std::string> index = {"index", "--all-files", "--no-progress", lib.files.string()};
    Output first = lib.run(index);
    EXPECT_EQ(first.code, SOME_FAILED) << first.text;
    EXPECT_NE(first.text.find("stored 3 files (2 failed), 0 unchanged"), std::string::npos) << first.text;

    struct Step {
        const char* name;
        bool retry;
        const char* change;  // a file written anew before the run
        int code;
        const char* says;
    } steps[] = {
        {"nothing changed", false, nullptr, OK, "stored 0 files (0 failed), 1 unchanged, 2 failed before and unchanged"},
        {"asked to retry", true, nullptr, SOME_FAILED, "stored 2 files (2 failed), 1 unchanged"},
        {"one failed file changed", false, "open=-3", SOME_FAILED,
         "stored 1 file (1 failed), 1 unchanged, 1 failed before and unchanged"},
        {"nothing changed since", false, nullptr, OK, "stored 0 files (0 failed), 1 unchanged, 2 failed before"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.change) std::ofstream(lib.files / step.change) << "changed";
        std::vector<std::string> args = index;
        if (step.retry) args.insert(args.begin() + 1, "--retry-failed");
        Output o = lib.run(args);
        EXPECT_EQ(o.code, step.code) << o.text;
        EXPECT_NE(o.text.find(step.says), std::string::npos) << o.text;
    }
    EXPECT_EQ(lib.rows(), 3);
}

// The fingerprint covers only the start of the audio: match and dupes show
// each file's duration, codec, bit rate, channels and rate, and mark files
// that begin alike but differ in length by more than a few seconds.
TEST(FpbatchLibrary, MatchAndDupesShowTheFactsOfTheAudioAndFlagDifferentLengths)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    // One recording's start three times: as long as the worker reads
    // (294246 frames, 6.672 s), as long again plus 0.2 s, and a 45 s track.
    const fs::path a = lib.scripted("seed=7", lib.files / "a");
    const fs::path b = lib.scripted("seed=7,frames=303066", lib.files / "b");
    const fs::path c = lib.scripted("seed=7,frames=2000000", lib.files / "c");
    ASSERT_EQ(lib.run({"index", "--all-files", "--no-progress", lib.files.string()}).code, OK);

    Output m = lib.run({"match", "--json", a.string()});
    ASSERT_EQ(m.code, OK) << m.text;
    EXPECT_EQ(string_fields(m.text, "path"), (std::vector<std::string>{a.string(), b.string(), c.string()})) << m.text;
    // The query's facts, then those of each match.
    EXPECT_EQ(value_fields(m.text, "duration_ms"), (std::vector<std::string>{"6672", "6872", "45351"})) << m.text;
    EXPECT_EQ(string_fields(m.text, "codec"), (std::vector<std::string>{"test", "test", "test"})) << m.text;
    EXPECT_EQ(value_fields(m.text, "sample_rate"), (std::vector<std::string>{"44100", "44100", "44100"}));
    EXPECT_EQ(value_fields(m.text, "channels"), (std::vector<std::string>{"2", "2", "2"}));
    EXPECT_EQ(value_fields(m.text, "bit_rate"), (std::vector<std::string>{"1411200", "1411200", "1411200"}));
    EXPECT_EQ(value_fields(m.text, "lengths_differ"), (std::vector<std::string>{"false", "true"})) << m.text;

    Output text = lib.run({"match", a.string()});
    ASSERT_EQ(text.code, OK) << text.text;
    EXPECT_NE(text.text.find("45.4 s  test"), std::string::npos) << text.text;
    EXPECT_EQ(lines_of(text.text).size(), 5u) << text.text;  // query, head, 2 matches, 1 note
    EXPECT_NE(text.text.find("same start, different lengths"), std::string::npos) << text.text;

    Output d = lib.run({"dupes", "--json"});
    ASSERT_EQ(d.code, OK) << d.text;
    ASSERT_EQ(lines_of(d.text).size(), 1u) << d.text;
    // Each member against the first, then the group.
    EXPECT_EQ(value_fields(d.text, "lengths_differ"), (std::vector<std::string>{"false", "false", "true", "true"}))
        << d.text;
    Output dt = lib.run({"dupes"});
    EXPECT_NE(dt.text.find("group 1: 3 files, same start, different lengths"), std::string::npos) << dt.text;
    EXPECT_NE(dt.text.find("6.9 s  test"), std::string::npos) << dt.text;

    for (const char* command : {"match", "dupes"}) {
        Output h = lib.run({command, "--help"});
        EXPECT_NE(h.text.find("first 3.3 seconds"), std::string::npos) << h.text;
    }
}

// A stored file gone from a folder being indexed is marked missing (not
// when another folder is indexed); match and dupes show it so, it never
// heads a group, and --prune drops it.
TEST(FpbatchLibrary, FilesGoneFromAnIndexedFolderAreMarkedMissing)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    const fs::path a = lib.scripted("seed=7", lib.files / "a");  // stored first
    const fs::path b = lib.scripted("seed=7", lib.files / "b");
    lib.scripted("seed=8", lib.files / "b");
    // Folder a keeps a file of its own, so that --prune may take it as
    // still mounted and drop the gone one.
    lib.scripted("seed=11", lib.files / "a");
    ASSERT_EQ(lib.run({"index", "--all-files", "--no-progress", lib.files.string()}).code, OK);
    fs::remove(a);

    Output other = lib.run({"index", "--all-files", "--no-progress", (lib.files / "b").string()});
    EXPECT_EQ(other.code, OK) << other.text;
    EXPECT_EQ(other.text.find("missing"), std::string::npos) << other.text;
    Output before = lib.run({"dupes", "--json"});
    EXPECT_EQ(value_fields(before.text, "missing"), (std::vector<std::string>{"false", "false"})) << before.text;

    Output marked = lib.run({"index", "--all-files", "--no-progress", lib.files.string()});
    EXPECT_EQ(marked.code, OK) << marked.text;
    EXPECT_NE(marked.text.find("3 unchanged, 1 now missing"), std::string::npos) << marked.text;
    EXPECT_EQ(lib.rows(), 4);

    Output d = lib.run({"dupes", "--json"});
    ASSERT_EQ(d.code, OK) << d.text;
    EXPECT_EQ(string_fields(d.text, "path"), (std::vector<std::string>{b.string(), a.string()})) << d.text;
    EXPECT_EQ(value_fields(d.text, "missing"), (std::vector<std::string>{"false", "true"})) << d.text;
    Output dt = lib.run({"dupes"});
    EXPECT_NE(dt.text.find("missing: the file was gone"), std::string::npos) << dt.text;
    Output m = lib.run({"match", "--json", b.string()});
    EXPECT_EQ(string_fields(m.text, "path"), (std::vector<std::string>{b.string(), a.string()})) << m.text;
    EXPECT_EQ(value_fields(m.text, "missing"), (std::vector<std::string>{"true"})) << m.text;

    // Marked once; --prune drops it.
    Output again = lib.run({"index", "--all-files", "--no-progress", lib.files.string()});
    EXPECT_EQ(again.text.find("now missing"), std::string::npos) << again.text;
    Output pruned = lib.run({"index", "--all-files", "--no-progress", "--prune", lib.files.string()});
    EXPECT_NE(pruned.text.find("1 gone file dropped"), std::string::npos) << pruned.text;
    EXPECT_EQ(lib.rows(), 3);
}

// A new file with the size, modification time and fingerprint of a stored
// file that is gone is that file moved or renamed: it takes over the row
// (which keeps its number), and index says so.  A new file that only sounds
// the same is a new row.
TEST(FpbatchLibrary, AMovedFileTakesOverItsRow)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    const fs::path a = lib.scripted("seed=7", lib.files / "a");
    lib.scripted("seed=7", lib.files / "b");
    const fs::path gone = lib.scripted("seed=9", lib.files / "a");
    const std::vector<std::string> index = {"index", "--all-files", "--no-progress", lib.files.string()};
    ASSERT_EQ(lib.run(index).code, OK);
    Output was = lib.run({"match", "--json", a.string()});
    const std::vector<std::string> row = value_fields(lines_of(was.text)[0], "row");
    ASSERT_FALSE(row.empty()) << was.text;

    // The scripted plugin's fingerprint comes from the name, so the file
    // moves to another folder under its own name.
    const fs::path moved = lib.files / "c" / "seed=7";
    fs::create_directories(moved.parent_path());
    fs::rename(a, moved);
    fs::remove(gone);
    lib.scripted("seed=9", lib.files / "d");  // the same sound, a new file

    Output o = lib.run(index);
    EXPECT_EQ(o.code, OK) << o.text;
    EXPECT_NE(o.text.find("moved: '" + a.string() + "' is now '" + moved.string() + "' (row @" + row[0] + " kept)"),
              std::string::npos)
        << o.text;
    EXPECT_NE(o.text.find("stored 2 files (0 failed), 1 unchanged, 1 moved, 1 now missing"), std::string::npos)
        << o.text;
    EXPECT_EQ(lib.rows(), 4);
    Output now = lib.run({"match", "--json", moved.string()});
    EXPECT_EQ(value_fields(lines_of(now.text)[0], "row")[0], row[0]) << now.text;
    EXPECT_EQ(value_fields(now.text, "missing"), (std::vector<std::string>{"false"})) << now.text;
}

// A file moved out of the folders being indexed into one that is: its old
// row was never marked missing, and is taken over all the same, as its file
// is gone.
TEST(FpbatchLibrary, AFileMovedIntoAnotherFolderTakesOverItsRowWhenThatFolderIsIndexed)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    const fs::path old_folder = lib.files / "old", new_folder = lib.files / "new";
    const fs::path a = lib.scripted("seed=5", old_folder);
    fs::create_directories(new_folder);
    ASSERT_EQ(lib.run({"index", "--all-files", "--no-progress", old_folder.string()}).code, OK);
    fs::rename(a, new_folder / "seed=5");
    Output o = lib.run({"index", "--all-files", "--no-progress", new_folder.string()});
    EXPECT_EQ(o.code, OK) << o.text;
    EXPECT_NE(o.text.find("stored 1 file (0 failed), 0 unchanged, 1 moved;"), std::string::npos) << o.text;
    EXPECT_NE(o.text.find("(row @1 kept)"), std::string::npos) << o.text;
    EXPECT_EQ(lib.rows(), 1);
}
#endif


// What scripts test without reading the output: exit code 4 when match finds
// nothing (as grep's 1) or dupes no group; what index prints with -q and
// --json; counts in the singular where there is one.
TEST(FpbatchLibrary, ScriptsCanTellFromTheExitCodeWhetherACopyWasFound)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    fs::path a = lib.scripted("seed=7");
    ASSERT_EQ(lib.run({"index", "-q", "--all-files", "--no-progress", lib.files.string()}).text, "");
    Output one = lib.run({"index", "--all-files", "--no-progress", lib.files.string()});
    EXPECT_EQ(lines_of(without_cr(one.text)), (std::vector<std::string>{"stored 0 files (0 failed), 1 unchanged; the store holds 1 file"}))
        << one.text;
    fs::path b = lib.scripted("seed=7", lib.files / "b");
    Output json = lib.run({"index", "--json", "--all-files", "--no-progress", lib.files.string()});
    EXPECT_EQ(json.code, OK);
    EXPECT_EQ(without_cr(json.text),
              "{\"stored\":1,\"failed\":0,\"unchanged\":1,\"unreadable\":0,\"named_twice\":0,\"dropped\":0,"
              "\"kept\":0,\"moved\":0,\"failed_before\":0,\"missing\":0,\"rows\":2}\n");

    fs::path other = lib.scripted("seed=9", lib.deployment.root.path / "elsewhere");
    struct Case {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{"match", a.string()}, OK},
        {{"match", other.string()}, NO_MATCH},
        {{"match", other.string(), a.string()}, OK},  // something was found
        {{"match", "@1"}, OK},
        {{"dupes"}, OK},
        {{"match", (lib.files / "open=-3").string()}, USAGE},  // neither a file nor stored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        EXPECT_EQ(lib.run(c.args).code, c.code);
    }
    Output d = run_in_shell(lib, lib.store, "exec ", {"dupes"});
    EXPECT_NE(d.text.find("1 group of the same recording, 2 of 2 fingerprints in them"), std::string::npos) << d.text;
    EXPECT_NE(d.text.find("same recording"), std::string::npos) << d.text;  // each member's verdict
}

// match takes what run and index take: folders, lists and '-'.
TEST(FpbatchLibrary, MatchTakesFoldersListsAndStandardInput)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    lib.scripted("seed=7");
    lib.scripted("seed=8");
    ASSERT_EQ(lib.run({"index", "--all-files", "--no-progress", lib.files.string()}).code, OK);
    const fs::path queries = lib.deployment.root.path / "queries";
    fs::path q7 = lib.scripted("seed=7", queries), q8 = lib.scripted("seed=8", queries / "sub");
    const fs::path list = lib.deployment.root.path / "list.txt";
    std::ofstream(list) << q8.string() << "\n" << q7.string() << "\n";
    const std::string worker = lib.deployment.worker.string();
    struct Case {
        std::string prefix;
        std::vector<std::string> args;
        std::vector<std::string> order;  // the queries' paths, in order
    } cases[] = {
        {"exec ", {"match", "--json", "--all-files", "--worker", worker, queries.string()}, {q7.string(), q8.string()}},
        {"exec ", {"match", "--json", "--worker", worker, "--files-from", list.string()}, {q8.string(), q7.string()}},
#ifndef _WIN32  // no shell to pipe a name in
        {"printf '%s\\n' '" + q8.string() + "' | exec ", {"match", "--json", "--worker", worker, "-"}, {q8.string()}},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        Output o = run_in_shell(lib, lib.store, c.prefix, c.args);
        EXPECT_EQ(o.code, OK) << o.text;
        std::vector<std::string> found;
        for (const std::string& line : lines_of(o.text)) {
            if (line.rfind("{", 0) != 0) continue;
            found.push_back(string_fields(line, "query").at(0));
            EXPECT_NE(line.find("\"status\":\"matched\""), std::string::npos) << line;
        }
        EXPECT_EQ(found, c.order) << o.text;
    }
    // A folder without audio files: nothing to look up, nothing found.
    fs::create_directories(queries / "empty");
    EXPECT_EQ(lib.run({"match", (queries / "empty").string()}).code, NO_MATCH);
}

// compare takes stored rows: @ROW with --db.
TEST(FpbatchLibrary, CompareTakesStoredRows)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    fs::path a = lib.scripted("seed=7", lib.files / "a"), b = lib.scripted("seed=7", lib.files / "b");
    lib.scripted("seed=8");
    lib.scripted("open=-3");
    ASSERT_EQ(lib.run({"index", "--all-files", "--no-progress", (lib.files / "a").string(), (lib.files / "b").string(),
                       (lib.files / "seed=8").string(), (lib.files / "open=-3").string()})
                  .code,
              SOME_FAILED);
    const std::string db = lib.store.string(), w = lib.deployment.worker.string();
    Output same = lib.run({"compare", "--json", "@1", "@2"});
    ASSERT_EQ(same.code, OK) << same.text;
    EXPECT_NE(same.text.find("\"verdict\":\"same recording\""), std::string::npos) << same.text;
    Output text = lib.run({"compare", "@1", "@3"});
    EXPECT_EQ(text.code, OK);
    EXPECT_NE(text.text.find("@1 (" + a.string() + ")"), std::string::npos) << text.text;
    EXPECT_NE(text.text.find("different recordings"), std::string::npos) << text.text;
    // A stored row against a file fingerprinted now.
    Output mixed = lib.run({"compare", "--json", "--worker", w, "@2", a.string()});
    EXPECT_EQ(mixed.code, OK) << mixed.text;
    EXPECT_NE(mixed.text.find("\"rate\":0.000000"), std::string::npos) << mixed.text;

    EXPECT_EQ(lib.run({"compare", "@1", "@99"}).code, USAGE);
    EXPECT_EQ(lib.run({"compare", "@1", "@4"}).code, SOME_FAILED);  // stored as failed
    const std::string exe = build_path(FPBATCH_EXE).string();
    const char* argv[] = {exe.c_str(), "compare", "@1", "@2", nullptr};
    EXPECT_EQ(run_program(argv, 60000, nullptr), USAGE);
}

// The two analysis families are not compared with each other: match says
// how many stored files of the other family it left out.
TEST(FpbatchLibrary, MatchSaysWhichStoredFilesOfTheOtherFamilyWereNotCompared)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    lib.scripted("seed=7");
    lib.scripted("seed=8");
    lib.scripted("rate=48000,seed=9");
    ASSERT_EQ(lib.run({"index", "--all-files", "--no-progress", lib.files.string()}).code, OK);
    ASSERT_EQ(lib.families()[(lib.files / "rate=48000,seed=9").string()], 48000);
    Output text = lib.run({"match", (lib.files / "rate=48000,seed=9").string()});
    EXPECT_NE(text.text.find("not compared: 2 stored files of the 44100 Hz family"), std::string::npos) << text.text;
    fs::path query = lib.scripted("rate=48000,seed=7", lib.deployment.root.path / "q");
    Output json = lib.run({"match", "--json", query.string(), (lib.files / "seed=8").string()});
    std::vector<std::string> lines = lines_of(json.text);
    ASSERT_EQ(lines.size(), 2u) << json.text;
    EXPECT_NE(lines[0].find("\"family\":48000,\"other_family\":2"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\"family\":44100,\"other_family\":1"), std::string::npos) << lines[1];
    Output help = lib.run({"match", "--help"});
    EXPECT_NE(help.text.find("right channel"), std::string::npos);
    EXPECT_NE(help.text.find("48000 Hz family"), std::string::npos);
}

// Paths too long for a batch record, given relative or absolute: the worker
// gets a short name of fpbatch's own, and the store the real path.
TEST(FpbatchLibrary, DeepPathsAreIndexedUnderTheirRealNames)
{
    ASSERT_TRUE(*FPW_AUDIO_PLUGIN) << "no decoder plugin for real audio is built";
    Library lib(FPW_AUDIO_PLUGIN);
    fs::path deep = lib.files;
    while ((deep.string().size() - lib.files.string().size()) < 300) deep /= "a-folder-with-a-rather-long-name";
    fs::create_directories(deep);
    write_signal_wav(deep / "deep.wav", 21, 8 * 44100);
    write_signal_wav(lib.files / "short.wav", 21, 8 * 44100);
    const fs::path relative = (deep / "deep.wav").lexically_relative(lib.files);
    ASSERT_GT(relative.string().size(), 300u);
    const fs::path saved = fs::current_path();
    fs::current_path(lib.files);
    Output o = lib.run({"index", "--no-progress", relative.string()});
    fs::current_path(saved);
    ASSERT_EQ(o.code, OK) << o.text;
    EXPECT_EQ(lib.families()[(deep / "deep.wav").string()], 44100);
    Output m = lib.run({"match", "--json", (lib.files / "short.wav").string()});
    EXPECT_EQ(m.code, OK) << m.text;
    EXPECT_EQ(string_fields(m.text, "path").back(), (deep / "deep.wav").string()) << m.text;
    EXPECT_NE(m.text.find("\"rate\":0.000000"), std::string::npos) << m.text;
}

// The thresholds come from measurement (docs/thresholds.md, "Choosing a threshold"):
// a copy at a rate of 0.20 (an ordinary WMA, tempo or noisy copy) is the
// same recording and dupes groups it by default, one at 0.33 only with a
// higher threshold; each member shows its verdict; the help says how to
// choose.
TEST(FpbatchLibrary, DupesGroupsOrdinaryCopiesByDefaultAndShowsEachVerdict)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    std::uint32_t state = 12345;
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    std::vector<std::uint32_t> base(256), other(256);
    for (auto& w : base) w = next();
    for (auto& w : other) w = next();
    // A copy with the bits of mask flipped in the words i whose i % 4 is
    // from first to last: the others stay as they were, as in real copies,
    // where some words come through unchanged.
    auto copy = [&](std::size_t first, std::size_t last, std::uint32_t mask) {
        std::vector<std::uint32_t> c = base;
        for (std::size_t i = 0; i < c.size(); ++i)
            if (i % 4 >= first && i % 4 <= last) c[i] ^= mask;
        return c;
    };
    auto line = [](const std::string& path, const std::vector<std::uint32_t>& words) {
        std::string values;
        for (std::uint32_t w : words) values += (values.empty() ? "" : ",") + std::to_string(w);
        return "{\"path\":\"" + path + "\",\"status\":\"done\",\"values\":[" + values + "]}\n";
    };
    const fs::path input = lib.files / "prints.jsonl";
    // copy20 at 26/128 = 0.2031 from the original; copy33 at 42/128 = 0.3281
    // from it and 46/128 = 0.3594 from copy20.
    std::ofstream(input) << line("/music/original.flac", base) << line("/music/copy20.wma", copy(2, 3, 0x1fffu))
                         << line("/music/copy33.ogg", copy(0, 2, 0xfffcu)) << line("/music/other.mp3", other);
    ASSERT_EQ(lib.run({"import", input.string()}).code, OK);

    Output d = run_in_shell(lib, lib.store, "exec ", {"dupes"});
    EXPECT_EQ(d.code, OK) << d.text;
    EXPECT_NE(d.text.find("1 group of the same recording, 2 of 4 fingerprints"), std::string::npos) << d.text;
    std::vector<std::string> members;
    for (const std::string& l : lines_of(d.text))
        if (l.rfind("  @", 0) == 0) members.push_back(l);
    ASSERT_EQ(members.size(), 2u) << d.text;
    EXPECT_NE(members[1].find("0.2031"), std::string::npos) << members[1];
    for (const std::string& m : members) EXPECT_NE(m.find("same recording"), std::string::npos) << m;

    Output wide = lib.run({"dupes", "--json", "--threshold", "0.35"});
    EXPECT_EQ(string_fields(wide.text, "verdict"),
              (std::vector<std::string>{"same recording", "same recording", "possibly the same recording"}))
        << wide.text;
    for (const char* command : {"match", "dupes"}) {
        Output help = lib.run({command, "--help"});
        EXPECT_NE(help.text.find("Choosing a threshold"), std::string::npos) << command;
    }
}
