// fpbatch scan: fpscan children over the scripted test plugin, results in
// input order, a scanner that dies or hangs costing only its file, and the
// words those of the stream of the signal the plugin delivers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "scan/scan_stream.h"
#include "support/run_program.h"
#include "support/test_files.h"
#include "support/test_signal.h"

namespace fs = std::filesystem;
using namespace test_files;

namespace {

bool collect(void* context, const std::uint32_t* words, const std::uint32_t*, std::int32_t count)
{
    auto* v = static_cast<std::vector<std::uint32_t>*>(context);
    v->insert(v->end(), words, words + count);
    return true;
}

// The stream of the scripted plugin's signal (44100 Hz stereo).
std::string expected_words(std::uint32_t seed, std::int64_t frames)
{
    TestSignal s;
    s.seed = seed;
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames * 2));
    test_signal_fill(s, 0, frames, pcm.data());
    std::vector<std::uint32_t> words;
    ScanStream stream;
    EXPECT_TRUE(scan_begin(&stream, 44100, 2, -1, collect, &words));
    EXPECT_TRUE(scan_feed(&stream, pcm.data(), static_cast<std::int32_t>(frames)));
    EXPECT_TRUE(scan_finish(&stream));
    scan_release(&stream);
    std::string text = "\"words\":[";
    for (std::size_t i = 0; i < words.size(); ++i) text += (i ? "," : "") + std::to_string(words[i]);
    return text + "]";
}

TEST(FpbatchScan, ResultsInOrderAndACrashOrHangCostsOnlyItsFile)
{
    TempDir dir("fpbatch-scan");
    fs::create_directories(dir.path / "Plugin");
    fs::copy_file(FPW_FPBATCH_EXE, dir.path / "fpbatch");
    fs::copy_file(FPW_SCAN_EXE, dir.path / "fpscan");
    fs::copy_file(fs::path(FPW_TEST_PLUGIN_ROOT) / "scripted" / "Plugin" / "in_ffaudio.so",
                  dir.path / "Plugin" / "in_ffaudio.so");
    struct Row {
        std::string name;
        const char* status;
        const char* reason;  // a part of it
    };
    const std::vector<Row> rows = {
        {"frames=700000,seed=3", "done", ""},
        {"exit=7", "failed", "exit code 7"},
        {"hang=read", "failed", "time budget"},
        {"open=-1", "failed", "not decodable"},
        {"rate=44100,frames=400000,seed=4,chunk=1001", "done", ""},
        {"rate=37800", "failed", "sample rate"},
    };
    std::vector<std::string> args = {"/bin/sh", "-c", "o=\"$1\" && shift && exec \"$@\" > \"$o\"", "sh",
                                     (dir.path / "out.jsonl").string(), (dir.path / "fpbatch").string(),
                                     "scan", "--json", "-j", "3", "--timeout", "3000", "--"};
    for (const Row& r : rows) {
        write_file(dir.path / r.name, Bytes{});
        args.push_back((dir.path / r.name).string());
    }
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    EXPECT_EQ(run_program(argv.data(), 120000, nullptr), 1) << "some file failed";

    const std::string out = read_text(dir.path / "out.jsonl");
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = out.find('\n', at);
        lines.push_back(out.substr(at, end - at));
        at = end == std::string::npos ? out.size() : end + 1;
    }
    ASSERT_EQ(lines.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_NE(lines[i].find("\"path\":\"" + (dir.path / rows[i].name).string() + "\""), std::string::npos)
            << lines[i];
        EXPECT_NE(lines[i].find(std::string("\"status\":\"") + rows[i].status + "\""), std::string::npos)
            << lines[i];
        EXPECT_NE(lines[i].find(rows[i].reason), std::string::npos) << lines[i].substr(0, 300);
    }
    EXPECT_NE(lines[0].find(expected_words(3, 700000)), std::string::npos);
    EXPECT_NE(lines[0].find("\"family\":44100,\"frame_ms\":11.633,"), std::string::npos);
    EXPECT_NE(lines[0].find("\"duration_ms\":15873,\"worker_words\":256}"), std::string::npos);
    EXPECT_NE(lines[4].find(expected_words(4, 400000)), std::string::npos);
}

} // namespace
