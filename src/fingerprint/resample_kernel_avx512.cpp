// The resampler's filter sums for AVX-512 lanes.
// Compiled with -mavx512f; runs only where lane_isa_available(LaneIsa::Avx512).
#include "fingerprint/resample_lanes.h"

#if defined(FPW_LANES_AVX512)

#include "simd/lanes_avx512.h"

namespace {

// Eight rows at a time: eight samples of each lane converted together, then
// transposed.
struct RowsAvx512 {
    static constexpr int G = 8;
    template <int Step>
    static void group(double* rows, const std::int16_t* p, std::int32_t lane_step)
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
            r[b] = _mm512_maskz_cvtepi32_pd(0xFF, v);  // all lanes (see lanes_avx512.h)
        }
        // r[b] element g is lane b of row g.
        const __m512d t0 = _mm512_maskz_unpacklo_pd(0xFF, r[0], r[1]), t1 = _mm512_maskz_unpackhi_pd(0xFF, r[0], r[1]);
        const __m512d t2 = _mm512_maskz_unpacklo_pd(0xFF, r[2], r[3]), t3 = _mm512_maskz_unpackhi_pd(0xFF, r[2], r[3]);
        const __m512d t4 = _mm512_maskz_unpacklo_pd(0xFF, r[4], r[5]), t5 = _mm512_maskz_unpackhi_pd(0xFF, r[4], r[5]);
        const __m512d t6 = _mm512_maskz_unpacklo_pd(0xFF, r[6], r[7]), t7 = _mm512_maskz_unpackhi_pd(0xFF, r[6], r[7]);
        // Pairs of lanes of rows {0, 4}, {2, 6}, {1, 5}, {3, 7}.
        const __m512d u0 = _mm512_maskz_shuffle_f64x2(0xFF, t0, t2, 0x88), u1 = _mm512_maskz_shuffle_f64x2(0xFF, t0, t2, 0xDD);
        const __m512d u2 = _mm512_maskz_shuffle_f64x2(0xFF, t1, t3, 0x88), u3 = _mm512_maskz_shuffle_f64x2(0xFF, t1, t3, 0xDD);
        const __m512d u4 = _mm512_maskz_shuffle_f64x2(0xFF, t4, t6, 0x88), u5 = _mm512_maskz_shuffle_f64x2(0xFF, t4, t6, 0xDD);
        const __m512d u6 = _mm512_maskz_shuffle_f64x2(0xFF, t5, t7, 0x88), u7 = _mm512_maskz_shuffle_f64x2(0xFF, t5, t7, 0xDD);
        _mm512_store_pd(rows + 0 * 8, _mm512_maskz_shuffle_f64x2(0xFF, u0, u4, 0x88));
        _mm512_store_pd(rows + 4 * 8, _mm512_maskz_shuffle_f64x2(0xFF, u0, u4, 0xDD));
        _mm512_store_pd(rows + 2 * 8, _mm512_maskz_shuffle_f64x2(0xFF, u1, u5, 0x88));
        _mm512_store_pd(rows + 6 * 8, _mm512_maskz_shuffle_f64x2(0xFF, u1, u5, 0xDD));
        _mm512_store_pd(rows + 1 * 8, _mm512_maskz_shuffle_f64x2(0xFF, u2, u6, 0x88));
        _mm512_store_pd(rows + 5 * 8, _mm512_maskz_shuffle_f64x2(0xFF, u2, u6, 0xDD));
        _mm512_store_pd(rows + 3 * 8, _mm512_maskz_shuffle_f64x2(0xFF, u3, u7, 0x88));
        _mm512_store_pd(rows + 7 * 8, _mm512_maskz_shuffle_f64x2(0xFF, u3, u7, 0xDD));
    }
};

} // namespace

const ResampleKernel& resample_kernel_avx512()
{
    return ResampleLanes<LanesAvx512, RowsAvx512>::KERNEL;
}

#endif
