// Resampling of the mono signal to the analysis rate (4900 Hz for the
// 44100 Hz family, 4800 Hz for the 48000 Hz family): zero-stuffing by U, one
// FIR low-pass filter in double precision, decimation by D.
#pragma once

#include <cstdint>

#include "fingerprint/analysed_rates.h"
#include "simd/lane_isa.h"

// One supported input rate and the analysis parameters of its family.
struct ResampleParams {
    std::int32_t rate;               // input rate, Hz
    std::int32_t up;                 // U
    std::int32_t down;               // D
    std::int32_t taps;               // T
    const double* filter;            // h181 or h201
    std::int32_t frame_length;       // L, analysis samples per frame
    std::int32_t hop;                // H, analysis samples between frame starts
    const std::int16_t* band_edges;  // 34 FFT-bin numbers
};

// One row per analysed rate, in the order of ANALYSED_RATES.
extern const ResampleParams RESAMPLE_RATES[ANALYSED_RATE_COUNT];

// Parameters of an input rate, or null when the rate is not supported.
const ResampleParams* find_resample_params(std::int32_t rate);

// Resamples the first S/2 samples of input (S counts bytes of 16-bit
// samples).  extract_fingerprint passes its number of mono samples as S, so
// only the first half of the decoded signal is analysed; stored fingerprints
// depend on exactly that (see extract.cpp), so it must not be "fixed" here
// or there.  On success returns 1, releases input (delete[]) and hands out a
// new[]-allocated *output of *output_bytes bytes, with the frame length *L,
// hop *H and band-edge table *edges of the rate's family.  Returns 0 for an
// unsupported rate, a negative S or an allocation failure; then no output is
// changed and input still belongs to the caller.
std::int32_t resample_for_analysis(std::int32_t S, std::int16_t* input, std::int32_t rate,
                                   std::int16_t** output, std::int32_t* output_bytes,
                                   std::int32_t* L, std::int32_t* H, const std::int16_t** edges);

// Analysis signal length M of the first S/2 samples: U * S / (2D) + 1.
std::int64_t resample_length(const ResampleParams* p, std::int32_t S);

// Work space of the resampler: the input of one chunk of outputs in double,
// laid out for the vector lanes (see resample.cpp).  Grows on demand; kept
// from call to call by the caller and released with resample_work_release.
struct ResampleWork {
    double* storage = nullptr;
    std::int64_t capacity = 0;  // doubles, after aligning the start to 64 bytes
};
void resample_work_release(ResampleWork* work);

// The first `count` samples of the analysis signal resample_for_analysis
// would make of the first S/2 samples x[i] = input[i * step] (step 2 with
// input at the right channel of interleaved stereo, the reduction of
// reduce_channels without its copy): out[q] for q < count <= M, the same
// values.  Only the inputs those samples depend on are read.  isa: the lanes
// of the filter sums.  False when memory runs out or the processor lacks
// isa.
bool resample_prefix(const ResampleParams* p, std::int32_t S, const std::int16_t* input, std::int32_t step,
                     std::int64_t count, std::int16_t* out, ResampleWork* work,
                     LaneIsa isa = best_lane_isa());

// The filter outputs that resample_for_analysis keeps, before their
// conversion to 16 bits: y[q] receives filter output q * D for every stored
// sample q (room for output_bytes / 2 values is enough).  Returns the number
// stored, or -1 for an unsupported rate, a negative S, lack of memory or an
// isa this processor lacks.  input is not released.  isa: the lanes of the
// filter sums (every set gives the same sums).  For tests that compare the
// double sums exactly.
std::int32_t resample_kept_filter_outputs(std::int32_t S, const std::int16_t* input,
                                          std::int32_t rate, double* y,
                                          LaneIsa isa = best_lane_isa());

// How the filter sums of rate are divided up with isa, for tests that put
// output counts at the edges: the input is laid out once per chunk of
// *chunk outputs, and a shorter last chunk is cut to a multiple of *block
// outputs (the sums past the count are dropped).  False for an unsupported
// rate or an isa this processor lacks.
bool resample_chunking(std::int32_t rate, LaneIsa isa, std::int64_t* block, std::int64_t* chunk);

// Samples q = begin .. end - 1 of the analysis signal of the whole of a
// signal x, given a stretch of x: x[origin + i] = input[i * step] for
// i < available, and x is taken as 0 from origin + available on (so every
// sample whose filter reaches past the stretch must wait for more of x,
// unless x ends there).  out[q - begin] receives sample q: the values
// resample_prefix gives the same samples from one pass over all of x,
// however the range is cut.  The stretch must hold x from
// (begin * D) / U - resample_history(p) on (or start at origin 0, where
// the samples before x are zeros).  False when memory runs out, the
// stretch starts too late or the processor lacks isa.
bool resample_range(const ResampleParams* p, const std::int16_t* input, std::int32_t step, std::int64_t origin,
                    std::int64_t available, std::int64_t begin, std::int64_t end, std::int16_t* out,
                    ResampleWork* work, LaneIsa isa = best_lane_isa());

// Samples of x before an output's own (at (q * D) / U) that its filter
// sum reads: (T + U - 1) / U - 1.
std::int64_t resample_history(const ResampleParams* p);

// Samples of the analysis signal whose filter sums start inside a signal of
// A samples (those at q * D < A * U): ceil(A * U / D).
std::int64_t resample_stored_count(const ResampleParams* p, std::int64_t A);
