// The plain 2048-point real forward transform: one frame, the loops of the
// general transform reorganised around a plan of twiddles kept from the
// recurrence.  Same results, bit for bit, as
//   fft_float(2048, 0, RealIn, nullptr, RealOut, ImagOut)
// for every input whose transform stays finite (no infinity or NaN arises),
// in the default floating-point environment: the same twiddles, the same
// double products and sums in the same order, the same rounding to float
// after every stage.  The reference every lane of the group transform
// (fft_group.h) is tested against.
#pragma once

#include <cstdint>

#include "fft/fft2048_plan.h"

// Transforms RealIn into RealOut/ImagOut.  The last stage computes only the
// butterflies m_begin <= m < m_end (outputs m and m + 1024); the other
// outputs of the last stage are left unspecified.  Full transform:
// m_begin = 0, m_end = 1024.
void fft2048_forward_scalar(const Fft2048Plan& plan, const float* RealIn, float* RealOut, float* ImagOut,
                            std::uint32_t m_begin, std::uint32_t m_end);

// The whole transform with the shared plan.  RealIn: 2048 real samples.
// RealOut, ImagOut: 2048 floats each, distinct from RealIn.
void fft_forward_2048_real(const float* RealIn, float* RealOut, float* ImagOut);
