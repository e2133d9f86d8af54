// Former AVX kernel of the 2048-point real forward transform: eight float lanes for
// the first two stages, four double lanes for the others.  No FMA:
// products and sums are rounded separately, exactly as in the scalar
// butterfly.  Only the functions below are compiled for AVX; they run only
// after the processor check (lane_isa_available).  Built for x86-64 and for
// 32-bit x86, where the compiler realigns the stack for its spills of the
// eight vector registers (-mstackrealign).
#include "single_frame/fft2048_single_frame.h"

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

// In-lane 4x4 transposes of r0..r3: within each 128-bit half, row i of the
// result holds element i of r0, r1, r2, r3.
FFT_AVX inline void transpose4_halves(__m256& r0, __m256& r1, __m256& r2, __m256& r3)
{
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1);
    const __m256 t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3);
    const __m256 t3 = _mm256_unpackhi_ps(r2, r3);
    r0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    r1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    r2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    r3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// (float)(b + t) and (float)(b - t) in double for the eight floats of b.
FFT_AVX inline void sum_diff_in_double(__m256 b, __m256d tlo, __m256d thi, __m256& sum, __m256& diff)
{
    const __m256d blo = _mm256_cvtps_pd(_mm256_castps256_ps128(b));
    const __m256d bhi = _mm256_cvtps_pd(_mm256_extractf128_ps(b, 1));
    sum = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(_mm256_add_pd(blo, tlo))),
                               _mm256_cvtpd_ps(_mm256_add_pd(bhi, thi)), 1);
    diff = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(_mm256_sub_pd(blo, tlo))),
                                _mm256_cvtpd_ps(_mm256_sub_pd(bhi, thi)), 1);
}

FFT_AVX inline void store_rows(float* out, const std::uint16_t* rev, std::uint32_t p, __m256 r0, __m256 r1,
                               __m256 r2, __m256 r3)
{
    _mm_storeu_ps(out + rev[p], _mm256_castps256_ps128(r0));
    _mm_storeu_ps(out + rev[p + 1], _mm256_castps256_ps128(r1));
    _mm_storeu_ps(out + rev[p + 2], _mm256_castps256_ps128(r2));
    _mm_storeu_ps(out + rev[p + 3], _mm256_castps256_ps128(r3));
    _mm_storeu_ps(out + rev[p + 4], _mm256_extractf128_ps(r0, 1));
    _mm_storeu_ps(out + rev[p + 5], _mm256_extractf128_ps(r1, 1));
    _mm_storeu_ps(out + rev[p + 6], _mm256_extractf128_ps(r2, 1));
    _mm_storeu_ps(out + rev[p + 7], _mm256_extractf128_ps(r3, 1));
}

} // namespace

// The float-sum form of the first two stages (see stages12_simple in the
// SSE2 kernel) for eight groups at a time.
FFT_AVX void fft2048_stages12_avx(const Fft2048Plan& plan, const float* RealIn, float* RealOut, float* ImagOut)
{
    if (!plan.simple_first_stages) {
        fft2048_stages12_sse2(plan, RealIn, RealOut, ImagOut);
        return;
    }
    const __m256d e = _mm256_set1_pd(plan.c[3]);
    const __m256 zero = _mm256_setzero_ps();
    for (std::uint32_t p = 0; p < 512; p += 8) {
        const __m256 a0 = _mm256_loadu_ps(RealIn + p);
        const __m256 a1 = _mm256_loadu_ps(RealIn + p + 1024);
        const __m256 a2 = _mm256_loadu_ps(RealIn + p + 512);
        const __m256 a3 = _mm256_loadu_ps(RealIn + p + 1536);
        const __m256 b0 = _mm256_add_ps(a0, a1);
        const __m256 b1 = _mm256_sub_ps(a0, a1);
        const __m256 b2 = _mm256_add_ps(a2, a3);
        const __m256 b3 = _mm256_sub_ps(a2, a3);
        __m256 o0 = _mm256_add_ps(b0, b2);
        __m256 o2 = _mm256_sub_ps(b0, b2);
        const __m256d tlo = _mm256_mul_pd(e, _mm256_cvtps_pd(_mm256_castps256_ps128(b3)));
        const __m256d thi = _mm256_mul_pd(e, _mm256_cvtps_pd(_mm256_extractf128_ps(b3, 1)));
        __m256 o1, o3;
        sum_diff_in_double(b1, tlo, thi, o1, o3);
        __m256 i0 = zero;
        __m256 i1 = _mm256_add_ps(zero, b3);
        __m256 i2 = zero;
        __m256 i3 = _mm256_sub_ps(zero, b3);
        transpose4_halves(o0, o1, o2, o3);
        transpose4_halves(i0, i1, i2, i3);
        store_rows(RealOut, plan.rev, p, o0, o1, o2, o3);
        store_rows(ImagOut, plan.rev, p, i0, i1, i2, i3);
    }
}

FFT_AVX void fft2048_forward_avx(const Fft2048Plan& plan, const float* RealIn, float* RealOut, float* ImagOut,
                                 std::uint32_t m_begin, std::uint32_t m_end)
{
    fft2048_stages12_avx(plan, RealIn, RealOut, ImagOut);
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
