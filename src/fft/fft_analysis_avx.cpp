// AVX kernel of the 2048-point real forward transform: four double lanes for
// the stages with half-span >= 4, the SSE2 code for the first two.  No FMA:
// products and sums are rounded separately, exactly as in the scalar
// butterfly.  Only the functions below are compiled for AVX; they run only
// after the processor check in fft2048_kernel.
#include "fft_analysis_kernels.h"

#if defined(FFT2048_HAVE_AVX)

#include <immintrin.h>

#define FFT_AVX __attribute__((target("avx")))

namespace {

FFT_AVX inline __m256d load4(const float* p)
{
    return _mm256_cvtps_pd(_mm_loadu_ps(p));
}

FFT_AVX inline void store4(float* p, __m256d v)
{
    _mm_storeu_ps(p, _mm256_cvtpd_ps(v));
}

FFT_AVX inline void butterfly(const double* cw, const double* sw, float* re, float* im, std::uint32_t j,
                              std::uint32_t k, std::uint32_t m)
{
    const __m256d c = _mm256_load_pd(cw + m);
    const __m256d s = _mm256_load_pd(sw + m);
    const __m256d rj = load4(re + j);
    const __m256d ij = load4(im + j);
    const __m256d rk = load4(re + k);
    const __m256d ik = load4(im + k);
    const __m256d tr = _mm256_sub_pd(_mm256_mul_pd(c, rk), _mm256_mul_pd(s, ik));
    const __m256d ti = _mm256_add_pd(_mm256_mul_pd(c, ik), _mm256_mul_pd(s, rk));
    store4(re + k, _mm256_sub_pd(rj, tr));
    store4(im + k, _mm256_sub_pd(ij, ti));
    store4(re + j, _mm256_add_pd(rj, tr));
    store4(im + j, _mm256_add_pd(ij, ti));
}

// Butterflies m_begin <= m < m_end (multiples of 4) of every block.
FFT_AVX inline void stage_avx(const Fft2048Plan& plan, float* re, float* im, std::uint32_t half,
                              std::uint32_t m_begin, std::uint32_t m_end)
{
    const double* cw = plan.c + half;
    const double* sw = plan.s + half;
    for (std::uint32_t i = 0; i < 2048; i += 2 * half) {
        for (std::uint32_t m = m_begin; m < m_end; m += 4) {
            butterfly(cw, sw, re, im, i + m, i + m + half, m);
        }
    }
}

} // namespace

FFT_AVX void fft2048_forward_avx(const Fft2048Plan& plan, const float* RealIn, float* RealOut, float* ImagOut,
                                 std::uint32_t m_begin, std::uint32_t m_end)
{
    fft2048_stages12_sse2(plan, RealIn, RealOut, ImagOut);
    for (std::uint32_t half = 4; half < 1024; half *= 2) {
        stage_avx(plan, RealOut, ImagOut, half, 0, half);
    }
    if (m_begin < m_end) {
        stage_avx(plan, RealOut, ImagOut, 1024, m_begin & ~3u, (m_end + 3) & ~3u);
    }
    _mm256_zeroupper();
}

#endif
