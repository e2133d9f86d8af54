// The buffers the analysis of a file works in, for a caller that analyses
// many files one after the other (the worker, for its whole run): made on
// the first file, grown only when a file needs more than they hold, and
// otherwise reused as they are.  Every file writes what it reads of them, so
// nothing of one file reaches the words of the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "fingerprint/resample.h"

// The fixed-size part (group transform work space, window weights, band
// energies, zero-padded last group); defined in extract.cpp.
struct AnalysisWorkspace;

// Owned by whoever made it; empty (all null) until the first file, and
// again after analysis_buffers_release.
struct AnalysisBuffers {
    AnalysisWorkspace* workspace = nullptr;
    std::int16_t* signal = nullptr;  // the analysed start of the resampled signal
    std::int64_t signal_capacity = 0;  // samples
    std::uint32_t* words = nullptr;  // the words of one exchange line
    std::int32_t words_capacity = 0;
    ResampleWork resample;  // the resampler's work space
};

// Frees every buffer and leaves *buffers empty (usable again).
void analysis_buffers_release(AnalysisBuffers* buffers);

// Makes *buffer hold at least `needed` elements, in a new block when it is
// too small.  The old content is not kept (every file writes what it reads)
// and the old block goes first, so that growing never holds both.  False
// when memory runs out; the buffer is then empty.
template <typename T, typename Count>
bool reserve_buffer(T** buffer, Count* capacity, std::int64_t needed)
{
    if (*capacity >= needed) return true;
    delete[] *buffer;
    *buffer = new (std::nothrow) T[static_cast<std::size_t>(needed)];
    *capacity = *buffer != nullptr ? static_cast<Count>(needed) : 0;
    return *buffer != nullptr;
}
