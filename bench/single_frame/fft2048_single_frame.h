// The single-frame SIMD kernels of the 2048-point transform that the worker
// used before the group transform (fft_group.h), kept here so that the
// benchmarks can time both side by side on the same machine.  Same contract
// as fft2048_forward_scalar: the last stage computes only the butterflies
// m_begin <= m < m_end (outputs m and m + 1024).
#pragma once

#include <cstdint>

#include "fft/fft_analysis_kernels.h"

#if defined(__SSE2__)
void fft2048_forward_sse2(const Fft2048Plan& plan, const float* RealIn, float* RealOut, float* ImagOut,
                          std::uint32_t m_begin, std::uint32_t m_end);
void fft2048_stages12_sse2(const Fft2048Plan& plan, const float* RealIn, float* RealOut, float* ImagOut);
#endif
#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__) && defined(__GNUC__)
#define FFT2048_HAVE_AVX 1
// Only where lane_isa_available(LaneIsa::Avx).
void fft2048_forward_avx(const Fft2048Plan& plan, const float* RealIn, float* RealOut, float* ImagOut,
                         std::uint32_t m_begin, std::uint32_t m_end);
void fft2048_stages12_avx(const Fft2048Plan& plan, const float* RealIn, float* RealOut, float* ImagOut);
#endif
