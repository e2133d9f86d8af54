/*
 * Walks the chunks of a RIFF/WAVE prefix until it reaches the sample data, filling the caller's
 * WavInfo on the way. No position is kept between calls, so after need_more the walk starts again
 * from the first byte. Bounds are tested against file_size first, which gives a final verdict, and
 * then against size, which asks for a longer prefix. parse_fmt has to succeed before a data chunk
 * is accepted, because the data size is rounded by the block_align it stores.
 */
#include "wav/wav_header.h"

#include <cstring>

namespace {

constexpr std::uint16_t FORMAT_PCM = 1;
constexpr std::uint16_t FORMAT_FLOAT = 3;
constexpr std::uint16_t FORMAT_EXTENSIBLE = 0xFFFE;

// Bytes 2..15 of the KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT GUIDs; bytes 0..1
// hold the format tag.
constexpr std::uint8_t GUID_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::uint16_t le16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const std::uint8_t* p)
{
    // Each byte is widened before its shift; as a promoted int, a top byte of 0x80 or more would
    // be shifted into the sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool is_id(const std::uint8_t* p, const char* id)
{
    return std::memcmp(p, id, 4) == 0;
}

// Parses the body of a "fmt " chunk into info (type, rate, channels,
// block_align).
WavStatus parse_fmt(const std::uint8_t* p, std::uint32_t size, WavInfo* info)
{
    if (size < 16) return WavStatus::bad_format;
    std::uint16_t tag = le16(p);
    const std::uint32_t channels = le16(p + 2);
    const std::uint32_t rate = le32(p + 4);
    const std::uint32_t block_align = le16(p + 12);
    const std::uint32_t bits = le16(p + 14);

    if (tag == FORMAT_EXTENSIBLE) {
        // cbSize (2), valid bits (2), channel mask (4), sub-format GUID (16).
        if (size < 40 || le16(p + 16) < 22) return WavStatus::bad_format;
        const std::uint32_t valid_bits = le16(p + 18);
        if (valid_bits > bits) return WavStatus::bad_format;
        if (std::memcmp(p + 26, GUID_TAIL, sizeof GUID_TAIL) != 0) return WavStatus::unsupported;
        // The GUID's first two bytes replace the tag, so the checks below treat extensible and
        // plain formats alike.
        tag = le16(p + 24);
    }

    if (channels == 0) return WavStatus::bad_format;
    if (rate < PLUGIN_MIN_RATE || rate > PLUGIN_MAX_RATE) return WavStatus::bad_format;

    WavSampleType type;
    if (tag == FORMAT_PCM && bits == 8) type = WavSampleType::pcm_unsigned8;
    else if (tag == FORMAT_PCM && bits == 16) type = WavSampleType::pcm_int16;
    else if (tag == FORMAT_PCM && bits == 24) type = WavSampleType::pcm_int24;
    else if (tag == FORMAT_PCM && bits == 32) type = WavSampleType::pcm_int32;
    else if (tag == FORMAT_FLOAT && bits == 32) type = WavSampleType::float32;
    else return WavStatus::unsupported;

    if (channels > 2) return WavStatus::unsupported;
    // Stereo 24-bit must give 2 * 3 = 6. With zero channels refused above, an accepted block_align
    // is never 0, which the modulo in wav_parse_header relies on.
    if (block_align != channels * wav_bytes_per_sample(type)) return WavStatus::bad_format;

    // Stored only after every check has passed, so a refused chunk leaves these fields as they
    // were.
    info->type = type;
    info->rate = rate;
    info->channels = channels;
    info->block_align = block_align;
    return WavStatus::ok;
}

} // namespace

std::uint32_t wav_bytes_per_sample(WavSampleType type)
{
    switch (type) {
    case WavSampleType::pcm_unsigned8: return 1;
    case WavSampleType::pcm_int16: return 2;
    case WavSampleType::pcm_int24: return 3;
    case WavSampleType::pcm_int32: return 4;
    case WavSampleType::float32: return 4;
    }
    return 0;
}

WavStatus wav_parse_header(const std::uint8_t* bytes, std::size_t size, std::uint64_t file_size,
                           WavInfo* info)
{
    if (size > file_size) size = static_cast<std::size_t>(file_size);
    // Asks for the prefix [0, end) when it is inside the file but not given.
    auto need = [&](std::uint64_t end) {
        info->needed = end;
        return WavStatus::need_more;
    };

    if (file_size < 12) return WavStatus::not_wave;
    if (size < 12) return need(12);
    if (!is_id(bytes, "RIFF") || !is_id(bytes + 8, "WAVE")) return WavStatus::not_wave;

    bool have_fmt = false;
    std::uint64_t pos = 12;
    for (;;) {
        // Fewer than 8 bytes left cannot hold a chunk header, so stray trailing bytes simply end
        // the walk.
        if (pos + 8 > file_size) return have_fmt ? WavStatus::no_data : WavStatus::bad_format;
        if (pos + 8 > size) return need(pos + 8);
        const std::uint8_t* header = bytes + pos;
        const std::uint32_t chunk_size = le32(header + 4);
        const std::uint64_t body = pos + 8;

        if (is_id(header, "data")) {
            if (!have_fmt) return WavStatus::bad_format;
            // A size of 0 is what a writer that cannot seek back (a pipe, a
            // recording still in progress) leaves: the data run to the end.
            std::uint64_t available = file_size - body;
            // With a 1000-byte file and body at 44, a chunk_size of 0 or 5000 gives 956 bytes;
            // 6-byte frames then cut that to 954.
            std::uint64_t data = chunk_size != 0 && chunk_size < available ? chunk_size : available;
            info->data_offset = body;
            info->data_size = data - data % info->block_align;
            return WavStatus::ok;
        }

        // Data chunks have already returned, so an overlong size is fatal only for the chunks
        // before them.
        if (body + chunk_size > file_size) return WavStatus::bad_chunk;
        if (is_id(header, "fmt ") && !have_fmt) {
            // Only the format chunk's body has to be in memory; others are stepped over unread. A
            // 16-byte one at offset 12 has its body at 20 and asks for 36 bytes.
            if (body + chunk_size > size) return need(body + chunk_size);
            WavStatus status = parse_fmt(bytes + body, chunk_size, info);
            if (status != WavStatus::ok) return status;
            have_fmt = true;
        }
        // A chunk of 5 bytes advances by 6. If the pad byte is absent at the end of the file, pos
        // lands one past it and the first test of the loop stops the walk.
        pos = body + chunk_size + (chunk_size & 1u);
    }
}
