// What a decoder plugin provides, and what plugin_exports.cpp (built into
// every plugin) makes of it: the SynReader table, its get_format and close
// entries, the export "winampGetSynReader" that hands the table out, the
// export "fpStreamFacts" (decoder/stream_facts.h), and the FrameSkipper
// table (decoder/frame_skipper.h) with the export "fpwGetFrameSkipper", an
// extension of this project's own through which the worker passes over the
// frames its words do not depend on.
//
// The worker uses one file at a time, so each plugin keeps the state of its
// one open file in its own translation unit.
#pragma once

#include <cstdint>

#include "decoder/frame_skipper.h"
#include "decoder/stream_facts.h"
#include "decoder/syn_reader.h"

// The table's open: starts decoding the file at path (a regular file only;
// see platform/regular_file.h), closing any file still open.  Negative when
// the file cannot be decoded.  The second argument, always 35000, is
// ignored.
std::int32_t PLATFORM_CDECL plugin_open(const char* path, std::int32_t arg);

// The table's read: up to `wanted` bytes of interleaved signed 16-bit
// little-endian PCM (see whole_frames_bytes), 0 at the end of the stream,
// negative on failure or when nothing is open.
std::int32_t PLATFORM_CDECL plugin_read(void* dest, std::int32_t wanted);

// The skipper's skip: passes over up to `frames` frames of the open stream
// (called on a frame boundary) and returns how many, as many as reads
// would have delivered from here (see FrameSkipper), fewer at the end (0
// there);
// negative on failure, when nothing is open or for a negative count.
std::int32_t PLATFORM_CDECL plugin_skip(std::int32_t frames);

// Sample rate and channel count of the open stream; false when nothing is
// open.  get_format reports them with 16 bits per sample.
bool plugin_format(std::int32_t* rate, std::int32_t* channels);

// What is known of the open file as it is stored, into facts (which comes
// whole and cleared: rates, channels and tags 0 or "", duration, bit rate
// and decodable end -1, codec ""; its size is the layout the caller asked
// for, so that work only the whole layout reports is left out for the
// first); false when nothing is open.  The export "fpStreamFacts" copies
// the layout asked for to its caller.
bool plugin_facts(StreamFacts* facts);

// Ends decoding and releases everything of the open file; does nothing when
// nothing is open.
void plugin_close();
