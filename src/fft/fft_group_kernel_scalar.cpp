// The group transform for plain (one-lane) arithmetic.
#include "fft/fft_group_kernel.h"
#include "simd/lanes_scalar.h"

const FftGroupKernel* fft_group_kernel_scalar()
{
    return &FftGroupEntries<LanesScalar, LaneIsa::Scalar>::KERNEL;
}
