// Inputs a host should never send, sent anyway: record paths that name no
// audio file (directories, devices, named pipes, huge sparse files, a path
// field without its NUL), batch paths that name no batch file, and plugins
// that hang.  The worker must end with 0 in time, give each record its
// documented status, and stay small whatever the size of what it was
// pointed at.  (Counts and short batch files are covered in e2e/.)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "batch/batch_file.h"
#include "reliability/reliability_support.h"
#include "support/posix_child.h"
#include "support/test_files.h"

using namespace reliability;
using namespace test_files;

namespace {

constexpr std::uintmax_t TWO_GB = 2ull << 30;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

#ifndef _WIN32
// Peak memory allowed to a worker, with the FFmpeg libraries loaded: far
// below any file it was pointed at, far above its own buffers.
constexpr std::uint64_t MAX_RSS_KB = 64 * 1024;

MeasuredRun run_worker(const Deployed& d, const fs::path& batch, std::uint32_t timeout_ms = 120000)
{
    const std::string exe = d.worker.string(), arg = batch.string();
    const char* argv[] = {exe.c_str(), arg.c_str(), nullptr};
    return run_measured(argv, timeout_ms);
}

void expect_small(const MeasuredRun& r)
{
    std::printf("peak resident memory of the worker: %llu KB\n", static_cast<unsigned long long>(r.max_rss_kb));
    if (!SANITIZED) {
        EXPECT_LT(r.max_rss_kb, MAX_RSS_KB) << "the worker grew with its input";
    }
}

// A sparse file of the given size whose first bytes are head.
void write_sparse(const fs::path& p, const Bytes& head, std::uintmax_t size)
{
    write_file(p, head);
    fs::resize_file(p, size);
}

// A record field of 260 path bytes and no NUL.
BatchRecord record_without_nul(const std::string& path259_plus_one, std::uint32_t seed)
{
    BatchRecord r = make_record("", -1, seed);
    std::memcpy(r.bytes + BATCH_PATH_OFFSET, path259_plus_one.data(), BATCH_PATH_SIZE);
    return r;
}
#endif

} // namespace

#ifndef _WIN32

TEST(WorkerHostileInput, RecordPathsThatAreNoAudioFileFailAtOnceThroughTheRealPlugins)
{
    for (const RealPlugin& plugin : real_plugins()) {
        SCOPED_TRACE(std::string(plugin.name) + " plugin");
        Deployed d(plugin.path);
        const fs::path& files = d.root.path;

        TestSignal s;
        s.seed = 9;
        const fs::path good = files / "good.wav";
        write_signal_wav(good, s, FRAMES + 10);
        const fs::path fifo = files / "pipe.wav";
        ASSERT_TRUE(make_fifo(fifo.c_str()));
        const fs::path sparse = files / "sparse.bin";
        write_sparse(sparse, {}, TWO_GB);
        // A WAV header announcing 2 GB of silence, all of it present.
        const fs::path huge_wav = files / "huge.wav";
        write_sparse(huge_wav, wav_file(wav_layout(PcmKind::s16, 2), {}, TWO_GB - 64), TWO_GB);
        // A good file whose name is exactly 259 characters long: a path
        // field holding it and one more character has no NUL and must not
        // be cut back to it.
        const std::string prefix = (files / "").string();
        ASSERT_LT(prefix.size() + 10, BATCH_PATH_SIZE - 1);
        const fs::path long_name = prefix + std::string(BATCH_PATH_SIZE - 1 - prefix.size() - 4, 'n') + ".wav";
        ASSERT_EQ(long_name.string().size(), BATCH_PATH_SIZE - 1);
        fs::copy_file(good, long_name);

        struct Case {
            const char* name;
            BatchRecord record;
            std::int32_t status;
        } cases[] = {
            {"directory", make_record(files.string(), -1, 1), STATUS_FAILED},
            {"/dev/null", make_record("/dev/null", -1, 2), STATUS_FAILED},
            {"/dev/zero", make_record("/dev/zero", -1, 3), STATUS_FAILED},
            {"named pipe without a writer", make_record(fifo.string(), -1, 4), STATUS_FAILED},
            {"2 GB sparse file of zeros", make_record(sparse.string(), -1, 5), STATUS_FAILED},
            {"2 GB sparse WAV of silence", make_record(huge_wav.string(), -1, 6), STATUS_DONE},
            {"path field without NUL", record_without_nul(long_name.string() + "x", 7), STATUS_FAILED},
            {"the same file, terminated", make_record(long_name.string(), -1, 8), STATUS_DONE},
            {"a good file after all that", make_record(good.string(), -1, 9), STATUS_DONE},
        };
        std::vector<BatchRecord> records;
        for (const Case& c : cases) records.push_back(c.record);
        const fs::path batch = d.batches / "batch.bin";
        write_file(batch, batch_bytes(records));

        MeasuredRun r = run_worker(d, batch);
        EXPECT_EQ(r.exit_code, 0);
        expect_small(r);
        const Bytes after = read_file(batch);
        ASSERT_EQ(after.size(), batch_file_size(static_cast<std::uint32_t>(records.size())))
            << "the batch was not completed";
        for (std::size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE(cases[i].name);
            EXPECT_EQ(record_status(record_at(after, i)), cases[i].status);
            EXPECT_TRUE(host_bytes_equal(record_at(after, i), records[i]));
        }
        EXPECT_TRUE(d.strays().empty());
    }
}

TEST(WorkerHostileInput, BatchPathsThatAreNoBatchFileEndTheRunQuietly)
{
    Deployed d(scripted_plugin());
    const BatchRecord rec = make_record("rate=44100,ch=2,seed=2", -1, 1);
    const Bytes one_record = batch_bytes({rec});

    const fs::path dir = d.batches / "a folder";
    fs::create_directory(dir);
    const fs::path fifo = d.batches / "pipe.bin";
    ASSERT_TRUE(make_fifo(fifo.c_str()));
    const fs::path zeros = d.batches / "zeros.bin";
    write_sparse(zeros, {}, TWO_GB);
    const fs::path long_tail = d.batches / "long-tail.bin";
    write_sparse(long_tail, one_record, TWO_GB);

    struct Case {
        const char* name;
        fs::path path;
        std::uintmax_t size_after;  // 0: not a regular file
    } cases[] = {
        {"a directory", dir, 0},
        {"/dev/null", "/dev/null", 0},
        {"/dev/zero", "/dev/zero", 0},
        // Opening a pipe without a writer would block for ever.
        {"named pipe without a writer", fifo, 0},
        // A kernel file that looks regular and empty, and whose reads block
        // until the kernel logs something.
        {"/proc/kmsg", "/proc/kmsg", 0},
        // count 0: refused, left as it is.
        {"2 GB of zeros", zeros, TWO_GB},
        // One record and 2 GB of trailing bytes: processed, and the file is
        // recreated from its record alone.
        {"one record and a 2 GB tail", long_tail, batch_file_size(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeasuredRun r = run_worker(d, c.path, 20000);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_FALSE(r.timed_out);
        expect_small(r);
        if (c.size_after) {
            EXPECT_EQ(fs::file_size(c.path), c.size_after);
        }
        EXPECT_TRUE(d.strays().empty());
    }
    const Bytes after = read_file(long_tail);
    EXPECT_EQ(record_status(record_at(after, 0)), STATUS_DONE);
    EXPECT_TRUE(host_bytes_equal(record_at(after, 0), rec));
}

#endif  // !_WIN32

TEST(WorkerHostileInput, PluginHangingAfterGoodRecordsLosesTheBatchWithinBudgetPlusOneSecond)
{
    // A good record first, so that an exchange file exists when the worker is
    // stopped; the hang is in the last record, in open, read or close.
    for (const char* where : {"hang=open", "hang=read", "hang=close"}) {
        SCOPED_TRACE(where);
        Deployed d(scripted_plugin());
        const fs::path batch = d.batches / "batch.bin";
        const Bytes content = batch_bytes({make_record("rate=48000,ch=1,seed=8", 1234, 1),
                                           make_record(std::string("rate=44100,") + where, -1, 2)});
        write_file(batch, content);
        const std::uint32_t budget_ms = 2 * 2000;

        // What starting and ending a worker costs on this machine, measured
        // first (under wine much of a second): the budget does not cover it.
        const fs::path idle = d.batches / "idle.bin";
        write_file(idle, batch_bytes({make_record("x", 1, 3)}));
        std::uint32_t startup_ms = 0;
        ASSERT_EQ(d.run(idle, 30000, &startup_ms), 0);
        fs::remove(idle);

        std::uint32_t elapsed_ms = 0;
        EXPECT_EQ(d.run(batch, 30000, &elapsed_ms), 0);
        EXPECT_GE(elapsed_ms, budget_ms - 100);
        EXPECT_LT(elapsed_ms, budget_ms + 1000 + startup_ms)
            << "the process outlived its budget (start-up " << startup_ms << " ms)";
        EXPECT_EQ(read_file(batch), content);
        EXPECT_TRUE(d.strays().empty()) << "the stopped worker's exchange file was left";
        EXPECT_EQ(list_dir(d.batches).size(), 1u);
    }
}
