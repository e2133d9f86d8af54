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

namespace reliability {

namespace fs = std::filesystem;

#ifdef _WIN32
inline constexpr const char PLUGIN_NAME[] = "in_ffaudio.dll";
inline constexpr const char WORKER_NAME[] = "fpworker.exe";
#else
inline constexpr const char PLUGIN_NAME[] = "in_ffaudio.so";
inline constexpr const char WORKER_NAME[] = "fpworker";
#endif

// Frames the worker reads per file.
inline constexpr std::int64_t FRAMES = 294246;

inline fs::path scripted_plugin()
{
    return test_files::build_path(FPW_TEST_PLUGIN_ROOT) / "scripted" / "Plugin" / PLUGIN_NAME;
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
// for batch files beside it, so that each folder's listing shows any file
// left behind.
struct Deployed {
    test_files::TempDir root{"rel"};
    fs::path dir = root.path / "worker";
    fs::path worker = dir / WORKER_NAME;
    fs::path batches = root.path / "batches";

    explicit Deployed(const fs::path& plugin)
    {
        fs::create_directories(dir / "Plugin");
        fs::create_directories(batches);
        fs::copy_file(test_files::build_path(FPW_WORKER_EXE), worker);
        fs::copy_file(plugin, dir / "Plugin" / PLUGIN_NAME);
    }

    // Runs the worker on a batch file and waits; returns its exit code (see
    // process_run).
    int run(const fs::path& batch, std::uint32_t timeout_ms = 120000,
            std::uint32_t* elapsed_ms = nullptr) const
    {
        std::string exe = worker.string(), arg = batch.string();
        const char* argv[] = {exe.c_str(), arg.c_str(), nullptr};
        return process_run(argv, timeout_ms, elapsed_ms);
    }

    // Names in the worker folder besides the executable and Plugin/.
    std::vector<std::string> strays() const
    {
        std::vector<std::string> names;
        for (const std::string& n : test_files::list_dir(dir))
            if (n != WORKER_NAME && n != "Plugin") names.push_back(n);
        return names;
    }
};

// A 16-bit WAV file holding the test signal.
inline void write_signal_wav(const fs::path& p, const TestSignal& s, std::int64_t frames)
{
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames * s.channels));
    test_signal_fill(s, 0, frames, pcm.data());
    std::vector<std::uint8_t> data(pcm.size() * 2);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        data[2 * i] = static_cast<std::uint8_t>(pcm[i] & 0xff);
        data[2 * i + 1] = static_cast<std::uint8_t>((pcm[i] >> 8) & 0xff);
    }
    test_files::write_file(p, wav_file(wav_layout(PcmKind::s16, static_cast<std::uint16_t>(s.channels),
                                                  static_cast<std::uint32_t>(s.rate)),
                                       data));
}

} // namespace reliability
