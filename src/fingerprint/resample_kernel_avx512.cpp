// The resampler's filter sums for AVX-512 lanes.
// Compiled with -mavx512f; runs only where lane_isa_available(LaneIsa::Avx512).
#include "fingerprint/resample_lanes.h"

#if defined(FPW_LANES_AVX512)

#include "fft/lanes_avx512.h"

namespace {

constexpr ResampleKernel KERNEL = {ResampleLanes<LanesAvx512>::OUTPUTS, ResampleLanes<LanesAvx512>::block<true>,
                                   ResampleLanes<LanesAvx512>::block<false>};

} // namespace

const ResampleKernel& resample_kernel_avx512()
{
    return KERNEL;
}

#endif
