// Call counts kept by the scripted test plugin, read by in-process tests
// through its export "test_plugin_stats".
#pragma once

#include <cstdint>

struct TestPluginStats {
    int opens = 0;
    int closes = 0;
    int reads = 0;
    int formats = 0;
    long long bytes = 0;
    int skips = 0;                 // calls of the frame skipper
    long long skipped_frames = 0;  // frames it passed over
    std::int32_t last_open_arg = 0;
    char last_path[612] = "";
};

inline constexpr const char TEST_PLUGIN_STATS_EXPORT[] = "test_plugin_stats";
using TestPluginStatsFunction = TestPluginStats* (*)();
