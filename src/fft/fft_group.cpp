#include "fft/fft_group.h"

#include "fft/fft_group_impl.h"

const FftGroupTwiddles& fft_group_twiddles()
{
    static const FftGroupTwiddles* const twiddles = [] {
        static FftGroupTwiddles t;
        const Fft2048Plan& plan = fft2048_plan();
        double* w = t.pair;
        for (std::uint32_t h = 4; h < 1024; h *= 4) {
            for (std::uint32_t m = 0; m < h; ++m) {
                *w++ = plan.c[h + m];
                *w++ = plan.s[h + m];
                *w++ = plan.c[2 * h + m];
                *w++ = plan.s[2 * h + m];
                *w++ = plan.c[3 * h + m];
                *w++ = plan.s[3 * h + m];
            }
        }
        for (std::uint32_t m = 0; m < 1024; ++m) {
            t.last[2 * m] = plan.c[1024 + m];
            t.last[2 * m + 1] = plan.s[1024 + m];
        }
        return &t;
    }();
    return *twiddles;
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
