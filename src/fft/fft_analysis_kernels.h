// Kernels of the 2048-point real forward transform (fft_analysis.h), one per
// instruction set, behind fft_forward_2048_real.  Exposed for the tests that
// compare each kernel with the general transform.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t FFT2048_BITS = 11;

// Twiddles of every stage, as the recurrence produces them in each block:
// the stage with half-span h (1, 2, ..., 1024) uses c[h + m], s[h + m] for
// m = 0 .. h - 1.  rev[i] is the 11-bit reversal of i.
//
// simple_first_stages: the twiddles of the first two stages are
// (c, s) = (1, +0) for span 2, (1, +0) and (e, 1) with e > 0 for span 4,
// which is what the seed table yields.  Then, for real input (all imaginary
// parts +0), every product with them is exact and the first two stages
// reduce to float sums and differences plus one double product e * x; the
// SIMD kernels use that form (and the general butterflies otherwise).
struct Fft2048Plan {
    alignas(64) double c[2048];
    alignas(64) double s[2048];
    std::uint16_t rev[2048];
    bool simple_first_stages;
};

const Fft2048Plan& fft2048_plan();

// A kernel transforms RealIn into RealOut/ImagOut.  The last stage computes
// only the butterflies m_begin <= m < m_end (outputs m and m + 1024); the
// other outputs of the last stage are left unspecified.  Full transform:
// m_begin = 0, m_end = 1024.
using Fft2048Kernel = void (*)(const Fft2048Plan& plan, const float* RealIn, float* RealOut, float* ImagOut,
                               std::uint32_t m_begin, std::uint32_t m_end);

enum class Fft2048Isa { Scalar, Sse2, Avx };

// The kernel for isa, or nullptr when this build or processor lacks it.
Fft2048Kernel fft2048_kernel(Fft2048Isa isa);

void fft2048_forward_scalar(const Fft2048Plan& plan, const float* RealIn, float* RealOut, float* ImagOut,
                            std::uint32_t m_begin, std::uint32_t m_end);
#if defined(__SSE2__)
void fft2048_forward_sse2(const Fft2048Plan& plan, const float* RealIn, float* RealOut, float* ImagOut,
                          std::uint32_t m_begin, std::uint32_t m_end);
// Bit reversal and the first two stages (shared with the AVX kernel).
void fft2048_stages12_sse2(const Fft2048Plan& plan, const float* RealIn, float* RealOut, float* ImagOut);
#endif
// AVX (no FMA) on x86-64 and on 32-bit x86 builds with SSE2, compiled with
// function-level target attributes and used only when the processor and the
// operating system support it.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__) && defined(__GNUC__)
#define FFT2048_HAVE_AVX 1
void fft2048_forward_avx(const Fft2048Plan& plan, const float* RealIn, float* RealOut, float* ImagOut,
                         std::uint32_t m_begin, std::uint32_t m_end);
// Bit reversal and the first two stages with AVX; only where
// fft2048_kernel(Fft2048Isa::Avx) is not null.
void fft2048_stages12_avx(const Fft2048Plan& plan, const float* RealIn, float* RealOut, float* ImagOut);
#endif
