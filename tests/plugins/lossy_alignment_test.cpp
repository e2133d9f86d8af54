// Lossy copies through the FFmpeg plugin line up with their originals: the
// words of each copy, made by Debian's encoders from a piece with sharp
// onsets (lossy_copies.sh, run by CTest first), match the words of the
// original WAV best at offset 0.  A shift of one sub-fingerprint (11.6 ms)
// already costs a bit error rate of about 0.1.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "decoder/frames_read.h"
#include "exchange/exchange_file.h"
#include "fingerprint/extract.h"
#include "fingerprint/values_per_record.h"
#include "plugins/plugin_harness.h"
#include "support/test_files.h"

namespace {

using Words = std::vector<std::uint32_t>;

// Frames the worker decodes for 256 words.
constexpr std::int32_t FRAMES = FRAMES_PER_256_VALUES;
// Largest shift searched, in sub-fingerprints.
constexpr int MAX_OFFSET = 32;

std::string table_file(const std::string& name)
{
    return std::string(FPW_LOSSY_DIR) + "/" + name;
}

// The worker's words for a file decoded by `plugin`; empty when it cannot
// be decoded to FRAMES frames.
Words words_of(const SynReader* plugin, const std::string& path, std::int32_t* rate = nullptr)
{
    const Decoded d = decode_file(plugin, path, 1 << 20, FRAMES);
    if (d.open_result < 0 || d.frames() < FRAMES) return {};
    if (rate) *rate = d.rate;
    std::FILE* f = test_files::temp_stream();
    if (!f) return {};
    extract_fingerprint(d.pcm.data(), FRAMES, d.channels, d.rate, VALUES_PER_RECORD, f);
    std::rewind(f);
    Words w(VALUES_PER_RECORD, 0);
    const bool read = read_exchange_line(f, w.data(), VALUES_PER_RECORD);
    std::fclose(f);
    return read ? w : Words{};
}

// Bit error rate of a[i] against b[i + offset] over the words both have.
double rate_at(const Words& a, const Words& b, int offset)
{
    long differing = 0, compared = 0;
    for (int i = 0; i < static_cast<int>(a.size()); ++i) {
        const int j = i + offset;
        if (j < 0 || j >= static_cast<int>(b.size())) continue;
        differing += std::popcount(a[i] ^ b[j]);
        compared += 32;
    }
    return compared ? static_cast<double>(differing) / static_cast<double>(compared) : 1.0;
}

// The offset with the lowest rate; among equal rates the one nearest 0.
int best_offset(const Words& a, const Words& b)
{
    int best = 0;
    for (int magnitude = 1; magnitude <= MAX_OFFSET; ++magnitude)
        for (int offset : {magnitude, -magnitude})
            if (rate_at(a, b, offset) < rate_at(a, b, best)) best = offset;
    return best;
}

class LossyAlignment : public testing::Test {
protected:
    void SetUp() override
    {
        ffmpeg = plugin_load(FPW_FFMPEG_PLUGIN);
        ASSERT_NE(ffmpeg.table, nullptr) << FPW_FFMPEG_PLUGIN;
        wav = plugin_load(FPW_WAV_PLUGIN);
        ASSERT_NE(wav.table, nullptr) << FPW_WAV_PLUGIN;
    }
    void TearDown() override
    {
        plugin_unload(&ffmpeg);
        plugin_unload(&wav);
    }
    LoadedPlugin ffmpeg;
    LoadedPlugin wav;
};

TEST_F(LossyAlignment, EveryCopyMatchesItsOriginalBestAtOffsetZero)
{
    struct Row {
        const char* copy;
        const char* original;
        // Where the copy's words match best.  Not 0 only where the file
        // does not record its encoder's own delay (see the row).
        int offset;
        double max_rate;  // at that offset
    };
    const Row rows[] = {
        {"lame-44100.mp3", "piece-44100.wav", 0, 0.08},        // MPEG-1 Layer III, LAME Info header
        {"lame-vbr-16000.mp3", "piece-16000.wav", 0, 0.08},    // MPEG-2 Layer III, LAME Info header
        {"twolame-44100.mp2", "piece-44100.wav", 0, 0.08},     // MPEG-1 Layer II: decoder delay
        {"twolame-16000.mp2", "piece-16000.wav", 0, 0.15},     // MPEG-2 Layer II: decoder delay
        {"ffmpeg-44100.mp2", "piece-44100.wav", 0, 0.08},      // MPEG-1 Layer II: decoder delay
        {"wmav2-44100.wma", "piece-44100.wav", 0, 0.10},       // WMA 2: one frame, not two
        {"wmav2-22050.wma", "piece-22050.wav", 0, 0.12},       // WMA 2, 1024-sample frames
        {"wmav1-44100.wma", "piece-44100.wav", 0, 0.10},       // WMA 1
        {"aac-44100.aac", "piece-44100.wav", 0, 0.10},         // ADTS: one frame of priming
        {"aac-44100.m4a", "piece-44100.wav", 0, 0.10},         // MP4 edit list
        {"vorbis-44100.ogg", "piece-44100.wav", 0, 0.10},      // Ogg granule positions
        {"opus-44100.opus", "piece-44100.wav", 0, 0.07},       // pre-skip; delivered at 44100 Hz
        // No Info header (LAME leaves it out where the first frame is too
        // small for it, and -t always): the decoder's delay is removed, but
        // LAME's own 576 samples are recorded nowhere and stay.
        {"lame-notag-44100.mp3", "piece-44100.wav", 1, 0.10},  // 576 / 44100 Hz = 1.1 words
        {"lame-16000.mp3", "piece-16000.wav", 3, 0.16},        // 576 / 16000 Hz = 3.1 words
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.copy);
        std::int32_t original_rate = 0, copy_rate = 0;
        const Words original = words_of(wav.table, table_file(row.original), &original_rate);
        const Words copy = words_of(ffmpeg.table, table_file(row.copy), &copy_rate);
        ASSERT_FALSE(original.empty());
        ASSERT_FALSE(copy.empty());
        EXPECT_EQ(copy_rate, original_rate);
        const int best = best_offset(original, copy);
        EXPECT_EQ(best, row.offset);
        EXPECT_LE(rate_at(original, copy, row.offset), rate_at(original, copy, best) + 0.01);
        EXPECT_LE(rate_at(original, copy, row.offset), row.max_rate);
        std::printf("%-22s rate %.3f at offset %d, best %+d\n", row.copy, rate_at(original, copy, row.offset),
                    row.offset, best);
    }
}

} // namespace
