// The resampler's filter sums for SSE2 lanes.
#include "fingerprint/resample_lanes.h"

#if defined(__SSE2__)

#include "fft/lanes_sse2.h"

namespace {

constexpr ResampleKernel KERNEL = {ResampleLanes<LanesSse2>::OUTPUTS, ResampleLanes<LanesSse2>::block<true>,
                                   ResampleLanes<LanesSse2>::block<false>};

} // namespace

const ResampleKernel& resample_kernel_sse2()
{
    return KERNEL;
}

#endif
