// The resampler's filter sums for AVX-512 lanes.
// Compiled with -mavx512f; runs only where lane_isa_available(LaneIsa::Avx512).
#include "fingerprint/resample_kernel.h"

#if defined(FPW_LANES_AVX512)

#include "simd/lanes_avx512.h"

const ResampleKernel* resample_kernel_avx512()
{
    return &ResampleLanes<LanesAvx512>::KERNEL;
}

#else

const ResampleKernel* resample_kernel_avx512()
{
    return nullptr;
}

#endif
