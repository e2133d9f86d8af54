/*
 * Holds the 2048-point real-input transform to the exact bits of the general fft_float. One set of
 * reproducible inputs feeds both tests: the first runs each available kernel directly, the second
 * goes through the public transform and power functions. fft_float is the only reference here, so
 * an error shared by both sides would not show. Output buffers that must reveal missing or stray
 * writes are prefilled with marker values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fft/fft_analysis.h"
#include "fft/fft_analysis_kernels.h"
#include "fft/fft_float.h"
#include "fft_test_util.h"

namespace {

constexpr std::uint32_t N = 2048;

struct Case {
    std::string name;
    std::vector<float> x;
};

// Inputs that exercise signed zeros, exact cancellations, subnormals, wide
// dynamic range and the analysis' own frames.  All finite and small enough
// that no sum overflows (NaN and infinity are outside the contract).
std::vector<Case> inputs()
{
    std::vector<Case> cases;
    // Takes the vector by value, so a caller passing a named x keeps it and may change it for the
    // next case.
    auto add = [&](std::string name, std::vector<float> x) { cases.push_back({std::move(name), std::move(x)}); };

    add("zeros", std::vector<float>(N, 0.0f));
    add("negative zeros", std::vector<float>(N, -0.0f));
    for (std::uint32_t pos : {0u, 1u, 2u, 3u, 512u, 1023u, 1024u, 2047u}) {
        std::vector<float> x(N, 0.0f);
        x[pos] = 1.0f;
        add("impulse at " + std::to_string(pos), x);
        // Overwrites the same single nonzero sample; the case added before holds its own copy with
        // 1.0.
        x[pos] = -3.5f;
        add("negative impulse at " + std::to_string(pos), x);
    }
    add("constant", std::vector<float>(N, 0.75f));
    {
        std::vector<float> x(N);
        for (std::uint32_t i = 0; i < N; ++i) {
            x[i] = (i & 1) ? -1.0f : 1.0f;
        }
        add("alternating", x);
    }
    // Whole-number frequencies concentrate the energy in bin f and its mirror N - f, while 333.3
    // does not fit the frame and spreads over the bins.
    for (double f : {1.0, 5.0, 128.0, 333.3, 1023.0}) {
        std::vector<float> x(N);
        for (std::uint32_t i = 0; i < N; ++i) {
            x[i] = static_cast<float>(10000.0 * std::cos(6.283185307 * f * i / N));
        }
        add("cosine " + std::to_string(f), x);
    }
    {
        fft_test::Rng rng(7);
        std::vector<float> x(N);
        for (auto& v : x) {
            // Subnormal, tiny and ordinary magnitudes mixed, with both signs.
            const std::uint32_t r = rng.next();
            // r >> 20 is at most 4095, so the product stays below 4096 * 2^-149 = 2^-137 and is
            // subnormal, or zero when those bits are all clear. Half of the four selector values
            // give 1.0.
            const float mag = (r & 3) == 0 ? std::numeric_limits<float>::denorm_min() * (r >> 20)
                              : (r & 3) == 1 ? 1e-30f
                                             : 1.0f;
            v = ((r >> 2) & 1 ? -mag : mag);
        }
        add("subnormals mixed", x);
    }
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        // Odd seeds give values in [-1, 1), even seeds the range of 16-bit samples.
        add("uniform seed " + std::to_string(seed), fft_test::random_floats(N, seed, seed % 2 ? 1.0 : 32768.0));
    }
    {
        // Random finite floats of every exponent up to 2^100.
        fft_test::Rng rng(12345);
        for (int c = 0; c < 20; ++c) {
            std::vector<float> x(N);
            for (auto& v : x) {
                std::uint32_t bits = rng.next();
                const std::uint32_t exponent = (bits >> 23) & 0xFF;
                // Field 227 stands for 2^100, so kept magnitudes are below 2^101 and a sum of 2048
                // of them is below 2^112, within float range. The test also catches field 255,
                // which would be infinity or NaN.
                if (exponent > 127 + 100) {
                    bits &= ~(0xFFu << 23);  // keep the mantissa, exponent 0: subnormal or zero
                }
                std::memcpy(&v, &bits, sizeof v);
            }
            add("random bits " + std::to_string(c), x);
        }
    }
    {
        // Frames like the analysis': windowed 16-bit samples, zero-padded.
        fft_test::Rng rng(2024);
        for (std::uint32_t len : {1813u, 1776u}) {
            for (int c = 0; c < 20; ++c) {
                std::vector<float> x(N, 0.0f);
                for (std::uint32_t j = 0; j < len; ++j) {
                    const double s = std::round(20000.0 * std::sin(0.01 * (c + 1) * j) + 8000.0 * rng.uniform());
                    // The divisor is 2047 for both lengths, so the frame stops before the window
                    // returns to zero: at j = 1812 the weight is still about 0.12, and then the
                    // zero padding starts.
                    const double w = (1.0 - std::cos(static_cast<double>(j) * 6.283185307 / 2047.0)) * 0.5;
                    x[j] = static_cast<float>(w * s);
                }
                add("frame " + std::to_string(len) + " #" + std::to_string(c), x);
            }
        }
    }
    return cases;
}

// Compares representations rather than values, so 0.0 and -0.0 count as different. The size test
// comes first and keeps memcmp within both buffers.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

} // namespace

TEST(FftAnalysis, EveryKernelEqualsTheGeneralTransformBitwise)
{
    struct Kernel {
        const char* name;
        Fft2048Isa isa;
    };
    const Kernel kernels[] = {{"scalar", Fft2048Isa::Scalar}, {"sse2", Fft2048Isa::Sse2}, {"avx", Fft2048Isa::Avx}};
    int kernels_run = 0;
    for (const Kernel& k : kernels) {
        const Fft2048Kernel fn = fft2048_kernel(k.isa);
        if (fn == nullptr) {
            std::printf("kernel %s not available here\n", k.name);
            continue;
        }
        ++kernels_run;
        for (const Case& c : inputs()) {
            // The 9.0 fill makes an output the kernel fails to write show up as a mismatch.
            std::vector<float> re(N), im(N), fre(N, 9.0f), fim(N, 9.0f);
            fft_float(N, 0, c.x.data(), nullptr, re.data(), im.data());
            // The range 0 .. N / 2 has to produce all N outputs, because the whole arrays are
            // compared below.
            fn(fft2048_plan(), c.x.data(), fre.data(), fim.data(), 0, N / 2);
            EXPECT_TRUE(same_bits(re, fre)) << k.name << ", real part, " << c.name;
            EXPECT_TRUE(same_bits(im, fim)) << k.name << ", imaginary part, " << c.name;
        }
    }
    // The plain kernel everywhere, SSE2 on x86.
    EXPECT_GE(kernels_run, 2);
}

TEST(FftAnalysis, PublicEntryPointsEqualTheGeneralTransformBitwise)
{
    // Half-open bin ranges: {7, 7} is empty and must write nothing, {1023, 1025} straddles the
    // middle at 1024, and {2000, 2048} ends at the last bin.
    const struct {
        std::uint32_t begin, end;
    } ranges[] = {{125, 836}, {0, 2048}, {0, 1}, {1023, 1025}, {1000, 1100}, {2000, 2048}, {1024, 1030}, {7, 7}};
    for (const Case& c : inputs()) {
        std::vector<float> re(N), im(N), fre(N), fim(N);
        fft_float(N, 0, c.x.data(), nullptr, re.data(), im.data());
        fft_forward_2048_real(c.x.data(), fre.data(), fim.data());
        EXPECT_TRUE(same_bits(re, fre)) << c.name;
        EXPECT_TRUE(same_bits(im, fim)) << c.name;

        std::vector<float> expected(N);
        for (std::uint32_t k = 0; k < N; ++k) {
            // For the largest random inputs the squares can overflow to infinity; both terms are
            // non-negative, so the sum is then infinity, not NaN, and still compares bit for bit.
            expected[k] = re[k] * re[k] + im[k] * im[k];
        }
        for (const auto& r : ranges) {
            // A sum of squares is never negative, so -1 marks an untouched bin without doubt.
            const float sentinel = -1.0f;
            std::vector<float> power(N, sentinel);
            fft_power_2048_real(c.x.data(), r.begin, r.end, power.data());
            for (std::uint32_t k = 0; k < N; ++k) {
                const float want = (k >= r.begin && k < r.end) ? expected[k] : sentinel;
                if (std::memcmp(&power[k], &want, sizeof want) != 0) {
                    ADD_FAILURE() << c.name << ", bins " << r.begin << ".." << r.end << ": P[" << k
                                  << "] = " << power[k] << ", want " << want;
                    // One report per input and range is enough; the remaining ranges are still
                    // checked.
                    break;
                }
            }
        }
    }
}
