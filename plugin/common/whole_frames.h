// The read rule every plugin follows: a read delivers whole samples only,
// and whole frames whenever at least one fits, so that a caller asking for
// odd amounts still receives the stream in order without splitting a
// sample, and is back on a frame boundary after every read of a frame or
// more.
#pragma once

#include <cstdint>

// Bytes a read of `wanted` bytes (not negative) delivers when `available`
// bytes of PCM are ready, `delivered` bytes have been handed out before,
// and a frame is frame_bytes long.
constexpr std::uint64_t whole_frames_bytes(std::int32_t wanted, std::uint64_t available,
                                           std::uint64_t delivered, std::uint64_t frame_bytes)
{
    std::uint64_t bytes = static_cast<std::uint64_t>(wanted) & ~1ull;
    if (bytes > available) bytes = available;
    if (bytes >= frame_bytes) bytes -= (delivered + bytes) % frame_bytes;
    return bytes;
}
