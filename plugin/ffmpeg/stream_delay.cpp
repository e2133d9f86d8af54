#include "ffmpeg/stream_delay.h"

namespace {

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Reads one field of hexadecimal digits after optional spaces; false when
// there is none or it is longer than 16 digits.
bool read_hex_field(const char*& p, std::uint64_t* value)
{
    while (*p == ' ') ++p;
    int digits = 0;
    std::uint64_t v = 0;
    while (is_hex_digit(*p)) {
        if (++digits > 16) return false;
        v = (v << 4) | static_cast<std::uint64_t>(hex_value(*p));
        ++p;
    }
    if (digits == 0) return false;
    *value = v;
    return true;
}

} // namespace

std::int32_t wma_frame_length(DelayCodec codec, std::int32_t sample_rate)
{
    // The block size chosen by rate in both versions; version 1 keeps the
    // smaller one up to 32 kHz.
    if (sample_rate <= 16000) return 512;
    if (sample_rate <= 22050 || (sample_rate <= 32000 && codec == DelayCodec::wma_v1)) return 1024;
    return 2048;
}

std::int64_t itunes_encoder_delay(const char* text)
{
    if (!text) return -1;
    const char* p = text;
    std::uint64_t flags = 0, delay = 0, padding = 0;
    if (!read_hex_field(p, &flags) || !read_hex_field(p, &delay) || !read_hex_field(p, &padding))
        return -1;
    // Encoders prime by a few thousand samples; a larger value is not one.
    if (delay > 65535) return -1;
    return static_cast<std::int64_t>(delay);
}

std::int32_t opus_input_rate(const std::uint8_t* header, std::int32_t size)
{
    // "OpusHead", version, channels, pre-skip (16 bits), input rate (32
    // bits, little-endian) at byte 12.
    static const char magic[] = "OpusHead";
    if (!header || size < 16) return 0;
    for (int i = 0; i < 8; ++i)
        if (header[i] != static_cast<std::uint8_t>(magic[i])) return 0;
    const std::uint32_t rate = static_cast<std::uint32_t>(header[12]) |
                               static_cast<std::uint32_t>(header[13]) << 8 |
                               static_cast<std::uint32_t>(header[14]) << 16 |
                               static_cast<std::uint32_t>(header[15]) << 24;
    return rate > 0x7fffffffu ? 0 : static_cast<std::int32_t>(rate);
}

std::int64_t start_skip(const DelayFacts& f)
{
    switch (f.codec) {
    case DelayCodec::mpeg_layer_1_2:
    case DelayCodec::mpeg_layer_3:
        // With a LAME/Xing/Info header FFmpeg skips its encoder delay plus
        // the synthesis delay.  Without one it skips nothing, though every
        // stream starts with the decoder's synthesis delay; an encoder
        // delay it does not store is unknown and stays.
        if (f.ffmpeg_skip > 0) return f.ffmpeg_skip;
        return f.codec == DelayCodec::mpeg_layer_3 ? MPEG_LAYER_3_DECODER_DELAY
                                                   : MPEG_LAYER_1_2_DECODER_DELAY;
    case DelayCodec::wma_v1:
    case DelayCodec::wma_v2: {
        // The decoder's first frame is the overlap of its first block with
        // nothing before it: one frame holds no input.  FFmpeg's decoder
        // declares two and so drops the first frame of real audio too.
        const std::int64_t frame = wma_frame_length(f.codec, f.sample_rate);
        if (f.ffmpeg_skip >= 2 * frame) return f.ffmpeg_skip - frame;
        return f.ffmpeg_skip;
    }
    case DelayCodec::aac_lc:
        // An AAC decoder's first frame is likewise the overlap of its first
        // block with nothing: every stream is primed by at least one frame.
        // MP4 stores the whole priming in its edit list (applied by FFmpeg)
        // or an iTunSMPB tag; ADTS and other raw streams store none, so the
        // one frame the format itself implies is all that is known.
        if (f.ffmpeg_skip > 0) return f.ffmpeg_skip;
        if (f.itunes_delay >= 0) return f.itunes_delay;
        return f.frame_length > 0 ? f.frame_length : 0;
    case DelayCodec::other:
        break;
    }
    return f.ffmpeg_skip;
}
