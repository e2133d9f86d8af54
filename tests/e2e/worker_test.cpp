// End-to-end tests of the worker executable: each test deploys a copy of the
// worker into a fresh folder (with or without a plugin beside it), writes a
// batch file, runs the real program and checks the bytes it leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/batch_file.h"
#include "platform/platform.h"
#include "support/run_program.h"
#include "support/test_files.h"
#include "support/worker_deployment.h"

namespace fs = std::filesystem;
using namespace test_files;

namespace {

// A worker folder with the scripted test plugin of the given variant, or
// with no plugin when variant is empty.
struct Deployment : WorkerDeployment {
    explicit Deployment(const std::string& variant)
        : WorkerDeployment(variant.empty() ? fs::path()
                                           : build_path(FPW_TEST_PLUGIN_ROOT) / variant / "Plugin" /
                                                 PLUGIN_FILE)
    {
    }
};

// A path the scripted plugin decodes successfully into a fingerprint.
std::string good(const std::string& settings = "rate=44100,ch=2")
{
    return settings;
}

// A path whose open fails.
const std::string failing = "open=-3";

} // namespace

TEST(WorkerBatchFile, CountsOutsideOneToFiftyAndShortFilesLeaveTheFileUntouched)
{
    Deployment d("scripted");
    auto rec = make_record(failing, 7, 1);
    struct Case {
        const char* name;
        Bytes content;
    } cases[] = {
        {"empty", {}},
        {"three bytes", {1, 0, 0}},
        {"count 0", batch_bytes({}, 0)},
        {"count 51", batch_bytes(std::vector<BatchRecord>(51, rec))},
        {"count 0xffffffff", batch_bytes({rec}, 0xffffffffU)},
        {"count 2, one record", batch_bytes({rec}, 2)},
        {"count 1, half a record", [&] {
             Bytes b = batch_bytes({rec});
             b.resize(4 + BATCH_RECORD_SIZE / 2);
             return b;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path batch = d.batches / "batch.bin";
        write_file(batch, c.content);
        EXPECT_EQ(d.run(batch), 0);
        EXPECT_EQ(read_file(batch), c.content);
        d.expect_clean();
    }
}

TEST(WorkerBatchFile, FiftyRecordsAreProcessed)
{
    Deployment d("scripted");
    std::vector<BatchRecord> records;
    for (std::uint32_t i = 0; i < 50; ++i) records.push_back(make_record(failing, 9, i));
    fs::path batch = d.batches / "batch.bin";
    write_file(batch, batch_bytes(records));

    EXPECT_EQ(d.run(batch), 0);
    Bytes after = read_file(batch);
    ASSERT_EQ(after.size(), batch_file_size(50));
    for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(record_status(record_at(after, i)), STATUS_FAILED);
    d.expect_clean();
}

TEST(WorkerBatchFile, HostBytesSurviveAndPassedOverRecordsComeBackWithZeroValues)
{
    Deployment d("scripted");
    std::vector<BatchRecord> records{make_record(failing, -1, 11), make_record(good(), 1, 12),
                                     make_record(good(), 3, 13), make_record(failing, 2, 14)};
    fs::path batch = d.batches / "batch.bin";
    write_file(batch, batch_bytes(records));

    EXPECT_EQ(d.run(batch), 0);
    Bytes after = read_file(batch);
    ASSERT_EQ(after.size(), batch_file_size(4));
    const std::int32_t expected_status[] = {STATUS_FAILED, 1, 3, STATUS_FAILED};
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        BatchRecord r = record_at(after, i);
        EXPECT_TRUE(host_bytes_equal(r, records[i]));
        EXPECT_EQ(record_status(r), expected_status[i]);
        for (int v = 0; v < VALUES_PER_RECORD; ++v) ASSERT_EQ(record_value(r, v), 0u) << v;
    }
    d.expect_clean();
}

TEST(WorkerPlugin, MissingPluginLeavesEveryStatusButStillRewritesTheFile)
{
    Deployment d("");
    std::vector<BatchRecord> records{make_record(good(), 0, 21), make_record(good(), 7, 22),
                                     make_record(good(), 1, 23)};
    fs::path batch = d.batches / "batch.bin";
    write_file(batch, batch_bytes(records));

    EXPECT_EQ(d.run(batch), 0);
    Bytes after = read_file(batch);
    for (std::size_t i = 0; i < records.size(); ++i) {
        BatchRecord r = record_at(after, i);
        EXPECT_TRUE(host_bytes_equal(r, records[i]));
        EXPECT_EQ(record_status(r), record_status(records[i]));
        EXPECT_EQ(record_value(r, 0), 0u);
        EXPECT_EQ(record_value(r, 255), 0u);
    }
    d.expect_clean();
}

TEST(WorkerPlugin, UnusablePluginFailsEveryEligibleRecord)
{
    for (const char* variant : {"no_export", "null_table"}) {
        SCOPED_TRACE(variant);
        Deployment d(variant);
        std::vector<BatchRecord> records{make_record(good(), 0, 31), make_record(good(), 3, 32),
                                         make_record(good(), -8, 33)};
        fs::path batch = d.batches / "batch.bin";
        write_file(batch, batch_bytes(records));

        EXPECT_EQ(d.run(batch), 0);
        Bytes after = read_file(batch);
        EXPECT_EQ(record_status(record_at(after, 0)), STATUS_FAILED);
        EXPECT_EQ(record_status(record_at(after, 1)), 3);
        EXPECT_EQ(record_status(record_at(after, 2)), STATUS_FAILED);
        d.expect_clean();
    }
}

// The worker takes the frame skipper when the plugin has one and reads
// every frame when it has not: the same words either way, and a skipper that
// passes over nothing fails the file that reading does.
TEST(WorkerPlugin, TheFrameSkipperIsUsedWhereThePluginHasOne)
{
    const std::string settings[] = {good("rate=44100,ch=2,seed=7"), "skip_result=0", "frames=294245",
                                    good("rate=32000,ch=1,seed=8")};
    struct Variant {
        const char* name;
        std::int32_t statuses[4];
    } variants[] = {
        {"scripted", {STATUS_DONE, STATUS_FAILED, STATUS_FAILED, STATUS_DONE}},
        {"no_skipper", {STATUS_DONE, STATUS_DONE, STATUS_FAILED, STATUS_DONE}},
    };
    std::vector<Bytes> results;
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        Deployment d(v.name);
        std::vector<BatchRecord> records;
        for (std::uint32_t i = 0; i < 4; ++i) records.push_back(make_record(settings[i], -1, 51 + i));
        fs::path batch = d.batches / "batch.bin";
        write_file(batch, batch_bytes(records));
        EXPECT_EQ(d.run(batch), 0);
        results.push_back(read_file(batch));
        ASSERT_EQ(results.back().size(), batch_file_size(4));
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(record_status(record_at(results.back(), i)), v.statuses[i]) << settings[i];
        d.expect_clean();
    }
    for (std::size_t i : {0u, 3u}) {
        const BatchRecord a = record_at(results[0], i), b = record_at(results[1], i);
        EXPECT_TRUE(std::equal(std::begin(a.bytes), std::end(a.bytes), std::begin(b.bytes))) << settings[i];
        EXPECT_NE(record_value(a, 0) | record_value(a, 1) | record_value(a, 2), 0u) << settings[i];
    }
}

TEST(WorkerTimeBudget, HangingPluginLosesTheBatchWithinTheBudget)
{
    // One record: a budget of 2000 ms.
    for (const char* where : {"hang=open", "hang=read", "hang=skip", "hang=close"}) {
        SCOPED_TRACE(where);
        Deployment d("scripted");
        fs::path batch = d.batches / "batch.bin";
        Bytes content = batch_bytes({make_record(where, -1, 41)});
        write_file(batch, content);

        std::uint32_t elapsed_ms = 0;
        EXPECT_EQ(d.run(batch, 20000, &elapsed_ms), 0);
        EXPECT_GE(elapsed_ms, 1900u);
        EXPECT_LT(elapsed_ms, 2000u + 1000u) << "the process outlived its budget";
        EXPECT_EQ(read_file(batch), content);
        d.expect_clean();
    }
}

TEST(WorkerBatchFile, MissingBatchFileCreatesNothing)
{
    Deployment d("scripted");
    fs::path batch = d.batches / "absent.bin";
    EXPECT_EQ(d.run(batch), 0);
    EXPECT_FALSE(fs::exists(batch));
    EXPECT_EQ(list_dir(d.batches).size(), 0u);
}

TEST(WorkerBatchFile, NoArgumentDoesNothing)
{
    Deployment d("scripted");
    std::string exe = d.worker.string();
    const char* argv[] = {exe.c_str(), nullptr};
    EXPECT_EQ(run_program(argv, 20000, nullptr), 0);
}

TEST(WorkerRecords, EveryEligibleRecordIsProcessedInTurnAndFailuresDoNotStopTheLoop)
{
    Deployment d("scripted");
    std::vector<BatchRecord> records{
        make_record(failing, -1, 51),                    // fails
        make_record(good("rate=44100,ch=2,seed=4"), STATUS_FAILED, 52),  // processed again
        make_record(good("rate=96000,ch=2"), 0, 53),     // unsupported rate: empty exchange file
        make_record(good("rate=48000,ch=1,seed=4"), 1234, 54),
        make_record(good("rate=44100,ch=2,seed=4"), 3, 55),  // passed over
    };
    // A path field without a NUL: it would decode if it were cut and passed on.
    const std::size_t len = std::strlen(record_path_field(records[3]));
    std::memset(records[3].bytes + BATCH_PATH_OFFSET + len, ',', BATCH_PATH_SIZE - len);
    records.push_back(make_record(good("rate=48000,ch=1,seed=4"), 1234, 56));
    fs::path batch = d.batches / "batch.bin";
    write_file(batch, batch_bytes(records));

    EXPECT_EQ(d.run(batch), 0);
    Bytes after = read_file(batch);
    const std::int32_t expected[] = {STATUS_FAILED, STATUS_DONE, STATUS_FAILED,
                                     STATUS_FAILED, 3, STATUS_DONE};
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        BatchRecord r = record_at(after, i);
        EXPECT_TRUE(host_bytes_equal(r, records[i]));
        EXPECT_EQ(record_status(r), expected[i]);
    }
    // 44100 Hz fills all 256 values; 48000 Hz has 232 frames and 24 zeros.
    BatchRecord r44 = record_at(after, 1), r48 = record_at(after, 5);
    int nonzero44 = 0, nonzero48 = 0;
    for (int v = 0; v < VALUES_PER_RECORD; ++v) {
        nonzero44 += record_value(r44, v) != 0;
        nonzero48 += record_value(r48, v) != 0;
    }
    EXPECT_GT(nonzero44, 200);
    EXPECT_GT(nonzero48, 180);
    for (int v = 232; v < VALUES_PER_RECORD; ++v) EXPECT_EQ(record_value(r48, v), 0u) << v;
    d.expect_clean();
}

TEST(WorkerRecords, SameAudioGivesTheSameWordsWhateverTheDelivery)
{
    Deployment d("scripted");
    std::vector<BatchRecord> records{make_record("rate=22050,ch=2,seed=8", -1, 61),
                                     make_record("rate=22050,ch=2,seed=8,chunk=4096", -1, 62),
                                     make_record("rate=22050,ch=2,seed=9", -1, 63)};
    fs::path batch = d.batches / "batch.bin";
    write_file(batch, batch_bytes(records));

    EXPECT_EQ(d.run(batch), 0);
    Bytes after = read_file(batch);
    auto values = [&](std::size_t i) {
        std::vector<std::uint32_t> v;
        for (int k = 0; k < VALUES_PER_RECORD; ++k) v.push_back(record_value(record_at(after, i), k));
        return v;
    };
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(record_status(record_at(after, i)), STATUS_DONE);
    EXPECT_EQ(values(0), values(1));
    EXPECT_NE(values(0), values(2));
}

#ifdef _WIN32
TEST(WorkerBatchFile, ExchangePathTooLongForItsBufferLeavesTheFileUntouched)
{
    // Place the worker, under a short name, so that its own path fits in 260
    // characters but the exchange file's name beside it does not.
    TempDir root("long");
    fs::path dir = root.path;
    const std::size_t target = 259 - std::string("\\w.exe").size();
    while (dir.string().size() < target) {
        std::size_t room = target - dir.string().size() - 1;
        dir /= std::string(std::min<std::size_t>(room, 100), 'd');
    }
    fs::create_directories(dir);
    fs::path worker = dir / "w.exe";
    ASSERT_EQ(worker.string().size(), 259u);
    fs::copy_file(build_path(FPW_WORKER_EXE), worker);
    fs::path batch = root.path / "batch.bin";
    Bytes content = batch_bytes({make_record(failing, -1, 71)});
    write_file(batch, content);

    std::string exe = worker.string(), arg = batch.string();
    const char* argv[] = {exe.c_str(), arg.c_str(), nullptr};
    EXPECT_EQ(run_program(argv, 20000, nullptr), 0);
    EXPECT_EQ(read_file(batch), content);
}
#endif
