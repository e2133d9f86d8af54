// Inputs the fuzz targets found that broke something, each run through the
// worker as a record of its own.  New findings are added to the table with
// the bytes the fuzzer wrote.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "batch/batch_file.h"
#include "reliability/reliability_support.h"
#include "support/posix_child.h"
#include "support/test_files.h"

using namespace reliability;
using namespace test_files;

#if !defined(_WIN32) && defined(FPW_FFMPEG_PLUGIN)

TEST(FuzzFindings, FfmpegPluginFailsFilesWithAbsurdSampleRatesAtOnceAndStaysSmall)
{
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        // CRYO APC header claiming 1426101258 Hz: a converter from that rate
        // to 48000 Hz would take gigabytes and longer than a batch may run.
        {"APC at 1.4 GHz",
         {0x43, 0x52, 0x59, 0x4f, 0x5f, 0x41, 0x50, 0x43, 0xd5, 0x75, 0x54, 0xeb, 0x10, 0x55, 0x1e,
          0x1e, 0x0a, 0x94, 0x00, 0x55, 0x0e, 0xa5, 0x20, 0x1b, 0x29, 0xa7, 0xdb, 0x80, 0xe2, 0x2e,
          0x53, 0x10, 0x55, 0x1e, 0x55, 0x1e, 0xa5, 0x00, 0x94, 0x0a, 0x0e, 0xd3, 0xc9}},
        // The same at 503320229 Hz: hundreds of megabytes.
        {"APC at 503 MHz",
         {0x43, 0x52, 0x59, 0x4f, 0x5f, 0x41, 0x50, 0x43, 0xd5, 0x75, 0x54, 0xeb, 0x0a, 0x94, 0x55,
          0x10, 0xa5, 0x0e, 0x00, 0x1e, 0x20, 0x1b, 0x5b, 0xa7, 0xdb, 0x80, 0xe2, 0x0e, 0x53, 0x2e,
          0x39, 0x08, 0x0a, 0x20, 0x1b, 0x5b, 0xa7, 0xdb, 0x80, 0xe2, 0x2e, 0x53, 0x39}},
    };
    Deployed d(test_files::build_path(FPW_FFMPEG_PLUGIN));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path audio = d.root.path / "finding.bin";
        write_file(audio, c.bytes);
        const fs::path batch = d.batches / "batch.bin";
        write_file(batch, batch_bytes({make_record(audio.string(), -1, 1)}));

        const std::string exe = d.worker.string(), arg = batch.string();
        const char* argv[] = {exe.c_str(), arg.c_str(), nullptr};
        MeasuredRun r = run_measured(argv, 60000);
        EXPECT_EQ(r.exit_code, 0);
        const Bytes after = read_file(batch);
        ASSERT_EQ(after.size(), batch_file_size(1));
        EXPECT_EQ(record_status(record_at(after, 0)), STATUS_FAILED) << "the batch ran out of time";
        std::printf("%s: peak resident memory %llu KB\n", c.name, static_cast<unsigned long long>(r.max_rss_kb));
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LT(r.max_rss_kb, 64u * 1024u);
#endif
        EXPECT_TRUE(d.strays().empty());
    }
}

#endif
