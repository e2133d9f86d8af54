// The FFmpeg decoder plugin, loaded as the worker loads it, on files
// encoded during the test by the ffmpeg command-line program.  What every
// plugin must do is in plugin_contract_test.cpp.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugins/plugin_harness.h"
#include "plugins/wav_writer.h"
#include "support/host_tool.h"

namespace {

constexpr std::int32_t RATE = 44100;
constexpr std::int64_t FRAMES = 5 * RATE;

// Runs ffmpeg on `input` with the given output options, writing `output`.
bool ffmpeg_encode(const std::string& input, const std::vector<std::string>& options,
                   const std::string& output)
{
    std::vector<std::string> args = {FPW_FFMPEG_PROGRAM, "-v", "error", "-nostdin", "-y", "-i", input};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(output);
    return host_tool::run(args) == 0;
}

// Lag (in frames) at which channel 0 of b best matches channel 0 of a, so
// that b[i + lag] ~ a[i], searched over [-max_lag, max_lag].
std::int64_t best_lag(const std::vector<std::int16_t>& a, int a_channels,
                      const std::vector<std::int16_t>& b, int b_channels, std::int64_t max_lag)
{
    const std::int64_t start = 22050, length = 22050;
    const std::int64_t a_frames = static_cast<std::int64_t>(a.size()) / a_channels;
    const std::int64_t b_frames = static_cast<std::int64_t>(b.size()) / b_channels;
    double best = -1e300;
    std::int64_t best_at = 0;
    for (std::int64_t lag = -max_lag; lag <= max_lag; ++lag) {
        double sum = 0;
        for (std::int64_t i = start; i < start + length && i < a_frames; ++i) {
            const std::int64_t j = i + lag;
            if (j < 0 || j >= b_frames) continue;
            sum += static_cast<double>(a[i * a_channels]) * b[j * b_channels];
        }
        if (sum > best) {
            best = sum;
            best_at = lag;
        }
    }
    return best_at;
}

class FfmpegPlugin : public testing::Test {
protected:
    void SetUp() override
    {
        plugin = plugin_load(FPW_FFMPEG_PLUGIN);
        ASSERT_NE(plugin.table, nullptr) << FPW_FFMPEG_PLUGIN;
        wav_plugin = plugin_load(FPW_WAV_PLUGIN);
        ASSERT_NE(wav_plugin.table, nullptr) << FPW_WAV_PLUGIN;
    }
    void TearDown() override
    {
        plugin_unload(&plugin);
        plugin_unload(&wav_plugin);
    }

    // The test signal at `rate`, `channels`, `frames` as a 16-bit WAV file.
    std::string signal_file(std::int32_t rate = RATE, std::int32_t channels = 2,
                            std::int64_t frames = FRAMES)
    {
        const std::string path = scratch_path("source_" + std::to_string(rate) + "_" +
                                              std::to_string(channels) + ".wav");
        EXPECT_TRUE(write_file(path, signal_wav(rate, channels, frames)));
        return path;
    }

    // `source` encoded with options into a scratch file named name.
    std::string encoded(const std::string& source, const std::vector<std::string>& options,
                        const std::string& name)
    {
        const std::string path = scratch_path(name);
        EXPECT_TRUE(ffmpeg_encode(source, options, path)) << name;
        return path;
    }

    Decoded decode(const std::string& path, std::int32_t read_size = 1 << 20)
    {
        return decode_file(plugin.table, path, read_size);
    }

    LoadedPlugin plugin;
    LoadedPlugin wav_plugin;
};

TEST_F(FfmpegPlugin, WavMatchesTheWavPluginForEverySampleFormat)
{
    for (PcmKind kind : {PcmKind::u8, PcmKind::s16, PcmKind::s24, PcmKind::s32, PcmKind::f32}) {
        for (std::uint16_t channels : {1, 2}) {
            SCOPED_TRACE(std::string(pcm_kind_name(kind)) + " channels " + std::to_string(channels));
            const EncodedPcm pcm = encode_pcm(kind, signal_pcm(RATE, channels, 30000));
            const std::string path = scratch_path(std::string(pcm_kind_name(kind)) + ".wav");
            ASSERT_TRUE(write_file(path, wav_file(wav_layout(kind, channels), pcm.bytes)));
            const Decoded d = decode(path);
            ASSERT_EQ(d.open_result, 0);
            EXPECT_EQ(d.rate, RATE);
            EXPECT_EQ(d.channels, channels);
            EXPECT_EQ(d.bits, 16);
            EXPECT_EQ(d.pcm, pcm.expected);
            EXPECT_EQ(d.pcm, decode_file(wav_plugin.table, path).pcm);
        }
    }
}

// Files as other programs write them: metadata chunks, extensible headers.
TEST_F(FfmpegPlugin, WavFromOtherWritersReadsAlikeInBothPlugins)
{
    const std::string source = signal_file(RATE, 2, 20000);
    std::vector<std::string> files;
    for (const char* codec : {"pcm_u8", "pcm_s24le", "pcm_s32le", "pcm_f32le"}) {
        files.push_back(encoded(source, {"-c:a", codec, "-metadata", "title=Test", "-metadata", "artist=Test"},
                                std::string(codec) + ".wav"));
    }
#ifdef FPW_SOX_PROGRAM
    for (const char* bits : {"16", "24", "32"}) {
        const std::string path = scratch_path(std::string("sox") + bits + ".wav");
        ASSERT_EQ(host_tool::run({FPW_SOX_PROGRAM, source, "-b", bits, path}), 0);
        files.push_back(path);
    }
#endif
    // A streaming writer's file: data size left 0.
    files.push_back(scratch_path("streamed.wav"));
    ASSERT_TRUE(write_file(files.back(),
                            wav_file(wav_layout(PcmKind::s16, 2),
                                     encode_pcm(PcmKind::s16, signal_pcm(RATE, 2, 20000)).bytes, 0)));
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const Decoded d = decode(path);
        const Decoded w = decode_file(wav_plugin.table, path);
        ASSERT_EQ(d.open_result, 0);
        ASSERT_EQ(w.open_result, 0);
        EXPECT_EQ(w.rate, d.rate);
        EXPECT_EQ(w.channels, d.channels);
        EXPECT_EQ(w.frames(), 20000);
        EXPECT_EQ(w.pcm, d.pcm);
    }
}

TEST_F(FfmpegPlugin, FlacIsIdenticalToTheWav)
{
    const std::string source = signal_file();
    const std::vector<std::int16_t> original = decode_file(wav_plugin.table, source).pcm;
    ASSERT_EQ(static_cast<std::int64_t>(original.size()), FRAMES * 2);
    const Decoded d = decode(encoded(source, {"-c:a", "flac"}, "a.flac"));
    ASSERT_EQ(d.open_result, 0);
    EXPECT_EQ(d.rate, RATE);
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.pcm, original);
}

TEST_F(FfmpegPlugin, LossyFormatsDecodeToAboutTheOriginalLength)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::int32_t rate;
        // Frames more or fewer than the original allowed.  Formats whose
        // container records encoder delay and padding come out at the
        // original length; the others keep some padding at the end.  All
        // of them start lined up with the original (Opus is compared at
        // its own rate elsewhere).
        std::int64_t tolerance;
        bool aligned;
    };
    const Case cases[] = {
        {"a.mp3", {"-c:a", "libmp3lame", "-b:a", "160k"}, RATE, 0, true},
        {"a.ogg", {"-c:a", "libvorbis"}, RATE, 0, true},
        {"a.m4a", {"-c:a", "aac", "-b:a", "160k"}, RATE, 0, true},
        {"a.opus", {"-c:a", "libopus", "-b:a", "128k"}, 48000, 0, false},
        {"a.mp2", {"-c:a", "mp2", "-b:a", "192k"}, RATE, 1152, true},
        {"a.aac", {"-c:a", "aac", "-b:a", "160k"}, RATE, 2048, true},
        {"a.wma", {"-c:a", "wmav2", "-b:a", "160k"}, RATE, 4096, true},
    };
    const std::string source = signal_file();
    const std::vector<std::int16_t> original = decode_file(wav_plugin.table, source).pcm;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode(encoded(source, c.options, c.name));
        ASSERT_EQ(d.open_result, 0);
        EXPECT_EQ(d.rate, c.rate);
        EXPECT_EQ(d.channels, 2);
        EXPECT_EQ(d.bits, 16);
        EXPECT_FALSE(d.read_failed);
        const std::int64_t expected = FRAMES * c.rate / RATE;
        EXPECT_LE(std::llabs(d.frames() - expected), c.tolerance) << d.frames() << " frames";
        if (c.aligned) {
            EXPECT_EQ(best_lag(original, 2, d.pcm, 2, 3000), 0);
        }
    }
}

TEST_F(FfmpegPlugin, Mp3EncoderDelayIsRemovedOnlyWithTheGaplessHeader)
{
    const std::string source = signal_file();
    const std::vector<std::int16_t> original = decode_file(wav_plugin.table, source).pcm;
    const Decoded gapless = decode(encoded(source, {"-c:a", "libmp3lame"}, "gapless.mp3"));
    const Decoded plain = decode(encoded(source, {"-c:a", "libmp3lame", "-write_xing", "0"}, "plain.mp3"));
    ASSERT_EQ(gapless.open_result, 0);
    ASSERT_EQ(plain.open_result, 0);
    EXPECT_EQ(gapless.frames(), FRAMES);
    EXPECT_GT(plain.frames(), FRAMES + 1000);
    EXPECT_EQ(best_lag(original, 2, gapless.pcm, 2, 3000), 0);
    // Without the header only the decoder's own delay is known and removed;
    // LAME's 576 samples of encoder delay stay.
    EXPECT_EQ(best_lag(original, 2, plain.pcm, 2, 3000), 576);
}

// AAC's priming comes from the MP4 edit list, else from an iTunSMPB tag,
// else it is the one frame every AAC stream starts with.  ffmpeg's encoder
// primes by exactly that frame, so only a tag that says otherwise (here on
// purpose: 576) moves the start.
TEST_F(FfmpegPlugin, AacPrimingFromEditListTagOrTheFormat)
{
    const std::string source = signal_file();
    const std::vector<std::int16_t> original = decode_file(wav_plugin.table, source).pcm;
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::int64_t lag;
    };
    const Case cases[] = {
        {"edit-list.m4a", {}, 0},
        {"no-edit-list.m4a", {"-use_editlist", "0"}, 0},
        {"tagged.m4a",
         {"-use_editlist", "0", "-movflags", "use_metadata_tags", "-metadata",
          "iTunSMPB= 00000000 00000240 000001CA 00000000001B6A00"},
         1024 - 576},
        {"raw.aac", {}, 0},
        {"raw.latm", {"-f", "latm"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options = {"-c:a", "aac", "-b:a", "160k"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const Decoded d = decode(encoded(source, options, c.name));
        ASSERT_EQ(d.open_result, 0);
        EXPECT_EQ(best_lag(original, 2, d.pcm, 2, 3000), c.lag);
    }
}

// Opus decodes at 48 kHz whatever it was made from; the plugin delivers the
// input rate the header records, lined up with the original.
TEST_F(FfmpegPlugin, OpusComesAtTheRateItWasMadeFrom)
{
    for (std::int32_t rate : {16000, 24000}) {
        SCOPED_TRACE(rate);
        const std::string source = signal_file(rate, 2, 3 * rate);
        const std::vector<std::int16_t> original = decode_file(wav_plugin.table, source).pcm;
        const Decoded d = decode(encoded(source, {"-c:a", "libopus", "-b:a", "96k"},
                                         "at" + std::to_string(rate) + ".opus"));
        ASSERT_EQ(d.open_result, 0);
        EXPECT_EQ(d.rate, rate);
        EXPECT_EQ(d.channels, 2);
        EXPECT_LE(std::llabs(d.frames() - 3 * rate), 2);
        EXPECT_EQ(best_lag(original, 2, d.pcm, 2, 1000), 0);
    }
}

TEST_F(FfmpegPlugin, RatesOutsideTheAnalysedOnesAreResampled)
{
    struct Case {
        std::int32_t rate;
        std::int32_t channels;
        std::int32_t reported;
    };
    const Case cases[] = {
        {96000, 2, 48000}, {88200, 2, 44100}, {192000, 2, 48000}, {176400, 1, 44100},
        {37800, 1, 48000}, {22050, 2, 22050}, {8000, 1, 8000},    {48000, 2, 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const std::int64_t frames = c.rate;  // one second
        const std::string path = signal_file(c.rate, c.channels, frames);
        const Decoded d = decode(path);
        ASSERT_EQ(d.open_result, 0);
        EXPECT_EQ(d.rate, c.reported);
        EXPECT_EQ(d.channels, c.channels);
        EXPECT_LE(std::llabs(d.frames() - c.reported), 2);
        if (c.reported == c.rate) {
            // The analysed rates pass through without any resampling.
            EXPECT_EQ(d.pcm, decode_file(wav_plugin.table, path).pcm);
        }
    }
}

TEST_F(FfmpegPlugin, FormatChangeMidStreamRebuildsTheConverter)
{
    // Two ADTS streams back to back: stereo at 44100 Hz, then mono at 22050.
    const std::string first = encoded(signal_file(RATE, 2, RATE), {"-c:a", "aac"}, "first.aac");
    const std::string second = encoded(signal_file(22050, 1, 22050), {"-c:a", "aac"}, "second.aac");
    std::vector<std::uint8_t> both = read_file(first);
    const std::vector<std::uint8_t> tail = read_file(second);
    both.insert(both.end(), tail.begin(), tail.end());
    const std::string joined = scratch_path("joined.aac");
    ASSERT_TRUE(write_file(joined, both));

    const Decoded head = decode(first);
    const Decoded rest = decode(second);
    const Decoded d = decode(joined);
    ASSERT_EQ(d.open_result, 0);
    EXPECT_EQ(d.rate, RATE);
    EXPECT_EQ(d.channels, 2);
    EXPECT_FALSE(d.read_failed);
    // The second stream's priming frame, in the middle of the file, is
    // audio as far as the decoder can tell: 1024 samples at 22050 Hz.
    EXPECT_LE(std::llabs(d.frames() - (head.frames() + 2 * (rest.frames() + 1024))), 2);
    ASSERT_GE(d.pcm.size(), head.pcm.size());
    EXPECT_TRUE(std::equal(head.pcm.begin(), head.pcm.end(), d.pcm.begin()));
    // The mono part, resampled, is the same on both channels.
    bool same = true;
    for (std::size_t i = head.pcm.size(); i + 1 < d.pcm.size(); i += 2) same = same && d.pcm[i] == d.pcm[i + 1];
    EXPECT_TRUE(same);
}

TEST_F(FfmpegPlugin, SurroundIsDownmixedToStereo)
{
    const std::string source = signal_file(48000, 6, 48000);
    const std::string files[] = {source, encoded(source, {"-c:a", "flac"}, "surround.flac"),
                                 encoded(source, {"-c:a", "aac"}, "surround.m4a")};
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const Decoded d = decode(path);
        ASSERT_EQ(d.open_result, 0);
        EXPECT_EQ(d.rate, 48000);
        EXPECT_EQ(d.channels, 2);
        EXPECT_EQ(d.frames(), 48000);
        bool sound = false;
        for (std::int16_t s : d.pcm) sound = sound || s > 1000 || s < -1000;
        EXPECT_TRUE(sound);
    }
}

TEST_F(FfmpegPlugin, CoverArtIsIgnored)
{
    const std::string source = signal_file();
    const std::vector<std::int16_t> original = decode_file(wav_plugin.table, source).pcm;
    struct Case {
        const char* name;
        std::vector<std::string> codecs;
    };
    const Case cases[] = {
        {"cover.mp3", {"-c:a", "libmp3lame", "-c:v", "mjpeg", "-id3v2_version", "3"}},
        {"cover.flac", {"-c:a", "flac", "-c:v", "png"}},
        {"cover.m4a", {"-c:a", "aac", "-c:v", "png"}},
    };
    // The picture comes from a second input: a one-frame colour image.
    const std::string picture = scratch_path("cover.png");
    {
        ASSERT_EQ(host_tool::run({FPW_FFMPEG_PROGRAM, "-v", "error", "-nostdin", "-y", "-f", "lavfi",
                                  "-i", "color=c=red:s=32x32", "-frames:v", "1", picture}),
                  0);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options = {"-i", picture, "-map", "0:a", "-map", "1:v",
                                            "-disposition:v", "attached_pic"};
        options.insert(options.end(), c.codecs.begin(), c.codecs.end());
        const Decoded d = decode(encoded(source, options, c.name));
        ASSERT_EQ(d.open_result, 0);
        EXPECT_EQ(d.channels, 2);
        EXPECT_EQ(d.frames(), FRAMES);
        if (std::string(c.name) == "cover.flac") {
            EXPECT_EQ(d.pcm, original);
        }
    }
}

// A picture in the ID3 tag is read whole while the file is opened; one
// larger than the amount of input the plugin reads without audio before it
// gives a stream up (a scan of a high-resolution cover) must not make the
// file fail.
TEST_F(FfmpegPlugin, LargeCoverArtBeforeTheAudioIsNoReasonToGiveUp)
{
    const std::string source = signal_file();
    const std::vector<std::uint8_t> mp3 =
        read_file(encoded(source, {"-c:a", "libmp3lame", "-write_id3v2", "0"}, "plain.mp3"));
    ASSERT_GT(mp3.size(), 10000u);
    const std::uint32_t picture = 24u << 20;
    std::vector<std::uint8_t> frame = {'A', 'P', 'I', 'C', 0, 0, 0, 0, 0, 0};
    const std::string head = std::string(1, '\0') + "image/jpeg" + std::string(1, '\0') + "\x03" +
                             std::string(1, '\0');
    frame.insert(frame.end(), head.begin(), head.end());
    frame.resize(frame.size() + picture, 0x5a);
    const std::uint32_t body = static_cast<std::uint32_t>(frame.size() - 10);
    for (int i = 0; i < 4; ++i) frame[4 + i] = static_cast<std::uint8_t>(body >> (24 - 8 * i));
    const std::uint32_t tag = static_cast<std::uint32_t>(frame.size());
    std::vector<std::uint8_t> file = {'I', 'D', '3', 3, 0, 0};
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>((tag >> (21 - 7 * i)) & 0x7f));
    file.insert(file.end(), frame.begin(), frame.end());
    file.insert(file.end(), mp3.begin(), mp3.end());
    const std::string path = scratch_path("big_cover.mp3");
    ASSERT_TRUE(write_file(path, file));

    const Decoded plain = decode(scratch_path("plain.mp3"));
    const Decoded d = decode(path);
    ASSERT_EQ(plain.open_result, 0);
    ASSERT_EQ(d.open_result, 0);
    EXPECT_EQ(d.rate, plain.rate);
    EXPECT_EQ(d.pcm, plain.pcm);
}

// Bad input never crashes, never prints, and never yields a full-length
// stream; the plugin stays usable afterwards.
TEST_F(FfmpegPlugin, BadFilesFailOrEndEarlyQuietly)
{
    const std::string source = signal_file();
    const std::string mp3 = encoded(source, {"-c:a", "libmp3lame"}, "good.mp3");
    const std::vector<std::uint8_t> mp3_bytes = read_file(mp3);
    const std::vector<std::uint8_t> flac_bytes = read_file(encoded(source, {"-c:a", "flac"}, "good.flac"));
    ASSERT_GT(mp3_bytes.size(), 10000u);

    std::vector<std::uint8_t> noise(100000);
    std::uint32_t x = 99;
    for (std::uint8_t& b : noise) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    const std::string text = "This is not audio at all, just a line of text.\n";
    std::vector<std::uint8_t> corrupt = mp3_bytes;  // garbage over the middle
    for (std::size_t i = 0; i < 8000; ++i) corrupt[corrupt.size() / 2 + i] = noise[i];

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty.mp3", {}},
        {"random.mp3", noise},
        {"text.flac", std::vector<std::uint8_t>(text.begin(), text.end())},
        {"truncated.mp3", std::vector<std::uint8_t>(mp3_bytes.begin(), mp3_bytes.begin() + mp3_bytes.size() / 2 + 77)},
        {"truncated.flac", std::vector<std::uint8_t>(flac_bytes.begin(), flac_bytes.begin() + flac_bytes.size() / 3)},
        {"corrupt.mp3", corrupt},
    };

    // Everything written to standard output and error goes to a file.
    const std::string captured = scratch_path("output.txt");
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved_out = dup(1), saved_err = dup(2);
    const int sink = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(sink, 0);
    dup2(sink, 1);
    dup2(sink, 2);
    std::vector<Decoded> results;
    for (const Case& c : cases) {
        const std::string path = scratch_path(c.name);
        write_file(path, c.bytes);
        results.push_back(decode(path));
    }
    const Decoded good = decode(mp3);
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    close(sink);

    EXPECT_TRUE(read_file(captured).empty()) << "the plugin printed something";
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Decoded& d = results[i];
        if (d.open_result < 0) continue;
        EXPECT_LT(d.frames(), FRAMES + 2000);
        if (std::string(cases[i].name).rfind("truncated", 0) == 0) {
            EXPECT_GT(d.frames(), 0);
            EXPECT_LT(d.frames(), FRAMES);
        }
    }
    EXPECT_LT(results[0].open_result, 0);  // empty
    EXPECT_LT(results[2].open_result, 0);  // text
    // Damage in the middle costs only the frames it hits: decoding goes on.
    EXPECT_EQ(results[5].open_result, 0);
    EXPECT_GT(results[5].frames(), FRAMES * 3 / 4);
    EXPECT_EQ(good.open_result, 0);
    EXPECT_EQ(good.frames(), FRAMES);
}

#ifndef _WIN32
// (Windows file names hold no colon.)
TEST_F(FfmpegPlugin, ColonInTheFileNameIsNotAProtocol)
{
    // Relative to the scratch folder, "pipe:0.wav" would name standard
    // input to FFmpeg's protocol layer.
    const std::string source = signal_file(RATE, 1, 1000);
    const std::string odd = std::string(FPW_TEST_DIR) + "/pipe:0.wav";
    ASSERT_EQ(std::rename(source.c_str(), odd.c_str()), 0);
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(FPW_TEST_DIR), 0);
    const Decoded d = decode("pipe:0.wav");
    ASSERT_EQ(chdir(saved), 0);
    ASSERT_EQ(d.open_result, 0);
    EXPECT_EQ(d.frames(), 1000);
    unlink(odd.c_str());
}
#endif

} // namespace
