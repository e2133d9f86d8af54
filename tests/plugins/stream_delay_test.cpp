// The start-of-stream rules of the FFmpeg plugin (plugin/ffmpeg/stream_delay.h),
// on their own: what is skipped for each codec given what FFmpeg skips.
#include <gtest/gtest.h>

#include <cstdint>

#include "ffmpeg/stream_delay.h"

namespace {

TEST(StreamDelay, StartSkipPerCodecAndWhatTheFileStores)
{
    struct Case {
        const char* what;
        DelayFacts facts;
        std::int64_t expected;
    };
    const Case cases[] = {
        // MPEG audio: a LAME/Xing/Info header's delay is FFmpeg's and stands;
        // without one the synthesis delay is all that is known.
        {"mp3 with LAME header", {DelayCodec::mpeg_layer_3, 44100, 576 + 529, -1, 1152}, 1105},
        {"mp3 without header", {DelayCodec::mpeg_layer_3, 16000, 0, -1, 576}, 529},
        {"mp2 without header", {DelayCodec::mpeg_layer_1_2, 44100, 0, -1, 1152}, 481},
        {"mp2 with a header", {DelayCodec::mpeg_layer_1_2, 44100, 1105, -1, 1152}, 1105},
        // WMA: FFmpeg's decoder declares two frames; one holds no input.
        {"wma2 44100", {DelayCodec::wma_v2, 44100, 4096, -1, 2048}, 2048},
        {"wma2 22050", {DelayCodec::wma_v2, 22050, 2048, -1, 1024}, 1024},
        {"wma1 32000", {DelayCodec::wma_v1, 32000, 2048, -1, 1024}, 1024},
        {"wma2 16000", {DelayCodec::wma_v2, 16000, 1024, -1, 512}, 512},
        {"wma declaring one frame", {DelayCodec::wma_v2, 44100, 2048, -1, 2048}, 2048},
        // AAC: the container's statement first, then iTunSMPB, then the
        // one frame every stream is primed by.
        {"aac in mp4 with edit list", {DelayCodec::aac_lc, 44100, 2112, 1024, 1024}, 2112},
        {"aac with iTunSMPB only", {DelayCodec::aac_lc, 44100, 0, 2112, 1024}, 2112},
        {"adts aac", {DelayCodec::aac_lc, 44100, 0, -1, 1024}, 1024},
        {"adts aac 960", {DelayCodec::aac_lc, 48000, 0, -1, 960}, 960},
        // Everything else is left to FFmpeg.
        {"opus pre-skip", {DelayCodec::other, 48000, 312, -1, 960}, 312},
        {"vorbis", {DelayCodec::other, 44100, 0, -1, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(start_skip(c.facts), c.expected);
    }
}

TEST(StreamDelay, WmaFrameLengthFollowsRateAndVersion)
{
    const struct {
        DelayCodec codec;
        std::int32_t rate;
        std::int32_t length;
    } cases[] = {
        {DelayCodec::wma_v1, 8000, 512},   {DelayCodec::wma_v2, 16000, 512},
        {DelayCodec::wma_v1, 22050, 1024}, {DelayCodec::wma_v2, 22050, 1024},
        {DelayCodec::wma_v1, 32000, 1024}, {DelayCodec::wma_v2, 32000, 2048},
        {DelayCodec::wma_v1, 44100, 2048}, {DelayCodec::wma_v2, 48000, 2048},
    };
    for (const auto& c : cases) EXPECT_EQ(wma_frame_length(c.codec, c.rate), c.length) << c.rate;
}

TEST(StreamDelay, ItunesEncoderDelayIsTheSecondField)
{
    EXPECT_EQ(itunes_encoder_delay(" 00000000 00000840 000001CA 00000000003F31F6 00000000 "
                                   "00000000 00000000 00000000 00000000 00000000 00000000 00000000"),
              0x840);
    EXPECT_EQ(itunes_encoder_delay("00000000 00000000 00000000 0000000000000000"), 0);
    EXPECT_EQ(itunes_encoder_delay(" 00000000 00000a4c 000001ca"), 0xa4c);
    EXPECT_EQ(itunes_encoder_delay(nullptr), -1);
    EXPECT_EQ(itunes_encoder_delay(""), -1);
    EXPECT_EQ(itunes_encoder_delay(" 00000000"), -1);
    EXPECT_EQ(itunes_encoder_delay(" 00000000 00000840"), -1);
    EXPECT_EQ(itunes_encoder_delay("not a tag at all"), -1);
    EXPECT_EQ(itunes_encoder_delay(" 00000000 7fffffff 00000000"), -1);  // no encoder primes that much
    EXPECT_EQ(itunes_encoder_delay(" 00000000 00000000000000840 0"), -1);  // 17 digits
}

TEST(StreamDelay, OpusInputRateFromTheIdentificationHeader)
{
    // "OpusHead", version 1, 2 channels, pre-skip 312, input rate 44100.
    std::uint8_t head[19] = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2, 0x38, 0x01,
                             0x44, 0xac, 0x00, 0x00, 0, 0, 0};
    EXPECT_EQ(opus_input_rate(head, sizeof head), 44100);
    EXPECT_EQ(opus_input_rate(head, 15), 0);
    EXPECT_EQ(opus_input_rate(nullptr, 19), 0);
    head[0] = 'o';
    EXPECT_EQ(opus_input_rate(head, sizeof head), 0);
    head[0] = 'O';
    head[15] = 0x80;  // beyond any rate
    EXPECT_EQ(opus_input_rate(head, sizeof head), 0);
}

} // namespace
