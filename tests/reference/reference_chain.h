// A plain, literal version of the whole analysis chain, written step by step
// the slow way: zero-stuffed upsampling into its own buffer, the filter over
// every upsampled sample, decimation, the window computed per frame, the
// general fft_float, power for every bin, and every frame analysed.  The
// optimised code must reproduce it exactly.  Cosines come from WINDOW_COS,
// as in the worker, so both builds agree.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace reference {

std::int16_t* reduce_channels(const std::int16_t* pcm, std::int32_t frames, std::int32_t channels);

// Same contract as resample_for_analysis.  When filtered is not null it
// receives the complete filter output y[0 .. N-1].
std::int32_t resample(std::int32_t S, std::int16_t* input, std::int32_t rate,
                      std::int16_t** output, std::int32_t* output_bytes, std::int32_t* L,
                      std::int32_t* H, const std::int16_t** edges,
                      std::vector<double>* filtered = nullptr);

// Every sub-fingerprint of the PCM (all K frames).  False for an
// unsupported rate.  energies, when not null, receives the 33 band energies
// of every frame, frame after frame.
bool subfingerprints(const std::int16_t* pcm, std::int32_t frames, std::int32_t channels,
                     std::int32_t rate, std::vector<std::uint32_t>& words,
                     std::vector<float>* energies = nullptr);

// The exchange line for the PCM, as extract_fingerprint writes it.
void extract_fingerprint(const std::int16_t* pcm, std::int32_t frames, std::int32_t channels,
                         std::int32_t rate, std::int32_t n, std::FILE* out);

} // namespace reference
