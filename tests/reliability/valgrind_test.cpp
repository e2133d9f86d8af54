// The worker under valgrind's memcheck on a small batch through each real
// plugin: no memory error and no leak on the normal path.  The batch holds
// a decoded file, a failing one, a missing one and passed-over records, which
// lengthen the time budget (valgrind runs the worker many times slower)
// without adding work.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/batch_file.h"
#include "reliability/reliability_support.h"
#include "support/run_program.h"
#include "support/test_files.h"

using namespace reliability;
using namespace test_files;

TEST(WorkerUnderValgrind, SmallBatchRunsWithoutMemoryErrorsOrLeaks)
{
    for (const RealPlugin& plugin : real_plugins()) {
        SCOPED_TRACE(std::string(plugin.name) + " plugin");
        Deployed d(plugin.path);
        TestSignal s;
        s.seed = 11;
        const fs::path good = d.root.path / "good.wav", short_file = d.root.path / "short.wav";
        write_signal_wav(good, s, FRAMES);
        write_signal_wav(short_file, s, 1000);

        std::vector<BatchRecord> records{make_record(good.string(), -1, 1),
                                         make_record(short_file.string(), 0, 2),
                                         make_record((d.root.path / "missing.wav").string(), 7, 3)};
        for (std::uint32_t i = 0; i < 12; ++i) records.push_back(make_record("", 1, 10 + i));
        const fs::path batch = d.batches / "batch.bin";
        write_file(batch, batch_bytes(records));

        // Leaks of the libraries the FFmpeg plugin pulls in, made by their
        // constructors, are listed in the suppressions; the worker and the
        // plugins themselves get none.
        const std::string valgrind = FPW_VALGRIND, exe = d.worker.string(), arg = batch.string();
        const std::string supp = std::string("--suppressions=") + FPW_VALGRIND_SUPPRESSIONS;
        const char* argv[] = {valgrind.c_str(), "-q", "--error-exitcode=1", "--leak-check=full",
                              supp.c_str(), exe.c_str(), arg.c_str(), nullptr};
        EXPECT_EQ(run_program(argv, 300000, nullptr), 0) << "valgrind found errors (see its output above)";

        const Bytes after = read_file(batch);
        ASSERT_EQ(after.size(), batch_file_size(static_cast<std::uint32_t>(records.size())));
        EXPECT_EQ(record_status(record_at(after, 0)), STATUS_DONE) << "the batch did not complete in its budget";
        EXPECT_EQ(record_status(record_at(after, 1)), STATUS_FAILED);
        EXPECT_EQ(record_status(record_at(after, 2)), STATUS_FAILED);
        EXPECT_TRUE(d.strays().empty());
    }
}
