// What the end-to-end tests of the fpbatch program share: a private folder
// per test with a deployed worker and plugin (Bench), fpbatch run in it as a
// separate process, and a stand-in worker.  The scripted test plugin makes
// fingerprints out of file names ("seed=7"), so files need not exist; real
// decoding uses generated WAV files.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#define NOMINMAX
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "batch/batch_file.h"
#include "fpbatch/support/e2e_files.h"
#include "fpbatch/support/json_lines.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "run/runner.h"
#include "run/temp_folders.h"
#include "support/run_program.h"
#include "support/test_files.h"
#include "support/test_signal.h"

namespace fs = std::filesystem;
using namespace test_files;


// A private folder per test: the worker deployment (worker and plugin), a
// folder for files, and the temporary folder fpbatch is told to use.
struct Bench {
    TempDir root{"fpbatch"};
    fs::path deploy = root.path / "deploy";
    fs::path worker = deploy / WORKER_FILE;
    fs::path files = root.path / "files";
    fs::path tmp = root.path / "tmp";

    explicit Bench(const char* plugin = FPW_SCRIPTED_PLUGIN)
    {
        fs::create_directories(deploy / "Plugin");
        fs::create_directories(files);
        fs::create_directories(tmp);
        fs::copy_file(build_path(FPW_WORKER_EXE), worker);
        if (plugin && *plugin) fs::copy_file(build_path(plugin), deploy / "Plugin" / PLUGIN_FILE);
        set_temp_folder(tmp.string());
    }
    ~Bench() { set_temp_folder(saved_temp); }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    // Where fpbatch (and later tests' TempDirs) make temporary folders.
#ifdef _WIN32
    static constexpr const char* TEMP_VARIABLE = "TMP";
#else
    static constexpr const char* TEMP_VARIABLE = "TMPDIR";
#endif
    std::string saved_temp = std::getenv(TEMP_VARIABLE) ? std::getenv(TEMP_VARIABLE) : "";

    static void set_temp_folder(const std::string& folder)
    {
#ifdef _WIN32
        _putenv_s("TMP", folder.c_str());
        _putenv_s("TEMP", folder.c_str());
#else
        if (folder.empty()) unsetenv("TMPDIR");
        else setenv("TMPDIR", folder.c_str(), 1);
#endif
    }

    ChildProcess* start(const std::vector<std::string>& args) const
    {
        return start_fpbatch(args, root.path / "stdout.txt");
    }

    Output collect(ChildProcess* child) const { return collect_fpbatch(child, root.path / "stdout.txt"); }

    Output run(const std::vector<std::string>& args) const
    {
        ChildProcess* child = start(args);
        if (!child) return Output{};
        return collect(child);
    }

    // fpbatch left nothing behind: no temporary folder, and nothing in the
    // worker's folder but the worker and its plugin.
    void expect_clean() const
    {
        EXPECT_TRUE(list_dir(tmp).empty()) << "left in the temporary folder: " << list_dir(tmp).front();
        std::vector<std::string> expected{"Plugin", WORKER_FILE};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(list_dir(deploy), expected) << "a file was left in the worker's folder";
    }

    // The deployed worker fingerprints a file of the scripted plugin: the
    // tests about fingerprint content assert this first, so that a worker
    // that stopped fingerprinting fails them with the reason.
    ::testing::AssertionResult fingerprints() const
    {
        Output o = run({"run", "--json", "--worker", worker.string(), "seed=1"});
        if (o.code == OK && json_of(o.text)["status"] == "done") return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the worker did not fingerprint seed=1 (exit code " << o.code
                                             << "): " << o.text;
    }
};

// Creates an empty file (and its folders); the scripted plugin takes its
// settings from the name, so the content does not matter.
inline void touch(const fs::path& p)
{
    fs::create_directories(p.parent_path());
    write_file(p, Bytes{});
}

// The path each line of the output names.
inline std::vector<std::string> json_paths(const Output& o)
{
    std::vector<std::string> paths;
    for (const std::string& line : o.lines()) {
        const nlohmann::json j = json_of(line);
        const bool has_path = j.is_object() && j.contains("path") && j["path"].is_string();
        paths.push_back(has_path ? j["path"].get<std::string>() : "<no path in " + line + ">");
    }
    return paths;
}

#ifndef _WIN32
// A stand-in worker: a shell script with the given body, made executable.
inline fs::path fake_worker(const fs::path& dir, const std::string& body)
{
    fs::create_directories(dir);
    fs::path script = dir / "fake-worker";
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
}
#endif

#ifndef _WIN32
// Runs fpbatch through /bin/sh: `before` runs first in the same process
// (so $$ is fpbatch's own pid), and standard error goes to err.
inline Output run_via_shell(const Bench& b, const std::string& before, const std::vector<std::string>& args,
                     std::string& err)
{
    auto quote = [](const std::string& s) {
        std::string q = "'";
        for (char c : s) {
            if (c == '\'') q.append("'\\''");
            else q.push_back(c);
        }
        q.push_back('\'');
        return q;
    };
    fs::path err_file = b.root.path / "stderr.txt";
    std::string script = before + "\nexec " + quote(build_path(FPBATCH_EXE).string());
    for (const std::string& a : args) {
        script.push_back(' ');
        script.append(quote(a));
    }
    script.append(" 2>");
    script.append(quote(err_file.string()));
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    std::string out = (b.root.path / "stdout.txt").string();
    ChildProcess* child = child_start(argv, out.c_str());
    if (!child) return Output{};
    Output o = b.collect(child);
    Bytes e = read_file(err_file);
    err.assign(e.begin(), e.end());
    return o;
}
#endif
