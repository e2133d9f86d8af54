// Former SSE2 kernel of the 2048-point real forward transform: two double lanes,
// the same products, sums and float roundings as the scalar butterfly
//   tr = c*Rk - s*Ik;  ti = c*Ik + s*Rk;
//   Rk = (float)(Rj - tr);  Ik = (float)(Ij - ti);
//   Rj = (float)(Rj + tr);  Ij = (float)(Ij + ti).
#include "single_frame/fft2048_single_frame.h"

#if defined(__SSE2__)

#include <emmintrin.h>
#include <xmmintrin.h>

namespace {

struct Pair {
    __m128d lo, hi;  // elements 0,1 and 2,3 of four floats, widened
};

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
// outputs, with the general butterflies.  Before stage 1 every imaginary
// part is +0.
static void stages12_general(const Fft2048Plan& plan, const float* RealIn, float* RealOut, float* ImagOut)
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

// The same with the simple twiddles of plan.simple_first_stages.  Group q
// (a multiple of 4) holds the inputs a_r = x[rev(q + r)] = x[p + {0, 1024,
// 512, 1536}[r]] with p = rev(q) < 512, so four groups load as four
// contiguous vectors over p.  With imaginary parts +0:
//   stage 1:  b0 = a0 + a1, b1 = a0 - a1, b2 = a2 + a3, b3 = a2 - a3,
//             imaginary parts stay +0;
//   stage 2, m = 0 (twiddle 1, +0):  out0 = b0 + b2, out2 = b0 - b2, imag +0;
//            m = 1 (twiddle e, 1):  tr = e*b3 and ti = b3 (+0 for a zero b3),
//             out1 = (float)(b1 + tr), out3 = (float)(b1 - tr),
//             imag1 = +0 + b3, imag3 = +0 - b3.
// A float sum of floats equals the double sum rounded to float (double has
// more than twice float's precision), so the float operations give the
// general butterflies' values, signed zeros included.
static void stages12_simple(const Fft2048Plan& plan, const float* RealIn, float* RealOut, float* ImagOut)
{
    const __m128d e = _mm_set1_pd(plan.c[3]);
    const __m128 zero = _mm_setzero_ps();
    const std::uint16_t* rev = plan.rev;
    for (std::uint32_t p = 0; p < 512; p += 4) {
        const __m128 a0 = _mm_loadu_ps(RealIn + p);
        const __m128 a1 = _mm_loadu_ps(RealIn + p + 1024);
        const __m128 a2 = _mm_loadu_ps(RealIn + p + 512);
        const __m128 a3 = _mm_loadu_ps(RealIn + p + 1536);
        const __m128 b0 = _mm_add_ps(a0, a1);
        const __m128 b1 = _mm_sub_ps(a0, a1);
        const __m128 b2 = _mm_add_ps(a2, a3);
        const __m128 b3 = _mm_sub_ps(a2, a3);
        __m128 o0 = _mm_add_ps(b0, b2);
        __m128 o2 = _mm_sub_ps(b0, b2);
        const Pair d1 = {_mm_cvtps_pd(b1), _mm_cvtps_pd(_mm_movehl_ps(b1, b1))};
        const __m128d tlo = _mm_mul_pd(e, _mm_cvtps_pd(b3));
        const __m128d thi = _mm_mul_pd(e, _mm_cvtps_pd(_mm_movehl_ps(b3, b3)));
        __m128 o1 = _mm_movelh_ps(_mm_cvtpd_ps(_mm_add_pd(d1.lo, tlo)), _mm_cvtpd_ps(_mm_add_pd(d1.hi, thi)));
        __m128 o3 = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(d1.lo, tlo)), _mm_cvtpd_ps(_mm_sub_pd(d1.hi, thi)));
        __m128 i0 = zero;
        __m128 i1 = _mm_add_ps(zero, b3);
        __m128 i2 = zero;
        __m128 i3 = _mm_sub_ps(zero, b3);
        _MM_TRANSPOSE4_PS(o0, o1, o2, o3);
        _MM_TRANSPOSE4_PS(i0, i1, i2, i3);
        _mm_storeu_ps(RealOut + rev[p], o0);
        _mm_storeu_ps(RealOut + rev[p + 1], o1);
        _mm_storeu_ps(RealOut + rev[p + 2], o2);
        _mm_storeu_ps(RealOut + rev[p + 3], o3);
        _mm_storeu_ps(ImagOut + rev[p], i0);
        _mm_storeu_ps(ImagOut + rev[p + 1], i1);
        _mm_storeu_ps(ImagOut + rev[p + 2], i2);
        _mm_storeu_ps(ImagOut + rev[p + 3], i3);
    }
}

void fft2048_stages12_sse2(const Fft2048Plan& plan, const float* RealIn, float* RealOut, float* ImagOut)
{
    if (plan.simple_first_stages) {
        stages12_simple(plan, RealIn, RealOut, ImagOut);
    } else {
        stages12_general(plan, RealIn, RealOut, ImagOut);
    }
}

namespace {

// Two floats widened to double (one cvtps2pd with a 64-bit memory operand).
inline __m128d load2(const float* p)
{
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

inline void store2(float* p, __m128d v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(v)));
}

// Butterflies m = m_begin .. m_end - 1 (multiples of 2) of every block of
// the stage with half-span half >= 2.
inline void stage_sse2(const Fft2048Plan& plan, float* re, float* im, std::uint32_t half, std::uint32_t m_begin,
                       std::uint32_t m_end)
{
    const double* cw = plan.c + half;
    const double* sw = plan.s + half;
    for (std::uint32_t i = 0; i < 2048; i += 2 * half) {
        float* rj = re + i;
        float* ij = im + i;
        float* rk = re + i + half;
        float* ik = im + i + half;
        for (std::uint32_t m = m_begin; m < m_end; m += 2) {
            const __m128d c = _mm_load_pd(cw + m);
            const __m128d s = _mm_load_pd(sw + m);
            const __m128d xrk = load2(rk + m);
            const __m128d xik = load2(ik + m);
            const __m128d tr = _mm_sub_pd(_mm_mul_pd(c, xrk), _mm_mul_pd(s, xik));
            const __m128d ti = _mm_add_pd(_mm_mul_pd(c, xik), _mm_mul_pd(s, xrk));
            const __m128d xrj = load2(rj + m);
            const __m128d xij = load2(ij + m);
            store2(rk + m, _mm_sub_pd(xrj, tr));
            store2(ik + m, _mm_sub_pd(xij, ti));
            store2(rj + m, _mm_add_pd(xrj, tr));
            store2(ij + m, _mm_add_pd(xij, ti));
        }
    }
}

// Two stages in one pass: half-spans h and 2h (h >= 2), on the points
// A = i + m, B = A + h, C = A + 2h, D = A + 3h of each block of 4h.  Stage h
// pairs (A, B) and (C, D) with twiddle m; stage 2h pairs (A, C) with twiddle
// m and (B, D) with twiddle m + h.  The values pass through float between
// the stages, as they would through the arrays.
inline void stage_pair_sse2(const Fft2048Plan& plan, float* re, float* im, std::uint32_t h)
{
    const double* c1 = plan.c + h;
    const double* s1 = plan.s + h;
    const double* c2 = plan.c + 2 * h;
    const double* s2 = plan.s + 2 * h;
    for (std::uint32_t i = 0; i < 2048; i += 4 * h) {
        for (std::uint32_t m = 0; m < h; m += 2) {
            float* ra = re + i + m;
            float* ia = im + i + m;
            __m128d rA = load2(ra), iA = load2(ia);
            __m128d rB = load2(ra + h), iB = load2(ia + h);
            __m128d rC = load2(ra + 2 * h), iC = load2(ia + 2 * h);
            __m128d rD = load2(ra + 3 * h), iD = load2(ia + 3 * h);
            const __m128d w1c = _mm_load_pd(c1 + m);
            const __m128d w1s = _mm_load_pd(s1 + m);
            butterfly(w1c, w1s, rA, iA, rB, iB);
            butterfly(w1c, w1s, rC, iC, rD, iD);
            rA = through_float(rA);
            iA = through_float(iA);
            rB = through_float(rB);
            iB = through_float(iB);
            rC = through_float(rC);
            iC = through_float(iC);
            rD = through_float(rD);
            iD = through_float(iD);
            butterfly(_mm_load_pd(c2 + m), _mm_load_pd(s2 + m), rA, iA, rC, iC);
            butterfly(_mm_load_pd(c2 + m + h), _mm_load_pd(s2 + m + h), rB, iB, rD, iD);
            store2(ra, rA);
            store2(ia, iA);
            store2(ra + h, rB);
            store2(ia + h, iB);
            store2(ra + 2 * h, rC);
            store2(ia + 2 * h, iC);
            store2(ra + 3 * h, rD);
            store2(ia + 3 * h, iD);
        }
    }
}

} // namespace

void fft2048_forward_sse2(const Fft2048Plan& plan, const float* RealIn, float* RealOut, float* ImagOut,
                          std::uint32_t m_begin, std::uint32_t m_end)
{
    fft2048_stages12_sse2(plan, RealIn, RealOut, ImagOut);
    // Stages 3 to 10 in pairs.
    for (std::uint32_t h = 4; h < 1024; h *= 4) {
        stage_pair_sse2(plan, RealOut, ImagOut, h);
    }
    // Last stage: only the requested butterflies, widened to multiples of 2.
    if (m_begin < m_end) {
        stage_sse2(plan, RealOut, ImagOut, 1024, m_begin & ~1u, (m_end + 1) & ~1u);
    }
}

#endif
