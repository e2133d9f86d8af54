#include "fft/fft_analysis.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fft/fft_analysis_kernels.h"
#include "fft/fft_stage.h"
#include "fft/fftmisc.h"

namespace {

void fill_plan(Fft2048Plan& plan)
{
    // Index 0 is unused; stage with half-span h fills [h, 2h).
    plan.c[0] = 0.0;
    plan.s[0] = 0.0;
    for (std::uint32_t stage = 1; stage <= FFT2048_BITS; ++stage) {
        const std::uint32_t half = std::uint32_t{1} << (stage - 1);
        FftTwiddleRecurrence twiddle(fft_stage_seeds(stage, false));
        for (std::uint32_t m = 0; m < half; ++m) {
            twiddle.step(&plan.c[half + m], &plan.s[half + m]);
        }
    }
    for (std::uint32_t i = 0; i < FFT_ANALYSIS_SIZE; ++i) {
        plan.rev[i] = static_cast<std::uint16_t>(BitReversedIndex(i, FFT2048_BITS));
    }
    auto is_plus_zero = [](double x) { return x == 0.0 && !std::signbit(x); };
    plan.simple_first_stages = plan.c[1] == 1.0 && is_plus_zero(plan.s[1]) && plan.c[2] == 1.0 &&
                               is_plus_zero(plan.s[2]) && plan.c[3] > 0.0 && plan.s[3] == 1.0;
}

inline void butterfly(float* re, float* im, std::uint32_t j, std::uint32_t k, double ar, double ai)
{
    const double tr = ar * static_cast<double>(re[k]) - ai * static_cast<double>(im[k]);
    const double ti = ar * static_cast<double>(im[k]) + ai * static_cast<double>(re[k]);
    re[k] = static_cast<float>(static_cast<double>(re[j]) - tr);
    im[k] = static_cast<float>(static_cast<double>(im[j]) - ti);
    re[j] = static_cast<float>(static_cast<double>(re[j]) + tr);
    im[j] = static_cast<float>(static_cast<double>(im[j]) + ti);
}

Fft2048Kernel choose_kernel()
{
#if defined(FFT2048_HAVE_AVX)
    if (Fft2048Kernel k = fft2048_kernel(Fft2048Isa::Avx)) {
        return k;
    }
#endif
#if defined(__SSE2__)
    return fft2048_forward_sse2;
#else
    return fft2048_forward_scalar;
#endif
}

Fft2048Kernel best_kernel()
{
    static const Fft2048Kernel kernel = choose_kernel();
    return kernel;
}

} // namespace

const Fft2048Plan& fft2048_plan()
{
    // Built once, in place (it is 36 KiB), on first use.
    static const Fft2048Plan* const plan = [] {
        static Fft2048Plan storage;
        fill_plan(storage);
        return &storage;
    }();
    return *plan;
}

Fft2048Kernel fft2048_kernel(Fft2048Isa isa)
{
    switch (isa) {
    case Fft2048Isa::Scalar:
        return fft2048_forward_scalar;
    case Fft2048Isa::Sse2:
#if defined(__SSE2__)
        return fft2048_forward_sse2;
#else
        return nullptr;
#endif
    case Fft2048Isa::Avx:
#if defined(FFT2048_HAVE_AVX)
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") ? fft2048_forward_avx : nullptr;
#else
        return nullptr;
#endif
    }
    return nullptr;
}

void fft2048_forward_scalar(const Fft2048Plan& plan, const float* RealIn, float* RealOut, float* ImagOut,
                            std::uint32_t m_begin, std::uint32_t m_end)
{
    for (std::uint32_t i = 0; i < FFT_ANALYSIS_SIZE; ++i) {
        RealOut[plan.rev[i]] = RealIn[i];
        ImagOut[i] = 0.0f;
    }
    for (std::uint32_t stage = 1; stage < FFT2048_BITS; ++stage) {
        const std::uint32_t half = std::uint32_t{1} << (stage - 1);
        const double* c = plan.c + half;
        const double* s = plan.s + half;
        for (std::uint32_t i = 0; i < FFT_ANALYSIS_SIZE; i += 2 * half) {
            for (std::uint32_t m = 0; m < half; ++m) {
                butterfly(RealOut, ImagOut, i + m, i + m + half, c[m], s[m]);
            }
        }
    }
    const std::uint32_t half = FFT_ANALYSIS_SIZE / 2;
    for (std::uint32_t m = m_begin; m < m_end; ++m) {
        butterfly(RealOut, ImagOut, m, m + half, plan.c[half + m], plan.s[half + m]);
    }
}

void fft_forward_2048_real(const float* RealIn, float* RealOut, float* ImagOut)
{
    best_kernel()(fft2048_plan(), RealIn, RealOut, ImagOut, 0, FFT_ANALYSIS_SIZE / 2);
}

void fft_power_2048_real(const float* RealIn, std::uint32_t k_begin, std::uint32_t k_end, float* Power)
{
    if (k_end > FFT_ANALYSIS_SIZE) {
        k_end = FFT_ANALYSIS_SIZE;
    }
    if (k_begin >= k_end) {
        return;
    }
    // Bin k < 1024 comes from last-stage butterfly m = k, bin k >= 1024 from
    // m = k - 1024; compute the smallest run of butterflies covering both.
    const std::uint32_t half = FFT_ANALYSIS_SIZE / 2;
    std::uint32_t m_begin = half;
    std::uint32_t m_end = 0;
    if (k_begin < half) {
        m_begin = k_begin;
        m_end = k_end < half ? k_end : half;
    }
    if (k_end > half) {
        const std::uint32_t lo = k_begin > half ? k_begin - half : 0;
        const std::uint32_t hi = k_end - half;
        m_begin = lo < m_begin ? lo : m_begin;
        m_end = hi > m_end ? hi : m_end;
    }
    alignas(64) float re[FFT_ANALYSIS_SIZE];
    alignas(64) float im[FFT_ANALYSIS_SIZE];
    best_kernel()(fft2048_plan(), RealIn, re, im, m_begin, m_end);
    std::uint32_t k = k_begin;
#if defined(__SSE2__)
    // Four bins at a time: the same float products and sums.
    for (; k + 4 <= k_end; k += 4) {
        const __m128 r = _mm_loadu_ps(re + k);
        const __m128 i = _mm_loadu_ps(im + k);
        _mm_storeu_ps(Power + k, _mm_add_ps(_mm_mul_ps(r, r), _mm_mul_ps(i, i)));
    }
#endif
    for (; k < k_end; ++k) {
        Power[k] = re[k] * re[k] + im[k] * im[k];
    }
}
