// What a decoder plugin may tell about the file it has open besides its
// PCM, through the optional export "fpStreamFacts": the stream as it is stored
// (before the plugin converts it), for the host to show beside a
// fingerprint.  The worker does not use it; a plugin without it is complete.
#pragma once

#include <cstdint>

#include "platform/platform.h"

struct StreamFacts {
    std::uint32_t size;          // set by the caller to sizeof(StreamFacts); the plugin fills nothing otherwise
    std::int32_t sample_rate;    // Hz as stored, 0 when unknown
    std::int32_t channels;       // as stored, 0 when unknown
    std::int32_t reserved;       // 0
    std::int64_t duration_ms;    // length of the audio stream, -1 when unknown
    std::int64_t bit_rate;       // bits per second as stored, -1 when unknown
    char codec[32];              // short name of the codec ("flac", "mp3", "pcm_s16le"), NUL-terminated
};

// Fills facts for the file opened last (after an open that succeeded,
// before its close).  0 when filled, negative when nothing is open or the
// size is not this one.
using GetStreamFactsFunction = std::int32_t(PLATFORM_CDECL*)(StreamFacts* facts);

// Name of the optional export.
inline constexpr const char STREAM_FACTS_EXPORT[] = "fpStreamFacts";
