// Decoding one file through the decoder plugin into the exchange file.
#pragma once

#include <cstdint>

#include "decoder/frame_skipper.h"
#include "decoder/job_record.h"
#include "decoder/syn_reader.h"
#include "fingerprint/analysis_buffers.h"

// The plugin's table, set by the worker thread once the plugin is loaded.
extern SynReader* syn_reader;

// The plugin's optional frame skipper, set by the worker thread beside
// syn_reader when the plugin has one; null otherwise.
extern FrameSkipper* frame_skipper;

// Decodes the start of job.path through syn_reader and writes its
// sub-fingerprints into the exchange file at temp_path.  Returns 0 when the
// exchange file has been written, the negative result of open when opening
// failed, and -1 on every other failure.
//
// The file must hold the whole stretch of frames, but the words depend only
// on its first part (analysed_frames).  With a frame_skipper, that part is
// read and the rest passed over; without, every frame is read.  Either way
// a file that does not hold the whole stretch fails, and the words are the
// same.
std::int32_t decode_and_fingerprint(std::int32_t values_per_record, JobRecord* job);

// The buffers a run decodes and analyses its files in: made by the worker
// for the run, handed to every file, freed with decode_buffers_release.  A
// buffer grows only when a file needs more than it holds (the PCM of a file
// with more channels than any before it); a file that cannot have its
// buffer fails, and the buffers stay usable for the next.
struct DecodeBuffers {
    std::int16_t* pcm = nullptr;  // the decoded frames of one file, interleaved
    std::int64_t pcm_capacity = 0;  // samples
    AnalysisBuffers analysis;
};

// Frees every buffer and leaves *buffers empty (usable again).
void decode_buffers_release(DecodeBuffers* buffers);

// decode_and_fingerprint in the run's buffers; the same results.
std::int32_t decode_and_fingerprint(std::int32_t values_per_record, JobRecord* job, DecodeBuffers* buffers);
