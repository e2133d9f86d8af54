// Forward transform of one 2048-point real analysis frame, the plain way.
//
// Same results, bit for bit, as the general transform
//   fft_float(2048, 0, RealIn, nullptr, RealOut, ImagOut)
// for every input whose transform stays finite (no infinity or NaN arises),
// in the default floating-point environment: the same twiddle recurrence
// (evaluated once and kept), the same double products and sums in the same
// order, the same rounding to float after every stage; only the loops are
// reorganised.  The plain reference of the group transform (fft_group.h),
// which the analysis uses.  Thread-safe; no state except tables built on
// first use.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t FFT_ANALYSIS_SIZE = 2048;

// RealIn: 2048 real samples.  RealOut, ImagOut: 2048 floats each, distinct
// from RealIn.
void fft_forward_2048_real(const float* RealIn, float* RealOut, float* ImagOut);
