// fpbatch scan: fpscan children over the scripted test plugin, results in
// input order, a scanner that dies or hangs costing only its file, and the
// words those of the stream of the signal the plugin delivers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fpbatch/support/json_lines.h"
#include "output/pictures.h"
#include "scan/scan_stream.h"
#include "support/run_program.h"
#include "support/test_files.h"
#include "support/test_signal.h"

namespace fs = std::filesystem;
using namespace test_files;

namespace {

// The sink that stream_words hands to scan_begin. The context is the caller's vector, and each
// call appends its count words at the end, so a stream delivered in several pieces comes out whole
// and in order. The second array is ignored.
bool collect(void* context, const std::uint32_t* words, const std::uint32_t*, std::int32_t count)
{
    auto* v = static_cast<std::vector<std::uint32_t>*>(context);
    v->insert(v->end(), words, words + count);
    return true;
}

// The stream of the scripted plugin's signal (44100 Hz stereo).
std::vector<std::uint32_t> stream_words(std::uint32_t seed, std::int64_t frames)
{
    TestSignal s;
    s.seed = seed;
    // Two interleaved samples per frame: 700000 frames need 1400000 values.
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames * 2));
    test_signal_fill(s, 0, frames, pcm.data());
    std::vector<std::uint32_t> words;
    ScanStream stream;
    // The rate and channel count are given by hand here and must agree with the defaults of
    // TestSignal, since only the seed is set above.
    EXPECT_TRUE(scan_begin(&stream, 44100, 2, -1, collect, &words));
    EXPECT_TRUE(scan_feed(&stream, pcm.data(), static_cast<std::int32_t>(frames)));
    // The words are returned only after the finish, so that those the stream still delivers at its
    // end are included.
    EXPECT_TRUE(scan_finish(&stream));
    scan_release(&stream);
    return words;
}


// Six files are scanned by up to three children at a time, and line i of the output is then held
// against row i. Good files stand first and fifth, so the fifth also shows that scanning goes on
// after a crash, a hang and a refused open.
TEST(FpbatchScan, ResultsInOrderAndACrashOrHangCostsOnlyItsFile)
{
    TempDir dir("fpbatch-scan");
    fs::create_directories(dir.path / "Plugin");
    fs::copy_file(FPW_FPBATCH_EXE, dir.path / "fpbatch");
    fs::copy_file(FPW_SCAN_EXE, dir.path / "fpscan");
    fs::copy_file(fs::path(FPW_TEST_PLUGIN_ROOT) / "scripted" / "Plugin" / "in_ffaudio.so",
                  dir.path / "Plugin" / "in_ffaudio.so");
    // The name is both the file's name and the script the plugin plays. An empty reason means that
    // none is checked.
    struct Row {
        std::string name;
        const char* status;
        const char* reason;  // a part of it
    };
    const std::vector<Row> rows = {
        {"frames=700000,seed=3", "done", ""},
        {"exit=7", "failed", "exit code 7"},
        {"hang=read", "failed", "time budget"},
        {"open=-1", "failed", "not decodable"},
        {"rate=44100,frames=400000,seed=4,chunk=1001", "done", ""},
        {"rate=37800", "failed", "sample rate"},
    };
    // The shell takes the output path as $1, shifts it away and runs the rest with stdout sent
    // there. Because of exec, fpbatch replaces the shell, and the exit code seen below is its own.
    std::vector<std::string> args = {"/bin/sh", "-c", "o=\"$1\" && shift && exec \"$@\" > \"$o\"", "sh",
                                     (dir.path / "out.jsonl").string(), (dir.path / "fpbatch").string(),
                                     "scan", "--json", "-j", "3", "--timeout", "3000", "--"};
    for (const Row& r : rows) {
        // The files are empty: what the plugin delivers comes from the name alone.
        write_file(dir.path / r.name, Bytes{});
        args.push_back((dir.path / r.name).string());
    }
    // The pointers lead into args, which must not change until the program has run.
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    EXPECT_EQ(run_program(argv.data(), 120000, nullptr), 1) << "some file failed";

    const std::string out = read_text(dir.path / "out.jsonl");
    std::vector<nlohmann::json> lines = json_lines(out);
    // Fatal on a mismatch, because the loop and the checks after it index lines by row.
    ASSERT_EQ(lines.size(), rows.size()) << out.substr(0, 2000);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        ASSERT_TRUE(lines[i].is_object()) << out.substr(0, 2000);
        // The children may finish in another order than they began, so the path at index i is what
        // proves input order.
        EXPECT_EQ(lines[i]["path"], (dir.path / rows[i].name).string());
        EXPECT_EQ(lines[i]["status"], rows[i].status);
        if (*rows[i].reason) {
            // Checked first, because get<std::string>() throws on a value that is not a string.
            ASSERT_TRUE(lines[i]["reason"].is_string()) << lines[i].dump().substr(0, 300);
            EXPECT_NE(lines[i]["reason"].get<std::string>().find(rows[i].reason), std::string::npos)
                << lines[i]["reason"];
        }
    }
    EXPECT_EQ(lines[0]["words"], stream_words(3, 700000));
    EXPECT_EQ(lines[0]["family"], 44100);
    EXPECT_EQ(lines[0]["frame_ms"], 11.633);
    // 700000 frames / 44100 Hz = 15.873 s.
    EXPECT_EQ(lines[0]["duration_ms"], 15873);
    EXPECT_EQ(lines[0]["worker_words"], 256);
    EXPECT_EQ(lines[4]["words"], stream_words(4, 400000));
}

// A folder with fpbatch, fpscan and the scripted plugin.
fs::path scan_folder(const TempDir& dir)
{
    // Call it once per folder: copy_file throws when the target exists.
    fs::create_directories(dir.path / "Plugin");
    fs::copy_file(FPW_FPBATCH_EXE, dir.path / "fpbatch");
    fs::copy_file(FPW_SCAN_EXE, dir.path / "fpscan");
    fs::copy_file(fs::path(FPW_TEST_PLUGIN_ROOT) / "scripted" / "Plugin" / "in_ffaudio.so",
                  dir.path / "Plugin" / "in_ffaudio.so");
    return dir.path / "fpbatch";
}

// The first argument is the program itself. The result is its exit code, which the image test
// compares with 0, 1, 2 or 3.
int run_fpbatch(const std::vector<std::string>& args)
{
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return run_program(argv.data(), 120000, nullptr);
}

// Reads four bytes, highest first, as PNG stores its integers: 00 00 04 b0 gives 1200. The caller
// makes sure that at + 3 is inside b. The casts come before the shifts because a byte promoted to
// int could overflow when shifted by 24.
std::uint32_t big_endian(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// Checks a PNG's size against stream_layout, then the text of an SVG, then the commands that must
// be refused. The SVG from the second step is needed by the third, as the picture that is already
// there.
TEST(FpbatchScan, ImageDrawsOneFilesStreamIntoANewFile)
{
    TempDir dir("fpbatch-scan-image");
    const std::string fpbatch = scan_folder(dir).string();
    // 90 s: more words than a picture shows.
    const fs::path long_file = dir.path / "frames=4000000,seed=5", short_file = dir.path / "frames=700000,seed=3";
    write_file(long_file, Bytes{});
    write_file(short_file, Bytes{});
    const std::size_t words = stream_words(5, 4000000).size();
    // Without this the long file would not exercise a picture that has to leave words out.
    ASSERT_GT(words, STREAM_MAX_WORDS);
    // The command's header: the path, the family, the words and length.
    const StreamLayout l = stream_layout({long_file.string(), "", ""}, words);

    const fs::path png = dir.path / "out.png";
    // A build without PNG support must refuse the command with code 2 and create nothing.
    if (!FPBATCH_WRITES_PNG) {
        EXPECT_EQ(run_fpbatch({fpbatch, "scan", "--image", png.string(), long_file.string()}), 2);
        EXPECT_FALSE(fs::exists(png));
    } else {
        ASSERT_EQ(run_fpbatch({fpbatch, "scan", "--image", png.string(), long_file.string()}), 0);
        const Bytes file = read_file(png);
        // The signature takes 8 bytes, the first chunk's length and type 8 more, then width and
        // height 4 each, at offsets 16 and 20. So 24 bytes cover all the reads below.
        ASSERT_GE(file.size(), 24u);
        EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "\x89PNG\r\n\x1a\n");
        EXPECT_EQ(big_endian(file, 16), static_cast<std::uint32_t>(l.width));
        EXPECT_EQ(big_endian(file, 20), static_cast<std::uint32_t>(l.height));
    }

    const fs::path svg = dir.path / "out.svg";
    ASSERT_EQ(run_fpbatch({fpbatch, "scan", "--length", "2", "--image", svg.string(), short_file.string()}), 0);
    const std::string text = read_text(svg);
    EXPECT_NE(text.find("44100 Hz family (44100 Hz, 2 channels), a word every 11.633 ms"), std::string::npos);
    EXPECT_NE(text.find("words, 2.0 s, the first "), std::string::npos) << text.substr(0, 2000);
    // Two seconds at a word every 11.633 ms are only about 170 words, so the picture has no note
    // about showing just a part.
    EXPECT_EQ(text.find("words shown"), std::string::npos);

    // The loop below takes args[1] as the picture's path, so "--image" and its path must come
    // first in each row.
    struct Refused {
        std::vector<std::string> args;
        int code;
    } refused[] = {
        {{"--image", (dir.path / "two.png").string(), long_file.string(), short_file.string()}, 2},
        {{"--image", (dir.path / "json.png").string(), "--json", short_file.string()}, 2},
        {{"--image", (dir.path / "out.jpg").string(), short_file.string()}, 2},
        {{"--image", svg.string(), short_file.string()}, 3},  // there already
        {{"--image", (dir.path / "failed.svg").string(), (dir.path / "open=-1").string()}, 1},
    };
    // The file has to exist, so that the failure is the plugin's refusal to open it and not a
    // missing path.
    write_file(dir.path / "open=-1", Bytes{});
    const Bytes before = read_file(svg);
    for (const Refused& r : refused) {
        std::vector<std::string> args = {fpbatch, "scan"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        EXPECT_EQ(run_fpbatch(args), r.code) << r.args[1];
        // With code 3 the picture exists by design, so its bytes are compared after the loop
        // instead.
        if (r.code != 3) EXPECT_FALSE(fs::exists(r.args[1])) << r.args[1];
    }
    EXPECT_TRUE(read_file(svg) == before);
}

} // namespace
