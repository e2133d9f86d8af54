// Fast forward transform of one 2048-point real analysis frame.
//
// Same results, bit for bit, as the general transform
//   fft_float(2048, 0, RealIn, nullptr, RealOut, ImagOut)
// for every input whose transform stays finite (no infinity or NaN arises),
// in the default floating-point environment: the same twiddle recurrence
// (evaluated once and kept), the same double products and sums in the same
// order, the same rounding to float after every stage; only the loops are
// reorganised and vectorised, and the first two stages, whose twiddles are
// exactly (1, 0) and (e, 1), use the float sums they reduce to.  The kernel
// (AVX, SSE2 or plain C++) is chosen once from the processor; all kernels
// give identical results.  Thread-safe; no state except tables built on
// first use.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t FFT_ANALYSIS_SIZE = 2048;

// RealIn: 2048 real samples.  RealOut, ImagOut: 2048 floats each, distinct
// from RealIn.
void fft_forward_2048_real(const float* RealIn, float* RealOut, float* ImagOut);

// Power spectrum of the same transform for bins k_begin <= k < k_end
// (k_begin <= k_end <= 2048): Power[k] = RealOut[k] * RealOut[k] +
// ImagOut[k] * ImagOut[k] in single precision (each product rounded to float,
// then the sum), exactly as computed from fft_forward_2048_real's outputs.
// Power is indexed by bin (an array of 2048 floats); entries outside the
// range are left untouched.  Skips the last stage's butterflies that feed no
// requested bin.
void fft_power_2048_real(const float* RealIn, std::uint32_t k_begin, std::uint32_t k_end, float* Power);
