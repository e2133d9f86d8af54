// What a decoder plugin may tell about the file it has open besides its
// PCM, through the optional export "fpStreamFacts": the stream as it is stored
// (before the plugin converts it), for the host to show beside a
// fingerprint.  The worker does not use it; a plugin without it is complete.
//
// The structure grows at its end; its size says which layout the caller
// holds.  A plugin fills the layouts it knows (every plugin knows the
// first, STREAM_FACTS_BASE_SIZE bytes) and refuses a size it does not know,
// so a host holding the whole structure asks again with the base size when
// a plugin refuses it, and then has no tags and no decodable end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// The longest tag the structure carries (bytes of UTF-8, before its NUL).
inline constexpr std::size_t STREAM_FACTS_TAG_BYTES = 255;

struct StreamFacts {
    std::uint32_t size;          // set by the caller to the layout it holds; the plugin fills nothing otherwise
    std::int32_t sample_rate;    // Hz as stored, 0 when unknown
    std::int32_t channels;       // as stored, 0 when unknown
    std::int32_t reserved;       // 0
    std::int64_t duration_ms;    // length of the audio stream, -1 when unknown
    std::int64_t bit_rate;       // bits per second as stored, -1 when unknown
    char codec[32];              // short name of the codec ("flac", "mp3", "pcm_s16le"), NUL-terminated
    // The whole layout (sizeof(StreamFacts)) adds:
    std::int64_t decodable_ms;   // where the stored audio really ends, -1 when unknown: less than
                                 // duration_ms where the file is cut short of what its header says
    std::int32_t track;          // track number, 0 when unknown
    std::int32_t reserved2;      // 0
    char artist[STREAM_FACTS_TAG_BYTES + 1];  // UTF-8 from the file's metadata, NUL-terminated, "" when none
    char title[STREAM_FACTS_TAG_BYTES + 1];
    char album[STREAM_FACTS_TAG_BYTES + 1];
};

// The first layout: size up to and with codec.
inline constexpr std::uint32_t STREAM_FACTS_BASE_SIZE = offsetof(StreamFacts, decodable_ms);
static_assert(STREAM_FACTS_BASE_SIZE == 64, "the first layout of StreamFacts is 64 bytes");

// Fills facts for the file opened last (after an open that succeeded,
// before its close), as far as facts->size: STREAM_FACTS_BASE_SIZE or
// sizeof(StreamFacts).  0 when filled, negative when nothing is open or the
// size is another.
using GetStreamFactsFunction = std::int32_t(PLATFORM_CDECL*)(StreamFacts* facts);

// Name of the optional export.
inline constexpr const char STREAM_FACTS_EXPORT[] = "fpStreamFacts";
