// The worker killed outright at random moments of many runs, the rewrite of
// the batch file included: the batch file must always hold exactly the old
// or exactly the new content, and nothing may be left behind but the killed
// process's own exchange file (which also stages the new batch file).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch_file.h"
#include "exchange/exchange_file.h"
#include "platform/process.h"
#include "reliability/reliability_support.h"
#include "support/test_files.h"

using namespace reliability;
using namespace test_files;

namespace {

#ifdef _WIN32
constexpr int RUNS_PER_BATCH = 20;  // every start under wine costs a tenth of a second
#else
constexpr int RUNS_PER_BATCH = 150;
#endif

struct Tally {
    int killed = 0, finished = 0;
    int old_content = 0, new_content = 0;
    int exchange_left = 0;
};

} // namespace

TEST(WorkerCrashSafety, KilledAtAnyMomentLeavesTheOldOrTheNewBatchFileAndNoOtherFiles)
{
    Deployed d(scripted_plugin());
    const fs::path batch = d.batches / "batch.bin";

    // One batch that spends its time decoding (an exchange file exists for
    // most of the run), one that spends it loading and rewriting 50 records.
    std::vector<BatchRecord> decoding{make_record("rate=44100,ch=2,seed=3", -1, 1),
                                      make_record("open=-3", 7, 2),
                                      make_record("rate=48000,ch=1,seed=4", 0, 3),
                                      make_record("rate=22050,ch=2,seed=5", 1, 4)};
    std::vector<BatchRecord> rewriting;
    for (std::uint32_t i = 0; i < MAX_RECORDS; ++i) rewriting.push_back(make_record("x", 1 + 2 * (i % 2), 10 + i));

    std::random_device rd;
    const unsigned seed = rd();
    std::mt19937 gen(seed);
    SCOPED_TRACE("random seed " + std::to_string(seed));

    for (const auto* records : {&decoding, &rewriting}) {
        const Bytes old_content = batch_bytes(*records);
        write_file(batch, old_content);
        std::uint32_t elapsed_ms = 0;
        ASSERT_EQ(d.run(batch, 60000, &elapsed_ms), 0);
        const Bytes new_content = read_file(batch);
        ASSERT_NE(new_content, old_content) << "the uninterrupted run did not rewrite the batch";
        ASSERT_TRUE(d.strays().empty());
        const auto run_us = std::max<std::uint32_t>(elapsed_ms, 1) * 1000;

        Tally tally;
        for (int run = 0; run < RUNS_PER_BATCH; ++run) {
            write_file(batch, old_content);
            const std::string exe = d.worker.string(), arg = batch.string();
            const char* argv[] = {exe.c_str(), arg.c_str(), nullptr};
            ChildProcess* child = child_start(argv, nullptr);
            ASSERT_NE(child, nullptr);
            const std::string pid = std::to_string(child_id(child));

            // Anywhere in the run or a little after it; every other run late
            // in it, where the rewrite is.
            const std::uint32_t from = run % 2 == 0 ? 0 : run_us / 2;
            std::uniform_int_distribution<std::uint32_t> delay(from, run_us + run_us / 5);
            std::this_thread::sleep_for(std::chrono::microseconds(delay(gen)));
            child_kill(child);
            ChildOutcome outcome = child_wait(child);
            child_release(child);

            SCOPED_TRACE("run " + std::to_string(run) + ", pid " + pid);
            // The worker exits with 0 whenever it is not killed (Windows
            // reports a killed process as having exited with code 1).
            const bool finished = outcome.end == ChildEnd::exited && outcome.code == 0;
            ++(finished ? tally.finished : tally.killed);
            const Bytes now = read_file(batch);
            const bool is_old = now == old_content, is_new = now == new_content;
            EXPECT_TRUE(is_old || is_new) << "the batch file holds " << now.size()
                                          << " bytes that are neither the old nor the new content";
            if (finished) {
                EXPECT_TRUE(is_new);
            }
            tally.old_content += is_old;
            tally.new_content += is_new;

            for (const std::string& name : d.strays()) {
                EXPECT_EQ(name, pid + EXCHANGE_FILE_SUFFIX) << "left in the worker folder";
                EXPECT_FALSE(finished) << name << " left by a run that finished";
                ++tally.exchange_left;
                fs::remove(d.dir / name);
            }
            EXPECT_EQ(list_dir(d.batches), std::vector<std::string>{batch.filename().string()})
                << "a file was left beside the batch file";
            if (::testing::Test::HasFailure()) break;
        }
        std::printf("%s batch, %d runs (uninterrupted %u ms): %d killed, %d finished; batch file old %d, new %d; "
                    "exchange file left %d\n",
                    records == &decoding ? "decoding" : "rewriting", RUNS_PER_BATCH, elapsed_ms, tally.killed,
                    tally.finished, tally.old_content, tally.new_content, tally.exchange_left);
        ASSERT_FALSE(::testing::Test::HasFailure());
    }
}
