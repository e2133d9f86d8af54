// One store file, both builds: a store written by this (native) fpbatch is
// read and written by the 32-bit Windows fpbatch under wine, and the
// reverse, and both builds answer the same from either file.  Built where
// the Windows build tree is given (FPW_WIN32_BUILD_DIR).
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_files.h"
#include "support/test_files.h"
#include "support/worker_deployment.h"

namespace fs = std::filesystem;
using namespace test_files;

namespace {

// A path of this machine as the Windows build sees it under wine.
std::string windows_path(const fs::path& p)
{
    std::string out = "Z:" + p.string();
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

// The Windows build's programs, from the file its build tree writes.
struct WindowsBuild {
    std::string fpbatch, worker, scripted_plugin;
    WindowsBuild()
    {
        std::ifstream in(fs::path(FPW_WIN32_BUILD_DIR) / "fpbatch-deployment.txt");
        std::getline(in, fpbatch);
        std::getline(in, worker);
        std::getline(in, scripted_plugin);
    }
};

// Both builds, a native worker deployment and a Windows one (the Windows
// worker with the Windows build of the scripted plugin), and a folder.
struct Builds {
    WorkerDeployment native{build_path(FPW_SCRIPTED_PLUGIN)};
    WindowsBuild windows;
    fs::path windows_worker = native.root.path / "windows" / "fpworker.exe";
    fs::path files = native.root.path / "files";
    int runs = 0;

    Builds()
    {
        fs::create_directories(windows_worker.parent_path() / "Plugin");
        fs::copy_file(windows.worker, windows_worker);
        fs::copy_file(windows.scripted_plugin, windows_worker.parent_path() / "Plugin" / "in_ffaudio.dll");
        fs::create_directories(files);
    }

    // fpbatch of one build with args, "--db STORE" after the command (the
    // store and every path argument in the build's own spelling).
    Output run(bool on_windows, const fs::path& store, std::vector<std::string> args)
    {
        args.insert(args.begin() + 1, {"--db", on_windows ? windows_path(store) : store.string()});
        std::vector<std::string> argv;
        if (on_windows) argv = {FPW_WINE_PROGRAM, windows.fpbatch};
        else argv = {build_path(FPBATCH_EXE).string()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<const char*> c;
        for (const std::string& a : argv) c.push_back(a.c_str());
        c.push_back(nullptr);
        const fs::path out = native.root.path / ("out-" + std::to_string(runs++) + ".txt");
        ChildProcess* child = child_start(c.data(), out.string().c_str());
        if (!child) return Output{};
        Output o = collect_fpbatch(child, out);
        std::erase(o.text, '\r');  // the Windows build's line ends
        return o;
    }

    // Index of the folder by one build, with its own worker.
    Output index(bool on_windows, const fs::path& store, const fs::path& folder)
    {
        if (on_windows)
            return run(true, store, {"index", "--worker", windows_path(windows_worker), "--all-files", "--no-progress",
                                     windows_path(folder)});
        return run(false, store, {"index", "--worker", native.worker.string(), "--all-files", "--no-progress",
                                  folder.string()});
    }

    void scripted(const fs::path& folder, const std::string& name)
    {
        fs::create_directories(folder);
        std::ofstream(folder / name) << "";
    }
};

// 'run --json' lines of done files with the same fingerprint, for import.
void write_prints(const fs::path& file, const std::vector<std::string>& paths)
{
    std::ofstream f(file);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        f << "{\"index\":" << i << ",\"path\":\"" << paths[i] << "\",\"status\":\"done\",\"values\":[";
        for (int k = 0; k < 256; ++k) f << (k ? "," : "") << 2654435761u * static_cast<unsigned>(k + 3);
        f << "]}\n";
    }
}

std::string integrity(const fs::path& store)
{
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(store.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return result;
}

} // namespace

TEST(FpbatchStoreAcrossBuilds, EachBuildReadsAndWritesTheOthersStores)
{
    Builds b;
    ASSERT_TRUE(fs::exists(b.windows.fpbatch)) << "the Windows build tree has no fpbatch: " << FPW_WIN32_BUILD_DIR;
    for (const char* folder : {"a", "b"}) b.scripted(b.files / folder, "seed=7");
    b.scripted(b.files, "seed=8");
    b.scripted(b.files, "open=-3");  // a failed row

    struct Made {
        const char* by;
        bool on_windows;
        fs::path store;
    } stores[] = {
        {"native", false, b.native.root.path / "native.fps"},
        {"Windows", true, b.native.root.path / "windows.fps"},
    };
    for (const Made& s : stores) {
        SCOPED_TRACE(std::string("a store written by the ") + s.by + " build");
        Output made = b.index(s.on_windows, s.store, b.files);
        ASSERT_EQ(made.code, SOME_FAILED) << made.text;
        // Paths in any script, kept byte for byte.
        const fs::path prints = b.native.root.path / (std::string("prints-") + s.by + ".jsonl");
        write_prints(prints, {"/Musik/Gr\xc3\xbc\xc3\x9f" "e \xe2\x99\xaa.mp3", "/Musik/\xe6\x9d\xb1\xe4\xba\xac.mp3"});
        Output imported = b.run(s.on_windows, s.store, {"import", s.on_windows ? windows_path(prints) : prints.string()});
        ASSERT_EQ(imported.code, OK) << imported.text;

        // Both builds read it and answer the same.
        const std::vector<std::vector<std::string>> queries = {
            {"dupes", "--json"}, {"match", "--json", "@1"}, {"match", "--json", "@3"}, {"match", "--json", "@5"}};
        for (const auto& q : queries) {
            SCOPED_TRACE(q[0] + " " + q.back());
            Output native = b.run(false, s.store, q), windows = b.run(true, s.store, q);
            EXPECT_EQ(native.code, windows.code);
            EXPECT_FALSE(native.text.empty());
            EXPECT_EQ(native.text, windows.text);
        }
        // And the other build writes it: the same rows again (replaced)
        // and new ones, which the first one reads.
        const fs::path more = b.native.root.path / (std::string("more-") + s.by + ".jsonl");
        write_prints(more, {"/Musik/Gr\xc3\xbc\xc3\x9f" "e \xe2\x99\xaa.mp3", "/Musik/new.mp3"});
        Output other = b.run(!s.on_windows, s.store, {"import", s.on_windows ? more.string() : windows_path(more)});
        ASSERT_EQ(other.code, OK) << other.text;
        Output again = b.index(!s.on_windows, s.store, b.files);
        EXPECT_EQ(again.code, SOME_FAILED) << again.text;
        EXPECT_EQ(integrity(s.store), "ok");
        Output native = b.run(false, s.store, {"dupes", "--json"}), windows = b.run(true, s.store, {"dupes", "--json"});
        EXPECT_EQ(native.code, OK) << native.text;
        EXPECT_EQ(native.text, windows.text);
        // The two imported copies and the two builds' index of the folder:
        // each build stores paths in its own spelling, so the folder's two
        // seed=7 files are four rows.
        const std::vector<std::string> groups = lines_of(native.text);
        EXPECT_EQ(groups.size(), 3u) << native.text;
    }
}
