// The resampler's filter sums for AVX lanes.
// Compiled with -mavx; runs only where lane_isa_available(LaneIsa::Avx).
#include "fingerprint/resample_kernel.h"

#if defined(FPW_LANES_AVX)

#include "simd/lanes_avx.h"

const ResampleKernel* resample_kernel_avx()
{
    return &ResampleLanes<LanesAvx>::KERNEL;
}

#else

const ResampleKernel* resample_kernel_avx()
{
    return nullptr;
}

#endif
