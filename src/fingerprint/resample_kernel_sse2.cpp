// The resampler's filter sums for SSE2 lanes.
#include "fingerprint/resample_kernel.h"

#if defined(__SSE2__)

#include "simd/lanes_sse2.h"

const ResampleKernel* resample_kernel_sse2()
{
    return &ResampleLanes<LanesSse2>::KERNEL;
}

#else

const ResampleKernel* resample_kernel_sse2()
{
    return nullptr;
}

#endif
