// The decoder plugin's table of four functions, handed out by the plugin's
// export "winampGetSynReader".  Every function uses the C calling convention.
#pragma once

#include <cstdint>

#include "platform/platform.h"

struct SynReader {
    // Starts decoding the file at path; the second argument is always 35000.
    // A negative result means the file cannot be decoded.
    std::int32_t(PLATFORM_CDECL* open)(const char* path, std::int32_t arg);
    // Copies up to `wanted` bytes of interleaved signed 16-bit little-endian
    // PCM into dest.  Returns the number of bytes delivered (possibly fewer
    // than asked), or a negative value on failure.
    std::int32_t(PLATFORM_CDECL* read)(void* dest, std::int32_t wanted);
    // Overwrites sample rate, channel count and bits per sample with the
    // stream's format.  The result is ignored.
    std::int32_t(PLATFORM_CDECL* get_format)(std::int32_t* rate, std::int32_t* channels,
                                             std::int32_t* bits);
    // Ends decoding; called exactly once after every open.  Result ignored.
    std::int32_t(PLATFORM_CDECL* close)();
};

// Signature of the plugin's export.
using GetSynReaderFunction = SynReader*(PLATFORM_CDECL*)();

// Name of the plugin's export.
inline constexpr const char SYN_READER_EXPORT[] = "winampGetSynReader";
