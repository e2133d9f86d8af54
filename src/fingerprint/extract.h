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
