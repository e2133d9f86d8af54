/*
 * Checks fft_float by its observable contract: bad arguments end the process with an exact
 * message, a few inputs have exactly known outputs, and random or tonal data is compared within
 * rounding bounds. The second argument picks the direction, 0 for forward and 1 for the inverse,
 * which also divides by n. Accuracy is judged two ways, by a round trip through both directions
 * and against the double-precision sums of reference_dft. The round trip alone would not notice an
 * exponent sign swapped in both directions, so the direct comparison fixes the sign as positive
 * for the forward transform.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fft/fft_float.h"
#include "fft/fft_test_util.h"

using fft_test::random_floats;
using fft_test::reference_dft;

TEST(FftFloatDeathTest, SizeMustBeAPowerOfTwoOfAtLeastTwo)
{
    float in[4] = {}, re[4], im[4];
    // The size is checked before the pointers.
    EXPECT_EXIT(fft_float(1, 0, in, nullptr, re, im), ::testing::ExitedWithCode(1),
                "^Error in fft\\(\\):  NumSamples=1 is not power of two\n$");
    // Bad size and four null arrays together: the message must be the one about the size.
    EXPECT_EXIT(fft_float(3, 1, nullptr, nullptr, nullptr, nullptr), ::testing::ExitedWithCode(1),
                "^Error in fft\\(\\):  NumSamples=3 is not power of two\n$");
    EXPECT_EXIT(fft_float(0, 0, in, nullptr, re, im), ::testing::ExitedWithCode(1),
                "^Error in fft\\(\\):  NumSamples=0 is not power of two\n$");
}

TEST(FftFloatDeathTest, NullArraysAreNamedInOrder)
{
    float in[4] = {}, re[4], im[4];
    // Three output and input faults can overlap, so the call leaves RealOut and ImagOut null too
    // and still expects RealIn to be named. Each following call supplies one more array, which
    // moves the report on to the next name.
    EXPECT_EXIT(fft_float(4, 0, nullptr, in, nullptr, nullptr), ::testing::ExitedWithCode(1),
                "^Error in fft_float\\(\\):  RealIn == NULL\n$");
    EXPECT_EXIT(fft_float(4, 0, in, nullptr, nullptr, nullptr), ::testing::ExitedWithCode(1),
                "^Error in fft_float\\(\\):  RealOut == NULL\n$");
    EXPECT_EXIT(fft_float(4, 1, in, in, re, nullptr), ::testing::ExitedWithCode(1),
                "^Error in fft_float\\(\\):  ImagOut == NULL\n$");
    // A null ImagIn means zeros, not an error.
    fft_float(4, 0, in, nullptr, re, im);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(re[k], 0.0f);
        EXPECT_EQ(im[k], 0.0f);
    }
}

TEST(FftFloat, UnitImpulseGivesExactlyOneEverywhere)
{
    for (int inverse : {0, 1}) {
        float in[8] = {1.0f, 0, 0, 0, 0, 0, 0, 0}, re[8], im[8];
        fft_float(8, inverse, in, nullptr, re, im);
        // The inverse scales by 1/8, a power of two, so 0.125 is exact in float and equality can
        // be tested without a tolerance.
        const float expected = inverse ? 0.125f : 1.0f;
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(re[k], expected) << "k = " << k << ", inverse = " << inverse;
            EXPECT_EQ(im[k], 0.0f) << "k = " << k << ", inverse = " << inverse;
        }
    }
}

TEST(FftFloat, NullImagInEqualsZerosBitwise)
{
    for (std::uint32_t n : {2u, 8u, 256u, 2048u, 4096u}) {
        for (int inverse : {0, 1}) {
            const std::vector<float> in = random_floats(n, 17 + n + inverse, 1000.0);
            const std::vector<float> zeros(n, 0.0f);
            std::vector<float> re1(n), im1(n), re2(n), im2(n);
            fft_float(n, inverse, in.data(), nullptr, re1.data(), im1.data());
            fft_float(n, inverse, in.data(), zeros.data(), re2.data(), im2.data());
            // Comparing bytes is stricter than comparing values: a zero of the other sign would
            // pass EXPECT_EQ but fails here.
            EXPECT_EQ(std::memcmp(re1.data(), re2.data(), n * sizeof(float)), 0) << "n = " << n;
            EXPECT_EQ(std::memcmp(im1.data(), im2.data(), n * sizeof(float)), 0) << "n = " << n;
        }
    }
}

TEST(FftFloat, ForwardThenInverseRestoresTheInput)
{
    for (std::uint32_t n : {2u, 4u, 64u, 2048u, 16384u}) {
        const std::vector<float> xr = random_floats(n, 3 * n, 30000.0);
        const std::vector<float> xi = random_floats(n, 5 * n, 30000.0);
        std::vector<float> fr(n), fi(n), yr(n), yi(n);
        fft_float(n, 0, xr.data(), xi.data(), fr.data(), fi.data());
        // Only the division by n in the inverse brings the values back to the input's scale;
        // without it they would come out n times too large.
        fft_float(n, 1, fr.data(), fi.data(), yr.data(), yi.data());
        // Rounding to float after each of log2 n stages, both ways.
        const double bits = std::log2(static_cast<double>(n));
        // For n = 2048, bits is 11 and the bound is 4 * 11 * 30000 / 2^24, about 0.079 on inputs
        // scaled by 30000.
        const double tol = 4.0 * bits * 30000.0 * std::ldexp(1.0, -24);
        double worst = 0.0;
        for (std::uint32_t i = 0; i < n; ++i) {
            worst = std::fmax(worst, std::fabs(static_cast<double>(yr[i]) - xr[i]));
            worst = std::fmax(worst, std::fabs(static_cast<double>(yi[i]) - xi[i]));
        }
        EXPECT_LE(worst, tol) << "n = " << n;
    }
}

// Error of a float transform against the double DFT, relative to the norm of
// the exact result: about eps * log2 n for a sound radix-2 transform, of
// order 1 for a wrong twiddle, sign or permutation.
static double relative_error(const std::vector<float>& re, const std::vector<float>& im,
                             const std::vector<double>& ref_re, const std::vector<double>& ref_im)
{
    // Real and imaginary errors are pooled over all bins, so one weak bin with a large error of
    // its own hardly counts. The reference must not be all zero, or the final division has no
    // meaning.
    double err = 0.0, norm = 0.0;
    for (std::size_t k = 0; k < re.size(); ++k) {
        const double dr = re[k] - ref_re[k];
        const double di = im[k] - ref_im[k];
        err += dr * dr + di * di;
        norm += ref_re[k] * ref_re[k] + ref_im[k] * ref_im[k];
    }
    return std::sqrt(err / norm);
}

TEST(FftFloat, MatchesDirectDftWithPositiveExponent)
{
    for (std::uint32_t n : {2u, 4u, 8u, 32u, 512u, 2048u}) {
        const std::vector<float> xr = random_floats(n, 11 * n, 1.0);
        const std::vector<float> xi = random_floats(n, 13 * n, 1.0);
        // The bound grows with the number of stages: about 1.2e-7 for n = 2 and 1.3e-6 for n =
        // 2048.
        const double tol = 2.0 * std::log2(static_cast<double>(n)) * std::ldexp(1.0, -24);
        std::vector<double> ref_re, ref_im;
        std::vector<float> re(n), im(n);

        reference_dft(n, +1, xr, xi, ref_re, ref_im);
        fft_float(n, 0, xr.data(), xi.data(), re.data(), im.data());
        EXPECT_LE(relative_error(re, im, ref_re, ref_im), tol) << "forward, n = " << n;

        reference_dft(n, -1, xr, xi, ref_re, ref_im);
        // reference_dft returns plain sums for either sign, so the 1/n of the inverse is applied
        // here before comparing.
        for (std::uint32_t k = 0; k < n; ++k) {
            ref_re[k] /= n;
            ref_im[k] /= n;
        }
        fft_float(n, 1, xr.data(), xi.data(), re.data(), im.data());
        EXPECT_LE(relative_error(re, im, ref_re, ref_im), tol) << "inverse, n = " << n;
    }
}

TEST(FftFloat, PowerSpectrumOfAFrameMatchesDirectDft)
{
    // A windowed, zero-padded frame of 16-bit samples, as the analysis uses.
    const std::uint32_t n = 2048, len = 1813;
    fft_test::Rng rng(99);
    std::vector<float> x(n, 0.0f);
    for (std::uint32_t j = 0; j < len; ++j) {
        const double tone = 9000.0 * std::sin(0.37 * j) + 4000.0 * std::sin(0.051 * j) + 2000.0 * rng.uniform();
        // The window's period is 2047, not len: it starts at 0 and is still about 0.12 at j =
        // 1812, so the frame ends in a small step down to the zero padding.
        const double w = (1.0 - std::cos(static_cast<double>(j) * 6.283185307 / 2047.0)) * 0.5;
        x[j] = static_cast<float>(w * std::round(tone));
    }
    std::vector<float> re(n), im(n);
    fft_float(n, 0, x.data(), nullptr, re.data(), im.data());
    std::vector<double> ref_re, ref_im;
    reference_dft(n, +1, x, {}, ref_re, ref_im);

    // The peak must be known before any bin is checked, since every tolerance below includes a
    // share of it.
    double peak = 0.0;
    for (std::uint32_t k = 0; k < n; ++k) {
        peak = std::fmax(peak, ref_re[k] * ref_re[k] + ref_im[k] * ref_im[k]);
    }
    for (std::uint32_t k = 0; k < n; ++k) {
        // The power is formed in float, so its own rounding is tested along with the transform's.
        // A bin whose exact power is 0 may still show 3e-8 of the peak, while the strongest bin
        // may be off by 3.3e-7 of it.
        const float p = re[k] * re[k] + im[k] * im[k];
        const double ref = ref_re[k] * ref_re[k] + ref_im[k] * ref_im[k];
        // Strong bins to single precision, weak ones relative to the peak.
        EXPECT_NEAR(p, ref, 3e-7 * ref + 3e-8 * peak) << "k = " << k;
    }
}
