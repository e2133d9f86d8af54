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

    // Eight rows at a time (see LanesScalar::rows_i16): eight samples of
    // each lane converted together, then transposed.
    static constexpr int ROWS = 8;
    template <int Step>
    static void rows_i16(double* rows, const std::int16_t* p, std::int32_t lane_step)
    {
        __m512d r[8];
#pragma GCC unroll 8
        for (int b = 0; b < 8; ++b) {
            const std::int16_t* q = p + b * lane_step;
            __m256i v;
            if (Step == 1) {
                v = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
            } else {
                // Sample k of the lane is the low half of 32-bit element k.
                const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
                v = _mm256_srai_epi32(_mm256_slli_epi32(w, 16), 16);
            }
            r[b] = _mm512_maskz_cvtepi32_pd(ALL, v);
        }
        // r[b] element g is lane b of row g.
        const __m512d t0 = _mm512_maskz_unpacklo_pd(ALL, r[0], r[1]), t1 = _mm512_maskz_unpackhi_pd(ALL, r[0], r[1]);
        const __m512d t2 = _mm512_maskz_unpacklo_pd(ALL, r[2], r[3]), t3 = _mm512_maskz_unpackhi_pd(ALL, r[2], r[3]);
        const __m512d t4 = _mm512_maskz_unpacklo_pd(ALL, r[4], r[5]), t5 = _mm512_maskz_unpackhi_pd(ALL, r[4], r[5]);
        const __m512d t6 = _mm512_maskz_unpacklo_pd(ALL, r[6], r[7]), t7 = _mm512_maskz_unpackhi_pd(ALL, r[6], r[7]);
        // Pairs of lanes of rows {0, 4}, {2, 6}, {1, 5}, {3, 7}.
        const __m512d u0 = _mm512_maskz_shuffle_f64x2(ALL, t0, t2, 0x88), u1 = _mm512_maskz_shuffle_f64x2(ALL, t0, t2, 0xDD);
        const __m512d u2 = _mm512_maskz_shuffle_f64x2(ALL, t1, t3, 0x88), u3 = _mm512_maskz_shuffle_f64x2(ALL, t1, t3, 0xDD);
        const __m512d u4 = _mm512_maskz_shuffle_f64x2(ALL, t4, t6, 0x88), u5 = _mm512_maskz_shuffle_f64x2(ALL, t4, t6, 0xDD);
        const __m512d u6 = _mm512_maskz_shuffle_f64x2(ALL, t5, t7, 0x88), u7 = _mm512_maskz_shuffle_f64x2(ALL, t5, t7, 0xDD);
        _mm512_store_pd(rows + 0 * 8, _mm512_maskz_shuffle_f64x2(ALL, u0, u4, 0x88));
        _mm512_store_pd(rows + 4 * 8, _mm512_maskz_shuffle_f64x2(ALL, u0, u4, 0xDD));
        _mm512_store_pd(rows + 2 * 8, _mm512_maskz_shuffle_f64x2(ALL, u1, u5, 0x88));
        _mm512_store_pd(rows + 6 * 8, _mm512_maskz_shuffle_f64x2(ALL, u1, u5, 0xDD));
        _mm512_store_pd(rows + 1 * 8, _mm512_maskz_shuffle_f64x2(ALL, u2, u6, 0x88));
        _mm512_store_pd(rows + 5 * 8, _mm512_maskz_shuffle_f64x2(ALL, u2, u6, 0xDD));
        _mm512_store_pd(rows + 3 * 8, _mm512_maskz_shuffle_f64x2(ALL, u3, u7, 0x88));
        _mm512_store_pd(rows + 7 * 8, _mm512_maskz_shuffle_f64x2(ALL, u3, u7, 0xDD));
    }
};
