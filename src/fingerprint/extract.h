// Sub-fingerprint extraction: PCM in, one exchange-file line out.
#pragma once

#include <cstdint>
#include <cstdio>

// Analyses `frames` frames of interleaved 16-bit PCM with `channels` channels
// at `rate` Hz and writes the first n sub-fingerprints (zero-padded to n) as
// one exchange line into out.  Writes nothing when the rate is unsupported.
// pcm is not modified.
void extract_fingerprint(const std::int16_t* pcm, std::int32_t frames, std::int32_t channels,
                         std::int32_t rate, std::int32_t n, std::FILE* out);
