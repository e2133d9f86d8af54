#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fft/fft_analysis.h"
#include "fft/fft_analysis_kernels.h"
#include "fft/fft_float.h"
#include "fft/fft_stage.h"
#include "fft/fftmisc.h"
#include "fft/fft_test_util.h"

namespace {

constexpr std::uint32_t N = 2048;

// "prefix value" (snprintf: GCC 12 warns falsely on some string concatenations).
std::string label(const char* prefix, double value)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %g", prefix, value);
    return buf;
}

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
    auto add = [&](std::string name, std::vector<float> x) { cases.push_back(Case{std::move(name), std::move(x)}); };

    add("zeros", std::vector<float>(N, 0.0f));
    add("negative zeros", std::vector<float>(N, -0.0f));
    for (std::uint32_t pos : {0u, 1u, 2u, 3u, 512u, 1023u, 1024u, 2047u}) {
        std::vector<float> x(N, 0.0f);
        x[pos] = 1.0f;
        add(label("impulse at", pos), x);
        x[pos] = -3.5f;
        add(label("negative impulse at", pos), x);
    }
    {
        // Zeros of both signs, alone and among a few values.
        fft_test::Rng rng(5);
        std::vector<float> x(N);
        for (auto& v : x) {
            v = (rng.next() & 1) ? -0.0f : 0.0f;
        }
        add("mixed signed zeros", x);
        for (std::uint32_t i = 0; i < N; i += 97) {
            x[i] = static_cast<float>(rng.uniform());
        }
        add("sparse values among signed zeros", x);
    }
    {
        // x[p] and x[p + 1024] one or two ulps apart, x[p + 512] and
        // x[p + 1536] far apart: the first differences are tiny next to the
        // others, so sums of a float and a small double product round
        // differently in float and in double.
        fft_test::Rng rng(77);
        for (int c = 0; c < 4; ++c) {
            std::vector<float> x(N);
            for (std::uint32_t p = 0; p < 512; ++p) {
                const float a = static_cast<float>(rng.uniform() * 4.0);
                x[p] = a;
                x[p + 1024] = std::nextafter(a, (rng.next() & 1) ? 10.0f : -10.0f);
                if (rng.next() & 1) {
                    x[p + 1024] = std::nextafter(x[p + 1024], 10.0f);
                }
                x[p + 512] = static_cast<float>(rng.uniform() * 3e4);
                x[p + 1536] = static_cast<float>(rng.uniform() * 3e4);
            }
            add(label("near cancellation", c), x);
        }
    }
    add("constant", std::vector<float>(N, 0.75f));
    {
        std::vector<float> x(N);
        for (std::uint32_t i = 0; i < N; ++i) {
            x[i] = (i & 1) ? -1.0f : 1.0f;
        }
        add("alternating", x);
    }
    for (double f : {1.0, 5.0, 128.0, 333.3, 1023.0}) {
        std::vector<float> x(N);
        for (std::uint32_t i = 0; i < N; ++i) {
            x[i] = static_cast<float>(10000.0 * std::cos(6.283185307 * f * i / N));
        }
        add(label("cosine", f), x);
    }
    {
        fft_test::Rng rng(7);
        std::vector<float> x(N);
        for (auto& v : x) {
            // Subnormal, tiny and ordinary magnitudes mixed, with both signs.
            const std::uint32_t r = rng.next();
            const float mag = (r & 3) == 0 ? std::numeric_limits<float>::denorm_min() * (r >> 20)
                              : (r & 3) == 1 ? 1e-30f
                                             : 1.0f;
            v = ((r >> 2) & 1 ? -mag : mag);
        }
        add("subnormals mixed", x);
    }
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        add(label("uniform seed", seed), fft_test::random_floats(N, seed, seed % 2 ? 1.0 : 32768.0));
    }
    {
        // Random finite floats of every exponent up to 2^100.
        fft_test::Rng rng(12345);
        for (int c = 0; c < 20; ++c) {
            std::vector<float> x(N);
            for (auto& v : x) {
                std::uint32_t bits = rng.next();
                const std::uint32_t exponent = (bits >> 23) & 0xFF;
                if (exponent > 127 + 100) {
                    bits &= ~(0xFFu << 23);  // keep the mantissa, exponent 0: subnormal or zero
                }
                std::memcpy(&v, &bits, sizeof v);
            }
            add(label("random bits", c), x);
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
                    const double w = (1.0 - std::cos(static_cast<double>(j) * 6.283185307 / 2047.0)) * 0.5;
                    x[j] = static_cast<float>(w * s);
                }
                add(label(len == 1813 ? "frame 1813 #" : "frame 1776 #", c), x);
            }
        }
    }
    return cases;
}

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
            std::vector<float> re(N), im(N), fre(N, 9.0f), fim(N, 9.0f);
            fft_float(N, 0, c.x.data(), nullptr, re.data(), im.data());
            fn(fft2048_plan(), c.x.data(), fre.data(), fim.data(), 0, N / 2);
            EXPECT_TRUE(same_bits(re, fre)) << k.name << ", real part, " << c.name;
            EXPECT_TRUE(same_bits(im, fim)) << k.name << ", imaginary part, " << c.name;

            // Only some butterflies of the last stage: their outputs m and
            // m + 1024 are still exact.
            const std::uint32_t m_begin = 125, m_end = 836;
            std::vector<float> pre(N, 9.0f), pim(N, 9.0f);
            fn(fft2048_plan(), c.x.data(), pre.data(), pim.data(), m_begin, m_end);
            for (std::uint32_t m = m_begin; m < m_end; ++m) {
                for (std::uint32_t i : {m, m + N / 2}) {
                    if (std::memcmp(&pre[i], &re[i], sizeof(float)) != 0 ||
                        std::memcmp(&pim[i], &im[i], sizeof(float)) != 0) {
                        ADD_FAILURE() << k.name << ", partial last stage, output " << i << ", " << c.name;
                        m = m_end - 1;
                        break;
                    }
                }
            }
        }
    }
    // The plain kernel everywhere, SSE2 on x86.
    EXPECT_GE(kernels_run, 2);
}

TEST(FftAnalysis, PublicEntryPointsEqualTheGeneralTransformBitwise)
{
    const struct {
        std::uint32_t begin, end;
    } ranges[] = {{125, 836}, {0, 2048}, {0, 1}, {1023, 1025}, {1000, 1100}, {2000, 2048}, {1024, 1030}, {126, 835}, {1, 2047}, {7, 7}};
    for (const Case& c : inputs()) {
        std::vector<float> re(N), im(N), fre(N), fim(N);
        fft_float(N, 0, c.x.data(), nullptr, re.data(), im.data());
        fft_forward_2048_real(c.x.data(), fre.data(), fim.data());
        EXPECT_TRUE(same_bits(re, fre)) << c.name;
        EXPECT_TRUE(same_bits(im, fim)) << c.name;

        std::vector<float> expected(N);
        for (std::uint32_t k = 0; k < N; ++k) {
            expected[k] = re[k] * re[k] + im[k] * im[k];
        }
        for (const auto& r : ranges) {
            const float sentinel = -1.0f;
            std::vector<float> power(N, sentinel);
            fft_power_2048_real(c.x.data(), r.begin, r.end, power.data());
            for (std::uint32_t k = 0; k < N; ++k) {
                const float want = (k >= r.begin && k < r.end) ? expected[k] : sentinel;
                if (std::memcmp(&power[k], &want, sizeof want) != 0) {
                    ADD_FAILURE() << c.name << ", bins " << r.begin << ".." << r.end << ": P[" << k
                                  << "] = " << power[k] << ", want " << want;
                    break;
                }
            }
        }
    }
}

#if defined(__SSE2__)
// The SIMD kernels do the bit reversal and the first two stages with float
// sums and one double product (valid for the twiddles the seed table gives).
// Later stages can absorb a wrong last bit of a small intermediate without
// trace, so compare the intermediate result itself with the general
// butterflies of the first two stages.
TEST(FftAnalysis, FirstTwoStagesEqualTheGeneralButterflies)
{
    ASSERT_TRUE(fft2048_plan().simple_first_stages);
    auto general = std::make_unique<Fft2048Plan>(fft2048_plan());
    general->simple_first_stages = false;
    for (const Case& c : inputs()) {
        std::vector<float> re(N), im(N);
        for (std::uint32_t i = 0; i < N; ++i) {
            re[BitReversedIndex(i, 11)] = c.x[i];
            im[i] = 0.0f;
        }
        for (std::uint32_t stage = 1; stage <= 2; ++stage) {
            const std::uint32_t half = std::uint32_t{1} << (stage - 1);
            for (std::uint32_t i = 0; i < N; i += 2 * half) {
                FftTwiddleRecurrence twiddle(fft_stage_seeds(stage, false));
                for (std::uint32_t m = 0; m < half; ++m) {
                    double ar, ai;
                    twiddle.step(&ar, &ai);
                    const std::uint32_t j = i + m, k = j + half;
                    const double tr = ar * static_cast<double>(re[k]) - ai * static_cast<double>(im[k]);
                    const double ti = ar * static_cast<double>(im[k]) + ai * static_cast<double>(re[k]);
                    re[k] = static_cast<float>(static_cast<double>(re[j]) - tr);
                    im[k] = static_cast<float>(static_cast<double>(im[j]) - ti);
                    re[j] = static_cast<float>(static_cast<double>(re[j]) + tr);
                    im[j] = static_cast<float>(static_cast<double>(im[j]) + ti);
                }
            }
        }
        // Both forms: the float sums, and the general butterflies kept for a
        // seed table without the simple twiddles.
        const Fft2048Plan* plans[] = {&fft2048_plan(), general.get()};
        for (const Fft2048Plan* plan : plans) {
            const char* form = plan->simple_first_stages ? "float sums" : "general";
            std::vector<float> fre(N, 9.0f), fim(N, 9.0f);
            fft2048_stages12_sse2(*plan, c.x.data(), fre.data(), fim.data());
            EXPECT_TRUE(same_bits(re, fre)) << "sse2, " << form << ", real part, " << c.name;
            EXPECT_TRUE(same_bits(im, fim)) << "sse2, " << form << ", imaginary part, " << c.name;
#if defined(FFT2048_HAVE_AVX)
            if (fft2048_kernel(Fft2048Isa::Avx) != nullptr) {
                std::vector<float> are(N, 9.0f), aim(N, 9.0f);
                fft2048_stages12_avx(*plan, c.x.data(), are.data(), aim.data());
                EXPECT_TRUE(same_bits(re, are)) << "avx, " << form << ", real part, " << c.name;
                EXPECT_TRUE(same_bits(im, aim)) << "avx, " << form << ", imaginary part, " << c.name;
            }
#endif
        }
    }
}
#endif
