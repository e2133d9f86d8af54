// What the end-to-end tests of the store commands share: a worker
// deployment with a folder for files and a store (Library), fpbatch run in
// it as a child process, through a shell or (on Windows) from a Unicode
// command line, the rows of the store read with SQLite, and run --json
// lines to import.
#pragma once

#include <gtest/gtest.h>

#include <sqlite3.h>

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

#include "fpbatch/support/e2e_files.h"
#include "fpbatch/support/json_lines.h"
#include "fpbatch/support/recorded_prints.h"
#include "fpbatch/support/sqlite_file.h"
#include "match/bit_errors.h"
#include "match/lookup.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "support/run_program.h"
#include "support/test_files.h"
#include "support/test_signal.h"
#include "support/worker_deployment.h"

namespace fs = std::filesystem;
using namespace test_files;


// A path in UTF-8, as fpbatch holds and prints it on every platform.
inline std::string utf8_of(const fs::path& p)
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

    // run, with standard error apart in the result's errors.
    Output run_with_errors(std::vector<std::string> args)
    {
        args.insert(args.begin() + 1, {"--db", store.string()});
        if (args[0] == "index" || args[0] == "match") args.insert(args.begin() + 1, {"--worker", deployment.worker.string()});
        const fs::path out = deployment.root.path / ("stdout-" + std::to_string(runs) + ".txt"),
                       err = deployment.root.path / ("stderr-" + std::to_string(runs) + ".txt");
        ++runs;
        ChildProcess* child = start_fpbatch(args, out, err);
        if (!child) return Output{};
        return collect_fpbatch(child, out, err);
    }

    // run, with standard error in err.
    Output run_with_stderr(const std::vector<std::string>& args, std::string& err)
    {
        Output o = run_with_errors(args);
        err = o.errors;
        return o;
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

#ifdef _WIN32
// Runs fpbatch with args (the store given first) from its UTF-8 command
// line through the system's Unicode form (the child-process API of the
// tests passes 8-bit arguments in the ANSI code page), standard output and
// error both into the output's text; a run still going after limit_ms is
// killed and reported as such (code -1000).
inline Output run_unicode(Library& lib, const fs::path& store, std::vector<std::string> args,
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
inline Output run_in_shell(Library& lib, const fs::path& store, const std::string& prefix, std::vector<std::string> args,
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
inline Output run_in_shell(Library& lib, const fs::path& store, const std::string& prefix, std::vector<std::string> args,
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
inline std::string import_line(int index, const std::string& path)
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
inline void change_store(const fs::path& store, const char* sql)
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
inline std::string within_two_gigabytes()
{
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__)
    return "exec ";
#else
    return "ulimit -v 2097152 && exec ";
#endif
}

#ifndef _WIN32
inline bool have_program(const char* name)
{
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}
#endif
