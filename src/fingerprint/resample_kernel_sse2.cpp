// The resampler's filter sums for SSE2 lanes.
#include "fingerprint/resample_lanes.h"

#if defined(__SSE2__)

#include "simd/lanes_sse2.h"

namespace {

// Four rows at a time: four samples of each lane as 32-bit integers,
// interleaved, then converted a row at a time.
struct RowsSse2 {
    static constexpr int G = 4;
    template <int Step>
    static void group(double* rows, const std::int16_t* p, std::int32_t lane_step)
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

} // namespace

const ResampleKernel& resample_kernel_sse2()
{
    return ResampleLanes<LanesSse2, RowsSse2>::KERNEL;
}

#endif
