/*
 * Transforms one 2048-point real frame with scalar butterflies. The samples are scattered into
 * bit-reversed order, ten full stages run in place in the output arrays, and the last stage covers
 * only the range of m the caller asks for. Twiddles and reversal table come from a shared plan,
 * filled on first use and only read afterwards.
 */
#include "fft/fft_analysis.h"

#include <cmath>

#include "fft/fft_analysis_kernels.h"
#include "fft/fft_stage.h"
#include "fft/fftmisc.h"

namespace {

void fill_plan(Fft2048Plan& plan)
{
    // Index 0 is unused; stage with half-span h fills [h, 2h).
    plan.c[0] = 0.0;
    plan.s[0] = 0.0;
    for (std::uint32_t stage = 1; stage <= FFT2048_BITS; ++stage) {
        const std::uint32_t half = std::uint32_t{1} << (stage - 1);
        FftTwiddleRecurrence twiddle(fft_stage_seeds(stage, false));
        for (std::uint32_t m = 0; m < half; ++m) {
            twiddle.step(&plan.c[half + m], &plan.s[half + m]);
        }
    }
    for (std::uint32_t i = 0; i < FFT_ANALYSIS_SIZE; ++i) {
        plan.rev[i] = static_cast<std::uint16_t>(BitReversedIndex(i, FFT2048_BITS));
    }
    auto is_plus_zero = [](double x) { return x == 0.0 && !std::signbit(x); };
    plan.simple_first_stages = plan.c[1] == 1.0 && is_plus_zero(plan.s[1]) && plan.c[2] == 1.0 &&
                               is_plus_zero(plan.s[2]) && plan.c[3] > 0.0 && plan.s[3] == 1.0;
}

// Replaces the pair (x[j], x[k]) by (x[j] + w*x[k], x[j] - w*x[k]), w = ar + i*ai. Element k is
// stored before j because both results need the old x[j].
inline void butterfly(float* re, float* im, std::uint32_t j, std::uint32_t k, double ar, double ai)
{
    const double tr = ar * static_cast<double>(re[k]) - ai * static_cast<double>(im[k]);
    const double ti = ar * static_cast<double>(im[k]) + ai * static_cast<double>(re[k]);
    re[k] = static_cast<float>(static_cast<double>(re[j]) - tr);
    im[k] = static_cast<float>(static_cast<double>(im[j]) - ti);
    re[j] = static_cast<float>(static_cast<double>(re[j]) + tr);
    im[j] = static_cast<float>(static_cast<double>(im[j]) + ti);
}

} // namespace

const Fft2048Plan& fft2048_plan()
{
    // Built once, in place (it is 36 KiB), on first use.
    static const Fft2048Plan* const plan = [] {
        static Fft2048Plan storage;
        fill_plan(storage);
        return &storage;
    }();
    return *plan;
}

// Only bins m and m + 1024 with m_begin <= m < m_end are final; the others keep their stage 10
// values. m_end may be at most 1024, and RealIn must not overlap the outputs, which are written
// while it is still being read.
void fft2048_forward_scalar(const Fft2048Plan& plan, const float* RealIn, float* RealOut, float* ImagOut,
                            std::uint32_t m_begin, std::uint32_t m_end)
{
    for (std::uint32_t i = 0; i < FFT_ANALYSIS_SIZE; ++i) {
        RealOut[plan.rev[i]] = RealIn[i];
        ImagOut[i] = 0.0f;
    }
    for (std::uint32_t stage = 1; stage < FFT2048_BITS; ++stage) {
        const std::uint32_t half = std::uint32_t{1} << (stage - 1);
        const double* c = plan.c + half;
        const double* s = plan.s + half;
        for (std::uint32_t i = 0; i < FFT_ANALYSIS_SIZE; i += 2 * half) {
            for (std::uint32_t m = 0; m < half; ++m) {
                butterfly(RealOut, ImagOut, i + m, i + m + half, c[m], s[m]);
            }
        }
    }
    // The last stage is one block whose butterflies touch separate pairs, so leaving some out does
    // not change the others.
    const std::uint32_t half = FFT_ANALYSIS_SIZE / 2;
    for (std::uint32_t m = m_begin; m < m_end; ++m) {
        butterfly(RealOut, ImagOut, m, m + half, plan.c[half + m], plan.s[half + m]);
    }
}

void fft_forward_2048_real(const float* RealIn, float* RealOut, float* ImagOut)
{
    fft2048_forward_scalar(fft2048_plan(), RealIn, RealOut, ImagOut, 0, FFT_ANALYSIS_SIZE / 2);
}
