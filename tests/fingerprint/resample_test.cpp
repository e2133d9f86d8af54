// Channel reduction and resampling: worked figures, edge cases, and sample
// for sample agreement with the literal reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "fingerprint/analysed_rates.h"
#include "fingerprint/band_edges.h"
#include "fingerprint/channels.h"
#include "fingerprint/resample.h"
#include "fingerprint/fingerprint_test_util.h"
#include "reference/reference_chain.h"

using fp_test::new_copy;
using fp_test::STANDARD_FRAMES;

namespace {

struct Resampled {
    std::int32_t ok = -7;
    std::vector<std::int16_t> samples;
    std::int32_t bytes = -7, L = -7, H = -7;
    const std::int16_t* edges = nullptr;
};

Resampled run_resampler(const std::vector<std::int16_t>& mono, std::int32_t S, std::int32_t rate)
{
    Resampled r;
    std::int16_t* in = new_copy(mono);
    std::int16_t* out = nullptr;
    r.ok = resample_for_analysis(S, in, rate, &out, &r.bytes, &r.L, &r.H, &r.edges);
    if (r.ok == 1) {
        r.samples.assign(out, out + r.bytes / 2);
        delete[] out;
    } else {
        delete[] in;
    }
    return r;
}

Resampled run_reference(const std::vector<std::int16_t>& mono, std::int32_t S, std::int32_t rate,
                        std::vector<double>* filtered = nullptr)
{
    Resampled r;
    std::int16_t* in = new_copy(mono);
    std::int16_t* out = nullptr;
    r.ok = reference::resample(S, in, rate, &out, &r.bytes, &r.L, &r.H, &r.edges, filtered);
    if (r.ok == 1) {
        r.samples.assign(out, out + r.bytes / 2);
        delete[] out;
    } else {
        delete[] in;
    }
    return r;
}

std::vector<std::int16_t> constant(std::int32_t count, std::int16_t value)
{
    return std::vector<std::int16_t>(static_cast<std::size_t>(count), value);
}

} // namespace

TEST(ReduceChannels, PicksTheRightChannelOfStereoAndRawSamplesOtherwise)
{
    const std::vector<std::int16_t> pcm = {1, -2, 3, -4, 5, -6, 7, -8, 9, -10, 11, -12};
    struct Case {
        std::int32_t frames, channels;
        std::vector<std::int16_t> expected;
    };
    const Case cases[] = {
        {6, 2, {-2, -4, -6, -8, -10, -12}},  // right channel, no averaging
        {6, 1, {1, -2, 3, -4, 5, -6}},
        {4, 3, {1, -2, 3, -4}},  // the first F samples, whatever channel
        {0, 2, {}},
    };
    for (const Case& c : cases) {
        std::int16_t* mono = reduce_channels(pcm.data(), c.frames, c.channels);
        ASSERT_NE(mono, nullptr);
        EXPECT_EQ(std::vector<std::int16_t>(mono, mono + c.frames), c.expected)
            << c.channels << " channels";
        delete[] mono;
    }
}

// Output length M and the number of samples actually stored, for the
// standard read.  A constant input makes every stored sample non-zero, so
// the sample after the stored ones must be the zero the buffer starts with.
TEST(Resample, WorkedFiguresForTheStandardRead)
{
    struct Row {
        std::int32_t rate, M, stored, L, H;
        const std::int16_t* edges;
    };
    const Row rows[] = {
        {8000, 88274, 88274, 1776, 56, BAND_EDGES_4800},
        {11025, 65389, 65388, 1813, 57, BAND_EDGES_4900},
        {12000, 58850, 58850, 1776, 56, BAND_EDGES_4800},
        {16000, 44137, 44137, 1776, 56, BAND_EDGES_4800},
        {22050, 32695, 32694, 1813, 57, BAND_EDGES_4900},
        {24000, 29425, 29425, 1776, 56, BAND_EDGES_4800},
        {32000, 22069, 22069, 1776, 56, BAND_EDGES_4800},
        {44100, 16348, 16347, 1813, 57, BAND_EDGES_4900},
        {48000, 14713, 14713, 1776, 56, BAND_EDGES_4800},
    };
    const std::vector<std::int16_t> mono = constant(STANDARD_FRAMES, 20000);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rate);
        const Resampled r = run_resampler(mono, STANDARD_FRAMES, row.rate);
        ASSERT_EQ(r.ok, 1);
        EXPECT_EQ(r.bytes, 2 * row.M);
        ASSERT_EQ(static_cast<std::int32_t>(r.samples.size()), row.M);
        EXPECT_GT(r.samples[row.stored - 1], 19900);
        if (row.stored < row.M) {
            EXPECT_EQ(r.samples[row.M - 1], 0);
        }
        EXPECT_EQ(r.L, row.L);
        EXPECT_EQ(r.H, row.H);
        EXPECT_EQ(r.edges, row.edges);
    }
}

TEST(Resample, UnsupportedRatesChangeNothing)
{
    const std::vector<std::int16_t> mono = constant(1000, 123);
    for (std::int32_t rate : {96000, 44000, 0, -44100, 44101}) {
        std::int16_t* in = new_copy(mono);
        std::int16_t sentinel = 0;
        std::int16_t* out = &sentinel;
        std::int32_t bytes = -1, L = -2, H = -3;
        const std::int16_t* edges = &sentinel;
        EXPECT_EQ(resample_for_analysis(1000, in, rate, &out, &bytes, &L, &H, &edges), 0) << rate;
        EXPECT_EQ(out, &sentinel);
        EXPECT_EQ(bytes, -1);
        EXPECT_EQ(L, -2);
        EXPECT_EQ(H, -3);
        EXPECT_EQ(edges, &sentinel);
        EXPECT_EQ(std::vector<std::int16_t>(in, in + 1000), mono);  // still the caller's
        delete[] in;
    }
}

// Full scale DC settles at the level times the coefficient sum (0.99933)
// once all 201 taps are in the sum, from the 21st stored sample on.  The
// partial sums before that swing around it; those above 32767 wrap.
TEST(Resample, ConstantFullScaleSettlesBelowFullScale)
{
    const Resampled r = run_resampler(constant(STANDARD_FRAMES, 32767), STANDARD_FRAMES, 48000);
    ASSERT_EQ(r.ok, 1);
    ASSERT_EQ(r.samples.size(), 14713u);
    for (std::size_t q = 20; q < r.samples.size(); ++q) ASSERT_EQ(r.samples[q], 32745) << q;
    EXPECT_EQ(r.samples[0], 0);  // h[0] is about 1e-19
    for (std::size_t q = 0; q < 20; ++q) EXPECT_NE(r.samples[q], 32745) << q;
}

// A full-scale step makes the filter output overshoot past 32767; the
// stored sample wraps modulo 65536 instead of clipping.
TEST(Resample, StepOvershootWrapsAround)
{
    // With the step at input 991, the peak of the overshoot falls on
    // y[1089], which is stored (1089 = 121 * 9).
    std::vector<std::int16_t> mono(4000, -32767);
    for (std::size_t i = 991; i < mono.size(); ++i) mono[i] = 32767;

    std::vector<double> y;
    const Resampled ref = run_reference(mono, 8000, 44100, &y);
    ASSERT_EQ(ref.ok, 1);
    ASSERT_EQ(y.size(), 4000u);
    std::size_t peak = 0;
    for (std::size_t i = 0; i < y.size(); ++i)
        if (y[i] > y[peak]) peak = i;
    EXPECT_EQ(peak, 1089u);
    EXPECT_GE(y[1089], 38417.0);
    EXPECT_LT(y[1089], 38418.0);

    const Resampled r = run_resampler(mono, 8000, 44100);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.samples[121], -27119);  // 38417 - 65536
    EXPECT_EQ(r.samples, ref.samples);
}

// The optimised resampler against the literal one, for every rate and a
// range of lengths: short ones (filter never full, odd S, S = 0), ones just
// around the blocked part, and the standard read.  The loud signal clips
// and wraps; the stereo one goes through both channel reductions first.
class ResampleMatchesReference : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(ResampleMatchesReference, SampleForSample)
{
    const std::int32_t rate = GetParam();
    const std::int32_t lengths[] = {0, 1, 2, 3, 7, 64, 401, 1001, 4097, 9999, STANDARD_FRAMES};
    const TestSignal signals[] = {{rate, 1, 3, 12000}, {rate, 1, 4, 32767}, {rate, 2, 5, 12000}};
    for (const TestSignal& s : signals) {
        const std::vector<std::int16_t> pcm = fp_test::make_pcm(s, STANDARD_FRAMES);
        std::int16_t* reduced = reduce_channels(pcm.data(), STANDARD_FRAMES, s.channels);
        std::int16_t *reduced_ref =
            reference::reduce_channels(pcm.data(), STANDARD_FRAMES, s.channels);
        ASSERT_NE(reduced, nullptr);
        const std::vector<std::int16_t> mono(reduced, reduced + STANDARD_FRAMES);
        ASSERT_EQ(mono, std::vector<std::int16_t>(reduced_ref, reduced_ref + STANDARD_FRAMES));
        delete[] reduced;
        delete[] reduced_ref;
        for (std::int32_t S : lengths) {
            SCOPED_TRACE(testing::Message()
                         << s.channels << " channels, level " << s.level << ", S " << S);
            std::vector<double> y;
            const Resampled ref = run_reference(mono, S, rate, S == STANDARD_FRAMES ? &y : nullptr);
            const Resampled r = run_resampler(mono, S, rate);
            ASSERT_EQ(ref.ok, 1);
            ASSERT_EQ(r.ok, 1);
            EXPECT_EQ(r.bytes, ref.bytes);
            EXPECT_EQ(r.L, ref.L);
            EXPECT_EQ(r.H, ref.H);
            EXPECT_EQ(r.edges, ref.edges);
            ASSERT_EQ(r.samples.size(), ref.samples.size());
            for (std::size_t q = 0; q < r.samples.size(); ++q)
                ASSERT_EQ(r.samples[q], ref.samples[q]) << "sample " << q;
            if (S == STANDARD_FRAMES) {
                const ResampleParams* p = find_resample_params(rate);
                ASSERT_NE(p, nullptr);
                // N = U * 147123.
                ASSERT_EQ(y.size(), static_cast<std::size_t>(147123 * p->up));
                // The double sums themselves, bit for bit: the 16-bit samples
                // alone would hide a change in the last bits.
                // With the filter sums of every lane set this processor has.
                int sets = 0;
                for (LaneIsa isa : {LaneIsa::Scalar, LaneIsa::Sse2, LaneIsa::Avx, LaneIsa::Avx512}) {
                    if (!lane_isa_available(isa)) continue;
                    ++sets;
                    SCOPED_TRACE(testing::Message() << "lane set " << static_cast<int>(isa));
                    std::vector<double> kept(r.samples.size());
                    const std::int32_t stored =
                        resample_kept_filter_outputs(S, mono.data(), rate, kept.data(), isa);
                    ASSERT_EQ(static_cast<std::size_t>(stored), (y.size() + p->down - 1) / p->down);
                    for (std::int32_t q = 0; q < stored; ++q)
                        ASSERT_EQ(
                            std::bit_cast<std::uint64_t>(kept[q]),
                            std::bit_cast<std::uint64_t>(y[static_cast<std::size_t>(q) * p->down]))
                            << "output " << q;
                }
                EXPECT_GE(sets, 1);
            }
        }
    }
}

// The analysed start of the signal, resampled straight from the PCM (the
// right channel of stereo read in place): the same samples as the whole
// signal's first ones, for counts from nothing to all M samples.
TEST_P(ResampleMatchesReference, PrefixStraightFromThePcm)
{
    const std::int32_t rate = GetParam();
    const ResampleParams* p = find_resample_params(rate);
    ASSERT_NE(p, nullptr);
    for (std::int32_t channels : {1, 2, 3}) {
        const std::vector<std::int16_t> pcm =
            fp_test::make_pcm({rate, channels, static_cast<std::uint32_t>(rate + 7 * channels), 16000},
                              STANDARD_FRAMES);
        std::int16_t* mono = reduce_channels(pcm.data(), STANDARD_FRAMES, channels);
        ASSERT_NE(mono, nullptr);
        const std::vector<std::int16_t> copy(mono, mono + STANDARD_FRAMES);
        delete[] mono;
        const Resampled whole = run_resampler(copy, STANDARD_FRAMES, rate);
        ASSERT_EQ(whole.ok, 1);
        const std::int64_t M = resample_length(p, STANDARD_FRAMES);
        ASSERT_EQ(static_cast<std::int64_t>(whole.samples.size()), M);
        ResampleWork work;
        for (std::int64_t count : {std::int64_t{0}, std::int64_t{1}, std::int64_t{150}, std::int64_t{16056},
                                   std::int64_t{16348}, M - 1, M}) {
            if (count > M) continue;
            std::vector<std::int16_t> out(static_cast<std::size_t>(count) + 1, 12345);
            for (LaneIsa isa : {LaneIsa::Scalar, LaneIsa::Sse2, LaneIsa::Avx, LaneIsa::Avx512}) {
                if (!lane_isa_available(isa)) continue;
                std::fill(out.begin(), out.end(), 12345);
                ASSERT_TRUE(resample_prefix(p, STANDARD_FRAMES, channels == 2 ? pcm.data() + 1 : pcm.data(),
                                            channels == 2 ? 2 : 1, count, out.data(), &work, isa));
                for (std::int64_t q = 0; q < count; ++q)
                    ASSERT_EQ(out[static_cast<std::size_t>(q)], whole.samples[static_cast<std::size_t>(q)])
                        << channels << " channels, count " << count << ", sample " << q << ", lane set "
                        << static_cast<int>(isa);
                EXPECT_EQ(out[static_cast<std::size_t>(count)], 12345) << "written past the count";
            }
        }
        resample_work_release(&work);
    }
}

// The double sums at the edges of the resampler's division of its work,
// with every lane set: every output count up to two blocks, and counts just
// before, at and after one and two chunks and a block more or less.  The
// literal filter of the longest input gives them all, as the outputs of a
// shorter input are the first outputs of a longer one.
TEST_P(ResampleMatchesReference, DoubleSumsAtTheEdgesOfBlocksAndChunks)
{
    const std::int32_t rate = GetParam();
    const ResampleParams* p = find_resample_params(rate);
    ASSERT_NE(p, nullptr);
    const std::vector<std::int16_t> mono = fp_test::make_pcm({rate, 1, 11, 30000}, STANDARD_FRAMES);
    // The fewest input samples with `count` stored outputs.
    const auto samples_for = [p](std::int64_t count) { return ((count - 1) * p->down) / p->up + 1; };

    struct Set {
        LaneIsa isa;
        std::vector<std::int64_t> counts;
    };
    std::vector<Set> sets;
    std::int64_t longest = 1;
    for (LaneIsa isa : {LaneIsa::Scalar, LaneIsa::Sse2, LaneIsa::Avx, LaneIsa::Avx512}) {
        std::int64_t block = 0, chunk = 0;
        if (!resample_chunking(rate, isa, &block, &chunk)) continue;
        ASSERT_GT(block, 0);
        ASSERT_EQ(chunk % block, 0);
        Set set{isa, {}};
        for (std::int64_t c = 1; c <= 2 * block + 1; ++c) set.counts.push_back(c);
        for (std::int64_t k : {1, 2})
            for (std::int64_t d : {-block - 1, -block, -block + 1, std::int64_t{-1}, std::int64_t{0},
                                   std::int64_t{1}, block - 1, block, block + 1})
                if (k * chunk + d > 0) set.counts.push_back(k * chunk + d);
        for (std::int64_t c : set.counts) longest = std::max(longest, c);
        sets.push_back(set);
    }
    ASSERT_FALSE(sets.empty());
    const std::int64_t A = samples_for(longest);
    ASSERT_LE(A, STANDARD_FRAMES);
    std::vector<double> y;
    ASSERT_EQ(run_reference(mono, static_cast<std::int32_t>(2 * A), rate, &y).ok, 1);
    ASSERT_EQ(static_cast<std::int64_t>(y.size()), A * p->up);

    std::vector<double> kept(static_cast<std::size_t>(longest) + 1);
    for (const Set& set : sets) {
        for (std::int64_t count : set.counts) {
            const std::int64_t S = 2 * samples_for(count);
            std::fill(kept.begin(), kept.end(), -1.0);
            ASSERT_EQ(resample_kept_filter_outputs(static_cast<std::int32_t>(S), mono.data(), rate, kept.data(),
                                                   set.isa),
                      count)
                << "lane set " << static_cast<int>(set.isa);
            for (std::int64_t q = 0; q < count; ++q)
                ASSERT_EQ(std::bit_cast<std::uint64_t>(kept[static_cast<std::size_t>(q)]),
                          std::bit_cast<std::uint64_t>(y[static_cast<std::size_t>(q * p->down)]))
                    << "lane set " << static_cast<int>(set.isa) << ", count " << count << ", output " << q;
            ASSERT_EQ(kept[static_cast<std::size_t>(count)], -1.0) << "written past the count " << count;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllRates, ResampleMatchesReference, ::testing::ValuesIn(ANALYSED_RATES),
                         [](const auto& info) { return std::to_string(info.param); });
