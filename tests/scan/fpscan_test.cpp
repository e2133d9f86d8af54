// fpscan as a program: its memory does not grow with the length of the
// file, --length gives the first words of the stream, and files it cannot
// scan get their status without stopping the others.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scan/scan_stream.h"
#include "support/posix_child.h"
#include "support/scan_output.h"
#include "support/test_files.h"
#include "support/test_signal.h"

namespace fs = std::filesystem;
using namespace test_files;

namespace {

// A 16-bit WAV file of the test signal, written a block at a time.
void write_wav(const fs::path& path, std::int32_t rate, std::int32_t channels, std::int64_t frames)
{
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    // ASSERT_NE leaves only this function, so a caller goes on after the failure is recorded.
    ASSERT_NE(f, nullptr);
    // The size field has 32 bits. The largest file here, 120 minutes at 8000 Hz mono, has 57600000
    // frames and so 115200000 bytes.
    const std::uint32_t data = static_cast<std::uint32_t>(frames * channels * 2);
    // Both helpers write the low byte first, as WAV requires: 44100 is 0xAC44 and goes out as 44
    // AC 00 00.
    auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) std::fputc((v >> (8 * i)) & 0xff, f); };
    auto u16 = [&](std::uint32_t v) { for (int i = 0; i < 2; ++i) std::fputc((v >> (8 * i)) & 0xff, f); };
    std::fputs("RIFF", f);
    // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the format chunk, 8 of the
    // data chunk's header, then the samples.
    u32(36 + data);
    std::fputs("WAVEfmt ", f);
    // The format chunk: its 16 bytes hold format 1 (PCM), channels, rate, bytes per second, bytes
    // per frame and bits per sample. For 44100 Hz stereo the two byte counts are 176400 and 4.
    u32(16);
    u16(1);
    u16(static_cast<std::uint32_t>(channels));
    u32(static_cast<std::uint32_t>(rate));
    u32(static_cast<std::uint32_t>(rate * channels * 2));
    u16(static_cast<std::uint32_t>(channels * 2));
    u16(16);
    std::fputs("data", f);
    u32(data);
    TestSignal s;
    s.rate = rate;
    s.channels = channels;
    std::vector<std::int16_t> block(static_cast<std::size_t>(65536 * channels));
    // Passing the position at keeps the signal continuous across blocks. The last block may be
    // shorter: 1323000 frames make 20 full blocks and one of 12280.
    for (std::int64_t at = 0; at < frames; at += 65536) {
        const std::int64_t n = frames - at < 65536 ? frames - at : 65536;
        test_signal_fill(s, at, n, block.data());
        std::fwrite(block.data(), 2, static_cast<std::size_t>(n * channels), f);  // little-endian host
    }
    std::fclose(f);
}

// A fresh folder with fpscan and the FFmpeg plugin under Plugin/. Each run replaces out.bin, so
// results are kept in the caller's vector and not in the file.
struct Deployed {
    TempDir dir{"fpscan"};
    fs::path program;
    Deployed()
    {
        fs::create_directories(dir.path / "Plugin");
        program = dir.path / "fpscan";
        fs::copy_file(FPW_SCAN_EXE, program);
        fs::copy_file(FPW_FFMPEG_PLUGIN, dir.path / "Plugin" / fs::path(FPW_FFMPEG_PLUGIN).filename());
    }
    // Runs fpscan with args, its output into dir/out.bin.
    MeasuredRun run(const std::vector<std::string>& args, std::vector<ScannedFile>& files, bool output = true)
    {
        const std::string out = (dir.path / "out.bin").string();
        // With exec, fpscan takes over the shell's process, so the exit code and peak memory that
        // run_measured reports belong to it.
        std::vector<std::string> all = {"/bin/sh", "-c", "o=\"$1\" && shift && exec \"$@\" > \"$o\"", "sh", out,
                                        program.string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<const char*> argv;
        for (const std::string& a : all) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        const MeasuredRun r = run_measured(argv.data(), 280000);
        const Bytes bytes = read_file(out);
        // Pass output as false when the command is to be refused and its output must not parse as
        // a scan result.
        EXPECT_EQ(parse_scan_output(bytes, files), output);
        return r;
    }
};

// Each row scans a 3 minute file and a long one of the same format, then compares the peak memory
// of the two processes.
TEST(Fpscan, MemoryDoesNotGrowWithTheLengthOfTheFile)
{
    struct Row {
        std::int32_t rate;
        std::int32_t channels;
        std::int64_t long_minutes;
    };
    // Two hours at the rate with the most analysis samples per input
    // sample; ten minutes of CD audio.
    const Row rows[] = {{8000, 1, 120}, {44100, 2, 10}};
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory aside (up to 256 MB) before it
    // reuses it, so every buffer the decoder frees over two hours would
    // count as held: the child reuses it at once instead, and its peak is
    // what it really holds.
    const char* given = std::getenv("ASAN_OPTIONS");
    // Options already set are kept and joined with a colon. The text is copied before setenv,
    // which may invalidate the pointer from getenv.
    const std::string options = std::string(given ? given : "") + (given && *given ? ":" : "") +
                                "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
#endif
    Deployed d;
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.rate) + " Hz, " + std::to_string(r.long_minutes) + " min");
        // Index 0 is the 3 minute file, index 1 the long one.
        std::uint64_t peak[2] = {};
        std::size_t words[2] = {};
        for (int k = 0; k < 2; ++k) {
            const std::int64_t minutes = k == 0 ? 3 : r.long_minutes;
            const fs::path wav = d.dir.path / "long.wav";
            write_wav(wav, r.rate, r.channels, minutes * 60 * r.rate);
            std::vector<ScannedFile> files;
            const MeasuredRun run = d.run({wav.string()}, files);
            // Removed after each run, as the long files take over 100 MB each.
            fs::remove(wav);
            EXPECT_EQ(run.exit_code, 0);
            ASSERT_EQ(files.size(), 1u);
            EXPECT_EQ(files[0].status, SCAN_DONE);
            EXPECT_EQ(files[0].duration_ms, minutes * 60000);
            peak[k] = run.max_rss_kb;
            words[k] = files[0].words.size();
        }
        std::printf("%d Hz: 3 min %zu words, %llu KiB; %lld min %zu words, %llu KiB\n", r.rate, words[0],
                    static_cast<unsigned long long>(peak[0]), static_cast<long long>(r.long_minutes), words[1],
                    static_cast<unsigned long long>(peak[1]));
        // Shows that the long file really was scanned to its end, without which flat memory would
        // prove nothing. The tightest row is 10 minutes against 3, a ratio of about 3.3.
        EXPECT_GT(words[1], words[0] * 3);
        // In KiB: 50 MiB at most, and below no more than 2 MiB above the short file's peak.
        EXPECT_LE(peak[1], 50u * 1024);
        EXPECT_LE(peak[1], peak[0] + 2048) << "the long file costs no more than the short one";
    }
}

// One scan of the whole file gives the reference. Each shorter scan must then equal its beginning,
// although three files that cannot be scanned come before it.
TEST(Fpscan, LengthGivesTheFirstWordsAndFailuresStopOnlyTheirFile)
{
    Deployed d;
    const fs::path wav = d.dir.path / "a.wav";
    write_wav(wav, 44100, 2, 30 * 44100);
    const fs::path folder = d.dir.path / "folder";
    fs::create_directories(folder);
    const fs::path text = d.dir.path / "text.wav";
    // It exists and is named like audio but holds none, so it gets past the file check and fails
    // at opening.
    write_file(text, Bytes{'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
    std::vector<ScannedFile> whole;
    EXPECT_EQ(d.run({wav.string()}, whole).exit_code, 0);
    ASSERT_EQ(whole.size(), 1u);
    const ResampleParams* p = find_resample_params(44100);
    EXPECT_EQ(static_cast<std::int64_t>(whole[0].words.size()), scan_word_count(p, 30 * 44100));

    struct Row {
        const char* length;
        std::int64_t frames;
    };
    // Frames are seconds times 44100: 4.5 s gives 198450 and 12.25 s gives 540225. A length of 100
    // s is past the end, so the file's own 30 s count.
    for (const Row& r : {Row{"1", 44100}, Row{"4.5", 198450}, Row{"12.25", 540225}, Row{"100", 30 * 44100}}) {
        SCOPED_TRACE(r.length);
        std::vector<ScannedFile> files;
        // The exit code stays 0 although three of the four files fail; their failures appear only
        // in their status.
        EXPECT_EQ(d.run({"--length", r.length, "--", "nowhere.wav", folder.string(), text.string(), wav.string()},
                        files).exit_code, 0);
        ASSERT_EQ(files.size(), 4u);
        EXPECT_EQ(files[0].status, SCAN_NOT_A_FILE);
        EXPECT_EQ(files[1].status, SCAN_NOT_A_FILE);
        EXPECT_EQ(files[2].status, SCAN_CANNOT_OPEN);
        EXPECT_EQ(files[3].status, SCAN_DONE);
        EXPECT_EQ(files[3].index, 3u);
        EXPECT_EQ(files[3].frames, r.frames);
        const std::int64_t n = scan_word_count(p, r.frames);
        ASSERT_EQ(static_cast<std::int64_t>(files[3].words.size()), n);
        // No row has more frames than the file, so n stays within the reference. Equality shows
        // that stopping early does not alter the words before the cut.
        EXPECT_EQ(files[3].words, std::vector<std::uint32_t>(whole[0].words.begin(), whole[0].words.begin() + n));
        EXPECT_EQ(files[3].weak, std::vector<std::uint32_t>(whole[0].weak.begin(), whole[0].weak.begin() + n));
    }
    std::vector<ScannedFile> none;
    // A length that is not a number is refused with code 2, and the output does not parse.
    EXPECT_EQ(d.run({"--length", "x", wav.string()}, none, false).exit_code, 2);
}

} // namespace
