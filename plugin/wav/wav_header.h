// RIFF/WAVE header parsing: a pure function over the first bytes of a file,
// with no I/O, so it can be driven by tests and fuzzers directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/rate_limits.h"

enum class WavSampleType { pcm_unsigned8, pcm_int16, pcm_int24, pcm_int32, float32 };

struct WavInfo {
    WavSampleType type = WavSampleType::pcm_int16;
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;      // 1 or 2
    std::uint32_t block_align = 0;   // bytes per frame in the file
    std::uint64_t data_offset = 0;   // file offset of the first sample byte
    std::uint64_t data_size = 0;     // bytes of whole frames present in the file
    std::uint64_t needed = 0;        // with WavStatus::need_more: prefix bytes required
};

enum class WavStatus {
    ok,
    need_more,             // call again with at least info->needed bytes
    not_wave,              // no "RIFF" ... "WAVE" at the start
    bad_chunk,             // a chunk before the data reaches past the end of the file
    bad_format,            // "fmt " chunk too short or inconsistent
    unsupported,           // a valid format this reader does not decode
    no_data,               // no "data" chunk after "fmt "
};

// Parses the header of a RIFF/WAVE file.  `bytes` holds the first `size`
// bytes of the file and `file_size` is the file's full length (size <=
// file_size).  On ok, info describes the sample data.  When the header runs
// past the bytes given, the result is need_more and info->needed tells how
// many leading bytes to pass next time.
//
// Rules:
// - The RIFF size field is ignored (streaming writers leave it 0 or wrong);
//   chunks are walked up to the end of the file, each padded to even size.
// - "fmt " must precede "data"; the first "fmt " counts.  Its size must be at
//   least 16 and lie inside the file.
// - Accepted: format 1 (integer PCM, 8 bits unsigned, 16/24/32 bits signed),
//   format 3 (32-bit IEEE float), and format 0xFFFE (extensible) whose
//   sub-format is one of those two; 1 or 2 channels; a rate between
//   PLUGIN_MIN_RATE and PLUGIN_MAX_RATE, reported as it is; block align equal to channels x bytes per
//   sample.  The byte-rate field and the extensible channel mask are ignored.
// - A data chunk claiming more bytes than the file holds is cut to what is
//   there; one claiming 0 bytes (a streaming writer's) runs to the end of the
//   file; data_size is rounded down to whole frames.
WavStatus wav_parse_header(const std::uint8_t* bytes, std::size_t size, std::uint64_t file_size,
                           WavInfo* info);

// Bytes per sample in the file for a sample type.
std::uint32_t wav_bytes_per_sample(WavSampleType type);
