// Lane operations, four lanes: AVX double quadruples and SSE float
// quadruples.  No FMA.  Include only in sources compiled for AVX, and run
// that code only where lane_isa_available(LaneIsa::Avx).
#pragma once

#include <cstdint>

#include <immintrin.h>

struct LanesAvx {
    static constexpr int N = 4;
    using D = __m256d;
    using F = __m128;

    static D add(D a, D b) { return _mm256_add_pd(a, b); }
    static D sub(D a, D b) { return _mm256_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm256_mul_pd(a, b); }
    static D bcast(const double* p) { return _mm256_broadcast_sd(p); }
    static D loadd(const double* p) { return _mm256_loadu_pd(p); }
    static void stored(double* p, D v) { _mm256_storeu_pd(p, v); }
    // A value stored COPIES times in a row, in every lane.  x86-64: stored
    // once and broadcast (a plain load; 16 registers hold the broadcasts
    // beside a butterfly's values, and the table stays small).  32-bit x86:
    // stored four times (32-byte aligned) and read as the operand of the
    // multiplications, since 8 registers cannot hold the broadcasts too.
    static constexpr int COPIES = sizeof(void*) == 8 ? 1 : 4;
    static D bcast_copies(const double* p) { return COPIES == 1 ? _mm256_broadcast_sd(p) : _mm256_load_pd(p); }
    static D zerod() { return _mm256_setzero_pd(); }

    static F addf(F a, F b) { return _mm_add_ps(a, b); }
    static F subf(F a, F b) { return _mm_sub_ps(a, b); }
    static F mulf(F a, F b) { return _mm_mul_ps(a, b); }
    static F zerof() { return _mm_setzero_ps(); }
    // Rows of four floats are 16-byte aligned in the group buffers.
    static F loadf(const float* p) { return _mm_load_ps(p); }
    static void storef(float* p, F v) { _mm_store_ps(p, v); }
    static void storef_lanes(float* p, F v) { _mm_storeu_ps(p, v); }

    static D widen(F v) { return _mm256_cvtps_pd(v); }
    static F narrow(D v) { return _mm256_cvtpd_ps(v); }
    // Inserted 16-bit word by word (one load and one shuffle each), then
    // sign-extended: no store and reload through the stack.
    static D load_i16_strided(const std::int16_t* p, std::int32_t stride)
    {
        __m128i v = _mm_cvtsi32_si128(static_cast<std::uint16_t>(p[0]));
        v = _mm_insert_epi16(v, p[stride], 1);
        v = _mm_insert_epi16(v, p[2 * stride], 2);
        v = _mm_insert_epi16(v, p[3 * stride], 3);
        return _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(v));
    }

    // Four rows at a time (see LanesScalar::rows_i16): four samples of each
    // lane as 32-bit integers, transposed, then converted a row at a time.
    static constexpr int ROWS = 4;
    template <int Step>
    static void rows_i16(double* rows, const std::int16_t* p, std::int32_t lane_step)
    {
        __m128i r[4];
#pragma GCC unroll 4
        for (int b = 0; b < 4; ++b) {
            const std::int16_t* q = p + b * lane_step;
            if (Step == 1) {
                r[b] = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)));
            } else {
                // Sample k of the lane is the low half of 32-bit element k.
                const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
                r[b] = _mm_srai_epi32(_mm_slli_epi32(w, 16), 16);
            }
        }
        // r[b] element g is lane b of row g.
        const __m128i a = _mm_unpacklo_epi32(r[0], r[1]), b = _mm_unpackhi_epi32(r[0], r[1]);
        const __m128i c = _mm_unpacklo_epi32(r[2], r[3]), d = _mm_unpackhi_epi32(r[2], r[3]);
        _mm256_store_pd(rows + 0 * 4, _mm256_cvtepi32_pd(_mm_unpacklo_epi64(a, c)));
        _mm256_store_pd(rows + 1 * 4, _mm256_cvtepi32_pd(_mm_unpackhi_epi64(a, c)));
        _mm256_store_pd(rows + 2 * 4, _mm256_cvtepi32_pd(_mm_unpacklo_epi64(b, d)));
        _mm256_store_pd(rows + 3 * 4, _mm256_cvtepi32_pd(_mm_unpackhi_epi64(b, d)));
    }
};
