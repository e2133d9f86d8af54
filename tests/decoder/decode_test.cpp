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
