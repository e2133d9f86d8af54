// Both builds side by side, for the tests that run the 32-bit Windows
// fpbatch under wine beside this (native) one: its programs, found from
// the files its build tree writes (FPW_WIN32_BUILD_DIR), a native and a
// Windows worker deployment, and fpbatch of either build run on a store.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fpbatch/support/e2e_files.h"
#include "support/test_files.h"
#include "support/worker_deployment.h"

namespace windows_build {

// A path of this machine as the Windows build sees it under wine.
inline std::string windows_path(const std::filesystem::path& p)
{
    std::string out = "Z:" + p.string();
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

// The Windows build's programs, from the files its build tree writes.
struct WindowsBuild {
    std::string fpbatch, worker, scripted_plugin, ffmpeg_plugin;
    WindowsBuild()
    {
        std::ifstream in(std::filesystem::path(FPW_WIN32_BUILD_DIR) / "fpbatch-deployment.txt");
        std::getline(in, fpbatch);
        std::getline(in, worker);
        std::getline(in, scripted_plugin);
        std::ifstream ffmpeg(std::filesystem::path(FPW_WIN32_BUILD_DIR) / "ffmpeg-plugin-deployment.txt");
        std::getline(ffmpeg, ffmpeg_plugin);  // its worker
        std::getline(ffmpeg, ffmpeg_plugin);
    }
};

// Both builds, a native worker deployment and a Windows one (the Windows
// worker with the Windows build of the same plugin: the scripted one or
// FFmpeg's), and a folder.
struct Builds {
    WorkerDeployment native;
    WindowsBuild windows;
    std::filesystem::path windows_worker = native.root.path / "windows" / "fpworker.exe";
    std::filesystem::path files = native.root.path / "files";
    int runs = 0;

    // native_plugin: the native build's plugin; ffmpeg: FFmpeg's in both,
    // else the scripted one.
    explicit Builds(const char* native_plugin = FPW_SCRIPTED_PLUGIN, bool ffmpeg = false)
        : native(test_files::build_path(native_plugin))
    {
        namespace fs = std::filesystem;
        fs::create_directories(windows_worker.parent_path() / "Plugin");
        fs::copy_file(windows.worker, windows_worker);
        fs::copy_file(ffmpeg ? windows.ffmpeg_plugin : windows.scripted_plugin,
                      windows_worker.parent_path() / "Plugin" / "in_ffaudio.dll");
        fs::create_directories(files);
    }

    // fpbatch of one build with args (path arguments in the build's own
    // spelling).
    Output run_args(bool on_windows, const std::vector<std::string>& args)
    {
        std::vector<std::string> argv;
        if (on_windows) argv = {FPW_WINE_PROGRAM, windows.fpbatch};
        else argv = {test_files::build_path(FPBATCH_EXE).string()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<const char*> c;
        for (const std::string& a : argv) c.push_back(a.c_str());
        c.push_back(nullptr);
        const std::filesystem::path out = native.root.path / ("out-" + std::to_string(runs++) + ".txt");
        ChildProcess* child = child_start(c.data(), out.string().c_str());
        if (!child) return Output{};
        Output o = collect_fpbatch(child, out);
        std::erase(o.text, '\r');  // the Windows build's line ends
        return o;
    }

    // The same with "--db DB" after the command: DB as it is (a server's
    // URI).
    Output run_db(bool on_windows, const std::string& db, std::vector<std::string> args)
    {
        args.insert(args.begin() + 1, {"--db", db});
        return run_args(on_windows, args);
    }

    // The same on a store file, named in the build's own spelling.
    Output run(bool on_windows, const std::filesystem::path& store, std::vector<std::string> args)
    {
        return run_db(on_windows, on_windows ? windows_path(store) : store.string(), std::move(args));
    }

    // Index of the folder by one build, with its own worker, into db.
    Output index_db(bool on_windows, const std::string& db, const std::filesystem::path& folder)
    {
        if (on_windows)
            return run_db(true, db, {"index", "--worker", windows_path(windows_worker), "--all-files", "--no-progress",
                                     windows_path(folder)});
        return run_db(false, db, {"index", "--worker", native.worker.string(), "--all-files", "--no-progress",
                                  folder.string()});
    }

    Output index(bool on_windows, const std::filesystem::path& store, const std::filesystem::path& folder)
    {
        return index_db(on_windows, on_windows ? windows_path(store) : store.string(), folder);
    }

    void scripted(const std::filesystem::path& folder, const std::string& name)
    {
        // Each holds its own name, so that no two are byte for byte the
        // same: which files a build can read to compare their bytes
        // (dupes' "identical") depends on its system, as the other
        // system's names are not its own.
        std::filesystem::create_directories(folder);
        std::ofstream(folder / name) << (folder / name).string();
    }
};

} // namespace windows_build
