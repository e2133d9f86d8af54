// The resampler's filter sums for AVX lanes.
// Compiled with -mavx; runs only where lane_isa_available(LaneIsa::Avx).
#include "fingerprint/resample_lanes.h"

#if defined(FPW_LANES_AVX)

#include "fft/lanes_avx.h"

namespace {

constexpr ResampleKernel KERNEL = {ResampleLanes<LanesAvx>::OUTPUTS, ResampleLanes<LanesAvx>::block<true>,
                                   ResampleLanes<LanesAvx>::block<false>};

} // namespace

const ResampleKernel& resample_kernel_avx()
{
    return KERNEL;
}

#endif
