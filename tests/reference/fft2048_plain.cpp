/*
 * Computes the forward transform of 2048 real samples in double arithmetic, rounding to float at
 * every store. The input is scattered through plan.rev, then the butterfly stages work in place on
 * RealOut and ImagOut. The last stage stands apart so that a caller can limit it to part of its
 * butterflies.
 */
#include "reference/fft2048_plain.h"

namespace {

inline void butterfly(float* re, float* im, std::uint32_t j, std::uint32_t k, double ar, double ai)
{
    const double tr = ar * static_cast<double>(re[k]) - ai * static_cast<double>(im[k]);
    const double ti = ar * static_cast<double>(im[k]) + ai * static_cast<double>(re[k]);
    // The k outputs are stored first because they need the old j values, which the next two lines
    // overwrite.
    re[k] = static_cast<float>(static_cast<double>(re[j]) - tr);
    im[k] = static_cast<float>(static_cast<double>(im[j]) - ti);
    re[j] = static_cast<float>(static_cast<double>(re[j]) + tr);
    im[j] = static_cast<float>(static_cast<double>(im[j]) + ti);
}

} // namespace

void fft2048_forward_scalar(const Fft2048Plan& plan, const float* RealIn, float* RealOut, float* ImagOut,
                            std::uint32_t m_begin, std::uint32_t m_end)
{
    for (std::uint32_t i = 0; i < FFT2048_SIZE; ++i) {
        RealOut[plan.rev[i]] = RealIn[i];
        ImagOut[i] = 0.0f;
    }
    for (std::uint32_t stage = 1; stage < FFT2048_BITS; ++stage) {
        const std::uint32_t half = std::uint32_t{1} << (stage - 1);
        // A stage's twiddles lie at entries half to 2 * half - 1: stage 3 has half = 4 and uses 4
        // to 7.
        const double* c = plan.c + half;
        const double* s = plan.s + half;
        for (std::uint32_t i = 0; i < FFT2048_SIZE; i += 2 * half) {
            for (std::uint32_t m = 0; m < half; ++m) {
                butterfly(RealOut, ImagOut, i + m, i + m + half, c[m], s[m]);
            }
        }
    }
    const std::uint32_t half = FFT2048_SIZE / 2;
    for (std::uint32_t m = m_begin; m < m_end; ++m) {
        butterfly(RealOut, ImagOut, m, m + half, plan.c[half + m], plan.s[half + m]);
    }
}

void fft_forward_2048_real(const float* RealIn, float* RealOut, float* ImagOut)
{
    fft2048_forward_scalar(fft2048_plan(), RealIn, RealOut, ImagOut, 0, FFT2048_SIZE / 2);
}
