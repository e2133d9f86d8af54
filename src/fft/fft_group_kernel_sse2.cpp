// The group transform for SSE2 lanes.
#include "fft/fft_group_kernel.h"

#if defined(__SSE2__)

#include "simd/lanes_sse2.h"

const FftGroupKernel* fft_group_kernel_sse2()
{
    return &FftGroupEntries<LanesSse2, LaneIsa::Sse2>::KERNEL;
}

#else

const FftGroupKernel* fft_group_kernel_sse2()
{
    return nullptr;
}

#endif
