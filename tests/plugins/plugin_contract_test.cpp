// The contract every decoder plugin keeps with the worker, checked on every
// plugin the build makes: only regular files open, any read size gives the
// same bytes in whole frames, close after every open (failed or not) leaves
// the plugin ready for the next file, and files it cannot decode fail open;
// and the optional export that tells fpbatch what the open file is.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "decoder/stream_facts.h"
#include "plugins/plugin_harness.h"
#include "plugins/wav_writer.h"
#ifdef FPW_FFMPEG_PROGRAM
#include "support/host_tool.h"
#endif

namespace {

struct PluginCase {
    const char* name;
    const char* library;
};

const PluginCase PLUGINS[] = {
    {"wav", FPW_WAV_PLUGIN},
#ifdef FPW_FFMPEG_PLUGIN
    {"ffmpeg", FPW_FFMPEG_PLUGIN},
#endif
};

// A file a plugin decodes, and the samples it must give (empty when only
// the agreement between read sizes is checked).
struct Sample {
    std::string path;
    std::vector<std::int16_t> expected;
};

class PluginContract : public testing::TestWithParam<PluginCase> {
protected:
    void SetUp() override
    {
        plugin = plugin_load(GetParam().library);
        ASSERT_NE(plugin.table, nullptr) << GetParam().library;
    }
    void TearDown() override { plugin_unload(&plugin); }

    Decoded decode(const std::string& path, std::int32_t read_size = 1 << 20)
    {
        return decode_file(plugin.table, path, read_size);
    }

    // A stereo WAV file of `frames` frames of the test signal.
    Sample wav_sample(std::int64_t frames, const std::string& name = "in.wav",
                      PcmKind kind = PcmKind::s16)
    {
        const EncodedPcm pcm = encode_pcm(kind, signal_pcm(44100, 2, frames));
        Sample s{scratch_path(name), pcm.expected};
        EXPECT_TRUE(write_file(s.path, wav_file(wav_layout(kind, 2), pcm.bytes)));
        return s;
    }

    // Files of the formats this plugin decodes: WAV of 16, 24 and 32-bit float
    // samples for every plugin, and for the FFmpeg plugin a lossy stream as
    // well.
    std::vector<Sample> samples()
    {
        std::vector<Sample> all;
        for (PcmKind kind : {PcmKind::s16, PcmKind::s24, PcmKind::f32})
            all.push_back(wav_sample(20000, std::string(pcm_kind_name(kind)) + ".wav", kind));
#ifdef FPW_FFMPEG_PROGRAM
        if (std::string(GetParam().name) == "ffmpeg") {
            const std::string mp3 = scratch_path("in.mp3");
            EXPECT_EQ(host_tool::run({FPW_FFMPEG_PROGRAM, "-v", "error", "-nostdin", "-y", "-i",
                                      all[0].path, "-c:a", "libmp3lame", mp3}),
                      0);
            all.push_back(Sample{mp3, {}});
        }
#endif
        return all;
    }

    LoadedPlugin plugin;
};

TEST_P(PluginContract, SmallOddReadsGiveTheSameBytesAsOneBigRead)
{
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.path);
        const Decoded whole = decode(s.path);
        ASSERT_EQ(whole.open_result, 0);
        ASSERT_GT(whole.frames(), 0);
        if (!s.expected.empty()) {
            EXPECT_EQ(whole.pcm, s.expected);
        }
        for (std::int32_t size : {3, 5, 7, 4097, 65535}) {
            SCOPED_TRACE(size);
            const Decoded d = decode(s.path, size);
            ASSERT_EQ(d.open_result, 0);
            EXPECT_FALSE(d.split_sample);
            EXPECT_EQ(d.pcm, whole.pcm);
        }
    }
}

TEST_P(PluginContract, ReadsDeliverWholeFrames)
{
    const Sample s = wav_sample(1000);
    const SynReader* r = plugin.table;
    ASSERT_EQ(r->open(s.path.c_str(), 35000), 0);
    std::uint8_t buffer[64];
    EXPECT_EQ(r->read(buffer, 7), 4);   // one frame, not one and a half
    EXPECT_EQ(r->read(buffer, 3), 2);   // less than a frame: one sample
    EXPECT_EQ(r->read(buffer, 9), 6);   // back on a frame boundary
    EXPECT_EQ(r->read(buffer, 64), 64);
    r->close();
}

TEST_P(PluginContract, OnlyRegularFilesOpen)
{
    const SynReader* r = plugin.table;
    EXPECT_LT(r->open(FPW_TEST_DIR, 35000), 0);  // a directory
    r->close();
#ifdef _WIN32
    for (const char* device : {"NUL", "CON", "\\\\.\\NUL"}) {
        SCOPED_TRACE(device);
        EXPECT_LT(r->open(device, 35000), 0);
        r->close();
    }
#else
    const std::string fifo = scratch_path("fifo.wav");
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_LT(r->open(fifo.c_str(), 35000), 0);  // would block if opened
    r->close();
    unlink(fifo.c_str());
#endif

    // A refused open leaves nothing behind: the next file decodes.
    const Sample s = wav_sample(1000);
    const Decoded d = decode(s.path);
    ASSERT_EQ(d.open_result, 0);
    EXPECT_EQ(d.pcm, s.expected);
}

// The worker calls close once after every open, whether it succeeded or
// not; afterwards nothing is open and the next file decodes from its start.
TEST_P(PluginContract, CloseAfterEveryOpenLeavesThePluginReady)
{
    const SynReader* r = plugin.table;
    const std::string missing = scratch_path("missing.wav");
    EXPECT_LT(r->open(missing.c_str(), 35000), 0);
    r->close();

    const Sample first = wav_sample(2000, "first.wav");
    ASSERT_EQ(r->open(first.path.c_str(), 35000), 0);
    std::uint8_t buffer[4096];
    EXPECT_GT(r->read(buffer, sizeof buffer), 0);  // stopped halfway
    r->close();

    std::int32_t rate = -7, channels = -7, bits = -7;
    EXPECT_LT(r->get_format(&rate, &channels, &bits), 0);  // nothing is open
    EXPECT_LT(r->read(buffer, sizeof buffer), 0);

    const EncodedPcm mono = encode_pcm(PcmKind::s16, signal_pcm(8000, 1, 2000));
    const std::string second = scratch_path("second.wav");
    ASSERT_TRUE(write_file(second, wav_file(wav_layout(PcmKind::s16, 1, 8000), mono.bytes)));
    const Decoded d = decode(second);
    ASSERT_EQ(d.open_result, 0);
    EXPECT_EQ(d.rate, 8000);
    EXPECT_EQ(d.channels, 1);
    EXPECT_EQ(d.bits, 16);
    EXPECT_EQ(d.pcm, mono.expected);
}

TEST_P(PluginContract, FilesThatAreNotAudioFailOpen)
{
    const std::string text = "This is not audio at all, just a line of text.\n";
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty.wav", {}},
        {"text.wav", std::vector<std::uint8_t>(text.begin(), text.end())},
        {"riff_only.wav", {'R', 'I', 'F', 'F'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch_path(c.name);
        ASSERT_TRUE(write_file(path, c.bytes));
        EXPECT_LT(decode(path).open_result, 0);
    }
    const Sample s = wav_sample(1000);
    EXPECT_EQ(decode(s.path).pcm, s.expected);
}

} // namespace

// "fpStreamFacts" reports the open file as it is stored, before the plugin
// converts it: its duration (the whole file, not what the worker reads),
// codec, bit rate, channels and rate; nothing when no file is open or the
// caller's structure is not this one.
TEST_P(PluginContract, StreamFactsDescribeTheOpenFileAsStored)
{
    const SynReader* r = plugin.table;
    auto get = reinterpret_cast<GetStreamFactsFunction>(library_symbol(plugin.library, STREAM_FACTS_EXPORT));
    ASSERT_NE(get, nullptr);
    struct Case {
        const char* name;
        PcmKind kind;
        std::uint16_t channels;
        std::uint32_t rate;
        std::int64_t frames;
        const char* codec;
        std::int64_t duration_ms;
    } cases[] = {
        {"s16 stereo, 44100 Hz, 20 s", PcmKind::s16, 2, 44100, 20 * 44100, "pcm_s16le", 20000},
        {"s24 mono, 8000 Hz, 2.5 s", PcmKind::s24, 1, 8000, 20000, "pcm_s24le", 2500},
        {"f32 stereo, 48000 Hz, 1 s", PcmKind::f32, 2, 48000, 48000, "pcm_f32le", 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EncodedPcm pcm = encode_pcm(c.kind, signal_pcm(static_cast<std::int32_t>(c.rate), c.channels, c.frames));
        const std::string path = scratch_path("facts.wav");
        ASSERT_TRUE(write_file(path, wav_file(wav_layout(c.kind, c.channels, c.rate), pcm.bytes)));
        ASSERT_EQ(r->open(path.c_str(), 35000), 0);
        StreamFacts f{};
        f.size = sizeof f;
        ASSERT_EQ(get(&f), 0);
        r->close();
        EXPECT_EQ(f.size, sizeof f);
        EXPECT_EQ(f.sample_rate, static_cast<std::int32_t>(c.rate));
        EXPECT_EQ(f.channels, c.channels);
        EXPECT_EQ(f.duration_ms, c.duration_ms);
        EXPECT_EQ(f.bit_rate, static_cast<std::int64_t>(c.rate) * c.channels * pcm_kind_bits(c.kind));
        EXPECT_STREQ(f.codec, c.codec);
    }
#ifdef FPW_FFMPEG_PROGRAM
    if (std::string(GetParam().name) == "ffmpeg") {
        SCOPED_TRACE("mp3 at 128 kbit/s");
        const Sample wav = wav_sample(10 * 44100, "ten.wav");
        const std::string mp3 = scratch_path("ten.mp3");
        ASSERT_EQ(host_tool::run({FPW_FFMPEG_PROGRAM, "-v", "error", "-nostdin", "-y", "-i", wav.path, "-c:a",
                                  "libmp3lame", "-b:a", "128k", mp3}),
                  0);
        ASSERT_EQ(r->open(mp3.c_str(), 35000), 0);
        StreamFacts f{};
        f.size = sizeof f;
        ASSERT_EQ(get(&f), 0);
        r->close();
        EXPECT_STREQ(f.codec, "mp3");
        EXPECT_EQ(f.sample_rate, 44100);
        EXPECT_EQ(f.channels, 2);
        EXPECT_NEAR(static_cast<double>(f.duration_ms), 10000.0, 100.0);
        EXPECT_EQ(f.bit_rate, 128000);
    }
#endif
    StreamFacts f{};
    f.size = sizeof f;
    EXPECT_LT(get(&f), 0);  // nothing is open
    const Sample s = wav_sample(1000);
    ASSERT_EQ(r->open(s.path.c_str(), 35000), 0);
    f.size = sizeof f - 8;
    EXPECT_LT(get(&f), 0);  // another layout
    r->close();
}

// A host built with the first layout of the structure passes its size:
// the plugin fills those bytes and writes nothing beyond them.
TEST_P(PluginContract, StreamFactsOfTheFirstLayoutFillOnlyThatLayout)
{
    const SynReader* r = plugin.table;
    auto get = reinterpret_cast<GetStreamFactsFunction>(library_symbol(plugin.library, STREAM_FACTS_EXPORT));
    ASSERT_NE(get, nullptr);
    const Sample s = wav_sample(44100);
    ASSERT_EQ(r->open(s.path.c_str(), 35000), 0);
    unsigned char bytes[sizeof(StreamFacts)];
    std::memset(bytes, 0x5a, sizeof bytes);
    StreamFacts first{};
    first.size = STREAM_FACTS_BASE_SIZE;
    std::memcpy(bytes, &first, STREAM_FACTS_BASE_SIZE);
    ASSERT_EQ(get(reinterpret_cast<StreamFacts*>(bytes)), 0);
    StreamFacts whole{};
    whole.size = sizeof whole;
    ASSERT_EQ(get(&whole), 0);
    r->close();
    std::memcpy(&first, bytes, STREAM_FACTS_BASE_SIZE);
    EXPECT_EQ(first.size, STREAM_FACTS_BASE_SIZE);
    EXPECT_EQ(first.duration_ms, 1000);
    EXPECT_EQ(first.sample_rate, 44100);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&first) + 4, reinterpret_cast<const char*>(&whole) + 4,
                          STREAM_FACTS_BASE_SIZE - 4),
              0);
    for (std::size_t i = STREAM_FACTS_BASE_SIZE; i < sizeof bytes; ++i) ASSERT_EQ(bytes[i], 0x5a) << i;
    EXPECT_EQ(whole.size, sizeof whole);
    EXPECT_EQ(whole.track, 0);
    EXPECT_STREQ(whole.artist, "");
}

#ifdef FPW_FFMPEG_PROGRAM
// The whole structure carries the file's tags and where its audio really
// ends: the claimed length for a whole file, less for one cut short of what
// its header claims.  An Ogg stream claims no length (it is read from its
// last page), so a cut one is a shorter whole one.
TEST_P(PluginContract, StreamFactsCarryTagsAndWhereACutFileEnds)
{
    if (std::string(GetParam().name) != "ffmpeg") return;  // the WAV plugin reports neither
    const SynReader* r = plugin.table;
    auto get = reinterpret_cast<GetStreamFactsFunction>(library_symbol(plugin.library, STREAM_FACTS_EXPORT));
    ASSERT_NE(get, nullptr);
    const Sample wav = wav_sample(30 * 44100, "thirty.wav");
    struct Case {
        const char* name;
        std::vector<std::string> codec;
        bool claims_length;  // the header says how long the stream is
    } cases[] = {
        {"tagged.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, true},
        {"tagged.flac", {"-c:a", "flac"}, true},
        {"tagged.wav", {"-c:a", "pcm_s16le"}, true},
        {"tagged.m4a", {"-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart"}, true},
        {"tagged.ogg", {"-c:a", "libvorbis"}, false},
    };
    // The tags in a metadata file, UTF-8 whatever the code page of a
    // command line.
    const std::string meta = scratch_path("tags.txt");
    const std::string tags = ";FFMETADATA1\nartist=Été Ensemble\ntitle=日本の歌\nalbum=Tōkyō \"Live\"\ntrack=3/12\n";
    ASSERT_TRUE(write_file(meta, std::vector<std::uint8_t>(tags.begin(), tags.end())));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch_path(c.name);
        std::vector<std::string> args = {FPW_FFMPEG_PROGRAM, "-v",   "error", "-nostdin",      "-y", "-i", wav.path,
                                         "-f",               "ffmetadata", "-i", meta, "-map_metadata", "1"};
        args.insert(args.end(), c.codec.begin(), c.codec.end());
        args.push_back(path);
        ASSERT_EQ(host_tool::run(args), 0);

        ASSERT_EQ(r->open(path.c_str(), 35000), 0);
        StreamFacts f{};
        f.size = sizeof f;
        ASSERT_EQ(get(&f), 0);
        r->close();
        EXPECT_STREQ(f.artist, "Été Ensemble");
        EXPECT_STREQ(f.title, "日本の歌");
        EXPECT_STREQ(f.album, "Tōkyō \"Live\"");
        EXPECT_EQ(f.track, 3);
        EXPECT_NEAR(static_cast<double>(f.duration_ms), 30000.0, 200.0);
        EXPECT_NEAR(static_cast<double>(f.decodable_ms), static_cast<double>(f.duration_ms), 200.0);

        for (double part : {0.3, 0.6, 0.9}) {
            SCOPED_TRACE(part);
            const std::string cut = scratch_path(std::string("cut_") + c.name);
            const test_files::Bytes whole = test_files::read_file(path);
            ASSERT_TRUE(write_file(cut, test_files::Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(
                                                                                   static_cast<double>(whole.size()) * part))));
            ASSERT_EQ(r->open(cut.c_str(), 35000), 0);
            StreamFacts g{};
            g.size = sizeof g;
            ASSERT_EQ(get(&g), 0);
            r->close();
            EXPECT_STREQ(g.artist, "Été Ensemble");
            EXPECT_NEAR(static_cast<double>(g.decodable_ms), 30000.0 * part, 3000.0);
            if (c.claims_length) EXPECT_NEAR(static_cast<double>(g.duration_ms), 30000.0, 200.0);
            else EXPECT_NEAR(static_cast<double>(g.duration_ms), static_cast<double>(g.decodable_ms), 200.0);
        }
    }
}
#endif

// Passing over frames is reading them and throwing them away: the frames
// read before and after a pass are those of a plain read, and the pass
// counts exactly the frames the stream holds, wherever it starts and ends
// and in pieces of any size.
TEST_P(PluginContract, PassingOverFramesCountsWhatReadingWouldDeliver)
{
    ASSERT_NE(plugin.skipper, nullptr);
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.path);
        const Decoded whole = decode(s.path);
        ASSERT_EQ(whole.open_result, 0);
        const std::int64_t total = whole.frames();
        ASSERT_GT(total, 2000);
        struct Case {
            std::int64_t before, wanted;
            std::int32_t piece;
        } cases[] = {
            {0, 1, 1},          {0, total / 2, 1 << 30}, {1, 1000, 1},       {1000, 5000, 333},
            {37, total, 4096},  {total / 2, total / 2 - 1, 1 << 30},         {total - 5, 100, 7},
            {total, 10, 10},    {0, total + 100, 1 << 30},                   {total / 3, 1, 1},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.before << " read, " << c.wanted << " passed over in pieces of "
                                            << c.piece);
            const Skipped k = skip_file(plugin.table, plugin.skipper, s.path, c.before, c.wanted, c.piece);
            ASSERT_EQ(k.open_result, 0);
            EXPECT_FALSE(k.skip_failed);
            EXPECT_FALSE(k.skip_overran);
            EXPECT_FALSE(k.read_failed);
            const std::int64_t read = c.before < total ? c.before : total;
            const std::int64_t left = total - read;
            EXPECT_EQ(k.passed, c.wanted < left ? c.wanted : left);
            const auto at = [&](std::int64_t frame) {
                return whole.pcm.begin() + static_cast<std::ptrdiff_t>(frame * whole.channels);
            };
            EXPECT_TRUE(std::vector<std::int16_t>(whole.pcm.begin(), at(read)) == k.before);
            EXPECT_TRUE(std::vector<std::int16_t>(at(read + k.passed), whole.pcm.end()) == k.after);
        }
    }

    // At the end a pass finds nothing; a negative count, or nothing open,
    // fails.
    const Sample s = wav_sample(1000);
    const SynReader* r = plugin.table;
    ASSERT_EQ(r->open(s.path.c_str(), 35000), 0);
    EXPECT_LT(plugin.skipper->skip(-1), 0);
    EXPECT_EQ(plugin.skipper->skip(999), 999);
    EXPECT_EQ(plugin.skipper->skip(2), 1);
    EXPECT_EQ(plugin.skipper->skip(2), 0);
    std::uint8_t buffer[16];
    EXPECT_EQ(r->read(buffer, sizeof buffer), 0);
    r->close();
    EXPECT_LT(plugin.skipper->skip(1), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryPlugin, PluginContract, testing::ValuesIn(PLUGINS),
                         [](const testing::TestParamInfo<PluginCase>& info) {
                             return std::string(info.param.name);
                         });
