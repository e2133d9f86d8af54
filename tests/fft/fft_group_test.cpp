#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fft/fft2048_plan.h"
#include "fft/fft_float.h"
#include "fft/fft_group.h"
#include "fft/fft_group_kernel.h"
#include "fft/fft_stage.h"
#include "fft/fftmisc.h"
#include "simd/lanes_scalar.h"
#if defined(__SSE2__)
#include "simd/lanes_sse2.h"
#endif
#include "fft/fft_test_util.h"
#include "reference/fft2048_plain.h"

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

bool same_bits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Every group kernel this build and processor can run.
std::vector<const FftGroupKernel*> group_kernels()
{
    std::vector<const FftGroupKernel*> kernels;
    for (LaneIsa isa : {LaneIsa::Scalar, LaneIsa::Sse2, LaneIsa::Avx, LaneIsa::Avx512}) {
        if (const FftGroupKernel* k = fft_group_kernel(isa)) {
            kernels.push_back(k);
        } else {
            std::printf("lane set %d not available here\n", static_cast<int>(isa));
        }
    }
    return kernels;
}

const char* isa_name(LaneIsa isa)
{
    return isa == LaneIsa::Avx512 ? "avx512" : isa == LaneIsa::Avx ? "avx" : isa == LaneIsa::Sse2 ? "sse2" : "scalar";
}

// The cases packed `lanes` at a time, a different input in every lane (the
// last group filled up with the first cases again).
std::vector<std::vector<const Case*>> groups_of(const std::vector<Case>& cases, int lanes)
{
    std::vector<std::vector<const Case*>> groups;
    for (std::size_t i = 0; i < cases.size(); i += static_cast<std::size_t>(lanes)) {
        std::vector<const Case*> g;
        for (int l = 0; l < lanes; ++l) {
            g.push_back(&cases[(i + static_cast<std::size_t>(l)) % cases.size()]);
        }
        groups.push_back(g);
    }
    return groups;
}

// Group buffers, aligned as the kernels need.
struct Buffers {
    std::unique_ptr<FftGroupBuffers> b = std::make_unique<FftGroupBuffers>();
};

void interleave(const std::vector<const Case*>& group, float* in)
{
    const std::size_t lanes = group.size();
    for (std::size_t l = 0; l < lanes; ++l) {
        for (std::uint32_t n = 0; n < N; ++n) {
            in[n * lanes + l] = group[l]->x[n];
        }
    }
}

} // namespace

TEST(FftAnalysis, PlainKernelEqualsTheGeneralTransformBitwise)
{
    for (const Case& c : inputs()) {
        std::vector<float> re(N), im(N), fre(N, 9.0f), fim(N, 9.0f);
        fft_float(N, 0, c.x.data(), nullptr, re.data(), im.data());
        fft_forward_2048_real(c.x.data(), fre.data(), fim.data());
        EXPECT_TRUE(same_bits(re, fre)) << "real part, " << c.name;
        EXPECT_TRUE(same_bits(im, fim)) << "imaginary part, " << c.name;

        // Only some butterflies of the last stage: their outputs m and
        // m + 1024 are still exact.
        const std::uint32_t m_begin = 125, m_end = 836;
        std::vector<float> pre(N, 9.0f), pim(N, 9.0f);
        fft2048_forward_scalar(fft2048_plan(), c.x.data(), pre.data(), pim.data(), m_begin, m_end);
        for (std::uint32_t m = m_begin; m < m_end; ++m) {
            for (std::uint32_t i : {m, m + N / 2}) {
                if (!same_bits(pre[i], re[i]) || !same_bits(pim[i], im[i])) {
                    ADD_FAILURE() << "partial last stage, output " << i << ", " << c.name;
                    m = m_end - 1;
                    break;
                }
            }
        }
    }
}

// Every lane of every group kernel gives the general transform of its own
// frame, whatever the other lanes hold.
TEST(FftGroup, EveryKernelEqualsTheGeneralTransformInEveryLane)
{
    const std::vector<Case> cases = inputs();
    const std::vector<const FftGroupKernel*> kernels = group_kernels();
    // The plain lanes everywhere, SSE2 on x86.
    EXPECT_GE(kernels.size(), 2u);
    Buffers buf;
    for (const FftGroupKernel* k : kernels) {
        const std::size_t lanes = static_cast<std::size_t>(k->lanes);
        for (const auto& group : groups_of(cases, k->lanes)) {
            interleave(group, buf.b->in);
            std::fill(std::begin(buf.b->re), std::end(buf.b->re), 9.0f);
            std::fill(std::begin(buf.b->im), std::end(buf.b->im), 9.0f);
            k->forward(buf.b->in, buf.b->re, buf.b->im);
            for (std::size_t l = 0; l < lanes; ++l) {
                std::vector<float> re(N), im(N), gre(N), gim(N);
                fft_float(N, 0, group[l]->x.data(), nullptr, re.data(), im.data());
                for (std::uint32_t n = 0; n < N; ++n) {
                    gre[n] = buf.b->re[n * lanes + l];
                    gim[n] = buf.b->im[n * lanes + l];
                }
                EXPECT_TRUE(same_bits(re, gre)) << isa_name(k->isa) << " lane " << l << ", real part, " << group[l]->name;
                EXPECT_TRUE(same_bits(im, gim)) << isa_name(k->isa) << " lane " << l << ", imaginary part, "
                                                << group[l]->name;
            }
        }
    }
}

// Band energies straight from the last stage equal the sums of the power
// of the general transform's outputs, for the analysis' two band tables
// and for ranges on both sides of bin 1024, empty bands and single bins.
TEST(FftGroup, BandEnergiesEqualTheSumsOfTheGeneralTransformsPower)
{
    const std::vector<std::vector<std::int16_t>> tables = {
        {125, 133, 141, 149, 158, 167, 177, 188, 199, 210, 223, 236, 250, 265, 280, 297, 315,
         333, 353, 374, 396, 419, 444, 470, 498, 528, 559, 592, 627, 664, 704, 745, 789, 836},
        {128, 136, 144, 152, 161, 171, 181, 191, 203, 215, 227, 241, 255, 270, 286, 303, 321,
         340, 360, 382, 404, 428, 453, 480, 509, 539, 571, 604, 640, 678, 718, 761, 806, 853},
        {0, 2048},
        {0, 1, 2, 1023, 1024, 1025, 1100, 2000, 2047, 2048},
        {7, 7, 8, 8, 1000, 1100},
    };
    const std::vector<Case> cases = inputs();
    Buffers buf;
    for (const FftGroupKernel* k : group_kernels()) {
        const std::size_t lanes = static_cast<std::size_t>(k->lanes);
        for (const auto& group : groups_of(cases, k->lanes)) {
            interleave(group, buf.b->in);
            for (const auto& edges : tables) {
                const int bands = static_cast<int>(edges.size()) - 1;
                std::vector<float> energy(lanes * static_cast<std::size_t>(bands), -1.0f);
                k->band_energies(buf.b->in, edges.data(), bands, energy.data(), buf.b->re, buf.b->im);
                for (std::size_t l = 0; l < lanes; ++l) {
                    std::vector<float> re(N), im(N);
                    fft_float(N, 0, group[l]->x.data(), nullptr, re.data(), im.data());
                    for (int b = 0; b < bands; ++b) {
                        float e = 0.0f;
                        for (int i = edges[b]; i < edges[b + 1]; ++i) {
                            e += re[i] * re[i] + im[i] * im[i];
                        }
                        const float got = energy[l * static_cast<std::size_t>(bands) + static_cast<std::size_t>(b)];
                        EXPECT_TRUE(same_bits(got, e))
                            << isa_name(k->isa) << " lane " << l << ", band " << edges[b] << ".." << edges[b + 1]
                            << ": " << got << ", want " << e << ", " << group[l]->name;
                    }
                }
            }
        }
    }
}

// The window computed where the first stages read it gives the band
// energies of the stored window, bit for bit.
TEST(FftGroup, WindowedBandEnergiesEqualWindowThenBandEnergies)
{
    const std::int16_t edges[] = {125, 133, 141, 149, 158, 167, 177, 188, 199, 210, 223, 236, 250, 265, 280, 297, 315,
                                  333, 353, 374, 396, 419, 444, 470, 498, 528, 559, 592, 627, 664, 704, 745, 789, 836};
    std::vector<std::int16_t> x(8 * 57 + 2048);
    fft_test::Rng rng(321);
    for (auto& v : x) {
        v = static_cast<std::int16_t>(rng.next() >> 16);
    }
    x[0] = -7;
    std::vector<double> weight(1813);
    for (int j = 0; j < 1813; ++j) {
        weight[static_cast<std::size_t>(j)] = (1.0 - std::cos(j * 6.283185307 / 2047.0)) * 0.5;
    }
    Buffers buf;
    for (const FftGroupKernel* k : group_kernels()) {
        for (std::int32_t length : {1813, 1776, 1, 2048 - 8 * 57}) {
            const std::int32_t hop = length == 1776 ? 56 : 57;
            const std::int32_t n = std::min<std::int32_t>(length, 1813);
            std::vector<float> want(static_cast<std::size_t>(k->lanes) * 33), got(want.size(), -1.0f);
            k->window(x.data(), hop, n, weight.data(), buf.b->in);
            k->band_energies(buf.b->in, edges, 33, want.data(), buf.b->re, buf.b->im);
            k->window_band_energies(x.data(), hop, n, weight.data(), edges, 33, got.data(), buf.b->re, buf.b->im);
            for (std::size_t i = 0; i < want.size(); ++i) {
                EXPECT_TRUE(same_bits(got[i], want[i]))
                    << isa_name(k->isa) << ", length " << n << ", lane " << i / 33 << " band " << i % 33;
            }
        }
    }
}

TEST(FftGroup, WindowWeightsSamplesOfEveryFrameAndPadsWithZeros)
{
    std::vector<std::int16_t> x(8 * 57 + 2048);
    fft_test::Rng rng(99);
    for (auto& v : x) {
        v = static_cast<std::int16_t>(rng.next() >> 16);
    }
    x[0] = -5;  // a zero weight times a negative sample is -0
    std::vector<double> weight(1813);
    for (int j = 0; j < 1813; ++j) {
        weight[static_cast<std::size_t>(j)] = (1.0 - std::cos(j * 6.283185307 / 2047.0)) * 0.5;
    }
    Buffers buf;
    for (const FftGroupKernel* k : group_kernels()) {
        for (std::int32_t length : {1813, 1776}) {
            const std::int32_t hop = length == 1813 ? 57 : 56;
            std::fill(std::begin(buf.b->in), std::end(buf.b->in), 9.0f);
            k->window(x.data(), hop, length, weight.data(), buf.b->in);
            for (int l = 0; l < k->lanes; ++l) {
                for (std::int32_t j = 0; j < 2048; ++j) {
                    const float want =
                        j < length ? static_cast<float>(weight[static_cast<std::size_t>(j)] *
                                                        static_cast<double>(x[static_cast<std::size_t>(l * hop + j)]))
                                   : 0.0f;
                    const float got = buf.b->in[j * k->lanes + l];
                    if (!same_bits(got, want)) {
                        ADD_FAILURE() << isa_name(k->isa) << " lane " << l << ", length " << length << ", j " << j
                                      << ": " << got << ", want " << want;
                        break;
                    }
                }
            }
        }
    }
}

// The group transform does the bit reversal and the first two stages with
// float sums and one double product (valid for the twiddles the seed table
// gives).  Later stages can absorb a wrong last bit of a small intermediate
// without trace, so compare the intermediate result itself with the
// general butterflies of the first two stages, for both forms (the float
// sums, and the general butterflies kept for a seed table without the
// simple twiddles), in the plain and the SSE2 lanes.
template <class V>
void check_first_two_stages(const char* lanes_name)
{
    ASSERT_TRUE(fft2048_plan().simple_first_stages);
    auto general = std::make_unique<Fft2048Plan>(fft2048_plan());
    general->simple_first_stages = false;
    const std::vector<Case> cases = inputs();
    Buffers buf;
    for (const auto& group : groups_of(cases, V::N)) {
        interleave(group, buf.b->in);
        const Fft2048Plan* plans[] = {&fft2048_plan(), general.get()};
        for (const Fft2048Plan* plan : plans) {
            const char* form = plan->simple_first_stages ? "float sums" : "general";
            std::fill(std::begin(buf.b->re), std::end(buf.b->re), 9.0f);
            std::fill(std::begin(buf.b->im), std::end(buf.b->im), 9.0f);
            if (plan->simple_first_stages) {
                FftGroup<V>::stages12_simple(*plan, typename FftGroup<V>::RowsOfArray{buf.b->in}, buf.b->re, buf.b->im);
            } else {
                for (std::uint32_t n = 0; n < N; ++n) {
                    V::storef(buf.b->re + plan->rev[n] * V::N, V::loadf(buf.b->in + n * V::N));
                    V::storef(buf.b->im + n * V::N, V::zerof());
                }
                FftGroup<V>::stage(*plan, buf.b->re, buf.b->im, 1, 0, 1);
                FftGroup<V>::stage(*plan, buf.b->re, buf.b->im, 2, 0, 2);
            }
            for (int l = 0; l < V::N; ++l) {
                const Case& c = *group[static_cast<std::size_t>(l)];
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
                std::vector<float> gre(N), gim(N);
                for (std::uint32_t n = 0; n < N; ++n) {
                    gre[n] = buf.b->re[n * V::N + static_cast<std::uint32_t>(l)];
                    gim[n] = buf.b->im[n * V::N + static_cast<std::uint32_t>(l)];
                }
                EXPECT_TRUE(same_bits(re, gre)) << lanes_name << ", " << form << ", real part, " << c.name;
                EXPECT_TRUE(same_bits(im, gim)) << lanes_name << ", " << form << ", imaginary part, " << c.name;
            }
        }
    }
}

TEST(FftGroup, FirstTwoStagesEqualTheGeneralButterflies)
{
    check_first_two_stages<LanesScalar>("scalar");
#if defined(__SSE2__)
    check_first_two_stages<LanesSse2>("sse2");
#endif
}
