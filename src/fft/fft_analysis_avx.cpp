// AVX kernel of the 2048-point real forward transform: four double lanes for
// the stages with half-span >= 4, the SSE2 code for the first two.  No FMA:
// products and sums are rounded separately, exactly as in the scalar
// butterfly.  Only the functions below are compiled for AVX; they run only
// after the processor check in fft2048_kernel.  Built for x86-64 and for
// 32-bit x86, where the compiler realigns the stack for its spills of the
// eight vector registers (-mstackrealign).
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

FFT_AVX inline void bfly(__m256d c, __m256d s, __m256d& rj, __m256d& ij, __m256d& rk, __m256d& ik)
{
    const __m256d tr = _mm256_sub_pd(_mm256_mul_pd(c, rk), _mm256_mul_pd(s, ik));
    const __m256d ti = _mm256_add_pd(_mm256_mul_pd(c, ik), _mm256_mul_pd(s, rk));
    rk = _mm256_sub_pd(rj, tr);
    ik = _mm256_sub_pd(ij, ti);
    rj = _mm256_add_pd(rj, tr);
    ij = _mm256_add_pd(ij, ti);
}

FFT_AVX inline __m256d through_float(__m256d v)
{
    return _mm256_cvtps_pd(_mm256_cvtpd_ps(v));
}

// Stages with half-spans h and 2h (h >= 4) in one pass; see stage_pair_sse2.
FFT_AVX inline void stage_pair_avx(const Fft2048Plan& plan, float* re, float* im, std::uint32_t h)
{
    const double* c1 = plan.c + h;
    const double* s1 = plan.s + h;
    const double* c2 = plan.c + 2 * h;
    const double* s2 = plan.s + 2 * h;
    for (std::uint32_t i = 0; i < 2048; i += 4 * h) {
        for (std::uint32_t m = 0; m < h; m += 4) {
            float* ra = re + i + m;
            float* ia = im + i + m;
            __m256d rA = load4(ra), iA = load4(ia);
            __m256d rB = load4(ra + h), iB = load4(ia + h);
            __m256d rC = load4(ra + 2 * h), iC = load4(ia + 2 * h);
            __m256d rD = load4(ra + 3 * h), iD = load4(ia + 3 * h);
            const __m256d w1c = _mm256_load_pd(c1 + m);
            const __m256d w1s = _mm256_load_pd(s1 + m);
            bfly(w1c, w1s, rA, iA, rB, iB);
            bfly(w1c, w1s, rC, iC, rD, iD);
            rA = through_float(rA);
            iA = through_float(iA);
            rB = through_float(rB);
            iB = through_float(iB);
            rC = through_float(rC);
            iC = through_float(iC);
            rD = through_float(rD);
            iD = through_float(iD);
            bfly(_mm256_load_pd(c2 + m), _mm256_load_pd(s2 + m), rA, iA, rC, iC);
            bfly(_mm256_load_pd(c2 + m + h), _mm256_load_pd(s2 + m + h), rB, iB, rD, iD);
            store4(ra, rA);
            store4(ia, iA);
            store4(ra + h, rB);
            store4(ia + h, iB);
            store4(ra + 2 * h, rC);
            store4(ia + 2 * h, iC);
            store4(ra + 3 * h, rD);
            store4(ia + 3 * h, iD);
        }
    }
}

} // namespace

FFT_AVX void fft2048_forward_avx(const Fft2048Plan& plan, const float* RealIn, float* RealOut, float* ImagOut,
                                 std::uint32_t m_begin, std::uint32_t m_end)
{
    fft2048_stages12_sse2(plan, RealIn, RealOut, ImagOut);
    // Stages 3 to 10 in pairs.
    for (std::uint32_t h = 4; h < 1024; h *= 4) {
        stage_pair_avx(plan, RealOut, ImagOut, h);
    }
    if (m_begin < m_end) {
        stage_avx(plan, RealOut, ImagOut, 1024, m_begin & ~3u, (m_end + 3) & ~3u);
    }
    _mm256_zeroupper();
}

#endif
