// Lane operations, eight lanes: AVX-512F double octuples and AVX float
// octuples.  No FMA.  Include only in sources compiled for AVX-512F, and run
// that code only where lane_isa_available(LaneIsa::Avx512).
#pragma once

#include <cstdint>

#include <immintrin.h>

struct LanesAvx512 {
    static constexpr int N = 8;
    using D = __m512d;
    using F = __m256;

    static D add(D a, D b) { return _mm512_add_pd(a, b); }
    static D sub(D a, D b) { return _mm512_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm512_mul_pd(a, b); }
    static D bcast(const double* p) { return _mm512_set1_pd(*p); }
    static D loadd(const double* p) { return _mm512_loadu_pd(p); }
    static void stored(double* p, D v) { _mm512_storeu_pd(p, v); }
    // A value stored COPIES times in a row, in every lane (here stored
    // once and broadcast).
    static constexpr int COPIES = 1;
    static D bcast_copies(const double* p) { return _mm512_set1_pd(*p); }
    static D zerod() { return _mm512_setzero_pd(); }

    static F addf(F a, F b) { return _mm256_add_ps(a, b); }
    static F subf(F a, F b) { return _mm256_sub_ps(a, b); }
    static F mulf(F a, F b) { return _mm256_mul_ps(a, b); }
    static F zerof() { return _mm256_setzero_ps(); }
    // Rows of eight floats are 32-byte aligned in the group buffers.
    static F loadf(const float* p) { return _mm256_load_ps(p); }
    static void storef(float* p, F v) { _mm256_store_ps(p, v); }
    static void storef_lanes(float* p, F v) { _mm256_storeu_ps(p, v); }

    // The conversions with an all-lanes mask: the same instructions as the
    // unmasked intrinsics, whose undefined pass-through operand GCC 12 warns
    // about.
    static constexpr __mmask8 ALL = 0xFF;
    static D widen(F v) { return _mm512_maskz_cvtps_pd(ALL, v); }
    static F narrow(D v) { return _mm512_maskz_cvtpd_ps(ALL, v); }
    // Inserted 16-bit word by word (one load and one shuffle each), then
    // sign-extended: no store and reload through the stack.
    static D load_i16_strided(const std::int16_t* p, std::int32_t stride)
    {
        __m128i v = _mm_cvtsi32_si128(static_cast<std::uint16_t>(p[0]));
        v = _mm_insert_epi16(v, p[stride], 1);
        v = _mm_insert_epi16(v, p[2 * stride], 2);
        v = _mm_insert_epi16(v, p[3 * stride], 3);
        v = _mm_insert_epi16(v, p[4 * stride], 4);
        v = _mm_insert_epi16(v, p[5 * stride], 5);
        v = _mm_insert_epi16(v, p[6 * stride], 6);
        v = _mm_insert_epi16(v, p[7 * stride], 7);
        return _mm512_maskz_cvtepi32_pd(ALL, _mm256_cvtepi16_epi32(v));
    }
};
