// Running fpscan children, one per file: up to `jobs` at once, each under a
// time budget that grows with the audio it has scanned, its output (the
// binary records of scan/scan_format.h, on its standard output) in a file
// of the private temporary folder, read back when it ends.  A scanner that
// crashes (a plugin that dies on a file) or overruns its budget costs only
// its file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Time a scanner has before it has written anything (start-up, loading
// the plugin, opening the file), and per word written since: 3 ms a word
// is about a quarter second per second of audio, a wide margin over what a
// slow processor needs.
inline constexpr std::uint64_t SCAN_GRACE_MS = 10000;
inline constexpr std::uint64_t SCAN_MS_PER_WORD = 3;

#ifdef _WIN32
inline constexpr const char SCANNER_FILE[] = "fpscan.exe";
#else
inline constexpr const char SCANNER_FILE[] = "fpscan";
#endif

struct ScanSettings {
    std::string scanner;           // fpscan's path in the system's encoding
    unsigned jobs = 1;
    std::int64_t length_ms = -1;   // --length, -1: the whole file
    std::uint32_t timeout_ms = 0;  // a fixed limit per file instead of the budget; 0: the budget
};

struct ScanResult {
    std::string path;
    bool ok = false;
    std::string reason;        // when not ok
    std::int32_t rate = 0;     // as decoded
    std::int32_t channels = 0;
    std::int32_t family = 0;   // 44100 or 48000
    std::int32_t analysis_rate = 0;
    std::int32_t frame_length = 0;
    std::int32_t hop = 0;
    std::int32_t weak_bits = 0;
    std::vector<std::uint32_t> words;
    std::vector<std::uint32_t> weak;
    std::int64_t duration_ms = 0;
    std::int32_t worker_words = 0;  // how many of the first words are the worker's
};

// fpscan beside the running fpbatch; empty when its own path is unknown.
std::string default_scanner_path();

// Milliseconds between frame starts of the result's family.
double frame_ms(const ScanResult& r);

// The result of one file from a scanner's output (bytes) and how it ended.
ScanResult read_scan_output(const std::string& path, const std::vector<unsigned char>& bytes);

enum class ScanEnd { completed, interrupted, no_temp };

// Scans the files (paths as the user gave them, UTF-8 on Windows) and hands
// each result to on_ready in input order; on_ready returning false stops
// the run.
ScanEnd run_scans(const std::vector<std::string>& paths, const ScanSettings& settings,
                  const std::function<bool(std::size_t, const ScanResult&)>& on_ready);
