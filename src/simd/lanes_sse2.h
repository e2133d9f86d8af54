// Lane operations, two lanes: SSE2 double pairs, and float pairs kept in the
// low half of a 128-bit register (the high half holds zeros, whose sums and
// products are discarded).
#pragma once

#include <cstdint>

#include <emmintrin.h>

struct LanesSse2 {
    static constexpr int N = 2;
    using D = __m128d;
    using F = __m128;

    static D add(D a, D b) { return _mm_add_pd(a, b); }
    static D sub(D a, D b) { return _mm_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm_mul_pd(a, b); }
    static D bcast(const double* p) { return _mm_load1_pd(p); }
    static D loadd(const double* p) { return _mm_loadu_pd(p); }
    static void stored(double* p, D v) { _mm_storeu_pd(p, v); }
    // A value stored COPIES times in a row (16-byte aligned), in every lane:
    // one load, no shuffle.
    static constexpr int COPIES = 2;
    static D bcast_copies(const double* p) { return _mm_load_pd(p); }
    static D zerod() { return _mm_setzero_pd(); }

    static F addf(F a, F b) { return _mm_add_ps(a, b); }
    static F subf(F a, F b) { return _mm_sub_ps(a, b); }
    static F mulf(F a, F b) { return _mm_mul_ps(a, b); }
    static F zerof() { return _mm_setzero_ps(); }
    // Two floats through a 64-bit integer load and store, which may alias
    // anything.
    static F loadf(const float* p)
    {
        return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    static void storef(float* p, F v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(v)); }
    static void storef_lanes(float* p, F v) { storef(p, v); }

    static D widen(F v) { return _mm_cvtps_pd(v); }
    static F narrow(D v) { return _mm_cvtpd_ps(v); }
    static D load_i16_strided(const std::int16_t* p, std::int32_t stride)
    {
        return _mm_cvtepi32_pd(_mm_setr_epi32(p[0], p[stride], 0, 0));
    }

    // Four rows at a time (see LanesScalar::rows_i16): four samples of each
    // lane as 32-bit integers, interleaved, then converted a row at a time.
    static constexpr int ROWS = 4;
    template <int Step>
    static void rows_i16(double* rows, const std::int16_t* p, std::int32_t lane_step)
    {
        __m128i r[2];
#pragma GCC unroll 2
        for (int b = 0; b < 2; ++b) {
            const std::int16_t* q = p + b * lane_step;
            if (Step == 1) {
                // Each sample into the high half of a 32-bit element, then
                // shifted down with its sign.
                const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q));
                r[b] = _mm_srai_epi32(_mm_unpacklo_epi16(w, w), 16);
            } else {
                // Sample k of the lane is the low half of 32-bit element k.
                const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
                r[b] = _mm_srai_epi32(_mm_slli_epi32(w, 16), 16);
            }
        }
        // Lanes 0 and 1 of rows 0, 1 and of rows 2, 3.
        const __m128i a = _mm_unpacklo_epi32(r[0], r[1]), b = _mm_unpackhi_epi32(r[0], r[1]);
        _mm_store_pd(rows + 0 * 2, _mm_cvtepi32_pd(a));
        _mm_store_pd(rows + 1 * 2, _mm_cvtepi32_pd(_mm_unpackhi_epi64(a, a)));
        _mm_store_pd(rows + 2 * 2, _mm_cvtepi32_pd(b));
        _mm_store_pd(rows + 3 * 2, _mm_cvtepi32_pd(_mm_unpackhi_epi64(b, b)));
    }
};
