/*
 * Lays out the plan's twiddles with each value repeated as the lane code reads it, and picks the
 * group kernel for an instruction set.
 */
#include "fft/fft_group.h"

#include "fft/fft_group_kernel.h"

namespace {

template <int Copies>
const double* twiddles_with_copies()
{
    // Twiddle n starts at 2 * Copies * n: with Copies = 2, n = 3 fills entries 12 to 15 with c, c,
    // s, s.
    alignas(64) static double table[Copies * 2 * 2048];
    // As a static initializer this runs once, even if threads race on the first call.
    static const double* const built = [] {
        const Fft2048Plan& plan = fft2048_plan();
        double* w = table;
        for (std::uint32_t n = 0; n < 2048; ++n) {
            for (int i = 0; i < Copies; ++i) *w++ = plan.c[n];
            for (int i = 0; i < Copies; ++i) *w++ = plan.s[n];
        }
        return table;
    }();
    return built;
}

} // namespace

const double* fft_group_twiddles(int copies)
{
    return copies == 4 ? twiddles_with_copies<4>() : copies == 2 ? twiddles_with_copies<2>() : twiddles_with_copies<1>();
}

const FftGroupKernel* fft_group_kernel(LaneIsa isa)
{
    const FftGroupKernel* const kernels[LANE_ISA_COUNT] = {fft_group_kernel_scalar(), fft_group_kernel_sse2(),
                                                           fft_group_kernel_avx(), fft_group_kernel_avx512()};
    return lane_kernel(isa, kernels);
}
