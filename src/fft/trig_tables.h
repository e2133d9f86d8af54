// Correctly rounded sine and cosine of the transform's stage angles.
//
// The transform's angle numerator is 6.283185307; the stage of span 2^k
// turns by 6.283185307 / 2^k.  Scaling by a power of two is exact in double,
// so every recurrence seed of every transform size (spans up to 2^31) is
// +-FFT_SIN_SEED[k] or FFT_COS_SEED[k] of t_k = 6.283185307 * 2^-k, k = 0..31.
// The values are produced by tools/gen_trig with more than double precision
// and rounded to nearest once, so they do not depend on the C library.
#pragma once

inline constexpr int FFT_SEED_COUNT = 32;

extern const double FFT_SIN_SEED[FFT_SEED_COUNT];  // sin(t_k)
extern const double FFT_COS_SEED[FFT_SEED_COUNT];  // cos(t_k)
