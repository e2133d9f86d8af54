// The steps of extract_fingerprint, usable on their own (tests, benchmarks).
#pragma once

#include <cstdint>

#include "fingerprint/band_edges.h"
#include "simd/lane_isa.h"

struct AnalysisBuffers;

// Number of analysis frames of length L, H apart, in M samples:
// (M - L) / H + 1, and 0 when M < L.
std::int32_t analysis_frame_count(std::int32_t M, std::int32_t L, std::int32_t H);

// Sub-fingerprint of a frame from its band energies and those of the frame
// before it (all zero before the first frame): bit j is set when
// (E[j] - E[j + 1]) - (Eprev[j] - Eprev[j + 1]), in single precision, is
// strictly positive.
std::uint32_t subfingerprint_word(const float* E, const float* Eprev);

// Reduces, resamples and analyses the PCM as extract_fingerprint does and
// stores the first min(K, max_words) sub-fingerprints in words.  Returns the
// number K of frames the signal holds, or -1 when the rate is not supported
// or memory runs out (nothing stored).  When energies is not null it receives
// the BAND_COUNT band energies of every analysed frame, frame after frame.
// isa: the lanes of the resampler's sums and of the group transform; every
// set gives the same results, and an isa this processor lacks gives -1.
// buffers: the caller's buffers, grown as this file needs (their words are
// not used: the words go into words); null has buffers made for this call
// and freed before it returns.
std::int32_t compute_subfingerprints(const std::int16_t* pcm, std::int32_t frames,
                                     std::int32_t channels, std::int32_t rate,
                                     std::uint32_t* words, std::int32_t max_words,
                                     float* energies = nullptr,
                                     LaneIsa isa = best_lane_isa(),
                                     AnalysisBuffers* buffers = nullptr);
