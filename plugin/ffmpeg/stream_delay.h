// Where a decoded stream starts: the samples at its head that belong to no
// input sample (encoder delay, decoder delay) and are to be dropped, for the
// formats where FFmpeg itself drops too few or too many.  Pure functions of
// the codec, the stream's parameters and what the container stores; nothing
// here knows FFmpeg's types, so the rules can be tested on their own.
#pragma once

#include <cstdint>

// The codecs whose start needs more than FFmpeg does.
enum class DelayCodec {
    other,             // FFmpeg's own skip stands
    mpeg_layer_1_2,    // MPEG-1/2/2.5 Layer I or II
    mpeg_layer_3,      // MPEG-1/2/2.5 Layer III
    wma_v1,            // Windows Media Audio 1
    wma_v2,            // Windows Media Audio 2
    aac_lc,            // AAC with one core frame per output frame (no SBR)
};

struct DelayFacts {
    DelayCodec codec = DelayCodec::other;
    std::int32_t sample_rate = 0;  // of the decoded stream
    // Samples FFmpeg skips at the start on its own: the container's gapless
    // fields (LAME/Xing/Info header, MP4 edit list, Ogg pre-skip) and the
    // decoder's declared delay.  0 when neither says anything.
    std::int64_t ffmpeg_skip = 0;
    // Encoder delay from an iTunSMPB tag, -1 when there is none.
    std::int64_t itunes_delay = -1;
    // Samples per codec frame at the decoded rate (AAC: 1024 or 960).
    std::int32_t frame_length = 0;
};

// Samples of the decoder's output before the first input sample: what is to
// be skipped at the start in all.
std::int64_t start_skip(const DelayFacts& facts);

// Samples per frame of Windows Media Audio 1 or 2 at this rate (the block
// size the decoder overlaps by).
std::int32_t wma_frame_length(DelayCodec codec, std::int32_t sample_rate);

// The encoder delay of an iTunSMPB value (" 00000000 00000840 000001CA
// 00000000003F31F6 ..."): its second field, hexadecimal.  -1 when the text
// does not have that form or the delay is implausible.
std::int64_t itunes_encoder_delay(const char* text);

// The input sample rate an Opus identification header ("OpusHead", the
// codec's extradata) records, or 0 when the header is missing or short.
// Opus always decodes at 48 kHz; this is the rate of the encoder's input.
std::int32_t opus_input_rate(const std::uint8_t* header, std::int32_t size);

// Synthesis delay of FFmpeg's MPEG audio decoder, the figure its MP3 demuxer
// adds to a LAME header's encoder delay: the 481 samples of the polyphase
// filterbank plus, for Layer III, the 48 of the hybrid filterbank.
inline constexpr std::int32_t MPEG_LAYER_1_2_DECODER_DELAY = 481;
inline constexpr std::int32_t MPEG_LAYER_3_DECODER_DELAY = 529;
