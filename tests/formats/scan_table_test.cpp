// The format table for fpscan: every fixture of the format table through
// fpscan on every build at hand (native on the static FFmpeg, native on the
// system's shared FFmpeg where built, the 32-bit Windows build under wine
// where its tree is given, the native build under qemu-x86_64 as a
// processor without AVX and one with AVX2): each file is scanned in full,
// its first words are the worker's words of the file (all 256 of the
// 44100 Hz family, the 232 the worker analyses of 48000 Hz), and every
// build writes the same bytes (on a shared FFmpeg Opus may be a few bits
// apart, as in the format table).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "batch/batch_file.h"
#include "run_in_fixtures.h"
#include "support/run_program.h"
#include "support/scan_output.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using namespace test_files;

namespace {

std::vector<std::string> fixtures()
{
    std::vector<std::string> list;
    std::ifstream in(fs::path(FPW_FORMAT_FIXTURES) / "formats.txt");
    std::string file, kind;
    while (in >> file >> kind) list.push_back(file);
    return list;
}

struct Build {
    std::string name;
    fs::path program;  // fpscan
    fs::path plugin;
    bool wine = false;
    std::string qemu_cpu;
    bool system_math = false;  // see the format table
};

std::vector<Build> builds()
{
    std::vector<Build> list = {{"native, static FFmpeg", FPW_SCAN_EXE, FPW_FFMPEG_PLUGIN, false, "", false}};
#ifdef FPW_FFMPEG_SYSTEM_PLUGIN
    list.push_back({"native, system's shared FFmpeg", FPW_SCAN_EXE, FPW_FFMPEG_SYSTEM_PLUGIN, false, "", true});
#endif
#ifdef FPW_WIN32_BUILD_DIR
    // The Windows build's worker and plugin; fpscan.exe lies beside its worker.
    std::ifstream in(fs::path(FPW_WIN32_BUILD_DIR) / "ffmpeg-plugin-deployment.txt");
    std::string worker, plugin;
    std::getline(in, worker);
    std::getline(in, plugin);
    list.push_back({"32-bit Windows under wine", fs::path(worker).parent_path() / "fpscan.exe", plugin, true, "", false});
#endif
#ifdef FPW_QEMU_PROGRAM
    for (const char* cpu : {"Nehalem", "Haswell"})
        list.push_back({std::string("native under qemu, ") + cpu, FPW_SCAN_EXE, FPW_FFMPEG_PLUGIN, false, cpu, false});
#endif
    return list;
}

// Runs the deployed fpscan in the fixture folder (relative paths, the same
// bytes on every build) with its output into out.
int run_scan(const Build& b, const fs::path& program, const std::vector<std::string>& files, const fs::path& out)
{
    return run_in_fixtures(b.wine, b.qemu_cpu, program, files, out, 600000);
}

// The native worker's words of each fixture.
std::vector<std::vector<std::uint32_t>> worker_words(const std::vector<std::string>& list, const fs::path& root)
{
    const fs::path dir = root / "worker";
    fs::create_directories(dir / "Plugin");
    fs::copy_file(FPW_WORKER_EXE, dir / "fpworker");
    fs::copy_file(FPW_FFMPEG_PLUGIN, dir / "Plugin" / fs::path(FPW_FFMPEG_PLUGIN).filename());
    std::vector<BatchRecord> records;
    for (std::size_t i = 0; i < list.size(); ++i)
        records.push_back(make_record(list[i], -1, static_cast<std::uint32_t>(i)));
    std::random_device rd;
    const std::string batch = "scan-batch-" + std::to_string(rd()) + ".bin";
    const fs::path batch_path = fs::path(FPW_FORMAT_FIXTURES) / batch;
    write_file(batch_path, batch_bytes(records));
    const std::string worker = (dir / "fpworker").string();
    const char* argv[] = {"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" \"$3\"", "sh", FPW_FORMAT_FIXTURES,
                          worker.c_str(), batch.c_str(), nullptr};
    EXPECT_EQ(run_program(argv, 300000, nullptr), 0);
    const Bytes back = read_file(batch_path);
    fs::remove(batch_path);
    std::vector<std::vector<std::uint32_t>> words;
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(record_status(record_at(back, i)), STATUS_DONE) << list[i];
        words.push_back(record_words(back, i));
    }
    return words;
}

TEST(ScanTable, EveryFormatScansWithTheWorkersFirstWordsAndTheSameBytesOnEveryBuild)
{
    const std::vector<std::string> list = fixtures();
    ASSERT_GE(list.size(), 20u) << "fixtures missing: " << FPW_FORMAT_FIXTURES;
    TempDir root("scan-table");
    const std::vector<std::vector<std::uint32_t>> worker = worker_words(list, root.path);
    ASSERT_EQ(worker.size(), list.size());

    struct Result {
        Build build;
        Bytes bytes;
        std::vector<ScannedFile> files;
    };
    std::vector<Result> results;
    int n = 0;
    for (const Build& b : builds()) {
        SCOPED_TRACE(b.name);
        ASSERT_TRUE(fs::exists(b.program)) << b.program;
        ASSERT_TRUE(fs::exists(b.plugin)) << b.plugin;
        const fs::path dir = root.path / std::to_string(n++);
        fs::create_directories(dir / "Plugin");
        const fs::path program = dir / b.program.filename();
        fs::copy_file(b.program, program);
        fs::copy_file(b.plugin, dir / "Plugin" / b.plugin.filename());
        const fs::path out = dir / "out.bin";
        EXPECT_EQ(run_scan(b, program, list, out), 0);
        Result r{b, read_file(out), {}};
        ASSERT_TRUE(parse_scan_output(r.bytes, r.files));
        ASSERT_EQ(r.files.size(), list.size());
        results.push_back(std::move(r));
    }
    std::printf("%zu formats scanned on %zu builds\n", list.size(), results.size());

    const std::vector<ScannedFile>& first = results.front().files;
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(list[i]);
        const ScannedFile& f = first[i];
        EXPECT_EQ(f.path, list[i]);
        EXPECT_EQ(f.status, SCAN_DONE);
        const std::size_t n_worker = f.format[2] == 48000 && f.format[0] == 48000 ? 232 : 256;
        EXPECT_EQ(f.worker_words, static_cast<std::int32_t>(n_worker));
        ASSERT_GT(f.words.size(), 2 * n_worker) << "the stream covers the whole file";
        EXPECT_EQ(static_cast<std::int64_t>(f.words.size()), f.word_count);
        EXPECT_EQ(std::vector<std::uint32_t>(f.words.begin(), f.words.begin() + n_worker),
                  std::vector<std::uint32_t>(worker[i].begin(), worker[i].begin() + n_worker))
            << "the first words are the worker's";
        EXPECT_GE(f.duration_ms, 7900);
    }
    for (std::size_t c = 1; c < results.size(); ++c) {
        const Result& r = results[c];
        if (!r.build.system_math) {
            EXPECT_TRUE(r.bytes == results.front().bytes) << r.build.name << ": output not byte-identical";
        }
        for (std::size_t i = 0; i < list.size(); ++i) {
            const ScannedFile& a = first[i];
            const ScannedFile& b = r.files[i];
            ASSERT_EQ(b.words.size(), a.words.size()) << list[i] << ": " << r.build.name;
            if (r.build.system_math && list[i].rfind("opus", 0) == 0) {
                int bits = 0;
                for (std::size_t k = 0; k < a.words.size(); ++k) bits += std::popcount(a.words[k] ^ b.words[k]);
                EXPECT_LE(bits * 1000, static_cast<int>(a.words.size()) * 32) << list[i] << ": " << r.build.name;
                continue;
            }
            EXPECT_EQ(b.words, a.words) << list[i] << ": " << r.build.name;
            EXPECT_EQ(b.weak, a.weak) << list[i] << ": " << r.build.name;
        }
    }
}

} // namespace
