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
};
