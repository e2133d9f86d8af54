// The worker on real audio files through the real decoder plugins: the WAV
// plugin on every build (the words are checked against values recorded on
// the native build, so every build must produce the same bytes), and the
// FFmpeg plugin on native builds, on files encoded by the ffmpeg program
// during the test.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <string>
#include <vector>

#include "batch/batch_file.h"
#include "exchange/exchange_file.h"
#include "fingerprint/extract.h"
#include "plugins/wav_writer.h"
#include "support/host_tool.h"
#include "support/test_files.h"
#include "support/test_signal.h"
#include "support/worker_deployment.h"

namespace fs = std::filesystem;
using namespace test_files;
using Words = std::vector<std::uint32_t>;

namespace {

constexpr std::int32_t FRAMES = 294246;

std::vector<std::int16_t> signal_pcm(const TestSignal& s, std::int64_t frames)
{
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames * s.channels));
    test_signal_fill(s, 0, frames, pcm.data());
    return pcm;
}

// What the analysis makes of the first FRAMES frames of the signal.
Words direct_words(const TestSignal& s)
{
    std::vector<std::int16_t> pcm = signal_pcm(s, FRAMES);
    std::FILE* f = test_files::temp_stream();
    extract_fingerprint(pcm.data(), FRAMES, s.channels, s.rate, VALUES_PER_RECORD, f);
    std::rewind(f);
    Words w(VALUES_PER_RECORD, 0);
    read_exchange_line(f, w.data(), VALUES_PER_RECORD);
    std::fclose(f);
    return w;
}

std::uint32_t fnv1a(const Words& w)
{
    std::uint32_t h = 2166136261U;
    for (std::uint32_t x : w)
        for (int i = 0; i < 4; ++i) h = (h ^ ((x >> (8 * i)) & 0xff)) * 16777619U;
    return h;
}

// Runs one batch of these paths (every record to be processed) and returns
// the rewritten file.
// paths: as the batch file holds them, in the system's 8-bit encoding.
Bytes run_batch_of(const WorkerDeployment& d, const std::vector<std::string>& paths)
{
    std::vector<BatchRecord> records;
    for (std::size_t i = 0; i < paths.size(); ++i)
        records.push_back(make_record(paths[i], -1, static_cast<std::uint32_t>(i)));
    fs::path batch = d.batches / "batch.bin";
    write_file(batch, batch_bytes(records));
    EXPECT_EQ(d.run(batch), 0);
    d.expect_clean();
    return read_file(batch);
}

Bytes run_batch_of(const WorkerDeployment& d, const std::vector<fs::path>& paths)
{
    std::vector<std::string> names;
    for (const fs::path& p : paths) names.push_back(p.string());
    return run_batch_of(d, names);
}

} // namespace

TEST(WavPluginWorker, WordsAreTheAnalysisOfTheFileAndTheSameOnEveryBuild)
{
    struct Case {
        std::int32_t rate;
        std::int32_t channels;
        std::uint32_t golden;  // FNV-1a of the 256 words, recorded on the native build
    } cases[] = {
        {8000, 1, 0x88811498u},  {11025, 2, 0xd7856a86u}, {16000, 2, 0x138a0dc9u},
        {22050, 1, 0xbdd246e7u}, {32000, 2, 0x8eeac3a7u}, {44100, 2, 0xcb413284u},
        {48000, 2, 0x079310d4u},
    };
    WorkerDeployment d(build_path(FPW_WAV_PLUGIN));
    std::vector<fs::path> paths;
    std::vector<TestSignal> signals;
    for (const auto& c : cases) {
        TestSignal s;
        s.rate = c.rate;
        s.channels = c.channels;
        s.seed = static_cast<std::uint32_t>(c.rate);
        paths.push_back(d.root.path / ("in_" + std::to_string(c.rate) + ".wav"));
        write_signal_wav(paths.back(), s, FRAMES + c.rate / 2);
        signals.push_back(s);
    }
    Bytes after = run_batch_of(d, paths);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].rate);
        EXPECT_EQ(record_status(record_at(after, i)), STATUS_DONE);
        Words w = record_words(after, i);
        EXPECT_EQ(w, direct_words(signals[i]));
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08xu", fnv1a(w));
        EXPECT_EQ(fnv1a(w), cases[i].golden) << "words hash to " << hex;
    }
}

#ifdef FPW_FFMPEG_PLUGIN

namespace {

double bit_error_rate(const Words& a, const Words& b)
{
    int bits = 0;
    for (std::size_t i = 0; i < a.size(); ++i) bits += std::popcount(a[i] ^ b[i]);
    return bits / (32.0 * static_cast<double>(a.size()));
}

bool ffmpeg(const std::vector<std::string>& args)
{
    std::vector<std::string> all = {FPW_FFMPEG_PROGRAM, "-v", "error", "-nostdin", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    return host_tool::run(all) == 0;
}

} // namespace

TEST(FfmpegPluginWorker, FormatsOfTheSameAudioGiveTheSameOrCloseWords)
{
    WorkerDeployment d(build_path(FPW_FFMPEG_PLUGIN));
    const fs::path& dir = d.root.path;
    TestSignal s;
    s.rate = 44100;
    s.channels = 2;
    s.seed = 77;
    const fs::path wav = dir / "music.wav";
    write_signal_wav(wav, s, FRAMES + 44100);
    ASSERT_TRUE(ffmpeg({"-i", wav.string(), (dir / "music.flac").string()}));
    ASSERT_TRUE(ffmpeg({"-i", wav.string(), "-c:a", "libmp3lame", "-b:a", "128k", (dir / "music.mp3").string()}));
    ASSERT_TRUE(ffmpeg({"-i", wav.string(), "-c:a", "libvorbis", "-q:a", "5", (dir / "music.ogg").string()}));
    TestSignal s48 = s;
    s48.rate = 48000;
    write_signal_wav(dir / "music48.wav", s48, FRAMES + 48000);
    // A path with spaces and non-ASCII characters, as the batch file holds
    // it: in the ANSI code page on Windows (here the Windows-1252 of wine:
    // "cafe" with an e acute, "a" with a grave accent), UTF-8 elsewhere.
    fs::create_directories(dir / "my music");
#ifdef _WIN32
    const std::string odd = (dir / "my music").string() + "\\caf\xe9 \xe0 la.wav";
#else
    const std::string odd = (dir / "my music").string() + "/caf\xc3\xa9 \xe2\x99\xab.wav";
#endif
    {
        const Bytes bytes = read_file(wav);
        std::FILE* f = std::fopen(odd.c_str(), "wb");  // the 8-bit name as it stands
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    }

    Bytes after = run_batch_of(d, std::vector<std::string>{wav.string(), (dir / "music.flac").string(),
                                                           (dir / "music.mp3").string(), (dir / "music.ogg").string(),
                                                           (dir / "music48.wav").string(), odd});
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(record_status(record_at(after, i)), STATUS_DONE) << i;
    Words reference = record_words(after, 0);
    EXPECT_EQ(reference, direct_words(s));
    EXPECT_EQ(record_words(after, 1), reference) << "FLAC is lossless";
    EXPECT_LE(bit_error_rate(record_words(after, 2), reference), 0.15) << "MP3";
    EXPECT_LE(bit_error_rate(record_words(after, 3), reference), 0.15) << "Ogg Vorbis";
    Words w48 = record_words(after, 4);
    EXPECT_EQ(w48, direct_words(s48));
    for (int v = 232; v < VALUES_PER_RECORD; ++v) EXPECT_EQ(w48[v], 0u);
    EXPECT_EQ(record_words(after, 5), reference);
    std::printf("bit error rates: mp3 %.4f, ogg %.4f\n", bit_error_rate(record_words(after, 2), reference),
                bit_error_rate(record_words(after, 3), reference));
}

TEST(FfmpegPluginWorker, BadFilesFailTheirRecordAndTheBatchGoesOn)
{
    WorkerDeployment d(build_path(FPW_FFMPEG_PLUGIN));
    const fs::path& dir = d.root.path;
    TestSignal s;
    s.seed = 5;
    write_signal_wav(dir / "good.wav", s, FRAMES + 100);
    write_signal_wav(dir / "short.wav", s, 44100 * 6);  // under 6.67 s
    ASSERT_TRUE(ffmpeg({"-i", (dir / "good.wav").string(), "-b:a", "128k", (dir / "good.mp3").string()}));
    Bytes mp3 = read_file(dir / "good.mp3");
    write_file(dir / "truncated.mp3", Bytes(mp3.begin(), mp3.begin() + static_cast<long>(mp3.size() / 3)));
    Bytes wav = read_file(dir / "good.wav");
    write_file(dir / "claims_more.wav", Bytes(wav.begin(), wav.begin() + static_cast<long>(wav.size() / 2)));
    write_file(dir / "empty.wav", {});
    Bytes noise(50000);
    std::uint32_t x = 1;
    for (auto& b : noise) b = static_cast<unsigned char>((x = x * 1103515245U + 12345U) >> 24);
    write_file(dir / "random.mp3", noise);
    std::string text = "This is not a FLAC file.\n";
    write_file(dir / "text.flac", Bytes(text.begin(), text.end()));

    const std::vector<fs::path> paths = {dir / "empty.wav",     dir / "good.wav",   dir / "random.mp3",
                                         dir / "text.flac",     dir / "truncated.mp3",
                                         dir / "claims_more.wav", dir / "short.wav", dir / "missing.wav",
                                         dir / "good.mp3"};
    Bytes after = run_batch_of(d, paths);
    const std::int32_t expected[] = {STATUS_FAILED, STATUS_DONE,   STATUS_FAILED,
                                     STATUS_FAILED, STATUS_FAILED, STATUS_FAILED,
                                     STATUS_FAILED, STATUS_FAILED, STATUS_DONE};
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(record_status(record_at(after, i)), expected[i]) << paths[i].filename();
}

// A large file that holds no audio (2 GB of zeros named .mp3, sparse) used
// to be scanned to its end, for longer than the batch's budget, and the
// whole batch was lost.  Now it fails its record and the batch goes on.
TEST(FfmpegPluginWorker, LargeFileWithoutAudioFailsItsRecordAndTheBatchSurvives)
{
    WorkerDeployment d(build_path(FPW_FFMPEG_PLUGIN));
    const fs::path& dir = d.root.path;
    TestSignal s;
    s.seed = 9;
    write_signal_wav(dir / "good.wav", s, FRAMES + 100);
    for (const char* name : {"zeros.mp3", "zeros.aac", "zeros.ogg"}) {
        std::FILE* f = std::fopen((dir / name).string().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        fs::resize_file(dir / name, std::uintmax_t{2} << 30);
    }
    const std::vector<fs::path> paths = {dir / "zeros.mp3", dir / "good.wav", dir / "zeros.aac",
                                         dir / "zeros.ogg"};
    Bytes after = run_batch_of(d, paths);
    ASSERT_EQ(after.size(), 4 + paths.size() * BATCH_RECORD_SIZE);
    const std::int32_t expected[] = {STATUS_FAILED, STATUS_DONE, STATUS_FAILED, STATUS_FAILED};
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(record_status(record_at(after, i)), expected[i]) << paths[i].filename();
    EXPECT_EQ(record_words(after, 1), direct_words(s));
}

#endif
