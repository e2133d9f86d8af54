// The FFmpeg plugin's conversion (plugin/ffmpeg/pcm_convert.h) against a
// plain, literal version of the same arithmetic: every rate pair the plugin
// converts, mono and stereo, fed in uneven pieces; the mixing gains of the
// layouts it mixes; every sample format.  The block conversions (to_s16,
// mix, quantise_all), which work several samples at a time, against the
// same rules written out one sample at a time, byte for byte: edge values
// of the floats and random blocks of every type and layout.  The series for sin and I0 are
// checked against the C library's functions for accuracy only, and the
// converter's output against fixed checksums, which the Windows build must
// reproduce bit for bit.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "ffmpeg/pcm_convert.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// A test signal in 16-bit units: tones, a sweep and noise, reaching beyond
// full scale now and then so that clipping is exercised.
std::vector<double> test_signal(std::size_t frames, int channels, std::uint32_t seed)
{
    // The draws are taken frame by frame and, within a frame, channel by channel. The checksums in
    // RATE_PAIRS depend on this order, on the seed and on the arithmetic below, so a change to any
    // of them changes the sums.
    std::mt19937 random(seed);  // fully specified, unlike the distributions
    std::vector<double> x(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            // Exact arithmetic only: the signal must be the same on every build.
            const double saw = static_cast<double>(static_cast<std::int64_t>(i * (37 + 11 * c)) % 400) * 80.0 - 16000.0;
            // The square wave flips every 13 samples in channel 0 and every 18 in channel 1, so
            // the two channels of a stereo signal differ and a mix-up between them would show.
            const double square = (i / (13 + 5 * c)) % 2 ? 9000.0 : -9000.0;
            // Without the spike the sum stays between -29000 and 28920. The 40000 added at every
            // 997th frame can lift it as far as 68920, so the signal passes the upper limit of
            // 32767 but not the lower one.
            x[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                saw + square + static_cast<double>(static_cast<int>(random() % 8001) - 4000) +
                (i % 997 == 0 ? 40000.0 : 0.0);
        }
    return x;
}

// The converter's output, written out: output n at input position
// n * M / L, its phase's coefficients worked out from the window formula
// for this output alone, the taps summed in order with zeros outside the
// input.
std::vector<std::int16_t> literal_resample(const std::vector<double>& x, int channels, std::int32_t in_rate,
                                           std::int32_t out_rate)
{
    // Euclid's algorithm leaves the greatest common divisor in a. For 48000 and 44100 the
    // remainders are 3900, 1200, 300 and 0, so a ends as 300, which gives M = 160 and L = 147.
    std::int64_t a = in_rate, b = out_rate;
    while (b != 0) {
        const std::int64_t t = a % b;
        a = b;
        b = t;
    }
    const std::int64_t M = in_rate / a, L = out_rate / a;
    // An output can fall at L different fractions between two inputs. When L is above the limit,
    // fewer phases are used and each position is rounded to the nearest of them further down.
    const std::int64_t phases = L <= RESAMPLER_MAX_PHASES ? L : RESAMPLER_MAX_PHASES;
    // The filter spans RESAMPLER_ZERO_CROSSINGS inputs on either side, widened by M / L and
    // rounded up when the rate goes down. For 88200 to 44100 (M = 2, L = 1) it is twice as long.
    // The count is even in both cases, which the taps / 2 centring below relies on.
    const int taps = 2 * static_cast<int>(M > L ? (RESAMPLER_ZERO_CROSSINGS * M + L - 1) / L : RESAMPLER_ZERO_CROSSINGS);
    // When the rate goes down the cutoff shrinks by L / M, because it is relative to the input
    // rate and must stay below half the lower output rate to avoid aliasing.
    const double cutoff = M > L ? RESAMPLER_CUTOFF * static_cast<double>(L) / static_cast<double>(M) : RESAMPLER_CUTOFF;
    const std::int64_t frames = static_cast<std::int64_t>(x.size()) / channels;
    // This is frames * L / M rounded up, the number of outputs whose position lies before the end
    // of the input. With 3000 frames, M = 160 and L = 147 the quotient is 2756.25, so there are
    // 2757 outputs.
    const std::int64_t outputs = (frames * L + M - 1) / M;
    std::vector<std::int16_t> out;
    std::vector<double> h(static_cast<std::size_t>(taps));
    for (std::int64_t n = 0; n < outputs; ++n) {
        // The position n * M / L is split with integers into a whole input index and a remainder
        // out of L, so no rounding error builds up over n. With M = 160 and L = 147, output 1 has
        // i = 1 and phase = 13.
        std::int64_t i = n * M / L;
        std::int64_t phase = n * M % L;
        if (phases != L) {
            // This turns phase / L into the nearest of the kept phases, a half rounding up, by
            // adding one half before the integer division: (2 * phase * phases + L) / (2 * L).
            phase = (2 * phase * phases + L) / (2 * L);
            // A fraction close to 1 can round up to a whole step. That is the same position as
            // phase 0 of the next input, so the index moves on by one.
            if (phase == phases) {
                phase = 0;
                i += 1;
            }
        }
        double sum = 0.0;
        for (int k = 0; k < taps; ++k) {
            // The distance, in inputs, from the output's position to the input under tap k. Tap
            // taps / 2 - 1 lies on input i itself, so at phase 0 its distance is 0.
            const double d = static_cast<double>(k - taps / 2 + 1) - static_cast<double>(phase) / static_cast<double>(phases);
            const double u = d / static_cast<double>(taps / 2);
            const double arg = cutoff * d;
            // The quotient is 0 / 0 at the centre, where the limit of the sinc is 1.
            const double sinc = arg == 0.0 ? 1.0 : sin_pi(arg) / (PI * arg);
            // At phase 0 the last tap has d = taps / 2, so u is 1 and inside is 0, the very edge
            // of the window. The clamp in the next step keeps a negative number away from sqrt.
            const double inside = 1.0 - u * u;
            const double w = bessel_i0(RESAMPLER_KAISER_BETA * std::sqrt(inside < 0.0 ? 0.0 : inside)) *
                             (1.0 / bessel_i0(RESAMPLER_KAISER_BETA));
            h[static_cast<std::size_t>(k)] = cutoff * sinc * w;
            sum += h[static_cast<std::size_t>(k)];
        }
        // Dividing by the sum gives every phase a gain of exactly 1 for a constant input, up to
        // rounding. Without it the level would vary slightly from phase to phase.
        for (double& v : h) v /= sum;
        for (int c = 0; c < channels; ++c) {
            double acc = 0.0;
            for (int k = 0; k < taps; ++k) {
                // Tap k reads the input at the distance d worked out above: k = taps / 2 - 1 gives
                // j = i. Near either end of the input some of the taps fall outside it and read
                // zero.
                const std::int64_t j = i - taps / 2 + 1 + k;
                const double v = j < 0 || j >= frames ? 0.0 : x[static_cast<std::size_t>(j * channels + c)];
                // Floating-point addition depends on its order, so the taps are summed from first
                // to last. The test demands equal samples, and another order could tip a value
                // across a rounding boundary.
                acc += h[static_cast<std::size_t>(k)] * v;
            }
            // Rounding and clipping happen once, on the finished sum, so an intermediate sum
            // beyond full scale does no harm.
            out.push_back(quantise(acc));
        }
    }
    return out;
}

// The converter fed in pieces of uneven length, pulling as it goes.
std::vector<std::int16_t> streamed_resample(const std::vector<double>& x, int channels, std::int32_t in_rate,
                                            std::int32_t out_rate, std::uint32_t seed)
{
    RateConverter r;
    // The function returns a value, so it has to use EXPECT_TRUE: the fatal ASSERT macros compile
    // only in functions returning void.
    EXPECT_TRUE(rate_converter_init(&r, in_rate, out_rate, channels));
    std::mt19937 random(seed);
    // Both bounds are included, so empty pieces are pushed now and then. The standard library may
    // choose the lengths differently on another platform, which is harmless because the output
    // must not depend on where the input is cut.
    std::uniform_int_distribution<std::size_t> piece(0, 700);
    std::vector<std::int16_t> out;
    const std::size_t frames = x.size() / static_cast<std::size_t>(channels);
    auto pull = [&] {
        // The extra element keeps the buffer from being empty when nothing is ready. In stereo,
        // with r frames ready, (2r + 1) / 2 is still r; in mono the capacity is r + 1, so the
        // returned n decides how much is kept.
        std::vector<std::int16_t> got(rate_converter_ready(&r) * static_cast<std::size_t>(channels) + 1);
        const std::size_t n = rate_converter_pull(&r, got.data(), got.size() / static_cast<std::size_t>(channels));
        out.insert(out.end(), got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n * static_cast<std::size_t>(channels)));
    };
    for (std::size_t at = 0; at < frames;) {
        std::size_t n = piece(random);
        if (n > frames - at) n = frames - at;
        EXPECT_TRUE(rate_converter_push(&r, x.data() + at * static_cast<std::size_t>(channels), n));
        at += n;
        pull();
    }
    // The last outputs have taps reaching past the end of the input, where the literal version
    // reads zeros. Flushing after the final push and pulling once more must deliver them, and
    // nothing may be left ready afterwards.
    EXPECT_TRUE(rate_converter_flush(&r));
    pull();
    EXPECT_EQ(rate_converter_ready(&r), 0u);
    rate_converter_free(&r);
    return out;
}

// The 32-bit FNV-1a hash, taking the low byte of each sample first by arithmetic rather than from
// memory, so the sum is the same on a machine of either byte order. Going through uint16_t stops a
// negative sample from extending its sign into the hash, and the unsigned multiplication wraps by
// definition.
std::uint32_t fnv1a(const std::vector<std::int16_t>& v)
{
    std::uint32_t h = 2166136261u;
    for (std::int16_t s : v) {
        const std::uint16_t u = static_cast<std::uint16_t>(s);
        h = (h ^ (u & 0xff)) * 16777619u;
        h = (h ^ (u >> 8)) * 16777619u;
    }
    return h;
}

// The sums hold for the exact input of the test below: its frame count, the seed in + channels,
// and the filter's constants. Changing any of these means new sums for the table.
struct RatePair {
    std::int32_t in, out;
    std::uint32_t mono_sum, stereo_sum;  // fnv1a of the output of test_signal
};

// Opus to every input rate it may be delivered at, every family of rates
// the worker does not analyse, odd and extreme rates, and a ratio in
// lowest terms with more phases than are kept.
const RatePair RATE_PAIRS[] = {
    {48000, 8000, 0x16bbed72, 0xcdde23c0},
    {48000, 11025, 0xad69f9d2, 0x7f2ae13c},
    {48000, 12000, 0x253f7a6f, 0x01692849},
    {48000, 16000, 0xfd2aab73, 0x29dcb9cd},
    {48000, 22050, 0x1804db7f, 0xa8c24724},
    {48000, 24000, 0x70d8ebfc, 0xcb89b7d9},
    {48000, 32000, 0x7a351948, 0x0aa60dc4},
    {48000, 44100, 0xdb034fd8, 0x07454263},
    {88200, 44100, 0xa9a30d29, 0x1928034f},
    {176400, 44100, 0x51911460, 0x7a024874},
    {352800, 44100, 0x604a6111, 0x50a86b51},
    {705600, 44100, 0xf484622b, 0xf996d899},
    {96000, 48000, 0x1e8c0470, 0xb1f8cc82},
    {192000, 48000, 0xe3f05dba, 0x7dff7c6f},
    {384000, 48000, 0x37a0cd9e, 0x16743267},
    {768000, 48000, 0xc31cf84b, 0x49cfc03c},
    {37800, 48000, 0xf126e54c, 0x7de3a69b},
    {64000, 48000, 0x4094511b, 0x9dcb1d1f},
    {50000, 48000, 0xee77ab95, 0x80a67a12},
    {7999, 48000, 0xf046257b, 0x2ffc2523},
    {1000, 48000, 0x4495bdcc, 0x4d51a590},
    {44101, 48000, 0xfe0e103f, 0xe7e732d7},
    {5512, 44100, 0xc1990e44, 0xb5a93849},
    {99225, 44100, 0x76486ee3, 0x11acd0f1},
};

// Compares the streamed converter with the literal sum for equality, then with the stored
// checksum. The two checks catch different things, as the checksum line explains.
TEST(PcmConvert, RateConversionIsTheLiteralSumAtEveryRatePair)
{
    for (const RatePair& p : RATE_PAIRS) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(testing::Message() << p.in << " -> " << p.out << " Hz, " << channels << " channels");
            // About 40 ms of output, and at least a few filter lengths of input.
            std::size_t frames = static_cast<std::size_t>(p.in) / 25;
            // The minimum applies to input rates below 75000 Hz: 48000 / 25 is only 1920 and
            // becomes 3000, while 96000 / 25 = 3840 stands.
            if (frames < 3000) frames = 3000;
            const std::vector<double> x = test_signal(frames, channels, static_cast<std::uint32_t>(p.in + channels));
            const std::vector<std::int16_t> literal = literal_resample(x, channels, p.in, p.out);
            const std::vector<std::int16_t> streamed = streamed_resample(x, channels, p.in, p.out, 7u * static_cast<std::uint32_t>(p.in));
            // A wrong length stops the test here, before the contents are compared. It means that
            // flushing lost outputs or produced too many.
            ASSERT_EQ(streamed.size(), literal.size());
            EXPECT_TRUE(streamed == literal);
            // The literal version shares sin_pi, bessel_i0, quantise and the filter's constants
            // with the converter, so a change in one of those can move both alike and pass the
            // comparison above. The fixed sum still notices it. On a mismatch the new sum is
            // printed in hexadecimal, in the form of the table.
            EXPECT_EQ(fnv1a(streamed), channels == 1 ? p.mono_sum : p.stereo_sum)
                << std::hex << "0x" << fnv1a(streamed);
        }
    }
}

TEST(PcmConvert, RateConversionKeepsTonesAndTheirTiming)
{
    // A 1 kHz tone keeps its amplitude and phase: the filter is centred
    // (no delay) and its gain in the passband is 1.
    for (const RatePair& p : RATE_PAIRS) {
        // Leaves out 7999, 1000 and 5512 Hz. At 1000 Hz the tone cannot be represented at all,
        // since it lies above half the rate.
        if (p.in < 8000) continue;
        SCOPED_TRACE(testing::Message() << p.in << " -> " << p.out);
        const std::size_t frames = static_cast<std::size_t>(p.in) / 10;
        std::vector<double> x(frames);
        for (std::size_t i = 0; i < frames; ++i)
            x[i] = 20000.0 * std::sin(2.0 * PI * 1000.0 * static_cast<double>(i) / p.in);
        const std::vector<std::int16_t> y = streamed_resample(x, 1, p.in, p.out, 1);
        // The expected length is frames * out / in rounded up, here without reducing the ratio
        // first. For 44101 to 48000 Hz, 4410 frames give 4799.89, so 4800 outputs.
        EXPECT_EQ(y.size(), (frames * static_cast<std::size_t>(p.out) + static_cast<std::size_t>(p.in) - 1) /
                                static_cast<std::size_t>(p.in));
        double worst = 0.0;
        // Only the middle half is measured. At the ends the filter reaches into the zeros outside
        // the input, so the tone is distorted there even when the converter is right.
        for (std::size_t n = y.size() / 4; n < y.size() * 3 / 4; ++n) {
            const double want = 20000.0 * std::sin(2.0 * PI * 1000.0 * static_cast<double>(n) / p.out);
            worst = std::max(worst, std::fabs(y[n] - want));
        }
        // The limit also guards the timing: where the tone is steepest, an error of 20 out of
        // 20000 corresponds to a shift of about 0.16 microseconds, while one whole sample at 48000
        // Hz would give an error of about 2600.
        EXPECT_LT(worst, 20.0);  // -60 dB of the tone
    }
}

TEST(PcmConvert, SeriesMatchTheCLibraryClosely)
{
    // The step is not a simple fraction, so the points fall at varied distances from the whole
    // numbers where sin_pi crosses zero. The tolerance is absolute because a relative one would be
    // meaningless near those zeros.
    for (double x = -40.0; x <= 40.0; x += 0.0137) {
        EXPECT_NEAR(sin_pi(x), std::sin(PI * x), 1e-13) << x;
    }
    EXPECT_EQ(sin_pi(0.0), 0.0);
    EXPECT_NEAR(sin_pi(0.5), 1.0, 1e-15);
    for (double x = 0.0; x <= 20.0; x += 0.01) {
        // I0 grows from 1 at zero to tens of millions at 20, so the ratio is tested, which makes
        // the tolerance relative.
        EXPECT_NEAR(bessel_i0(x) / std::cyl_bessel_i(0.0, x), 1.0, 1e-14) << x;
    }
}

TEST(PcmConvert, EachPhaseSumsToOneAndPhaseZeroOfAnUnchangedRateIsAnImpulse)
{
    std::vector<double> h(64);
    // With 147 phases these are the first, one near the start, the one nearest the middle and the
    // last, so the sum is checked for both centred and off-centre positions.
    for (std::int64_t phase : {0, 1, 73, 146}) {
        resampler_phase(0.9, 40, phase, 147, h.data());
        double sum = 0.0;
        for (int k = 0; k < 40; ++k) sum += h[static_cast<std::size_t>(k)];
        EXPECT_NEAR(sum, 1.0, 1e-15);
    }
    // At a cutoff of 1 the sinc's zeros fall on the other inputs.
    resampler_phase(1.0, 32, 0, 1, h.data());
    // Tap 15 is taps / 2 - 1, the one at distance 0. The others lie a whole number of inputs away,
    // where the sinc is zero up to rounding.
    for (int k = 0; k < 32; ++k) EXPECT_NEAR(h[static_cast<std::size_t>(k)], k == 15 ? 1.0 : 0.0, 1e-15) << k;
}

// Checks the gains against hand-written ones, then checks mix() against the gains it was given, so
// a fault in either step shows up separately.
TEST(PcmConvert, MixingGainsByLayout)
{
    using R = ChannelRole;
    const double c = 0.70710678118654752440;
    struct Layout {
        const char* name;
        std::vector<R> roles;
        int outputs;
        // With one output only left is read, so right stays empty in those rows.
        std::vector<double> left, right;  // expected gains per input
    };
    // The divisor is the sum of one output's unscaled gains, so inputs all at full scale cannot
    // push the mix beyond it. For 5.1 that is 1 + 2c = 2.414: the front channel gets 0.414, the
    // centre and the surround 0.293 each, together 1.
    const double n51 = 1.0 + c + c, n71 = 1.0 + c + c + c;
    const Layout layouts[] = {
        {"mono to mono", {R::centre}, 1, {1.0}, {}},
        {"mono to stereo", {R::centre}, 2, {1.0}, {1.0}},
        {"stereo as it is", {R::left, R::right}, 2, {1.0, 0.0}, {0.0, 1.0}},
        {"stereo to mono", {R::left, R::right}, 1, {0.5, 0.5}, {}},
        {"5.1", {R::left, R::right, R::centre, R::lfe, R::left_surround, R::right_surround}, 2,
         {1 / n51, 0, c / n51, 0, c / n51, 0}, {0, 1 / n51, c / n51, 0, 0, c / n51}},
        {"7.1", {R::left, R::right, R::centre, R::lfe, R::left_surround, R::right_surround, R::left_surround,
                 R::right_surround},
         2, {1 / n71, 0, c / n71, 0, c / n71, 0, c / n71, 0}, {0, 1 / n71, c / n71, 0, 0, c / n71, 0, c / n71}},
        {"2.1 (no scaling needed)", {R::left, R::right, R::lfe}, 2, {1, 0, 0}, {0, 1, 0}},
        {"6.1 with back centre", {R::left, R::right, R::centre, R::lfe, R::back_centre, R::left_surround, R::right_surround}, 2,
         {1 / (n51 + 0.5), 0, c / (n51 + 0.5), 0, 0.5 / (n51 + 0.5), c / (n51 + 0.5), 0},
         {0, 1 / (n51 + 0.5), c / (n51 + 0.5), 0, 0.5 / (n51 + 0.5), 0, c / (n51 + 0.5)}},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        MixMatrix m;
        ASSERT_TRUE(mix_matrix(l.roles.data(), static_cast<int>(l.roles.size()), l.outputs, &m));
        for (std::size_t i = 0; i < l.roles.size(); ++i) {
            // Allows a few units in the last place, since the expected quotients may be rounded in
            // a different order from those in mix_matrix.
            EXPECT_DOUBLE_EQ(m.gain[0][i], l.left[i]) << i;
            if (l.outputs == 2) {
                EXPECT_DOUBLE_EQ(m.gain[1][i], l.right[i]) << i;
            }
        }
        // mix() sums gain times value over the inputs in order.
        const int inputs = static_cast<int>(l.roles.size());
        std::vector<std::int16_t> pcm(50 * static_cast<std::size_t>(inputs));
        std::mt19937 random(3);
        // The cast keeps the low 16 bits of each draw, so the samples cover the whole range,
        // including both extremes.
        for (std::int16_t& s : pcm) s = static_cast<std::int16_t>(random());
        const std::uint8_t* planes[1] = {reinterpret_cast<const std::uint8_t*>(pcm.data())};
        SampleBlock block{planes, SampleType::s16, false, inputs, 0, 50};
        std::vector<double> out(50 * static_cast<std::size_t>(l.outputs));
        mix(block, m, out.data());
        for (std::size_t i = 0; i < 50; ++i)
            for (int o = 0; o < l.outputs; ++o) {
                double sum = 0.0;
                for (int ch = 0; ch < inputs; ++ch)
                    sum += m.gain[o][ch] * static_cast<double>(pcm[i * static_cast<std::size_t>(inputs) + static_cast<std::size_t>(ch)]);
                // Exact equality is meant: mix() has to multiply and add in the same order as this
                // loop. The sum uses the gains from m, not the expected ones, so differences
                // tolerated above do not matter here.
                EXPECT_EQ(out[i * static_cast<std::size_t>(l.outputs) + static_cast<std::size_t>(o)], sum);
            }
    }
    MixMatrix m;
    // One entry longer than the limit, so the array really holds as many roles as the first
    // refused call announces. The second call has a valid input count and is refused for its three
    // outputs.
    R roles[MAX_INPUT_CHANNELS + 1] = {};
    EXPECT_FALSE(mix_matrix(roles, MAX_INPUT_CHANNELS + 1, 2, &m));
    EXPECT_FALSE(mix_matrix(roles, 2, 3, &m));
}

// A value halfway between two integers goes to the even one: 1.5 and 2.5 both give 2. The huge,
// infinite and NaN cases are here because C++ leaves converting such a double to an integer
// undefined, so their results have to be settled before any cast.
TEST(PcmConvert, QuantiseRoundsToNearestEvenAndClips)
{
    const struct {
        double in;
        std::int16_t out;
    } cases[] = {
        {0.0, 0},         {0.5, 0},         {1.5, 2},        {2.5, 2},         {-0.5, 0},
        {-1.5, -2},       {-2.5, -2},       {0.49999, 0},    {0.50001, 1},     {-0.50001, -1},
        {32766.5, 32766}, {32767.2, 32767}, {1e300, 32767},  {-32768.4, -32768}, {-32769.0, -32768},
        {-1e300, -32768}, {INFINITY, 32767}, {-INFINITY, -32768}, {NAN, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(quantise(c.in), c.out) << c.in;
}

TEST(PcmConvert, SampleFormatsToS16AsBefore)
{
    // Two channels, three samples, interleaved and planar.
    const std::uint8_t u8[] = {0, 128, 255, 127, 129, 1};
    // Wide integers lose their low bits by flooring, not rounding: 0x00018000 is 1.5 in 16-bit
    // units and gives 1, its negative gives -2, and 65535, just under one unit, gives 0.
    const std::int32_t s32[] = {INT32_MIN, -1, 0x7fffffff, 0x00018000, -0x00018000, 65535};
    const std::int64_t s64[] = {INT64_MIN, -1, INT64_MAX, 0x0001800000000000LL, -0x0001800000000000LL, 0};
    const float f32[] = {-1.0f, 0.5f / 32768, 1.5f / 32768, -2.5f / 32768, 2.0f, 70000.0f};
    // 0.999999 is 32767.97 in 16-bit units; it rounds to 32768 and is clipped to 32767. 1 / 65536
    // and 3 / 65536 are the ties 0.5 and 1.5, giving 0 and 2.
    const double f64[] = {-1.0, 0.999999, -1.00001, 1.0 / 65536, 3.0 / 65536, -3.0 / 65536};
    const std::int16_t s16[] = {-32768, 0, 32767, 1, -1, 12345};
    const struct {
        SampleType type;
        const void* data;
        std::size_t size;
        std::int16_t want[6];
    } cases[] = {
        {SampleType::u8, u8, 1, {-32768, 0, 32512, -256, 256, -32512}},
        {SampleType::s16, s16, 2, {-32768, 0, 32767, 1, -1, 12345}},
        {SampleType::s32, s32, 4, {-32768, -1, 32767, 1, -2, 0}},      // top 16 bits
        {SampleType::s64, s64, 8, {-32768, -1, 32767, 1, -2, 0}},
        {SampleType::f32, f32, 4, {-32768, 0, 2, -2, 32767, 32767}},   // times 32768, to even, clipped
        {SampleType::f64, f64, 8, {-32768, 32767, -32768, 0, 2, -2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        const std::uint8_t* interleaved[1] = {static_cast<const std::uint8_t*>(c.data)};
        std::int16_t out[6] = {};
        to_s16(SampleBlock{interleaved, c.type, false, 2, 0, 3}, out);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], c.want[i]) << i;
        // The same samples in planes (channel 0: samples 0, 2, 4), from sample 1 on.
        std::vector<std::uint8_t> left(3 * c.size), right(3 * c.size);
        for (int i = 0; i < 3; ++i) {
            // Sample i of the left channel is element 2i of the interleaved data and that of the
            // right is 2i + 1. Copying bytes lets one loop serve all the types.
            std::memcpy(&left[static_cast<std::size_t>(i) * c.size], static_cast<const std::uint8_t*>(c.data) + (2 * i) * c.size, c.size);
            std::memcpy(&right[static_cast<std::size_t>(i) * c.size], static_cast<const std::uint8_t*>(c.data) + (2 * i + 1) * c.size, c.size);
        }
        const std::uint8_t* planes[2] = {left.data(), right.data()};
        std::int16_t tail[4] = {};
        to_s16(SampleBlock{planes, c.type, true, 2, 1, 2}, tail);
        // The block starts at sample 1, which is element 2 of the interleaved expectation. The
        // output still begins at the start of tail: the first index shifts the input alone.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(tail[i], c.want[2 + i]) << i;
        // sample_value gives the same scale, unrounded.
        for (int i = 0; i < 3; ++i)
            for (int ch = 0; ch < 2; ++ch) {
                const double v = sample_value(SampleBlock{interleaved, c.type, false, 2, 0, 3}, ch, static_cast<std::size_t>(i));
                // For the wide integers sample_value keeps the fraction that to_s16 cuts off, so
                // quantising it could give another result: 1.5 would become 2 where to_s16 gives
                // 1. INT64_MAX rounds to 2^63 as a double, so 32768 against 32767 uses up the
                // whole tolerance.
                if (c.type == SampleType::s32 || c.type == SampleType::s64)
                    EXPECT_NEAR(v, c.want[2 * i + ch], 1.0);  // the top bits and a fraction
                else
                    EXPECT_EQ(quantise(v), c.want[2 * i + ch]);
            }
    }
}

// One sample to s16 as to_s16 must give it, written out.
std::int16_t literal_s16(SampleType type, const std::uint8_t* p)
{
    switch (type) {
    case SampleType::u8: return static_cast<std::int16_t>((static_cast<int>(*p) - 128) * 256);
    // The bytes are copied out with memcpy because p may be unaligned: Samples can place its rows
    // at odd offsets.
    case SampleType::s16: { std::int16_t v; std::memcpy(&v, p, 2); return v; }
    // The right shift of a negative value rounds towards minus infinity, so -98304 (-1.5 units)
    // becomes -2. A division by 65536 would give -1.
    case SampleType::s32: { std::int32_t v; std::memcpy(&v, p, 4); return static_cast<std::int16_t>(v >> 16); }
    case SampleType::s64: { std::int64_t v; std::memcpy(&v, p, 8); return static_cast<std::int16_t>(v >> 48); }
    case SampleType::f32: { float v; std::memcpy(&v, p, 4); return quantise(static_cast<double>(v) * 32768.0); }
    case SampleType::f64: { double v; std::memcpy(&v, p, 8); return quantise(v * 32768.0); }
    }
    return 0;
}

std::size_t size_of(SampleType type)
{
    switch (type) {
    case SampleType::u8: return 1;
    case SampleType::s16: return 2;
    case SampleType::s32: case SampleType::f32: return 4;
    case SampleType::s64: case SampleType::f64: return 8;
    }
    // Not reached for the types listed. The Samples constructor divides by this size, so a new
    // sample type needs its own case here.
    return 0;
}

// Samples laid out as a block: `frames` per channel, interleaved in one
// plane or one plane per channel, each plane with a few bytes of its own
// before it so that no sample row starts aligned.
struct Layout {
    SampleType type;
    bool planar;
    int channels;
};

struct Samples {
    std::vector<std::vector<std::uint8_t>> storage;
    // These point into the buffers of storage, so a copied Samples would still refer to the
    // original's bytes. The object is therefore built once and passed by reference.
    std::vector<const std::uint8_t*> planes;
    Layout layout;
    std::size_t frames = 0;

    Samples(Layout l, const std::vector<std::uint8_t>& bytes, std::size_t offset) : layout(l)
    {
        const std::size_t size = size_of(l.type);
        const std::size_t ch = static_cast<std::size_t>(l.channels);
        // Whole frames only: the division drops a remainder. Callers therefore pad the values to a
        // multiple of the channel count.
        frames = bytes.size() / size / ch;
        const std::size_t count = l.planar ? ch : 1;
        const std::size_t plane_bytes = l.planar ? frames * size : frames * ch * size;
        storage.assign(count, std::vector<std::uint8_t>(offset + plane_bytes + 1));
        // bytes holds the samples interleaved.
        for (std::size_t i = 0; i < frames; ++i)
            for (std::size_t c = 0; c < ch; ++c) {
                const std::uint8_t* from = bytes.data() + (i * ch + c) * size;
                std::uint8_t* to = l.planar ? storage[c].data() + offset + i * size
                                            : storage[0].data() + offset + (i * ch + c) * size;
                std::memcpy(to, from, size);
            }
        // The pointers are taken last, once storage has its final size, since resizing it
        // afterwards could leave them dangling.
        for (auto& plane : storage) planes.push_back(plane.data() + offset);
    }

    // Indices count from the start of the samples, not from the start of a block, so callers
    // comparing with a block add its first index themselves.
    const std::uint8_t* at(std::size_t i, std::size_t c) const
    {
        const std::size_t size = size_of(layout.type);
        if (layout.planar) return planes[c] + i * size;
        return planes[0] + (i * static_cast<std::size_t>(layout.channels) + c) * size;
    }

    // The block borrows the plane pointers from this object, which must outlive it. The pointers
    // are not advanced by first; the conversion has to do that.
    SampleBlock block(std::size_t first, std::size_t count) const
    {
        return SampleBlock{planes.data(), layout.type, layout.planar, layout.channels, first, count};
    }
};

// Checks to_s16 and mix on every piece [first, first + count) of a few
// sizes against the rules one sample at a time, byte for byte.
void expect_block_conversions_literal(const Samples& s)
{
    const std::size_t ch = static_cast<std::size_t>(s.layout.channels);
    // The counts lie around multiples of 8 and 16, so that loops taking several samples at a time
    // end with no remainder, with one sample left over or one short, and the odd starts shift the
    // alignment. The subtractions need at least 3 frames.
    const std::size_t pieces[][2] = {{0, s.frames}, {1, s.frames - 1}, {3, s.frames - 3}, {0, 0},
                                     {0, 1},        {5, 7},             {2, 8},            {7, 9},
                                     {0, 15},       {1, 16},            {0, 17},           {9, 33}};
    ChannelRole roles[MAX_INPUT_CHANNELS];
    const ChannelRole order[] = {ChannelRole::left, ChannelRole::right, ChannelRole::centre, ChannelRole::lfe,
                                 ChannelRole::left_surround, ChannelRole::right_surround};
    for (std::size_t c = 0; c < ch; ++c) roles[c] = order[c % 6];
    for (const auto& piece : pieces) {
        const std::size_t first = piece[0], count = piece[1];
        if (first + count > s.frames) continue;
        SCOPED_TRACE(testing::Message() << "first " << first << " count " << count);
        const SampleBlock block = s.block(first, count);
        if (ch <= 2) {
            // Both buffers start out equal and have one element more than the conversion may
            // write. The comparison includes it, so a write past the end shows as a difference.
            std::vector<std::int16_t> got(count * ch + 1, 0x5a5a), want(count * ch + 1, 0x5a5a);
            to_s16(block, got.data());
            for (std::size_t i = 0; i < count; ++i)
                for (std::size_t c = 0; c < ch; ++c) want[i * ch + c] = literal_s16(s.layout.type, s.at(first + i, c));
            EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * 2), 0);
        }
        for (int outputs = 1; outputs <= 2; ++outputs) {
            MixMatrix m;
            ASSERT_TRUE(mix_matrix(roles, s.layout.channels, outputs, &m));
            std::vector<double> got(count * static_cast<std::size_t>(outputs) + 1, 7.0);
            std::vector<double> want(got.size(), 7.0);
            mix(block, m, got.data());
            for (std::size_t i = 0; i < count; ++i)
                for (int o = 0; o < outputs; ++o) {
                    double v;
                    // With as many outputs as inputs, or a single input, the value is expected to
                    // pass through unchanged, not through the matrix. It makes a difference to the
                    // bytes: 0.0 times an infinity in the other channel would give NaN, and adding
                    // -0.0 to 0.0 loses its sign.
                    if (s.layout.channels == outputs)
                        v = sample_value(block, o, i);
                    else if (s.layout.channels == 1)
                        v = sample_value(block, 0, i);
                    else {
                        v = 0.0;
                        for (int c = 0; c < s.layout.channels; ++c) v += m.gain[o][c] * sample_value(block, c, i);
                    }
                    want[i * static_cast<std::size_t>(outputs) + static_cast<std::size_t>(o)] = v;
                }
            // Comparing bytes rather than values tells -0.0 from 0.0 and lets equal NaNs match,
            // which == would not.
            EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(double)), 0) << outputs << " outputs";
            // And the mixed values quantised as a block.
            std::vector<std::int16_t> q(got.size(), 0x5a5a), q_want(got.size(), 0x5a5a);
            // The last element of got is the guard value, so it is left out of the count and the
            // matching element of q must stay untouched.
            quantise_all(got.data(), got.size() - 1, q.data());
            for (std::size_t k = 0; k + 1 < got.size(); ++k) q_want[k] = quantise(got[k]);
            EXPECT_EQ(std::memcmp(q.data(), q_want.data(), q.size() * 2), 0) << outputs << " outputs";
        }
    }
}

template <typename F>
std::vector<std::uint8_t> bytes_of(const std::vector<F>& values)
{
    // The bytes are copied without conversion, so signed zeros and NaN payloads reach the
    // converter as they were built.
    std::vector<std::uint8_t> bytes(values.size() * sizeof(F));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Float values where the conversion can go wrong: signed zeros,
// subnormals, every rounding tie of the s16 range and its neighbours,
// the clipping edges, the largest values, infinities and NaNs.
template <typename F>
std::vector<F> edge_values()
{
    using L = std::numeric_limits<F>;
    std::vector<F> v = {F(0), -F(0), L::denorm_min(), -L::denorm_min(), L::min(), -L::min(),
                        L::min() - L::denorm_min(), -(L::min() - L::denorm_min()), L::max(), -L::max(),
                        L::infinity(), -L::infinity(), L::quiet_NaN(), -L::quiet_NaN(), L::signaling_NaN(),
                        F(1), F(-1), F(2), F(-2), F(1e30), F(-1e30)};
    // Both branches are compiled for either F, as this is an ordinary if; hence the casts to F
    // below, which change nothing in the branch that runs.
    if (sizeof(F) == 4) {
        // NaNs with other payloads.
        for (std::uint32_t bits : {0x7f800001u, 0xff800001u, 0x7fffffffu, 0xffffffffu, 0x7fc12345u}) {
            float f;
            std::memcpy(&f, &bits, 4);
            v.push_back(static_cast<F>(f));
        }
    } else {
        for (std::uint64_t bits : {0x7ff0000000000001ull, 0xfff0000000000001ull, 0x7fffffffffffffffull,
                                   0xffffffffffffffffull}) {
            double d;
            std::memcpy(&d, &bits, 8);
            v.push_back(static_cast<F>(d));
        }
        v.push_back(static_cast<F>(1e300));   // times 32768 overflows to infinity
        v.push_back(static_cast<F>(-1e300));
    }
    // Every tie k + 1/2 from -32769.5 to 32768.5 (in 16-bit units), each
    // with its neighbours on either side, and every integer.
    for (int k = -32770; k <= 32768; ++k) {
        // Exact in float as well as double: k + 0.5 needs few enough bits, and dividing by a power
        // of two only changes the exponent. So k = 1 gives 1.5 units, which rounds to 2, while its
        // lower neighbour must give 1.
        const F tie = (static_cast<F>(k) + F(0.5)) / F(32768);
        v.push_back(tie);
        v.push_back(std::nextafter(tie, L::infinity()));
        v.push_back(std::nextafter(tie, -L::infinity()));
        v.push_back(static_cast<F>(k) / F(32768));
    }
    return v;
}

template <typename F>
void expect_edge_values_literal(SampleType type)
{
    const std::vector<F> values = edge_values<F>();
    // One at a time through quantise and the block conversion of every layout.
    for (const Layout l : {Layout{type, false, 1}, Layout{type, false, 2}, Layout{type, true, 1},
                           Layout{type, true, 2}}) {
        SCOPED_TRACE(testing::Message() << (l.planar ? "planar " : "interleaved ") << l.channels);
        std::vector<F> even = values;
        // Two channels need an even number of values; otherwise the division in Samples would drop
        // the last one.
        if (even.size() % 2) even.push_back(F(0));
        const Samples s(l, bytes_of(even), 4);
        const std::size_t ch = static_cast<std::size_t>(l.channels);
        std::vector<std::int16_t> got(s.frames * ch), want(s.frames * ch);
        to_s16(s.block(0, s.frames), got.data());
        for (std::size_t i = 0; i < s.frames; ++i)
            for (std::size_t c = 0; c < ch; ++c) want[i * ch + c] = literal_s16(type, s.at(i, c));
        ASSERT_EQ(got.size(), want.size());
        std::size_t wrong = 0;
        // The counter goes up at every mismatch but only the first ten are printed, so a
        // systematic error among some 260000 values stays readable and the full number is still
        // reported.
        for (std::size_t k = 0; k < got.size(); ++k)
            if (got[k] != want[k] && wrong++ < 10) {
                const std::size_t i = k / ch, c = k % ch;
                F x;
                std::memcpy(&x, s.at(i, c), sizeof x);
                ADD_FAILURE() << "sample " << x << ": " << got[k] << " instead of " << want[k];
            }
        EXPECT_EQ(wrong, 0u);
    }
    // The values in 16-bit units through quantise_all.
    std::vector<double> units;
    for (F x : values) units.push_back(static_cast<double>(x) * 32768.0);
    // The same values unscaled add doubles mostly between -1 and 1, where results near 0 and the
    // ties at plus and minus 0.5 are decided.
    for (F x : values) units.push_back(static_cast<double>(x));
    std::vector<std::int16_t> got(units.size()), want(units.size());
    quantise_all(units.data(), units.size(), got.data());
    for (std::size_t k = 0; k < units.size(); ++k) want[k] = quantise(units[k]);
    EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * 2), 0);
}

TEST(PcmConvert, FloatEdgeValuesToS16AsQuantiseGivesThem)
{
    // The ties and clipping edges as quantise must treat them.
    const struct {
        // Here rounding and clipping meet: 32767.5 goes to the even 32768 and is then clipped to
        // 32767, while -32767.5 and -32768.5 both round to -32768, which fits.
        double in;
        std::int16_t out;
    } spot[] = {{32767.5, 32767}, {-32768.5, -32768}, {32766.5, 32766}, {-32767.5, -32768},
                {-32766.5, -32766}, {-0.0, 0}, {4.9e-324, 0}, {-4.9e-324, 0}};
    for (const auto& c : spot) EXPECT_EQ(quantise(c.in), c.out) << c.in;
    {
        SCOPED_TRACE("f32");
        expect_edge_values_literal<float>(SampleType::f32);
    }
    {
        SCOPED_TRACE("f64");
        expect_edge_values_literal<double>(SampleType::f64);
    }
}

TEST(PcmConvert, RandomBlocksOfEveryTypeAndLayoutConvertAsOneSampleAtATime)
{
    std::mt19937 random(25);
    for (const SampleType type : {SampleType::u8, SampleType::s16, SampleType::s32, SampleType::s64,
                                  SampleType::f32, SampleType::f64}) {
        // One and two channels also exercise to_s16; three and six are checked through mix alone.
        for (int channels : {1, 2, 3, 6}) {
            for (bool planar : {false, true}) {
                const Layout l{type, planar, channels};
                SCOPED_TRACE(testing::Message() << "type " << static_cast<int>(type) << (planar ? " planar " : " interleaved ")
                                                << channels);
                // Not a multiple of 8 or 16 (203 = 12 * 16 + 11), so the full-length piece also
                // ends in a remainder.
                const std::size_t frames = 203;
                const std::size_t n = frames * static_cast<std::size_t>(channels);
                std::vector<std::uint8_t> bytes(n * size_of(type));
                if (type == SampleType::f32 || type == SampleType::f64) {
                    // Mostly in range and near it, now and then any bit pattern.
                    for (std::size_t k = 0; k < n; ++k) {
                        // The first term lies between -1.3 and 1.3, so some samples clip. The
                        // second adds up to 1023 / 1024 of a 16-bit unit, in steps of 1 / 1024, to
                        // vary the fraction being rounded.
                        const double x = (static_cast<double>(random() % 2600001) - 1300000.0) / 1000000.0 +
                                         static_cast<double>(random() % 1024) / 33554432.0;
                        std::uint8_t* to = bytes.data() + k * size_of(type);
                        if (random() % 16 == 0) {
                            // Arbitrary bytes can form NaNs, infinities, subnormals and huge
                            // values, placed among ordinary samples that are converted in the same
                            // group.
                            for (std::size_t b = 0; b < size_of(type); ++b) to[b] = static_cast<std::uint8_t>(random());
                        } else if (type == SampleType::f32) {
                            const float f = static_cast<float>(x);
                            std::memcpy(to, &f, 4);
                        } else {
                            std::memcpy(to, &x, 8);
                        }
                    }
                } else {
                    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
                }
                // The offsets put the same samples at different alignments; with 1, multi-byte
                // samples straddle their natural boundaries. The temporary Samples lives until the
                // call returns, so its pointers stay valid throughout.
                for (std::size_t offset : {std::size_t{0}, std::size_t{1}, std::size_t{4}})
                    expect_block_conversions_literal(Samples(l, bytes, offset));
            }
        }
    }
}

} // namespace
