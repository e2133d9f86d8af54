// A worker deployed into a fresh folder for end-to-end tests: the worker
// executable and, optionally, a decoder plugin in Plugin/ beside it.  Batch
// files go to a folder of their own so that the worker folder's listing shows
// any file left behind.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/run_program.h"
#include "support/test_files.h"

struct WorkerDeployment {
    test_files::TempDir root{"e2e"};
    std::filesystem::path dir = root.path / "worker";
    std::filesystem::path worker = dir / WORKER_FILE;
    std::filesystem::path batches = root.path / "batches";

    // plugin: the plugin library to install, or empty for none.
    explicit WorkerDeployment(const std::filesystem::path& plugin)
    {
        namespace fs = std::filesystem;
        fs::create_directories(dir);
        fs::create_directories(batches);
        fs::copy_file(test_files::build_path(FPW_WORKER_EXE), worker);
        if (!plugin.empty()) {
            fs::create_directories(dir / PLUGIN_FOLDER);
            fs::copy_file(plugin, dir / PLUGIN_FOLDER / PLUGIN_FILE);
        }
    }

    // Runs the worker on a batch file and waits; returns its exit code (see
    // run_program).
    int run(const std::filesystem::path& batch, std::uint32_t timeout_ms = 120000,
            std::uint32_t* elapsed_ms = nullptr) const
    {
        std::string exe = worker.string(), arg = batch.string();
        const char* argv[] = {exe.c_str(), arg.c_str(), nullptr};
        return run_program(argv, timeout_ms, elapsed_ms);
    }

    // Names in the worker folder besides the executable and Plugin/.
    std::vector<std::string> strays() const
    {
        std::vector<std::string> names;
        for (const std::string& n : test_files::list_dir(dir))
            if (n != WORKER_FILE && n != PLUGIN_FOLDER) names.push_back(n);
        return names;
    }

    // The worker folder holds nothing but what was deployed, and the batch
    // folder nothing but the batch file.
    void expect_clean() const
    {
        EXPECT_EQ(strays(), std::vector<std::string>{}) << "a file was left in the worker's folder";
        EXPECT_EQ(test_files::list_dir(batches).size(), 1u) << "a file was left beside the batch file";
    }
};
