#include "fft/fft_group.h"

#include "fft/fft_group_impl.h"

namespace {

template <int Copies>
const double* twiddles_with_copies()
{
    alignas(64) static double table[Copies * 2 * 2048];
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
    if (!lane_isa_available(isa)) {
        return nullptr;
    }
    switch (isa) {
    case LaneIsa::Scalar:
        return &fft_group_kernel_scalar();
#if defined(__SSE2__)
    case LaneIsa::Sse2:
        return &fft_group_kernel_sse2();
#endif
#if defined(FPW_LANES_AVX)
    case LaneIsa::Avx:
        return &fft_group_kernel_avx();
#endif
#if defined(FPW_LANES_AVX512)
    case LaneIsa::Avx512:
        return &fft_group_kernel_avx512();
#endif
    default:
        return nullptr;
    }
}
