// The resampler's filter sums for AVX lanes.
// Compiled with -mavx; runs only where lane_isa_available(LaneIsa::Avx).
#include "fingerprint/resample_lanes.h"

#if defined(FPW_LANES_AVX)

#include "simd/lanes_avx.h"

namespace {

// Four rows at a time: four samples of each lane as 32-bit integers,
// transposed, then converted a row at a time.
struct RowsAvx {
    static constexpr int G = 4;
    template <int Step>
    static void group(double* rows, const std::int16_t* p, std::int32_t lane_step)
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

} // namespace

const ResampleKernel& resample_kernel_avx()
{
    return ResampleLanes<LanesAvx, RowsAvx>::KERNEL;
}

#endif
