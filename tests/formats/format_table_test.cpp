// Every audio format the FFmpeg plugin decodes (the fixtures that
// make_fixtures.sh encodes with Debian's encoders), through the worker, on
// every build at hand:
//   - the native worker with the plugin on the static FFmpeg,
//   - the same with the plugin on the system's shared FFmpeg (where built),
//   - the 32-bit Windows worker with its in_ffaudio.dll, under wine (where
//     the Windows build tree is given, FPW_WIN32_BUILD_DIR).
// All of them must decode every format and write byte-identical batch
// files; the lossless formats must give the words of the source WAV.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "batch/batch_file.h"
#include "fingerprint/values_per_record.h"
#include "support/run_program.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using namespace test_files;

namespace {

struct Fixture {
    std::string file;
    bool lossless = false;
};

std::vector<Fixture> fixtures()
{
    std::vector<Fixture> list;
    std::ifstream in(fs::path(FPW_FORMAT_FIXTURES) / "formats.txt");
    std::string file, kind;
    while (in >> file >> kind) list.push_back({file, kind == "lossless"});
    return list;
}

// A worker and plugin, deployed into a folder of their own.
struct Build {
    std::string name;
    fs::path worker;
    fs::path plugin;
    bool wine = false;
};

std::vector<Build> builds()
{
    std::vector<Build> list = {{"native, static FFmpeg", FPW_WORKER_EXE, FPW_FFMPEG_PLUGIN, false}};
#ifdef FPW_FFMPEG_SYSTEM_PLUGIN
    list.push_back({"native, system's shared FFmpeg", FPW_WORKER_EXE, FPW_FFMPEG_SYSTEM_PLUGIN, false});
#endif
#ifdef FPW_WIN32_BUILD_DIR
    // Written by the Windows build: its worker's and FFmpeg plugin's paths.
    std::ifstream in(fs::path(FPW_WIN32_BUILD_DIR) / "ffmpeg-plugin-deployment.txt");
    Build w{"32-bit Windows under wine", {}, {}, true};
    std::string worker, plugin;
    std::getline(in, worker);
    std::getline(in, plugin);
    w.worker = worker;
    w.plugin = plugin;
    list.push_back(w);
#endif
    return list;
}

// Runs the build's worker on the batch file `batch` (a name in the fixture
// folder, which is the worker's working folder, so that the records' paths
// are relative and the same bytes on every build).
int run_worker(const Build& b, const fs::path& deployed, const std::string& batch)
{
    std::vector<std::string> args = {"/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh",
                                     FPW_FORMAT_FIXTURES};
#ifdef FPW_WINE_PROGRAM
    if (b.wine) args.push_back(FPW_WINE_PROGRAM);
#endif
    args.push_back(deployed.string());
    args.push_back(batch);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return run_program(argv.data(), 300000, nullptr);
}

int differing_bits(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
{
    int bits = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) bits += std::popcount(a[i] ^ b[i]);
    return bits;
}

TEST(FormatTable, EveryFormatDecodesToTheSameBatchFileOnEveryBuild)
{
    const std::vector<Fixture> list = fixtures();
    ASSERT_GE(list.size(), 20u) << "fixtures missing: " << FPW_FORMAT_FIXTURES;
    ASSERT_LE(list.size(), 50u);
    std::vector<BatchRecord> records;
    for (std::size_t i = 0; i < list.size(); ++i)
        records.push_back(make_record(list[i].file, -1, static_cast<std::uint32_t>(i)));
    const Bytes before = batch_bytes(records);

    std::size_t reference_row = list.size();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].file == "pcm_s16.wav") reference_row = i;
    ASSERT_LT(reference_row, list.size());

    TempDir root("formats");
    std::random_device rd;
    const std::string tag = std::to_string(rd());
    std::vector<std::pair<std::string, Bytes>> results;
    int n = 0;
    for (const Build& b : builds()) {
        SCOPED_TRACE(b.name);
        ASSERT_TRUE(fs::exists(b.worker)) << b.worker;
        ASSERT_TRUE(fs::exists(b.plugin)) << b.plugin;
        const fs::path dir = root.path / std::to_string(n);
        fs::create_directories(dir / "Plugin");
        const fs::path worker = dir / b.worker.filename();
        fs::copy_file(b.worker, worker);
        fs::copy_file(b.plugin, dir / "Plugin" / b.plugin.filename());
        const std::string batch = "batch-" + tag + "-" + std::to_string(n++) + ".bin";
        const fs::path batch_path = fs::path(FPW_FORMAT_FIXTURES) / batch;
        write_file(batch_path, before);
        EXPECT_EQ(run_worker(b, worker, batch), 0);
        results.emplace_back(b.name, read_file(batch_path));
        fs::remove(batch_path);
    }

    std::printf("%zu formats on %zu builds:", list.size(), results.size());
    for (const auto& r : results) std::printf(" [%s]", r.first.c_str());
    std::printf("\n");
    const Bytes& first = results.front().second;
    ASSERT_EQ(first.size(), before.size());
    const std::vector<std::uint32_t> source_words = record_words(first, reference_row);
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(list[i].file);
        EXPECT_EQ(record_status(record_at(first, i)), STATUS_DONE);
        if (list[i].lossless) {
            EXPECT_EQ(record_words(first, i), source_words) << "a lossless format gives the source's words";
        }
    }
    for (std::size_t c = 1; c < results.size(); ++c) {
        const Bytes& other = results[c].second;
        ASSERT_EQ(other.size(), first.size()) << results[c].first;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const BatchRecord a = record_at(first, i), b = record_at(other, i);
            EXPECT_TRUE(std::equal(std::begin(a.bytes), std::end(a.bytes), std::begin(b.bytes)))
                << list[i].file << ": " << results[c].first << " differs from " << results.front().first
                << " (status " << record_status(b) << " vs " << record_status(a) << ", "
                << differing_bits(record_words(other, i), record_words(first, i)) << " of 8192 bits)";
        }
        EXPECT_TRUE(other == first) << results[c].first << ": batch file not byte-identical";
    }
}

} // namespace
