// Sub-fingerprint extraction: frame counts, the bit rule, the exchange line,
// and word for word agreement with the literal reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fingerprint/analysed_rates.h"
#include "fingerprint/analysis.h"
#include "fingerprint/extract.h"
#include "fingerprint/resample.h"
#include "simd/lane_isa.h"
#include "fingerprint/fingerprint_test_util.h"
#include "reference/reference_chain.h"

using fp_test::capture;
using fp_test::make_pcm;
using fp_test::parse_line;
using fp_test::STANDARD_FRAMES;

namespace {

std::string extract_line(const std::vector<std::int16_t>& pcm, std::int32_t frames,
                         std::int32_t channels, std::int32_t rate, std::int32_t n = 256)
{
    return capture(
        [&](std::FILE* f) { extract_fingerprint(pcm.data(), frames, channels, rate, n, f); });
}

// Every lane set this build and processor can run.
std::vector<LaneIsa> lane_sets()
{
    std::vector<LaneIsa> sets;
    for (LaneIsa isa : {LaneIsa::Scalar, LaneIsa::Sse2, LaneIsa::Avx, LaneIsa::Avx512})
        if (lane_isa_available(isa)) sets.push_back(isa);
    return sets;
}

std::string isa_name(LaneIsa isa)
{
    const char* names[] = {"plain lanes", "SSE2 lanes", "AVX lanes", "AVX-512 lanes"};
    return names[static_cast<int>(isa)];
}

std::string repeat(const std::string& s, int times)
{
    std::string r;
    for (int i = 0; i < times; ++i) r += s;
    return r;
}

} // namespace

TEST(FrameCount, TruncatesAndIsZeroWhenTheSignalIsShorterThanAFrame)
{
    struct Case {
        std::int32_t M, L, H, K;
    };
    const Case cases[] = {
        {16348, 1813, 57, 256}, {14713, 1776, 56, 232}, {88274, 1776, 56, 1545},
        {1813, 1813, 57, 1},    {1869, 1813, 57, 1},    {1870, 1813, 57, 2},
        {1812, 1813, 57, 0},  // (M - L) / H + 1 alone would give 1
        {1, 1776, 56, 0},       {0, 1776, 56, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(analysis_frame_count(c.M, c.L, c.H), c.K) << c.M;
}

TEST(SubfingerprintWord, BitRule)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<float> E, Eprev;  // leading values, the rest 0
        std::uint32_t expected;
    };
    const Case cases[] = {
        // 4 - 1 > 0 sets bit 0; 1 - 3 < 0 and 3 - 3 = 0 leave bits 1, 2 clear.
        {"4 1 3 3 after silence", {4, 1, 3, 3}, {}, 0x1u | 0x8u},
        {"unchanged energies", {4, 1, 3, 3, 7, 0.5f}, {4, 1, 3, 3, 7, 0.5f}, 0},
        // (1e8 - 0) - (1e8 - 4) is 0 in single precision ((1e8 - 4) rounds
        // to 1e8); grouping by frame instead would give 4 > 0.
        {"differences per frame first", {1e8f, 0}, {1e8f, 4}, 0},
        {"growing difference", {5, 1}, {4, 1}, 0x1u},
        {"NaN leaves its bits clear", {2, nan, 1}, {}, 0x4u},  // bit 2: 1 - 0 > 0
        {"bit 31 from bands 31 and 32", {}, {}, 0x80000000u},
    };
    for (const Case& c : cases) {
        float E[BAND_COUNT] = {};
        float Eprev[BAND_COUNT] = {};
        for (std::size_t i = 0; i < c.E.size(); ++i) E[i] = c.E[i];
        for (std::size_t i = 0; i < c.Eprev.size(); ++i) Eprev[i] = c.Eprev[i];
        if (c.expected == 0x80000000u) E[31] = 1;
        EXPECT_EQ(subfingerprint_word(E, Eprev), c.expected) << c.what;
    }
}

TEST(ExtractFingerprint, FramesPerRateForTheStandardRead)
{
    struct Row {
        std::int32_t rate, K;
    };
    const Row rows[] = {{8000, 1545},  {11025, 1116}, {12000, 1020}, {16000, 757}, {22050, 542},
                        {24000, 494},  {32000, 363},  {44100, 256},  {48000, 232}};
    for (const Row& row : rows) {
        const std::vector<std::int16_t> pcm = make_pcm({row.rate, 1, 5, 12000}, STANDARD_FRAMES);
        std::vector<std::uint32_t> words(256);
        EXPECT_EQ(
            compute_subfingerprints(pcm.data(), STANDARD_FRAMES, 1, row.rate, words.data(), 256),
            row.K)
            << row.rate;
    }
}

TEST(ExtractFingerprint, SilenceGivesZeroWords)
{
    const std::vector<std::int16_t> pcm(2 * STANDARD_FRAMES, 0);
    EXPECT_EQ(extract_line(pcm, STANDARD_FRAMES, 2, 48000), repeat("0%2C", 255) + "0");
}

TEST(ExtractFingerprint, UnsupportedRateWritesNothing)
{
    const std::vector<std::int16_t> pcm = make_pcm({44100, 2, 1, 12000}, 20000);
    for (std::int32_t rate : {96000, 44000})
        EXPECT_EQ(extract_line(pcm, 20000, 2, rate), "") << rate;
}

// 48000 Hz: 232 frames, then 24 zero values.  44100 Hz: exactly 256.
TEST(ExtractFingerprint, LineHoldsTheWordsPaddedWithZeros)
{
    struct Row {
        std::int32_t rate, K;
    };
    for (const Row row : {Row{48000, 232}, Row{44100, 256}}) {
        SCOPED_TRACE(row.rate);
        const std::vector<std::int16_t> pcm = make_pcm({row.rate, 2, 6, 12000}, STANDARD_FRAMES);
        std::vector<std::uint32_t> words(256, 0xdeadbeefu);
        ASSERT_EQ(
            compute_subfingerprints(pcm.data(), STANDARD_FRAMES, 2, row.rate, words.data(), 256),
            row.K);
        for (std::int32_t i = row.K; i < 256; ++i) words[i] = 0;
        const std::vector<std::uint32_t> values =
            parse_line(extract_line(pcm, STANDARD_FRAMES, 2, row.rate));
        EXPECT_EQ(values, words);
        std::int32_t nonzero = 0;
        for (std::int32_t i = 0; i < row.K; ++i) nonzero += values[i] != 0;
        EXPECT_GT(nonzero, row.K * 9 / 10);
    }
}

TEST(ExtractFingerprint, LeftChannelDoesNotMatter)
{
    std::vector<std::int16_t> a = make_pcm({44100, 2, 7, 12000}, STANDARD_FRAMES);
    std::vector<std::int16_t> b = a;
    const std::vector<std::int16_t> other = make_pcm({44100, 2, 8, 30000}, STANDARD_FRAMES);
    for (std::size_t i = 0; i < b.size(); i += 2) b[i] = other[i];
    const std::string line = extract_line(a, STANDARD_FRAMES, 2, 44100);
    EXPECT_EQ(parse_line(line).size(), 256u);
    EXPECT_EQ(extract_line(b, STANDARD_FRAMES, 2, 44100), line);

    // With a silent right channel the analysis sees silence.
    for (std::size_t i = 1; i < b.size(); i += 2) b[i] = 0;
    EXPECT_EQ(extract_line(b, STANDARD_FRAMES, 2, 44100), repeat("0%2C", 255) + "0");
}

// DC: once the filter is full (from the 21st resampled sample on) every
// frame equals the one before it, from frame 1 on; so words 2, 3, ... are 0.
TEST(ExtractFingerprint, FrameEqualToItsPredecessorGivesZero)
{
    const std::vector<std::int16_t> pcm(STANDARD_FRAMES, 20000);
    std::vector<std::uint32_t> words(256, 0xdeadbeefu);
    ASSERT_EQ(compute_subfingerprints(pcm.data(), STANDARD_FRAMES, 1, 48000, words.data(), 256),
              232);
    EXPECT_NE(words[0], 0u);
    EXPECT_NE(words[1], 0u);
    for (int f = 2; f < 232; ++f) EXPECT_EQ(words[f], 0u) << f;
}

TEST(ExtractFingerprint, FewerWordsWantedThanFrames)
{
    const std::vector<std::int16_t> pcm = make_pcm({22050, 1, 9, 12000}, STANDARD_FRAMES);
    std::vector<std::uint32_t> all;
    ASSERT_TRUE(reference::subfingerprints(pcm.data(), STANDARD_FRAMES, 1, 22050, all));
    ASSERT_EQ(all.size(), 542u);
    all.resize(10);
    EXPECT_EQ(parse_line(extract_line(pcm, STANDARD_FRAMES, 1, 22050, 10)), all);
}

// A last group with fewer frames than lanes: for every lane set, frame counts
// and word counts that leave 1 .. lanes - 1 frames in the last group, both
// where more signal follows the last analysed frame (fewer words wanted than
// frames) and where the last frame ends at the end of the signal.
TEST(ExtractFingerprint, LastGroupWithFewerFramesThanLanes)
{
    const std::int32_t rate = 44100;
    const ResampleParams* p = find_resample_params(rate);
    ASSERT_NE(p, nullptr);
    const std::vector<std::int16_t> pcm = make_pcm({rate, 2, 5, 15000}, STANDARD_FRAMES);
    std::vector<std::uint32_t> all;
    std::vector<float> all_energies;
    ASSERT_TRUE(reference::subfingerprints(pcm.data(), STANDARD_FRAMES, 2, rate, all, &all_energies));
    for (LaneIsa isa : lane_sets()) {
        SCOPED_TRACE(isa_name(isa));
        for (std::int32_t wanted : {1, 2, 3, 5, 6, 7, 9, 11, 13, 15, 17, 255}) {
            std::vector<std::uint32_t> words(static_cast<std::size_t>(wanted));
            std::vector<float> energies(static_cast<std::size_t>(wanted) * BAND_COUNT);
            ASSERT_EQ(compute_subfingerprints(pcm.data(), STANDARD_FRAMES, 2, rate, words.data(), wanted,
                                              energies.data(), isa),
                      256);
            for (std::int32_t f = 0; f < wanted; ++f) ASSERT_EQ(words[f], all[f]) << wanted << " words, frame " << f;
            for (std::int32_t i = 0; i < wanted * BAND_COUNT; ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(energies[i]), std::bit_cast<std::uint32_t>(all_energies[i]))
                    << wanted << " words, frame " << i / BAND_COUNT;
        }
        // Signals of exactly K frames, the last one ending at the signal's
        // end: M = L + (K - 1) H resampled samples.
        for (std::int32_t K : {3, 5, 6, 7, 9, 13}) {
            const std::int32_t M = p->frame_length + (K - 1) * p->hop;
            const std::int32_t S = ((M - 1) * 2 * p->down + p->up - 1) / p->up;
            std::vector<std::uint32_t> expected;
            ASSERT_TRUE(reference::subfingerprints(pcm.data(), S, 2, rate, expected));
            ASSERT_EQ(static_cast<std::int32_t>(expected.size()), K);
            std::vector<std::uint32_t> words(256, 0);
            ASSERT_EQ(compute_subfingerprints(pcm.data(), S, 2, rate, words.data(), 256, nullptr, isa), K);
            words.resize(static_cast<std::size_t>(K));
            EXPECT_EQ(words, expected) << K << " frames";
        }
    }
}

// The optimised chain against the literal one for every rate, mono and
// stereo, for the standard read and for lengths with no frame, one frame
// and two frames.
class ExtractMatchesReference
    : public ::testing::TestWithParam<std::tuple<std::int32_t, std::int32_t>> {};

TEST_P(ExtractMatchesReference, WordForWord)
{
    const auto [rate, channels] = GetParam();
    const std::vector<std::int16_t> pcm = make_pcm(
        {rate, channels, static_cast<std::uint32_t>(rate + channels), 14000}, STANDARD_FRAMES);

    std::vector<std::uint32_t> expected;
    std::vector<float> expected_energies;
    ASSERT_TRUE(reference::subfingerprints(pcm.data(), STANDARD_FRAMES, channels, rate, expected,
                                           &expected_energies));
    // With every lane set this processor can run.
    for (LaneIsa isa : lane_sets()) {
        SCOPED_TRACE(isa_name(isa));
        std::vector<std::uint32_t> words(256);
        std::vector<float> energies(256 * BAND_COUNT);
        const std::int32_t K = compute_subfingerprints(pcm.data(), STANDARD_FRAMES, channels, rate,
                                                       words.data(), 256, energies.data(), isa);
        ASSERT_EQ(K, static_cast<std::int32_t>(expected.size()));
        for (std::int32_t f = 0; f < K && f < 256; ++f)
            ASSERT_EQ(words[f], expected[f]) << "frame " << f;
        // The band energies bit for bit: the words alone would hide last-bit
        // differences.
        for (std::int32_t i = 0; i < K * BAND_COUNT && i < 256 * BAND_COUNT; ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(energies[i]),
                      std::bit_cast<std::uint32_t>(expected_energies[i]))
                << "frame " << i / BAND_COUNT << " band " << i % BAND_COUNT;
    }

    const std::string line = extract_line(pcm, STANDARD_FRAMES, channels, rate);
    EXPECT_EQ(line, capture([&](std::FILE* f) {
                  reference::extract_fingerprint(pcm.data(), STANDARD_FRAMES, channels, rate, 256,
                                                 f);
              }));

    // Short reads giving M = L - 1, L and L + H resampled samples, that is
    // 0, 1 and 2 frames.
    const ResampleParams* p = find_resample_params(rate);
    ASSERT_NE(p, nullptr);
    const std::int32_t targets[][2] = {{p->frame_length - 1, 0},
                                       {p->frame_length, 1},
                                       {p->frame_length + p->hop, 2}};
    for (const auto& [M, frames_expected] : targets) {
        // Smallest S with U * S / (2D) = M - 1.
        const std::int32_t S = ((M - 1) * 2 * p->down + p->up - 1) / p->up;
        SCOPED_TRACE(testing::Message() << "S " << S);
        std::vector<std::uint32_t> short_expected;
        ASSERT_TRUE(reference::subfingerprints(pcm.data(), S, channels, rate, short_expected));
        ASSERT_EQ(static_cast<std::int32_t>(short_expected.size()), frames_expected);
        for (LaneIsa isa : lane_sets()) {
            std::vector<std::uint32_t> short_words(256, 0);
            ASSERT_EQ(compute_subfingerprints(pcm.data(), S, channels, rate, short_words.data(), 256,
                                              nullptr, isa),
                      frames_expected);
            short_words.resize(frames_expected);
            EXPECT_EQ(short_words, short_expected) << isa_name(isa);
        }
        EXPECT_EQ(extract_line(pcm, S, channels, rate), capture([&](std::FILE* f) {
                      reference::extract_fingerprint(pcm.data(), S, channels, rate, 256, f);
                  }));
    }
}

INSTANTIATE_TEST_SUITE_P(AllRates, ExtractMatchesReference,
                         ::testing::Combine(::testing::ValuesIn(ANALYSED_RATES),
                                            ::testing::Values(1, 2)),
                         [](const auto &info) {
                             return std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == 1 ? "_mono" : "_stereo");
                         });

// The words depend on the leading analysed_frames frames and on nothing
// after them: the same line from a heap buffer cut right after those frames
// (under ASan any read past them fails the test) and from the whole stretch
// with other audio after them; and the frames are no more than the first
// frames / 2 samples of the analysed channel take.
TEST(AnalysedFrames, TheWordsDependOnThoseFramesAlone)
{
    struct Case {
        std::int32_t frames, channels;
        std::int64_t analysed;
    } counts[] = {
        {STANDARD_FRAMES, 2, 147123}, {STANDARD_FRAMES, 1, 147123}, {STANDARD_FRAMES, 3, 49041},
        {STANDARD_FRAMES, 6, 24521},  {294245, 2, 147122},          {294245, 1, 147122},
        {1, 2, 0},                    {0, 1, 0},                    {STANDARD_FRAMES, 0, STANDARD_FRAMES},
        {STANDARD_FRAMES, -1, STANDARD_FRAMES},
    };
    for (const Case& c : counts) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, " << c.channels << " channels");
        EXPECT_EQ(analysed_frames(c.frames, c.channels), c.analysed);
    }

    for (std::int32_t rate : {8000, 11025, 44100, 48000}) {
        for (std::int32_t channels : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " channels");
            const std::vector<std::int16_t> pcm = make_pcm({rate, channels, 11, 12000}, STANDARD_FRAMES);
            const std::string line = extract_line(pcm, STANDARD_FRAMES, channels, rate);
            ASSERT_FALSE(line.empty());

            const std::size_t kept = static_cast<std::size_t>(analysed_frames(STANDARD_FRAMES, channels)) *
                                     static_cast<std::size_t>(channels);
            std::vector<std::int16_t> other = make_pcm({rate, channels, 12, 30000}, STANDARD_FRAMES);
            std::copy(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(kept), other.begin());
            EXPECT_EQ(extract_line(other, STANDARD_FRAMES, channels, rate), line);

            std::unique_ptr<std::int16_t[]> cut(new std::int16_t[kept]);
            std::copy(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(kept), cut.get());
            const std::string from_cut = capture([&](std::FILE* f) {
                extract_fingerprint(cut.get(), STANDARD_FRAMES, channels, rate, 256, f);
            });
            EXPECT_EQ(from_cut, line);
        }
    }
}
