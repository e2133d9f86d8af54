// The twiddle plan of the 2048-point real forward transform: the values the
// group transform (fft_group.h) reads, and the plain kernel that tests hold
// it to (tests/reference/fft2048_plain.h).
#pragma once

#include <cstdint>

inline constexpr std::uint32_t FFT2048_SIZE = 2048;
inline constexpr std::uint32_t FFT2048_BITS = 11;

// Twiddles of every stage, as the recurrence of fft_float produces them in
// each block: the stage with half-span h (1, 2, ..., 1024) uses c[h + m],
// s[h + m] for m = 0 .. h - 1.  rev[i] is the 11-bit reversal of i.
//
// simple_first_stages: the twiddles of the first two stages are
// (c, s) = (1, +0) for span 2, (1, +0) and (e, 1) with e > 0 for span 4,
// which is what the seed table yields.  Then, for real input (all imaginary
// parts +0), every product with them is exact and the first two stages
// reduce to float sums and differences plus one double product e * x; the
// group transform uses that form (and the general butterflies otherwise).
struct Fft2048Plan {
    alignas(64) double c[2048];
    alignas(64) double s[2048];
    std::uint16_t rev[2048];
    bool simple_first_stages;
};

// Built once, on first use; thread-safe.
const Fft2048Plan& fft2048_plan();
