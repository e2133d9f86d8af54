// Shared by the reliability tests: a worker deployed into a fresh folder with
// one decoder plugin, the plugins of this build, and a WAV file of the test
// signal.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "plugins/wav_writer.h"
#include "support/test_files.h"
#include "support/test_signal.h"
#include "support/worker_deployment.h"

namespace reliability {

namespace fs = std::filesystem;

// Frames the worker reads per file.
inline constexpr std::int64_t FRAMES = 294246;

inline fs::path scripted_plugin()
{
    return test_files::build_path(FPW_TEST_PLUGIN_ROOT) / "scripted" / "Plugin" / PLUGIN_FILE;
}

// The real decoder plugins of this build, by name.
struct RealPlugin {
    const char* name;
    fs::path path;
};

inline std::vector<RealPlugin> real_plugins()
{
    std::vector<RealPlugin> plugins{{"wav", test_files::build_path(FPW_WAV_PLUGIN)}};
#ifdef FPW_FFMPEG_PLUGIN
    plugins.push_back({"ffmpeg", test_files::build_path(FPW_FFMPEG_PLUGIN)});
#endif
    return plugins;
}

// A worker folder (the executable and Plugin/ with one plugin) and a folder
// for batch files beside it.
using Deployed = WorkerDeployment;

} // namespace reliability
