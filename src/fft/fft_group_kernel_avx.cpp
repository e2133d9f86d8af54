// The group transform for AVX lanes.
// Compiled with -mavx (and nothing else of
// the program is): it runs only where lane_isa_available(LaneIsa::Avx).
#include "fft/fft_group_kernel.h"

#if defined(FPW_LANES_AVX)

#include "simd/lanes_avx.h"

const FftGroupKernel* fft_group_kernel_avx()
{
    return &FftGroupEntries<LanesAvx, LaneIsa::Avx>::KERNEL;
}

#else

const FftGroupKernel* fft_group_kernel_avx()
{
    return nullptr;
}

#endif
