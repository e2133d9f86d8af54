// The 2048-point analysis transform for a group of frames at once, one
// frame per vector lane: eight frames with AVX-512, four with AVX, two with
// SSE2, one on the plain path.  Every lane's results are, bit for bit, those of
//   fft_float(2048, 0, frame, nullptr, RealOut, ImagOut)
// for that frame alone, for every input whose transform stays finite, in the
// default floating-point environment (see fft_group_kernel.h for how).
// Thread-safe; no state except the twiddle plan built on first use.
#pragma once

#include <cstdint>

#include "simd/lane_isa.h"

inline constexpr std::uint32_t FFT_GROUP_SIZE = 2048;  // points per transform
inline constexpr int FFT_GROUP_MAX_LANES = 8;

// Group arrays hold one row of `lanes` floats per point: element n of frame
// l is at p[n * lanes + l].  All arrays 32-byte aligned.
struct FftGroupBuffers {
    alignas(32) float in[FFT_GROUP_SIZE * FFT_GROUP_MAX_LANES];
    alignas(32) float re[FFT_GROUP_SIZE * FFT_GROUP_MAX_LANES];
    alignas(32) float im[FFT_GROUP_SIZE * FFT_GROUP_MAX_LANES];
};

struct FftGroupKernel {
    LaneIsa isa;
    int lanes;

    // Weighted frames of 16-bit samples: in[j * lanes + l] =
    // (float)(weight[j] * (double)x[l * hop + j]) for j < length <= 2048,
    // +0 for length <= j < 2048.
    void (*window)(const std::int16_t* x, std::int32_t hop, std::int32_t length, const double* weight,
                   float* in);

    // The whole transform of every lane into re, im (not in).
    void (*forward)(const float* in, float* re, float* im);

    // Band energies of every lane, for edges[0] <= edges[1] <= ... <=
    // edges[bands] <= 2048: energy[l * bands + b] is the sum, from 0 in
    // ascending k, of the power Re[k]*Re[k] + Im[k]*Im[k] (single
    // precision) over edges[b] <= k < edges[b + 1].  Only the last-stage
    // outputs inside the bands are computed.  re and im are work space.
    void (*band_energies)(const float* in, const std::int16_t* edges, int bands, float* energy, float* re,
                          float* im);

    // window followed by band_energies, without the array of weighted
    // frames: each input row is computed where the first stages read it.
    // The same results.
    void (*window_band_energies)(const std::int16_t* x, std::int32_t hop, std::int32_t length,
                                 const double* weight, const std::int16_t* edges, int bands, float* energy,
                                 float* re, float* im);
};

// The kernel of isa, or null when this build or processor lacks it.
const FftGroupKernel* fft_group_kernel(LaneIsa isa);
