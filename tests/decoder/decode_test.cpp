// decode_and_fingerprint driven through the scripted test plugin, loaded
// into the test process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "exchange/temp_path.h"
#include "decoder/decode.h"
#include "fingerprint/extract.h"
#include "platform/platform.h"
#include "support/test_files.h"
#include "support/test_plugin_stats.h"
#include "support/test_signal.h"

namespace fs = std::filesystem;
using namespace test_files;

namespace {

// The exchange file's content, read through the worker's own handle (on
// Windows nobody else may open it while the worker holds it).
std::string exchange_text()
{
    std::string text;
    if (std::FILE* f = exchange_file_reader()) {
        for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
        std::fclose(f);
    }
    return text;
}

class DecodeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fs::path plugin = build_path(FPW_TEST_PLUGIN_ROOT) / "scripted" / "Plugin" / PLUGIN_FILE;
        library = library_load(plugin.string().c_str());
        ASSERT_NE(library, nullptr) << plugin;
        auto get = reinterpret_cast<GetSynReaderFunction>(library_symbol(library, SYN_READER_EXPORT));
        auto get_stats =
            reinterpret_cast<TestPluginStatsFunction>(library_symbol(library, TEST_PLUGIN_STATS_EXPORT));
        ASSERT_TRUE(get && get_stats);
        table = get();
        stats = get_stats();
        auto get_skipper =
            reinterpret_cast<GetFrameSkipperFunction>(library_symbol(library, FRAME_SKIPPER_EXPORT));
        ASSERT_TRUE(get_skipper);
        skipper = get_skipper();
        ASSERT_NE(skipper, nullptr);
    }

    void SetUp() override
    {
        exchange_file_remove();
        syn_reader = table;
        exchange = dir.path / "exchange.tmp";
        std::snprintf(temp_path, sizeof temp_path, "%s", exchange.string().c_str());
        before = *stats;
    }

    void TearDown() override
    {
        syn_reader = nullptr;
        frame_skipper = nullptr;
        exchange_file_remove();
    }

    // Decodes the scripted "file" and returns the result.
    std::int32_t decode(const std::string& settings)
    {
        JobRecord job{};
        std::snprintf(job.path, sizeof job.path, "%s", settings.c_str());
        return decode_and_fingerprint(VALUES_PER_RECORD, &job);
    }

    int opens() const { return stats->opens - before.opens; }
    int closes() const { return stats->closes - before.closes; }
    long long bytes() const { return stats->bytes - before.bytes; }

    static inline void* library = nullptr;
    static inline SynReader* table = nullptr;
    static inline FrameSkipper* skipper = nullptr;
    static inline TestPluginStats* stats = nullptr;
    TempDir dir{"decode"};
    fs::path exchange;
    TestPluginStats before;
};

} // namespace

TEST_F(DecodeTest, WritesWhatTheAnalysisMakesOfTheDecodedPcm)
{
    ASSERT_EQ(decode("rate=22050,ch=2,seed=5"), 0);
    EXPECT_EQ(opens(), 1);
    EXPECT_EQ(closes(), 1);
    EXPECT_EQ(stats->last_open_arg, 35000);
    EXPECT_STREQ(stats->last_path, "rate=22050,ch=2,seed=5");
    EXPECT_EQ(bytes(), 294246LL * 2 * 2);

    TestSignal s;
    s.rate = 22050;
    s.channels = 2;
    s.seed = 5;
    std::vector<std::int16_t> pcm(294246 * 2);
    test_signal_fill(s, 0, 294246, pcm.data());
    fs::path direct = dir.path / "direct.tmp";
    std::FILE* f = std::fopen(direct.string().c_str(), "wb");
    extract_fingerprint(pcm.data(), 294246, 2, 22050, VALUES_PER_RECORD, f);
    std::fclose(f);
    std::string line = exchange_text();
    EXPECT_EQ(line, read_text(direct));
    EXPECT_NE(line.find_first_not_of("0%2C"), std::string::npos) << "the test signal gave all zeros";
}

TEST_F(DecodeTest, SmallReadsGiveTheSameResultAsOneBigRead)
{
    ASSERT_EQ(decode("rate=44100,ch=2,seed=9"), 0);
    std::string whole = exchange_text();
    ASSERT_FALSE(whole.empty());
    for (const char* chunk : {"chunk=4096", "chunk=2", "chunk=1000002"}) {
        SCOPED_TRACE(chunk);
        ASSERT_EQ(decode(std::string("rate=44100,ch=2,seed=9,") + chunk), 0);
        EXPECT_EQ(exchange_text(), whole);
    }
}

TEST_F(DecodeTest, ReadsTheFixedStretchForTheReportedFormat)
{
    struct Case {
        const char* settings;
        long long bytes;
    } cases[] = {
        {"rate=22050,ch=1", 588492},
        {"rate=8000,ch=2", 1176984},
        // A plugin that leaves the format alone is taken as 44100 Hz stereo.
        {"rate=44100,ch=2,keep_format=1", 1176984},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        before = *stats;
        EXPECT_EQ(decode(c.settings), 0);
        EXPECT_EQ(bytes(), c.bytes);
        EXPECT_FALSE(exchange_text().empty()) << "the rate was not taken as supported";
    }
}

TEST_F(DecodeTest, FailuresCloseOnceAndWriteNoExchangeFile)
{
    struct Case {
        const char* settings;
        std::int32_t result;
        int reads_at_most;
    } cases[] = {
        {"open=-5", -5, 0},
        {"open=-1", -1, 0},
        {"fail_after=1000", -1, 2},
        {"frames=294245", -1, 3},                 // one frame short
        {"zero_after=4096", -1, 2},               // the stream ends early: no spinning
        {"ch=0", -1, 0},                          // no byte count to read
        {"ch=-2", -1, 0},
        {"ch=3648", -1, 0},                       // 2 GB of PCM for one record
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        fs::remove(exchange);
        before = *stats;
        EXPECT_EQ(decode(c.settings), c.result);
        EXPECT_EQ(opens(), 1);
        EXPECT_EQ(closes(), 1);
        EXPECT_LE(stats->reads - before.reads, c.reads_at_most);
        EXPECT_FALSE(fs::exists(exchange));
    }
}

TEST_F(DecodeTest, UnsupportedRateLeavesAnEmptyExchangeFile)
{
    ASSERT_EQ(decode("rate=96000,ch=2"), 0);
    EXPECT_TRUE(fs::exists(exchange));
    EXPECT_EQ(exchange_text(), "");
}

TEST_F(DecodeTest, NoPluginTableFails)
{
    syn_reader = nullptr;
    EXPECT_EQ(decode("rate=44100"), -1);
    EXPECT_EQ(opens(), 0);
}

// With the frame skipper the worker reads the frames the words depend on and
// passes over the rest: the same result and the same line as reading every
// frame, for files that are whole, fall short, or whose skips come in
// pieces; and a skipper that fails, passes over nothing or over more than
// asked fails the file that reading would have done.
TEST_F(DecodeTest, PassingOverTheFramesAfterTheAnalysedOnesChangesNoResult)
{
    struct Case {
        const char* settings;
        std::int32_t read_result;  // reading every frame
        std::int32_t skip_result;  // reading the analysed frames, passing over the rest
        long long bytes_read;      // with the skipper
        long long skipped;
    } cases[] = {
        {"rate=44100,ch=2,seed=3", 0, 0, 147123LL * 4, 147123},
        {"rate=22050,ch=1,seed=4", 0, 0, 147123LL * 2, 147123},
        {"rate=48000,ch=3,seed=5", 0, 0, 49041LL * 6, 294246 - 49041},
        {"rate=44100,ch=2,skip_chunk=1000", 0, 0, 147123LL * 4, 147123},
        {"rate=44100,ch=2,skip_chunk=1,chunk=4094", 0, 0, 147123LL * 4, 147123},
        {"frames=294245", -1, -1, 147123LL * 4, 147122},  // one frame short
        {"frames=294245,skip_chunk=7", -1, -1, 147123LL * 4, 147122},
        {"frames=150000", -1, -1, 147123LL * 4, 2877},
        {"frames=147123", -1, -1, 147123LL * 4, 0},  // nothing after the analysed part
        {"frames=100000", -1, -1, 100000LL * 4, 0},  // short within it
        {"fail_after=700000", -1, -1, 147123LL * 4, (700000 - 147123 * 4) / 4},
        {"zero_after=700000", -1, -1, 147123LL * 4, (700000 - 147123 * 4) / 4},
        {"fail_after=1000", -1, -1, 1000, 0},
        {"skip_result=-3", 0, -1, 147123LL * 4, 0},
        {"skip_result=0", 0, -1, 147123LL * 4, 0},
        {"skip_result=147124", 0, -1, 147123LL * 4, 0},  // more than asked
        {"ch=58", -1, -1, 0, 0},  // too much PCM for the whole stretch, however little is read
        {"open=-5", -5, -5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        exchange_file_remove();
        frame_skipper = nullptr;
        before = *stats;
        EXPECT_EQ(decode(c.settings), c.read_result);
        EXPECT_EQ(stats->skips - before.skips, 0);
        const std::string read_line = exchange_text();

        exchange_file_remove();
        frame_skipper = skipper;
        before = *stats;
        EXPECT_EQ(decode(c.settings), c.skip_result);
        EXPECT_EQ(opens(), 1);
        EXPECT_EQ(closes(), 1);
        EXPECT_EQ(bytes(), c.bytes_read);
        EXPECT_EQ(stats->skipped_frames - before.skipped_frames, c.skipped);
        EXPECT_EQ(fs::exists(exchange), c.skip_result == 0);
        if (c.skip_result == 0) {
            EXPECT_EQ(exchange_text(), read_line);
            EXPECT_NE(read_line.find_first_not_of("0%2C"), std::string::npos);
        }
    }
}
