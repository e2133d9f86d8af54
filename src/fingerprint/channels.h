// Reduction of interleaved PCM to the one channel that is analysed.
#pragma once

#include <cstdint>

// Returns a new[]-allocated buffer of `frames` samples (release with
// delete[]), or null when it cannot be allocated or frames < 0.  For two
// channels sample i is the right channel of frame i (no averaging); for any
// other channel count it is simply the i-th 16-bit sample of pcm.
std::int16_t* reduce_channels(const std::int16_t* pcm, std::int32_t frames, std::int32_t channels);
