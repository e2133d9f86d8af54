// One file through the decoder plugin into its records of fpscan's output
// (scan_format.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "decoder/syn_reader.h"
#include "simd/lane_isa.h"

// Decodes path through reader and writes its FILE, FMT, WORD and END
// records (index: its place among the operands) into out.  With limit_ms
// >= 0 the stream covers the first limit_ms ms of the audio.  False only
// when writing failed; how the file went is its END record's status.
bool scan_file(const SynReader& reader, const char* path, std::uint32_t index, std::int64_t limit_ms,
               std::FILE* out, LaneIsa isa = best_lane_isa());
