// The stream of a whole signal: fed in blocks of any size it gives the
// words of one pass over the whole signal, on every lane set; its first
// words are the worker's; a limit gives a prefix of the stream; the weak
// bits are the smallest differences.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "decoder/frames_read.h"
#include "fingerprint/analysis.h"
#include "fingerprint/analysis_buffers.h"
#include "fingerprint/resample.h"
#include "scan/scan_stream.h"
#include "support/test_signal.h"

namespace {

struct Stream {
    std::vector<std::uint32_t> words;
    std::vector<std::uint32_t> weak;
    std::int32_t worker_words = 0;
};

bool collect(void* context, const std::uint32_t* words, const std::uint32_t* weak, std::int32_t count)
{
    auto* s = static_cast<Stream*>(context);
    s->words.insert(s->words.end(), words, words + count);
    s->weak.insert(s->weak.end(), weak, weak + count);
    return true;
}

// The stream through scan_feed, `block` frames at a time (0: all at once).
Stream scan(const std::vector<std::int16_t>& pcm, std::int32_t rate, std::int32_t channels, std::int64_t block,
            std::int64_t limit_frames = -1, LaneIsa isa = best_lane_isa())
{
    Stream out;
    ScanStream s;
    EXPECT_TRUE(scan_begin(&s, rate, channels, limit_frames, collect, &out, isa));
    const std::int64_t frames = static_cast<std::int64_t>(pcm.size()) / channels;
    if (block <= 0) block = frames;
    for (std::int64_t f = 0; f < frames; f += block) {
        const std::int64_t n = frames - f < block ? frames - f : block;
        EXPECT_TRUE(scan_feed(&s, pcm.data() + f * channels, static_cast<std::int32_t>(n)));
    }
    EXPECT_TRUE(scan_finish(&s));
    EXPECT_EQ(s.emitted, static_cast<std::int64_t>(out.words.size()));
    out.worker_words = s.worker_words;
    scan_release(&s);
    return out;
}

// The analysed signal x of interleaved PCM: the right channel of stereo,
// else every sample.
std::vector<std::int16_t> analysed_signal(const std::vector<std::int16_t>& pcm, std::int32_t channels)
{
    if (channels != 2) return pcm;
    std::vector<std::int16_t> x;
    for (std::size_t i = 1; i < pcm.size(); i += 2) x.push_back(pcm[i]);
    return x;
}

// The words of one pass over all of x, from the fingerprint layer's own
// calls, with their weak bits.
Stream one_pass(const std::vector<std::int16_t>& x, const ResampleParams* p)
{
    const auto A = static_cast<std::int64_t>(x.size());
    const std::int64_t Q = resample_stored_count(p, A);
    std::vector<std::int16_t> y(static_cast<std::size_t>(Q));
    ResampleWork work;
    EXPECT_TRUE(resample_prefix(p, static_cast<std::int32_t>(2 * A), x.data(), 1, Q, y.data(), &work));
    resample_work_release(&work);
    const std::int64_t K = Q < p->frame_length ? 0 : (Q - p->frame_length) / p->hop + 1;
    Stream out;
    out.words.resize(static_cast<std::size_t>(K));
    std::vector<float> E(static_cast<std::size_t>(K * BAND_COUNT) + 1);
    float previous[BAND_COUNT] = {};
    AnalysisBuffers buffers;
    EXPECT_TRUE(analyse_frames(p, y.data(), static_cast<std::int32_t>(K), previous, out.words.data(), E.data(),
                               best_lane_isa(), &buffers));
    analysis_buffers_release(&buffers);
    const float zeros[BAND_COUNT] = {};
    for (std::int64_t f = 0; f < K; ++f)
        out.weak.push_back(subfingerprint_weak_bits(&E[f * BAND_COUNT], f ? &E[(f - 1) * BAND_COUNT] : zeros,
                                                    SCAN_WEAK_BITS));
    return out;
}

// The worker's words of the PCM with their weak bits: compute_subfingerprints
// on the interleaved frames of its stretch, as decode_and_fingerprint calls
// it.
Stream worker(const std::vector<std::int16_t>& pcm, std::int32_t rate, std::int32_t channels)
{
    Stream out;
    out.words.resize(SCAN_WORKER_WORDS);
    std::vector<float> E(SCAN_WORKER_WORDS * BAND_COUNT);
    const std::int32_t K = compute_subfingerprints(pcm.data(), FRAMES_PER_256_VALUES, channels, rate,
                                                   out.words.data(), SCAN_WORKER_WORDS, E.data());
    EXPECT_GT(K, 0);
    out.words.resize(static_cast<std::size_t>(K < SCAN_WORKER_WORDS ? K : SCAN_WORKER_WORDS));
    const float zeros[BAND_COUNT] = {};
    for (std::size_t f = 0; f < out.words.size(); ++f)
        out.weak.push_back(subfingerprint_weak_bits(&E[f * BAND_COUNT], f ? &E[(f - 1) * BAND_COUNT] : zeros,
                                                    SCAN_WEAK_BITS));
    return out;
}

// The stream as defined: one pass, its first words replaced by the
// worker's when the PCM holds the worker's stretch.
Stream expected_stream(const std::vector<std::int16_t>& pcm, std::int32_t rate, std::int32_t channels)
{
    Stream s = one_pass(analysed_signal(pcm, channels), find_resample_params(rate));
    if (static_cast<std::int64_t>(pcm.size()) / channels >= FRAMES_PER_256_VALUES) {
        const Stream w = worker(pcm, rate, channels);
        for (std::size_t f = 0; f < w.words.size() && f < s.words.size(); ++f) {
            s.words[f] = w.words[f];
            s.weak[f] = w.weak[f];
        }
        s.worker_words = static_cast<std::int32_t>(w.words.size());
    }
    return s;
}

struct Case {
    std::int32_t rate;
    std::int32_t channels;
    double seconds;
};

// Every analysed rate; stereo, mono and a count the worker reads raw.
const Case CASES[] = {
    {44100, 2, 12.0}, {48000, 2, 11.0}, {44100, 1, 7.5}, {22050, 2, 16.0}, {11025, 1, 30.0},
    {8000, 1, 40.0},  {12000, 2, 27.0}, {16000, 1, 21.0}, {24000, 2, 14.5}, {32000, 2, 10.0},
    {48000, 3, 8.0},  {44100, 2, 3.0},  {8000, 2, 20.0},
};

TEST(ScanStream, BlocksOfAnySizeGiveTheWordsOfOnePassAndTheWorkersFirstWords)
{
    for (const Case& c : CASES) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels, " +
                     std::to_string(c.seconds) + " s");
        const auto frames = static_cast<std::int64_t>(c.seconds * c.rate);
        const std::vector<std::int16_t> pcm = signal_pcm(c.rate, c.channels, frames, 7u + c.rate);
        const Stream want = expected_stream(pcm, c.rate, c.channels);
        ASSERT_GT(want.words.size(), 100u);
        const bool holds = frames >= FRAMES_PER_256_VALUES;
        for (const std::int64_t block : {std::int64_t{0}, std::int64_t{1}, std::int64_t{441}, std::int64_t{4096},
                                         std::int64_t{65537}, std::int64_t{100003}}) {
            if (block == 1 && frames > 400000) continue;  // one frame a call: slow, the shorter cases have it
            SCOPED_TRACE("blocks of " + std::to_string(block) + " frames");
            const Stream got = scan(pcm, c.rate, c.channels, block);
            EXPECT_EQ(got.worker_words, want.worker_words);
            EXPECT_EQ(got.words, want.words);
            EXPECT_EQ(got.weak, want.weak);
        }
        if (holds) {
            // The worker's words are the stream's, in full.
            const Stream w = worker(pcm, c.rate, c.channels);
            const Stream got = scan(pcm, c.rate, c.channels, 8192);
            ASSERT_GE(got.words.size(), w.words.size());
            EXPECT_EQ(std::vector<std::uint32_t>(got.words.begin(), got.words.begin() + w.words.size()), w.words);
            EXPECT_EQ(got.worker_words, c.rate == 48000 ? 232 : 256);
        }
    }
}

TEST(ScanStream, TheWorkersWordsDifferFromOnePassAtMostInTheLastWhereItsSignalEndsOnAZero)
{
    // 44100 Hz: the worker's 16348 samples end on one no filter output
    // reaches; 48000 Hz: its 14713 are all filter outputs.
    for (const std::int32_t rate : {44100, 48000, 22050}) {
        SCOPED_TRACE(rate);
        const std::vector<std::int16_t> pcm = signal_pcm(rate, 2, 8 * rate, 3);
        const Stream w = worker(pcm, rate, 2);
        const Stream s = one_pass(analysed_signal(pcm, 2), find_resample_params(rate));
        std::size_t differ = 0, last = 0;
        for (std::size_t f = 0; f < w.words.size(); ++f)
            if (w.words[f] != s.words[f]) ++differ, last = f;
        EXPECT_LE(differ, 1u);
        if (differ) EXPECT_EQ(last, w.words.size() - 1);
        if (rate != 44100) EXPECT_EQ(differ, 0u);
    }
}

TEST(ScanStream, EveryLaneSetGivesTheSameStream)
{
    for (const Case& c : {Case{44100, 2, 9.0}, Case{8000, 1, 45.0}, Case{11025, 2, 30.0}}) {
        SCOPED_TRACE(c.rate);
        const std::vector<std::int16_t> pcm = signal_pcm(c.rate, c.channels, static_cast<std::int64_t>(c.seconds * c.rate), 11);
        const Stream want = scan(pcm, c.rate, c.channels, 0, -1, LaneIsa::Scalar);
        for (const LaneIsa isa : {LaneIsa::Sse2, LaneIsa::Avx, LaneIsa::Avx512}) {
            if (!lane_isa_available(isa)) continue;  // this processor lacks it
            const Stream got = scan(pcm, c.rate, c.channels, 5000, -1, isa);
            EXPECT_EQ(got.words, want.words) << static_cast<int>(isa);
            EXPECT_EQ(got.weak, want.weak) << static_cast<int>(isa);
        }
    }
}

TEST(ScanStream, ALimitGivesTheStreamsFirstWords)
{
    const std::int32_t rate = 44100;
    const std::vector<std::int16_t> pcm = signal_pcm(rate, 2, 20 * rate, 5);
    const Stream whole = scan(pcm, rate, 2, 10000);
    const ResampleParams* p = find_resample_params(rate);
    // Below, at and beyond the worker's stretch, and past the end.
    for (const std::int64_t limit : {std::int64_t{44100}, std::int64_t{160000}, std::int64_t{FRAMES_PER_256_VALUES},
                                     std::int64_t{500000}, std::int64_t{40 * rate}}) {
        SCOPED_TRACE(limit);
        const Stream got = scan(pcm, rate, 2, 30000, limit);
        const std::int64_t n = scan_word_count(p, limit < 20 * rate ? limit : 20 * rate);
        ASSERT_EQ(static_cast<std::int64_t>(got.words.size()), n);
        EXPECT_EQ(got.words, std::vector<std::uint32_t>(whole.words.begin(), whole.words.begin() + n));
        EXPECT_EQ(got.weak, std::vector<std::uint32_t>(whole.weak.begin(), whole.weak.begin() + n));
    }
}

TEST(ScanStream, WeakBitsAreTheSmallestDifferences)
{
    // With Eprev zero, bit j's difference is E[j] - E[j + 1].
    struct Row {
        std::vector<float> diffs;  // the first ones, the rest large
        int k;
        std::uint32_t mask;
    };
    const Row rows[] = {
        {{}, 0, 0u},
        {{0.5f, -0.25f, 4.0f, 0.125f}, 3, 0b1011u},  // |d|: 0.5, 0.25, 4, 0.125
        {{1.0f, -1.0f, 1.0f}, 2, 0b011u},            // a tie goes to the lower bit
        {{-0.0f, 0.0f, 3.0f}, 1, 0b001u},
    };
    for (const Row& r : rows) {
        float E[BAND_COUNT];
        float zeros[BAND_COUNT] = {};
        E[0] = 0.0f;
        for (int j = 0; j < 32; ++j) {
            const float d = j < static_cast<int>(r.diffs.size()) ? r.diffs[j] : 1000.0f + 10.0f * j;
            E[j + 1] = E[j] - d;
        }
        EXPECT_EQ(subfingerprint_weak_bits(E, zeros, r.k), r.mask);
    }
    // Eight of 32 in every word of a real stream.
    const std::vector<std::int16_t> pcm = signal_pcm(44100, 2, 5 * 44100, 9);
    const Stream s = scan(pcm, 44100, 2, 0);
    for (std::uint32_t m : s.weak) ASSERT_EQ(std::popcount(m), SCAN_WEAK_BITS);
}

} // namespace
