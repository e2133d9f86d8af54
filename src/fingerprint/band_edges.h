// FFT-bin boundaries of the 33 analysis bands (about 300 Hz to 2000 Hz with
// 2048-point transforms), one table per analysis rate.
#pragma once

#include <cstdint>

inline constexpr int BAND_COUNT = 33;
inline constexpr int BAND_EDGE_COUNT = BAND_COUNT + 1;

// Band b covers bins edges[b] <= k < edges[b + 1].
extern const std::int16_t BAND_EDGES_4900[BAND_EDGE_COUNT];  // 44100 Hz family
extern const std::int16_t BAND_EDGES_4800[BAND_EDGE_COUNT];  // 48000 Hz family
