// SSE2 kernel of the 2048-point real forward transform: two double lanes,
// the same products, sums and float roundings as the scalar butterfly
//   tr = c*Rk - s*Ik;  ti = c*Ik + s*Rk;
//   Rk = (float)(Rj - tr);  Ik = (float)(Ij - ti);
//   Rj = (float)(Rj + tr);  Ij = (float)(Ij + ti).
#include "fft_analysis_kernels.h"

#if defined(__SSE2__)

#include <emmintrin.h>

namespace {

struct Pair {
    __m128d lo, hi;  // elements 0,1 and 2,3 of four floats, widened
};

inline Pair load4(const float* p)
{
    const __m128 x = _mm_loadu_ps(p);
    return {_mm_cvtps_pd(x), _mm_cvtps_pd(_mm_movehl_ps(x, x))};
}

inline void store4(float* p, __m128d lo, __m128d hi)
{
    _mm_storeu_ps(p, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
}

// Rounds to float and widens again: the value a float array would hold.
inline __m128d through_float(__m128d v)
{
    return _mm_cvtps_pd(_mm_cvtpd_ps(v));
}

inline void butterfly(__m128d c, __m128d s, __m128d& rj, __m128d& ij, __m128d& rk, __m128d& ik)
{
    const __m128d tr = _mm_sub_pd(_mm_mul_pd(c, rk), _mm_mul_pd(s, ik));
    const __m128d ti = _mm_add_pd(_mm_mul_pd(c, ik), _mm_mul_pd(s, rk));
    rk = _mm_sub_pd(rj, tr);
    ik = _mm_sub_pd(ij, ti);
    rj = _mm_add_pd(rj, tr);
    ij = _mm_add_pd(ij, ti);
}

} // namespace

// Bit reversal, stage 1 (span 2) and stage 2 (span 4), per group of four
// outputs.  Before stage 1 every imaginary part is +0.
void fft2048_stages12_sse2(const Fft2048Plan& plan, const float* RealIn, float* RealOut, float* ImagOut)
{
    const __m128d c1 = _mm_set1_pd(plan.c[1]);
    const __m128d s1 = _mm_set1_pd(plan.s[1]);
    const __m128d c2 = _mm_loadu_pd(plan.c + 2);
    const __m128d s2 = _mm_loadu_pd(plan.s + 2);
    const __m128d zero = _mm_setzero_pd();
    const std::uint16_t* rev = plan.rev;
    for (std::uint32_t q = 0; q < 2048; q += 4) {
        // Stage 1: butterflies (q, q+1) and (q+2, q+3).
        __m128d rj = _mm_set_pd(static_cast<double>(RealIn[rev[q + 2]]), static_cast<double>(RealIn[rev[q]]));
        __m128d rk = _mm_set_pd(static_cast<double>(RealIn[rev[q + 3]]), static_cast<double>(RealIn[rev[q + 1]]));
        __m128d ij = zero;
        __m128d ik = zero;
        butterfly(c1, s1, rj, ij, rk, ik);
        // Stage 2: j = q, q+1 and k = q+2, q+3, i.e. the stage 1 outputs
        // (rj0, rk0) and (rj1, rk1) after rounding to float.
        __m128d r2j = through_float(_mm_unpacklo_pd(rj, rk));
        __m128d r2k = through_float(_mm_unpackhi_pd(rj, rk));
        __m128d i2j = through_float(_mm_unpacklo_pd(ij, ik));
        __m128d i2k = through_float(_mm_unpackhi_pd(ij, ik));
        butterfly(c2, s2, r2j, i2j, r2k, i2k);
        store4(RealOut + q, r2j, r2k);
        store4(ImagOut + q, i2j, i2k);
    }
}

namespace {

// Butterflies m = m_begin .. m_end - 1 (multiples of 4) of every block of
// the stage with half-span half >= 4.
inline void stage_sse2(const Fft2048Plan& plan, float* re, float* im, std::uint32_t half, std::uint32_t m_begin,
                       std::uint32_t m_end)
{
    const double* cw = plan.c + half;
    const double* sw = plan.s + half;
    for (std::uint32_t i = 0; i < 2048; i += 2 * half) {
        for (std::uint32_t m = m_begin; m < m_end; m += 4) {
            const std::uint32_t j = i + m;
            const std::uint32_t k = j + half;
            Pair rj = load4(re + j);
            Pair ij = load4(im + j);
            Pair rk = load4(re + k);
            Pair ik = load4(im + k);
            butterfly(_mm_load_pd(cw + m), _mm_load_pd(sw + m), rj.lo, ij.lo, rk.lo, ik.lo);
            butterfly(_mm_load_pd(cw + m + 2), _mm_load_pd(sw + m + 2), rj.hi, ij.hi, rk.hi, ik.hi);
            store4(re + k, rk.lo, rk.hi);
            store4(im + k, ik.lo, ik.hi);
            store4(re + j, rj.lo, rj.hi);
            store4(im + j, ij.lo, ij.hi);
        }
    }
}

} // namespace

void fft2048_forward_sse2(const Fft2048Plan& plan, const float* RealIn, float* RealOut, float* ImagOut,
                          std::uint32_t m_begin, std::uint32_t m_end)
{
    fft2048_stages12_sse2(plan, RealIn, RealOut, ImagOut);
    for (std::uint32_t half = 4; half < 1024; half *= 2) {
        stage_sse2(plan, RealOut, ImagOut, half, 0, half);
    }
    // Last stage: only the requested butterflies, widened to multiples of 4.
    if (m_begin < m_end) {
        stage_sse2(plan, RealOut, ImagOut, 1024, m_begin & ~3u, (m_end + 3) & ~3u);
    }
}

#endif
