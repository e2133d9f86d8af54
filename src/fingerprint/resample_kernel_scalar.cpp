// The resampler's filter sums for plain (one-lane) arithmetic.
#include "fingerprint/resample_kernel.h"
#include "simd/lanes_scalar.h"

const ResampleKernel* resample_kernel_scalar()
{
    return &ResampleLanes<LanesScalar>::KERNEL;
}
