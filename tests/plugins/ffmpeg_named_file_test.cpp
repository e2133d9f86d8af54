// The FFmpeg plugin opens exactly the file it is given: playlists, concat
// lists and manifests that name other files (here a "private" WAV beside
// them, a FIFO, the playlist itself) fail, whatever they are called, on the
// plugin built on the static FFmpeg and on the one built on the system's
// shared FFmpeg (which has the hls, concat and dash demuxers).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "plugins/plugin_harness.h"
#include "support/host_tool.h"
#include "plugins/wav_writer.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

struct Case {
    const char* name;     // file name in the scratch folder
    std::string content;  // @PRIVATE@ stands for the private file's path, @SELF@ for its own
};

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

const std::string HLS = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n"
                        "#EXTINF:10.0,\n@PRIVATE@\n#EXT-X-ENDLIST\n";
const std::string HLS_MASTER = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000\n@SELF@\n";
const std::string CONCAT = "ffconcat version 1.0\nfile '@PRIVATE@'\n";
const std::string DASH =
    "<?xml version=\"1.0\"?>\n"
    "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" mediaPresentationDuration=\"PT10S\" "
    "minBufferTime=\"PT1S\" profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\">\n"
    " <Period><AdaptationSet mimeType=\"audio/wav\"><Representation id=\"a\" bandwidth=\"1411200\">\n"
    "  <BaseURL>@PRIVATE@</BaseURL>\n"
    " </Representation></AdaptationSet></Period>\n</MPD>\n";

const Case CASES[] = {
    {"hls.m3u8", HLS},
    {"hls.mp3", HLS},
    {"hls_master.m3u8", HLS_MASTER},
    {"list.ffconcat", CONCAT},
    {"list.mp3", CONCAT},
    {"manifest.mpd", DASH},
    {"manifest.mp3", DASH},
};

class FfmpegNamedFileOnly : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        plugin = plugin_load(GetParam());
        ASSERT_NE(plugin.table, nullptr) << GetParam();
    }
    void TearDown() override { plugin_unload(&plugin); }
    LoadedPlugin plugin;
};

// Every case, pointing at a private WAV or MP3 file by absolute and by
// relative name, fails to open, at once.  (A segment must look like what
// its name says, and a concat list takes only relative names by default:
// the MP3 by relative name is what an unguarded FFmpeg decodes.)
TEST_P(FfmpegNamedFileOnly, PlaylistsConcatListsAndManifestsFail)
{
    const std::string wav = scratch_path("private.wav");
    ASSERT_TRUE(write_file(wav, signal_wav(44100, 2, 44100 * 8)));
    const std::string mp3 = scratch_path("private.mp3");
    ASSERT_EQ(host_tool::run({FPW_FFMPEG_PROGRAM, "-v", "error", "-nostdin", "-y", "-i", wav, mp3}), 0);
    std::vector<std::string> targets;
    for (const std::string& file : {wav, mp3}) {
        ASSERT_EQ(decode_file(plugin.table, file).open_result, 0) << "the private file itself decodes";
        targets.push_back(file);
        targets.push_back(file.substr(file.find_last_of("/\\") + 1));
    }
    for (const Case& c : CASES) {
        for (const std::string& target : targets) {
            SCOPED_TRACE(std::string(c.name) + " -> " + target);
            const std::string path = scratch_path(c.name);
            const std::string text = replaced(replaced(c.content, "@PRIVATE@", target), "@SELF@", path);
            ASSERT_TRUE(write_file(path, std::vector<unsigned char>(text.begin(), text.end())));
            const auto start = std::chrono::steady_clock::now();
            const Decoded d = decode_file(plugin.table, path);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start).count();
            EXPECT_LT(d.open_result, 0) << "decoded " << d.frames() << " frames of another file";
            EXPECT_EQ(d.frames(), 0);
            EXPECT_LT(ms, 1500);
        }
    }
}

#ifndef _WIN32
// A playlist naming a FIFO would block in the open of the FIFO.
TEST_P(FfmpegNamedFileOnly, PlaylistNamingAFifoFailsWithoutOpeningIt)
{
    const std::string fifo = scratch_path("segment.wav");
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const char* name : {"fifo.m3u8", "fifo.mp3", "fifo.ffconcat"}) {
        SCOPED_TRACE(name);
        const std::string path = scratch_path(name);
        const std::string text = replaced(std::string(name).find("ffconcat") != std::string::npos ? CONCAT : HLS,
                                          "@PRIVATE@", fifo);
        ASSERT_TRUE(write_file(path, std::vector<unsigned char>(text.begin(), text.end())));
        EXPECT_LT(decode_file(plugin.table, path).open_result, 0);
    }
    unlink(fifo.c_str());
}
#endif

std::vector<const char*> plugins()
{
    std::vector<const char*> list = {FPW_FFMPEG_PLUGIN};
#ifdef FPW_FFMPEG_SYSTEM_PLUGIN
    list.push_back(FPW_FFMPEG_SYSTEM_PLUGIN);
#endif
    return list;
}

INSTANTIATE_TEST_SUITE_P(Builds, FfmpegNamedFileOnly, testing::ValuesIn(plugins()),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.index == 0 ? "StaticFfmpeg" : "SystemFfmpeg");
                         });

} // namespace
