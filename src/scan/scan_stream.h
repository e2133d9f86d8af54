// The sub-fingerprint stream of a whole signal, made a block at a time.
//
// The stream is the worker's analysis carried on over all the audio: the
// analysed signal x (the right channel of stereo, otherwise the raw 16-bit
// samples in order, as reduce_channels has it), resampled with the worker's
// filter, cut into the worker's frames (L samples, H apart) and turned into
// words by the worker's bands and bits.  Of x all samples are used, not the
// first half the worker reads, and the analysis signal holds the
// resample_stored_count(x) samples whose filter sums start inside x, so
// the stream has (Q - L) / H + 1 words for Q of them.
//
// The worker's signal ends on a zero where the stream's goes on (the last
// of its M samples is reached by no filter output when D divides U * S / 2,
// as at 44100 Hz), so its last word can differ from the stream's.  For a
// file that holds the worker's whole stretch, the first words of the stream
// are therefore the worker's own words of the file (up to 256, with weak
// bits from the worker's band energies), and the words after them are those
// of the whole signal, their predecessor's energies those of the whole
// signal too.  A file shorter than the stretch, which the worker fails,
// has the whole signal's words throughout.
//
// PCM goes in blocks of any size through a stretch of x that keeps only the
// filter's history, and an analysis signal that keeps only the start of the
// next frame: each filter output and each frame is computed once, from the
// same samples in the same order as in one pass, so the words do not depend
// on the blocks.  Memory does not grow with the length of the signal.
#pragma once

#include <cstdint>

#include "fingerprint/analysis_buffers.h"
#include "fingerprint/band_edges.h"
#include "fingerprint/resample.h"
#include "simd/lane_isa.h"

// The bits marked weak in each word's mask: the 8 of 32 whose band
// differences are smallest in magnitude (subfingerprint_weak_bits).
inline constexpr int SCAN_WEAK_BITS = 8;

// The words of a whole file the worker computes, at most.
inline constexpr std::int32_t SCAN_WORKER_WORDS = 256;

// Receives count words and their weak-bit masks, in stream order; returns
// false to stop the stream (the output is gone).
using ScanSink = bool (*)(void* context, const std::uint32_t* words, const std::uint32_t* weak,
                          std::int32_t count);

// Samples of x held at most, and frames analysed in one call.
inline constexpr std::int64_t SCAN_INPUT_BLOCK = 1 << 16;
inline constexpr std::int32_t SCAN_FRAME_BLOCK = 1024;

// Owned by whoever made it; set up by scan_begin, released by scan_release.
struct ScanStream {
    const ResampleParams* params = nullptr;
    std::int32_t rate = 0;
    std::int32_t channels = 0;
    LaneIsa isa = LaneIsa::Scalar;
    ScanSink sink = nullptr;
    void* context = nullptr;
    std::int64_t limit = -1;   // samples of x the stream analyses at most; -1: all
    std::int64_t frames = 0;   // PCM frames given, every one
    std::int64_t frames_analysed = 0;  // of them, those whose samples the stream analyses

    // The stretch x[x_origin .. x_origin + x_count) of x.
    std::int16_t* x = nullptr;
    std::int64_t x_origin = 0;
    std::int64_t x_count = 0;
    // The first samples of x, as many as the worker analyses.
    std::int16_t* head = nullptr;
    std::int64_t head_count = 0;

    // The stretch y[y_origin .. y_origin + y_count) of the analysis signal.
    std::int16_t* y = nullptr;
    std::int64_t y_origin = 0;
    std::int64_t y_count = 0;
    std::int64_t next_frame = 0;
    float previous[BAND_COUNT] = {};  // band energies of the frame before next_frame

    // One call's frames.
    float* energies = nullptr;  // SCAN_FRAME_BLOCK * BAND_COUNT
    std::uint32_t* words = nullptr;
    std::uint32_t* weak = nullptr;

    // Until it is known whether the file holds the worker's stretch, the
    // words made are held back; then the first worker_words of them are
    // the worker's.
    bool settled = false;
    std::int32_t worker_words = 0;
    std::uint32_t worker_word[SCAN_WORKER_WORDS] = {};
    std::uint32_t worker_weak[SCAN_WORKER_WORDS] = {};
    std::uint32_t* held = nullptr;  // word, mask, word, mask, ...
    std::int64_t held_count = 0;    // words
    std::int64_t held_capacity = 0;

    std::int64_t emitted = 0;  // words handed to the sink
    AnalysisBuffers buffers;
};

// Sets up *stream for PCM of `channels` channels at `rate` Hz, of which the
// first limit_frames frames are analysed (-1: all).  Words go to sink.
// False for a rate the analysis does not take, fewer than one channel or
// lack of memory (then *stream holds nothing to release).
bool scan_begin(ScanStream* stream, std::int32_t rate, std::int32_t channels, std::int64_t limit_frames,
                ScanSink sink, void* context, LaneIsa isa = best_lane_isa());

// Takes the next `frames` frames of interleaved PCM.  False when memory
// runs out, the sink stops or the processor lacks the stream's isa.
bool scan_feed(ScanStream* stream, const std::int16_t* pcm, std::int32_t frames);

// The PCM has ended: makes the last words.  False as for scan_feed.
bool scan_finish(ScanStream* stream);

// Frees every buffer; *stream is then empty.
void scan_release(ScanStream* stream);

// Frames the caller should decode at least for the stream to settle: the
// worker's stretch (a shorter --length still needs to know whether the
// file holds it).
std::int64_t scan_frames_needed(std::int64_t limit_frames);

// Words of a stream over the first `samples` samples of x.
std::int64_t scan_word_count(const ResampleParams* p, std::int64_t samples);
