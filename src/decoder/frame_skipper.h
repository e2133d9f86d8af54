// An optional table of a decoder plugin of this project's own, handed out by
// the export "fpwGetFrameSkipper" beside "winampGetSynReader": a way to pass
// over frames of the open stream without producing them.  A host's plugins
// do not have it; the worker then reads (and decodes) every frame.
#pragma once

#include <cstdint>

#include "platform/platform.h"

struct FrameSkipper {
    // Passes over up to `frames` frames (at least 1) at the current position
    // of the stream the SynReader has open, as if read and thrown away, and
    // returns how many it passed over: fewer than asked when the stream
    // holds fewer (0 at its end), never more; negative on failure or when
    // nothing is open.  Only called on a frame boundary, that is, after
    // reads of whole frames.  A frame is only counted when the stream
    // holds it: a read of that part would have delivered it, except where
    // the plugin counts the frames of packets without decoding them, and
    // a damaged packet would not have decoded.  Reads after a skip go on
    // where it ended.
    std::int32_t(PLATFORM_CDECL* skip)(std::int32_t frames);
};

// Signature of the plugin's export.
using GetFrameSkipperFunction = FrameSkipper*(PLATFORM_CDECL*)();

// Name of the plugin's export.
inline constexpr const char FRAME_SKIPPER_EXPORT[] = "fpwGetFrameSkipper";
