// Sixteen workers started at once from one folder, each on its own batch of
// the same files in a different order: every record must come back with the
// words a worker running alone computes, and no exchange file may be left.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "batch/batch_file.h"
#include "platform/process.h"
#include "reliability/reliability_support.h"
#include "support/test_files.h"

using namespace reliability;
using namespace test_files;

namespace {

constexpr int WORKERS = 16;

using Words = std::vector<std::uint32_t>;

} // namespace

TEST(WorkerConcurrency, SixteenWorkersInOneFolderGiveTheWordsOfAWorkerAlone)
{
    Deployed d(scripted_plugin());
    const std::vector<std::string> files{"rate=44100,ch=2,seed=3", "rate=48000,ch=1,seed=4",
                                         "rate=22050,ch=2,seed=5", "rate=8000,ch=1,seed=6"};
    const std::size_t n = files.size();

    // A worker alone on the files, in order.
    std::vector<BatchRecord> records;
    for (std::size_t f = 0; f < n; ++f) records.push_back(make_record(files[f], -1, static_cast<std::uint32_t>(f)));
    const fs::path reference_batch = d.batches / "reference.bin";
    write_file(reference_batch, batch_bytes(records));
    ASSERT_EQ(d.run(reference_batch), 0);
    const Bytes reference = read_file(reference_batch);
    std::vector<Words> expected;
    std::set<Words> distinct;
    for (std::size_t f = 0; f < n; ++f) {
        ASSERT_EQ(record_status(record_at(reference, f)), STATUS_DONE) << files[f];
        expected.push_back(record_words(reference, f));
        distinct.insert(expected.back());
    }
    ASSERT_EQ(distinct.size(), n) << "the files must differ, or a shared exchange file would go unseen";

    // Worker w gets the files rotated by w, so that no two workers process the
    // same file at the same moment.
    std::vector<fs::path> batches;
    for (int w = 0; w < WORKERS; ++w) {
        std::vector<BatchRecord> rotated;
        for (std::size_t i = 0; i < n; ++i) {
            std::size_t f = (i + static_cast<std::size_t>(w)) % n;
            rotated.push_back(make_record(files[f], -1, static_cast<std::uint32_t>(100 * w + f)));
        }
        batches.push_back(d.batches / ("batch" + std::to_string(w) + ".bin"));
        write_file(batches.back(), batch_bytes(rotated));
    }

    const std::string exe = d.worker.string();
    std::vector<std::string> args;
    for (const auto& b : batches) args.push_back(b.string());
    std::vector<ChildProcess*> children;
    for (int w = 0; w < WORKERS; ++w) {
        const char* argv[] = {exe.c_str(), args[static_cast<std::size_t>(w)].c_str(), nullptr};
        children.push_back(child_start(argv, nullptr));
    }
    for (int w = 0; w < WORKERS; ++w) {
        SCOPED_TRACE("worker " + std::to_string(w));
        ChildProcess* child = children[static_cast<std::size_t>(w)];
        ASSERT_NE(child, nullptr);
        ChildOutcome outcome = child_wait(child);
        child_release(child);
        EXPECT_EQ(outcome.end, ChildEnd::exited);
        EXPECT_EQ(outcome.code, 0);
    }

    for (int w = 0; w < WORKERS; ++w) {
        const Bytes after = read_file(batches[static_cast<std::size_t>(w)]);
        ASSERT_EQ(after.size(), batch_file_size(static_cast<std::uint32_t>(n))) << "worker " << w;
        for (std::size_t i = 0; i < n; ++i) {
            std::size_t f = (i + static_cast<std::size_t>(w)) % n;
            SCOPED_TRACE("worker " + std::to_string(w) + ", " + files[f]);
            EXPECT_EQ(record_status(record_at(after, i)), STATUS_DONE);
            EXPECT_EQ(record_words(after, i), expected[f]);
        }
    }
    EXPECT_TRUE(d.strays().empty()) << "an exchange file was left in the worker folder";
    EXPECT_EQ(list_dir(d.batches).size(), batches.size() + 1) << "a file was left beside the batch files";
}
