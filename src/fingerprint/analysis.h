// The steps of extract_fingerprint, usable on their own (tests, benchmarks).
#pragma once

#include <cstdint>

#include "fingerprint/band_edges.h"
#include "simd/lane_isa.h"

struct AnalysisBuffers;
struct ResampleParams;

// Number of analysis frames of length L, H apart, in M samples:
// (M - L) / H + 1, and 0 when M < L.
std::int32_t analysis_frame_count(std::int32_t M, std::int32_t L, std::int32_t H);

// Sub-fingerprint of a frame from its band energies and those of the frame
// before it (all zero before the first frame): bit j is set when
// (E[j] - E[j + 1]) - (Eprev[j] - Eprev[j + 1]), in single precision, is
// strictly positive.
std::uint32_t subfingerprint_word(const float* E, const float* Eprev);

// The k bits of the word of E and Eprev (subfingerprint_word) whose
// differences d are smallest in magnitude, as a mask: the bits a little
// noise flips first.  Ties go to the lower bit; a NaN d counts as the
// smallest.  k from 0 to 32.
std::uint32_t subfingerprint_weak_bits(const float* E, const float* Eprev, int k);

// Analyses `count` frames of an analysis signal of p's family, frame f at
// signal + f * H (signal holds (count - 1) * H + L samples): words[f], and
// when energies is not null the BAND_COUNT band energies of every frame.
// previous: the band energies of the frame before the first (all zero
// before a signal's first frame), left holding those of the last frame, so
// that a signal analysed a stretch of frames at a time gives the words of
// one call.  isa: the lanes of the group transform.  buffers: its
// workspace is made when missing.  False when memory runs out or the
// processor lacks isa.
bool analyse_frames(const ResampleParams* p, const std::int16_t* signal, std::int32_t count, float* previous,
                    std::uint32_t* words, float* energies, LaneIsa isa, AnalysisBuffers* buffers);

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
