// The group transform for AVX-512 lanes.
// Compiled with -mavx512f (and nothing else of
// the program is): it runs only where lane_isa_available(LaneIsa::Avx512).
#include "fft/fft_group_kernel.h"

#if defined(FPW_LANES_AVX512)

#include "simd/lanes_avx512.h"

const FftGroupKernel* fft_group_kernel_avx512()
{
    return &FftGroupEntries<LanesAvx512, LaneIsa::Avx512>::KERNEL;
}

#else

const FftGroupKernel* fft_group_kernel_avx512()
{
    return nullptr;
}

#endif
