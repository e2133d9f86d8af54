// Sub-fingerprint extraction: PCM in, one exchange-file line out.
#pragma once

#include <cstdint>
#include <cstdio>

#include "fingerprint/analysis_buffers.h"

// Analyses `frames` frames of interleaved 16-bit PCM with `channels` channels
// at `rate` Hz and writes the first n sub-fingerprints (zero-padded to n) as
// one exchange line into out.  Writes nothing when the rate is unsupported.
// pcm is not modified.
void extract_fingerprint(const std::int16_t* pcm, std::int32_t frames, std::int32_t channels,
                         std::int32_t rate, std::int32_t n, std::FILE* out);

// The same, working in the caller's buffers (grown as this file needs and
// kept for the next), so that a run of many files allocates only for the
// first and for any that needs more.  The line is the same in both.
void extract_fingerprint(const std::int16_t* pcm, std::int32_t frames, std::int32_t channels,
                         std::int32_t rate, std::int32_t n, std::FILE* out, AnalysisBuffers* buffers);

// How many leading frames of `frames` frames of interleaved PCM the analysis
// reads: the words depend on the first frames / 2 samples of the analysed
// channel and on nothing after them (the resampler's filter looks only
// back), so these frames are all the words can depend on.  For two channels
// that is frames / 2 frames (the right channel of each); for any other count
// the first frames / 2 samples of the buffer, whatever channel they belong
// to, lie in the first ceil(frames / 2 / channels) frames.  frames itself
// for a channel count below 1 or a negative frame count.
std::int64_t analysed_frames(std::int32_t frames, std::int32_t channels);
