// Radix-2 decimation-in-time Fourier transform of single-precision blocks,
// under the names of its long-standing interface (see fftmisc.h).  The
// analysis runs the group transform (fft_group.h), which equals it bit for
// bit on 2048 real points whose transform stays finite.
#pragma once

#include <cstdint>

// Transforms NumSamples (a power of two, at least 2) complex samples.
// Inverse = 0 computes X[k] = sum x[n] e^(+i 6.283185307 k n / N) without
// scaling; otherwise the negative exponent, divided by N.  ImagIn may be null
// (all zeros); the outputs must not overlap the inputs.  Invalid arguments
// print a message to standard error and end the process with exit code 1.
void fft_float(std::uint32_t NumSamples, int Inverse, const float* RealIn, const float* ImagIn,
               float* RealOut, float* ImagOut);
