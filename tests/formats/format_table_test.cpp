// Every audio format the FFmpeg plugin decodes (the fixtures that
// make_fixtures.sh encodes with Debian's encoders), through the worker, on
// every build at hand:
//   - the native worker with the plugin on the static FFmpeg,
//   - the same with the plugin on the system's shared FFmpeg (where built),
//   - the 32-bit Windows worker with its in_ffaudio.dll, under wine (where
//     the Windows build tree is given, FPW_WIN32_BUILD_DIR),
//   - the native worker and plugin under qemu-x86_64 emulating a processor
//     without AVX (Nehalem) and one with AVX2 and FMA3 (Haswell), where
//     qemu-user is installed: the worker's own lanes and FFmpeg's choice
//     of code follow the processor.
// All of them must decode every format and write byte-identical batch
// files (on a shared FFmpeg, Opus may be a few bits apart: see Build); the
// lossless formats must give the words of the source WAV.
//
// The cut-file table (make_cut_fixtures.sh): files cut just around the
// length the worker needs and files truncated behind their headers, on
// every build, give the statuses and words of the native worker with the
// plugin built without its frame skipper, which reads every frame.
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
#include "run_in_fixtures.h"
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
    std::string qemu_cpu;  // run under qemu-x86_64 -cpu qemu_cpu
    // The Opus decoder calls the system C library's exp2f and sincosf, not
    // the plugin's correctly rounded ones (plugin/ffmpeg/decoder_math.cpp),
    // which a shared FFmpeg cannot be made to call.  glibc's are not
    // always correctly rounded, so Opus can come out a few bits apart.
    bool system_math = false;
};

std::vector<Build> builds()
{
    std::vector<Build> list = {{"native, static FFmpeg", FPW_WORKER_EXE, FPW_FFMPEG_PLUGIN, false, "", false}};
#ifdef FPW_FFMPEG_SYSTEM_PLUGIN
    list.push_back({"native, system's shared FFmpeg", FPW_WORKER_EXE, FPW_FFMPEG_SYSTEM_PLUGIN, false, "", true});
#endif
#ifdef FPW_WIN32_BUILD_DIR
    // Written by the Windows build: its worker's and FFmpeg plugin's paths.
    std::ifstream in(fs::path(FPW_WIN32_BUILD_DIR) / "ffmpeg-plugin-deployment.txt");
    Build w{"32-bit Windows under wine", {}, {}, true, "", false};
    std::string worker, plugin;
    std::getline(in, worker);
    std::getline(in, plugin);
    w.worker = worker;
    w.plugin = plugin;
    list.push_back(w);
#endif
#ifdef FPW_QEMU_PROGRAM
    for (const char* cpu : {"Nehalem", "Haswell"})
        list.push_back({std::string("native under qemu, ") + cpu, FPW_WORKER_EXE, FPW_FFMPEG_PLUGIN, false, cpu, false});
#endif
    return list;
}

// Runs the build's worker on the batch file `batch` (a name in the fixture
// folder, which is the worker's working folder, so that the records' paths
// are relative and the same bytes on every build).
int run_worker(const Build& b, const fs::path& deployed, const std::string& batch)
{
    return run_in_fixtures(b.wine, b.qemu_cpu, deployed, {batch}, {}, 300000);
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
    struct Result {
        std::string first;  // the build's name
        Bytes second;       // its batch file
        bool system_math;
    };
    std::vector<Result> results;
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
        results.push_back({b.name, read_file(batch_path), b.system_math});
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
        bool exempt = false;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const BatchRecord a = record_at(first, i), b = record_at(other, i);
            const int bits = differing_bits(record_words(other, i), record_words(first, i));
            if (results[c].system_math && list[i].file.rfind("opus", 0) == 0) {
                // A few bits at most, and everything else of the record alike.
                exempt = true;
                EXPECT_EQ(record_status(b), record_status(a)) << list[i].file << ": " << results[c].first;
                EXPECT_TRUE(host_bytes_equal(a, b)) << list[i].file << ": " << results[c].first;
                EXPECT_LE(bits, 16) << list[i].file << ": " << results[c].first;
                if (bits != 0) std::printf("%s: %s, %d of 8192 bits apart\n", list[i].file.c_str(),
                                           results[c].first.c_str(), bits);
                continue;
            }
            EXPECT_TRUE(std::equal(std::begin(a.bytes), std::end(a.bytes), std::begin(b.bytes)))
                << list[i].file << ": " << results[c].first << " differs from " << results.front().first
                << " (status " << record_status(b) << " vs " << record_status(a) << ", " << bits
                << " of 8192 bits)";
        }
        if (!exempt) {
            EXPECT_TRUE(other == first) << results[c].first << ": batch file not byte-identical";
        }
    }
}

// Runs the build's worker (deployed into a folder of its own under root)
// on records in batches of at most 50 and returns the records it wrote
// back, in order.  fixtures: the folder the records' paths are relative to.
std::vector<BatchRecord> run_records(const Build& b, const fs::path& root, const std::string& tag,
                                     const std::vector<BatchRecord>& records)
{
    const fs::path dir = root / tag;
    fs::create_directories(dir / "Plugin");
    const fs::path worker = dir / b.worker.filename();
    fs::copy_file(b.worker, worker);
    fs::copy_file(b.plugin, dir / "Plugin" / b.plugin.filename());
    std::vector<BatchRecord> out;
    for (std::size_t first = 0; first < records.size(); first += 50) {
        const std::size_t end = records.size() - first < 50 ? records.size() : first + 50;
        const std::vector<BatchRecord> part(records.begin() + static_cast<std::ptrdiff_t>(first),
                                            records.begin() + static_cast<std::ptrdiff_t>(end));
        const std::string batch = "batch-" + tag + "-" + std::to_string(first) + ".bin";
        const fs::path batch_path = fs::path(FPW_FORMAT_FIXTURES) / batch;
        write_file(batch_path, batch_bytes(part));
        EXPECT_EQ(run_worker(b, worker, batch), 0) << b.name;
        const Bytes back = read_file(batch_path);
        fs::remove(batch_path);
        if (back.size() != batch_bytes(part).size()) {
            ADD_FAILURE() << b.name << ": batch file of " << back.size() << " bytes";
            return {};
        }
        for (std::size_t i = 0; i < part.size(); ++i) out.push_back(record_at(back, i));
    }
    return out;
}

TEST(CutFileTable, PassingOverFramesGivesTheStatusesAndWordsOfReadingEveryFrame)
{
    std::vector<std::string> list;
    {
        std::ifstream in(fs::path(FPW_FORMAT_FIXTURES) / FPW_CUT_FIXTURES / "cut.txt");
        for (std::string file; in >> file;) list.push_back(std::string(FPW_CUT_FIXTURES) + "/" + file);
    }
    ASSERT_GE(list.size(), 100u) << "fixtures missing: " << FPW_CUT_FIXTURES;
    std::vector<BatchRecord> records;
    for (std::size_t i = 0; i < list.size(); ++i)
        records.push_back(make_record(list[i], -1, static_cast<std::uint32_t>(i)));

    TempDir root("cut");
    std::random_device rd;
    const std::string tag = std::to_string(rd());
    const Build reference{"native, reading every frame", FPW_WORKER_EXE, FPW_FFMPEG_READS_ALL_PLUGIN, false, "", false};
    const std::vector<BatchRecord> expected = run_records(reference, root.path, tag + "-r", records);
    ASSERT_EQ(expected.size(), list.size());

    // The table holds both outcomes on either side of the length: what is
    // well short of it fails, what is well beyond it is done (near it,
    // encoder padding without gapless information can make up the rest).
    std::size_t done = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(list[i]);
        const std::int32_t status = record_status(expected[i]);
        if (status == STATUS_DONE) ++done;
        if (list[i].find("_286650.") != std::string::npos || list[i].find("trunc40_") != std::string::npos ||
            list[i].find("time_gap") != std::string::npos) {
            EXPECT_EQ(status, STATUS_FAILED);
        }
        if (list[i].find("_308700.") != std::string::npos || list[i].find("_330750.") != std::string::npos) {
            EXPECT_EQ(status, STATUS_DONE);
        }
    }
    std::printf("%zu cut files: %zu done, %zu failed when every frame is read\n", list.size(), done,
                list.size() - done);

    int n = 0;
    for (const Build& b : builds()) {
        SCOPED_TRACE(b.name);
        std::printf("cut files on [%s]\n", b.name.c_str());
        const std::vector<BatchRecord> got = run_records(b, root.path, tag + "-" + std::to_string(n++), records);
        ASSERT_EQ(got.size(), list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            const BatchRecord& a = expected[i];
            const BatchRecord& c = got[i];
            EXPECT_EQ(record_status(c), record_status(a)) << list[i] << ": " << b.name;
            if (b.system_math && list[i].find(".opus") != std::string::npos) continue;  // see Build
            EXPECT_TRUE(std::equal(std::begin(a.bytes), std::end(a.bytes), std::begin(c.bytes)))
                << list[i] << ": " << b.name << " differs from reading every frame";
        }
    }
}

} // namespace
