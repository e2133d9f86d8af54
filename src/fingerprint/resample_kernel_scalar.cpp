// The resampler's filter sums for plain (one-lane) arithmetic.
#include "fingerprint/resample_lanes.h"

#include "fft/lanes_scalar.h"

namespace {

constexpr ResampleKernel KERNEL = {ResampleLanes<LanesScalar>::OUTPUTS, ResampleLanes<LanesScalar>::block<true>,
                                   ResampleLanes<LanesScalar>::block<false>};

} // namespace

const ResampleKernel& resample_kernel_scalar()
{
    return KERNEL;
}
