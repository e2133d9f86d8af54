/*
 * Settles at run time which lane set to use: lane_isa_available joins the build's macros with what
 * cpu_features reports, and best_lane_isa tries the sets through it from widest to narrowest.
 */
#include "simd/lane_isa.h"

#include "platform/cpu_features.h"

bool lane_isa_available(LaneIsa isa)
{
    switch (isa) {
    case LaneIsa::Scalar:
        return true;
    case LaneIsa::Sse2:
#if defined(__SSE2__)
        return true;
#else
        return false;
#endif
    case LaneIsa::Avx:
#if defined(FPW_LANES_AVX)
        return cpu_features().avx;
#else
        return false;
#endif
    case LaneIsa::Avx512:
#if defined(FPW_LANES_AVX512)
        return cpu_features().avx512f;
#else
        return false;
#endif
    }
    return false;
}

LaneIsa best_lane_isa()
{
    const bool avx512_pays = lane_isa_available(LaneIsa::Avx512) && !cpu_features().avx512_halves;
    // With avx512f and avx512_halves both set, the chain goes on to Avx; Scalar ends it.
    static const LaneIsa best = avx512_pays ? LaneIsa::Avx512
                                : lane_isa_available(LaneIsa::Avx) ? LaneIsa::Avx
                                : lane_isa_available(LaneIsa::Sse2) ? LaneIsa::Sse2
                                                                     : LaneIsa::Scalar;
    return best;
}
