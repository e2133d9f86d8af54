// The WAV reader plugin, loaded as the worker loads it: its formats and
// conversions.  What every plugin must do is in plugin_contract_test.cpp.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "plugins/plugin_harness.h"
#include "plugins/wav_writer.h"

namespace {

// GoogleTest makes a new fixture object for each test, so the plugin is loaded and unloaded around
// every one. The tests build a file image in memory, pass it through decode_bytes and compare the
// result with values known in advance.
class WavPlugin : public testing::Test {
protected:
    void SetUp() override
    {
        plugin = plugin_load(FPW_WAV_PLUGIN);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may use
        // plugin.table without checking it. TearDown still runs, so plugin_unload is also called
        // after a failed load.
        ASSERT_NE(plugin.table, nullptr) << FPW_WAV_PLUGIN;
    }
    void TearDown() override { plugin_unload(&plugin); }

    // Writes bytes to a scratch file and decodes it.
    Decoded decode_bytes(const std::vector<std::uint8_t>& bytes, std::int32_t read_size = 1 << 20,
                         const std::string& name = "in.wav")
    {
        const std::string path = scratch_path(name);
        // EXPECT rather than ASSERT, because the fatal macros need a void function and this one
        // returns a value. A failed write is reported and the decode still goes ahead.
        EXPECT_TRUE(write_file(path, bytes));
        return decode_file(plugin.table, path, read_size);
    }

    LoadedPlugin plugin;
};

const PcmKind ALL_KINDS[] = {PcmKind::u8, PcmKind::s16, PcmKind::s24, PcmKind::s32, PcmKind::f32};

// Runs 5 kinds x 2 channel counts x 2 header forms, 20 files of 5000 frames each. The comparison
// can be exact because encode_pcm records, next to the bytes, the 16-bit value each sample must
// become.
TEST_F(WavPlugin, EverySampleFormatDecodesToExactSamples)
{
    for (PcmKind kind : ALL_KINDS) {
        for (std::uint16_t channels : {1, 2}) {
            for (bool extensible : {false, true}) {
                SCOPED_TRACE(std::string(pcm_kind_name(kind)) + " channels " + std::to_string(channels) +
                             (extensible ? " extensible" : ""));
                const EncodedPcm pcm = encode_pcm(kind, signal_pcm(22050, channels, 5000));
                WavLayout layout = wav_layout(kind, channels, 22050);
                layout.extensible = extensible;
                const Decoded d = decode_bytes(wav_file(layout, pcm.bytes));
                ASSERT_EQ(d.open_result, 0);
                EXPECT_EQ(d.rate, 22050);
                EXPECT_EQ(d.channels, channels);
                EXPECT_EQ(d.bits, 16);
                EXPECT_FALSE(d.read_failed);
                EXPECT_EQ(d.pcm, pcm.expected);
            }
        }
    }
}

TEST_F(WavPlugin, ConversionEdgesOfEachFormat)
{
    struct Case {
        PcmKind kind;
        std::vector<std::uint8_t> bytes;  // one mono sample each, little-endian
        std::vector<std::int16_t> expected;
    };
    // Emits the bit pattern of each float low byte first by shifting, so the bytes are
    // little-endian whatever the byte order of the host.
    auto f32 = [](std::initializer_list<float> values) {
        std::vector<std::uint8_t> b;
        for (float f : values) {
            std::uint32_t u;
            std::memcpy(&u, &f, 4);
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
        }
        return b;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Integer samples are narrowed by dropping low bits, not by rounding: the s24 value 0x000080
    // is half a 16-bit step and must give 0, while -1 must stay -1. An 8-bit sample is offset by
    // 128 and scaled by 256, so 0xFF gives (255 - 128) * 256 = 32512, not 32767.
    const Case cases[] = {
        {PcmKind::u8, {0x00, 0x80, 0xFF, 0x7F}, {-32768, 0, 32512, -256}},
        {PcmKind::s24, {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x80, 0x00, 0x00},
         {-1, -32768, 32767, 0}},
        {PcmKind::s32, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0, 0},
         {-1, -32768, 32767, 0}},
        // Ties go to even; out-of-range values clip; NaN is silence.
        {PcmKind::f32,
         f32({0.5f / 32768, 1.5f / 32768, 2.5f / 32768, -0.5f / 32768, -1.5f / 32768, -2.5f / 32768,
              0.75f / 32768, -0.75f / 32768, 32766.5f / 32768, 1.0f, -1.0f, 2.0f, -3.0f, inf, -inf,
              nan}),
         {0, 2, 2, 0, -2, -2, 1, -1, 32766, 32767, -32768, 32767, -32768, 32767, -32768, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(pcm_kind_name(c.kind));
        const Decoded d = decode_bytes(wav_file(wav_layout(c.kind, 1), c.bytes));
        ASSERT_EQ(d.open_result, 0);
        EXPECT_EQ(d.pcm, c.expected);
    }
}

TEST_F(WavPlugin, BadHeadersFailOpen)
{
    const std::vector<std::uint8_t> data = encode_pcm(PcmKind::s16, signal_pcm(44100, 2, 100)).bytes;
    const std::vector<std::uint8_t> good = wav_file(wav_layout(PcmKind::s16, 2), data);
    using Bytes = std::vector<std::uint8_t>;
    auto patched16 = [&](std::size_t at, std::uint32_t v) {
        Bytes b = good;
        patch16(b, at, v);
        return b;
    };
    auto patched32 = [&](std::size_t at, std::uint32_t v) {
        Bytes b = good;
        patch32(b, at, v);
        return b;
    };
    // Changes the layout before the file is built, so wav_file derives the block align and byte
    // rate from it: three channels come with a block align of 6. The header then agrees with
    // itself, and only the unsupported format is left as a reason to refuse it.
    auto layout_with = [&](auto change) {
        WavLayout l = wav_layout(PcmKind::s16, 2);
        change(l);
        return wav_file(l, data);
    };
    auto extensible_guid = [&]() {
        WavLayout l = wav_layout(PcmKind::s16, 2);
        l.extensible = true;
        Bytes b = wav_file(l, data);
        // This is byte 48: 12 for the RIFF header, 8 for the chunk header, 24 to the sub-format
        // GUID and 4 into it. The GUID's first two bytes hold the tag, which is still 1, so a
        // reader that checks only the tag would accept the file.
        b[12 + 8 + 24 + 4] ^= 0x01;  // break the GUID's tail
        return b;
    };
    auto renamed_data = [&]() {
        Bytes b = good;
        b[wav_offset::data_id] = 'x';
        return b;
    };
    auto data_before_fmt = [&]() {
        Bytes b(good.begin(), good.begin() + 12);
        b.insert(b.end(), good.begin() + wav_offset::data_id, good.end());
        b.insert(b.end(), good.begin() + 12, good.begin() + wav_offset::data_id);
        return b;
    };
    auto chunk_past_end = [&]() {
        Bytes extra = riff_chunk("LIST", 8);
        // The size field now claims 2^30 bytes where 8 follow, so stepping over the chunk leads
        // past the end of the file before data is reached.
        patch32(extra, 4, 1u << 30);
        return wav_file(wav_layout(PcmKind::s16, 2), data, -1, extra);
    };

    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"truncated header", Bytes(good.begin(), good.begin() + 30)},
        {"header without data", Bytes(good.begin(), good.begin() + wav_offset::data_id)},
        {"not RIFF", [&] { Bytes b = good; b[0] = 'X'; return b; }()},
        {"not WAVE", [&] { Bytes b = good; b[8] = 'X'; return b; }()},
        {"no data chunk", renamed_data()},
        {"data before fmt", data_before_fmt()},
        {"fmt size past end", patched32(wav_offset::fmt_size, 1u << 20)},
        {"fmt shorter than 16", patched32(wav_offset::fmt_size, 14)},
        {"chunk before data past end", chunk_past_end()},
        {"zero channels", patched16(wav_offset::channels, 0)},
        {"three channels", layout_with([](WavLayout& l) { l.channels = 3; })},
        {"zero rate", patched32(wav_offset::rate, 0)},
        {"absurd rate", patched32(wav_offset::rate, 0xFFFFFFFFu)},
        {"block align mismatch", patched16(wav_offset::block_align, 6)},
        {"12 bits", layout_with([](WavLayout& l) { l.bits = 12; })},
        {"64-bit float", layout_with([](WavLayout& l) { l.tag = 3; l.bits = 64; })},
        {"ADPCM", patched16(wav_offset::tag, 2)},
        {"MPEG layer 3", patched16(wav_offset::tag, 0x55)},
        {"extensible unknown sub-format", extensible_guid()},
        {"RIFX big-endian", [&] { Bytes b = good; b[3] = 'X'; return b; }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode_bytes(c.bytes);
        // Any negative result will do; the test does not fix which code a given defect yields.
        EXPECT_LT(d.open_result, 0);
    }
}

TEST_F(WavPlugin, DataShorterThanClaimedDeliversWhatIsThere)
{
    const EncodedPcm pcm = encode_pcm(PcmKind::s24, signal_pcm(44100, 2, 700));
    // Claims 1000 frames of 6 bytes while 700 are present. The 4 bytes added next are less than a
    // frame and must not show up as samples.
    std::vector<std::uint8_t> bytes = wav_file(wav_layout(PcmKind::s24, 2), pcm.bytes, 6 * 1000);
    bytes.insert(bytes.end(), {1, 2, 3, 4});  // part of one more frame
    const Decoded d = decode_bytes(bytes);
    ASSERT_EQ(d.open_result, 0);
    EXPECT_FALSE(d.read_failed);
    EXPECT_EQ(d.pcm, pcm.expected);

    // A pass over the frames counts those that are there, not those claimed.
    const std::string path = scratch_path("short.wav");
    ASSERT_TRUE(write_file(path, bytes));
    const Skipped k = skip_file(plugin.table, plugin.skipper, path, 100, 1000, 1 << 20);
    ASSERT_EQ(k.open_result, 0);
    // The 700 frames present less the 100 before the pass; going by the claimed size would give
    // 900.
    EXPECT_EQ(k.passed, 600);
    EXPECT_TRUE(k.after.empty());
}

// A writer that cannot seek back (a pipe, a recorder still running) leaves
// the data size 0 or all ones: the samples run to the end of the file.
TEST_F(WavPlugin, UnknownDataSizeRunsToTheEndOfTheFile)
{
    const EncodedPcm pcm = encode_pcm(PcmKind::s16, signal_pcm(44100, 2, 700));
    struct Case {
        const char* name;
        // Signed and 64 bits wide because wav_file takes a negative value as a request for the
        // real size; 0xFFFFFFFF has to stay positive to reach the size field.
        std::int64_t claimed;
        std::size_t trailing;  // bytes of a part frame after the data
    } cases[] = {
        {"size 0", 0, 0},
        {"size 0, part of a frame at the end", 0, 3},
        {"size 0xFFFFFFFF", 0xFFFFFFFF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = wav_file(wav_layout(PcmKind::s16, 2), pcm.bytes, c.claimed);
        bytes.insert(bytes.end(), c.trailing, 7);
        const Decoded d = decode_bytes(bytes);
        ASSERT_EQ(d.open_result, 0);
        EXPECT_FALSE(d.read_failed);
        EXPECT_EQ(d.pcm, pcm.expected);
    }
}

TEST_F(WavPlugin, ChunksBeforeDataAreSkipped)
{
    const EncodedPcm pcm = encode_pcm(PcmKind::s16, signal_pcm(44100, 2, 300));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> extra;
    };
    // The chunk takes 8 + 7 + 1 = 16 bytes. A reader that ignores the pad byte would look for the
    // next chunk id one byte early and lose its place.
    std::vector<std::uint8_t> two = riff_chunk("LIST", 7);  // odd size, padded
    const std::vector<std::uint8_t> fact = riff_chunk("fact", 4);
    two.insert(two.end(), fact.begin(), fact.end());
    const Case cases[] = {
        {"odd-sized chunk and another", two},
        {"chunk larger than the first header read", riff_chunk("LIST", 300000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode_bytes(wav_file(wav_layout(PcmKind::s16, 2), pcm.bytes, -1, c.extra));
        ASSERT_EQ(d.open_result, 0);
        EXPECT_EQ(d.pcm, pcm.expected);
    }
}

TEST_F(WavPlugin, RateIsReportedAsGiven)
{
    // No rate is converted: 100 frames go in and 100 must come out at each.
    for (std::uint32_t rate : {8000u, 37800u, 96000u, 192000u}) {
        SCOPED_TRACE(rate);
        const Decoded d = decode_bytes(signal_wav(static_cast<std::int32_t>(rate), 2, 100));
        ASSERT_EQ(d.open_result, 0);
        EXPECT_EQ(d.rate, static_cast<std::int32_t>(rate));
        EXPECT_EQ(d.frames(), 100);
    }
}

} // namespace
