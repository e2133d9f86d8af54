// The tags of real files and copies cut short, end to end: what index
// stores of them, what every output shows, and the copy dupes keeps.
#include <gtest/gtest.h>

#include <cstdio>

#include "library_bench.h"

#ifndef _WIN32
namespace {

// "damaged: ends at 16.0 s of 40.0 s" for a member or query of --json.
std::string damage_line(const nlohmann::json& f)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "damaged: ends at %.1f s of %.1f s", f["decodable_ms"].get<double>() / 1000,
                  f["duration_ms"].get<double>() / 1000);
    return buf;
}

} // namespace

// (ffmpeg and head are the build machine's programs.)  Two MP3 copies of
// one recording at one bit rate, the one stored first cut to 40 % with head:
// its header still claims the whole length.  A cut M4A, FLAC and WAV join
// them: lossless, the last two would be kept were they whole.
TEST(FpbatchLibrary, TagsAndCutCopiesShowInEveryOutputAndACutCopyIsNeverKept)
{
    const std::string plugin = FPW_AUDIO_PLUGIN;
    if (plugin.find("ffmpeg") == std::string::npos) GTEST_SKIP() << "needs the FFmpeg plugin";
    ASSERT_TRUE(have_program("ffmpeg"));
    Library lib(FPW_AUDIO_PLUGIN);
    const fs::path work = lib.files / "work", music = lib.files / "Müsic";
    fs::create_directories(work);
    fs::create_directories(music);
    const fs::path wav = work / "source.wav";
    write_signal_wav(wav, 11, 40 * 44100);
    const std::string tags = " -metadata 'artist=Été Ensemble' -metadata 'title=日本の歌' -metadata 'album=Tōkyō \"Live\"'"
                             " -metadata track=3/12 ";
    struct Copy {
        const char* name;
        const char* codec;
        int percent;  // of the encoded file kept; 100 for whole
    } copies[] = {
        {"1 cut.mp3", "-c:a libmp3lame -b:a 128k", 40},
        {"2 whole.mp3", "-c:a libmp3lame -b:a 128k", 100},
        {"3 cut.m4a", "-c:a aac -b:a 128k -movflags +faststart", 60},
        {"4 cut.flac", "-c:a flac", 90},
        {"5 cut.wav", "-c:a pcm_s16le", 50},
    };
    for (const Copy& c : copies) {
        const fs::path whole = work / c.name, out = music / c.name;
        const std::string encode = "ffmpeg -v error -nostdin -y -i '" + wav.string() + "' " + c.codec + tags + "'" +
                                   whole.string() + "'";
        ASSERT_EQ(std::system(encode.c_str()), 0) << encode;
        const std::string cut = "head -c " + std::to_string(fs::file_size(whole) * c.percent / 100) + " '" +
                                whole.string() + "' > '" + out.string() + "'";
        ASSERT_EQ(std::system(cut.c_str()), 0) << cut;
    }
    ASSERT_EQ(lib.run({"index", "--no-progress", music.string()}).code, OK);

    // Every row holds the tags and where its audio ends.
    const Output listed = lib.run({"list", "--json"});
    ASSERT_EQ(listed.code, OK) << listed.text;
    std::map<std::string, nlohmann::json> rows;
    for (const nlohmann::json& row : json_lines(listed.text)) rows[fs::path(row["path"].get<std::string>()).filename().string()] = row;
    ASSERT_EQ(rows.size(), 5u) << listed.text;
    for (const Copy& c : copies) {
        SCOPED_TRACE(c.name);
        const nlohmann::json& row = rows[c.name];
        EXPECT_EQ(row["artist"], "Été Ensemble");
        EXPECT_EQ(row["title"], "日本の歌");
        EXPECT_EQ(row["album"], "Tōkyō \"Live\"");
        EXPECT_EQ(row["track"], 3);
        EXPECT_NEAR(row["duration_ms"].get<double>(), 40000.0, 200.0);
        EXPECT_NEAR(row["decodable_ms"].get<double>(), 400.0 * c.percent, 2500.0);
    }
    const Output table = lib.run({"list"});
    EXPECT_EQ(table.text.find("2 whole.mp3  (damaged"), std::string::npos) << table.text;
    EXPECT_NE(table.text.find("1 cut.mp3  (" + damage_line(rows["1 cut.mp3"]) + ")"), std::string::npos) << table.text;

    // dupes keeps the whole copy, though the cut one was stored first with
    // the same codec, bit rate, rate and claimed length.
    const Output d = lib.run({"dupes", "--json"});
    ASSERT_EQ(d.code, OK) << d.text;
    ASSERT_EQ(json_lines(d.text).size(), 1u) << d.text;
    const nlohmann::json group = json_of(d.text);
    ASSERT_EQ(group["files"].size(), 5u) << d.text;
    for (const nlohmann::json& f : group["files"]) {
        const std::string name = fs::path(f["path"].get<std::string>()).filename().string();
        SCOPED_TRACE(name);
        EXPECT_EQ(f["keep"], name == "2 whole.mp3");
        EXPECT_EQ(f["damaged"], name != "2 whole.mp3");
        EXPECT_EQ(f["artist"], "Été Ensemble");
        EXPECT_EQ(f["track"], 3);
    }
    const Output dt = lib.run({"dupes"});
    EXPECT_NE(dt.text.find("\n            Été Ensemble – 日本の歌\n"), std::string::npos) << dt.text;
    for (const char* name : {"1 cut.mp3", "3 cut.m4a", "4 cut.flac", "5 cut.wav"})
        EXPECT_NE(dt.text.find(std::string(name) + "\n            Été Ensemble – 日本の歌\n            " +
                               damage_line(rows[name]) + "\n"),
                  std::string::npos)
            << name << "\n" << dt.text;
    const Output dc = lib.run({"dupes", "--csv"});
    EXPECT_NE(dc.text.find(",artist,title,album,track,decodable_ms,damaged,"), std::string::npos) << dc.text;

    // match says it of the file asked about and of what it finds.
    const std::string cut = (music / "1 cut.mp3").string();
    const Output m = lib.run({"match", "--json", cut});
    ASSERT_EQ(m.code, OK) << m.text;
    const nlohmann::json answer = json_of(m.text);
    EXPECT_EQ(answer["damaged"], true) << m.text;
    EXPECT_EQ(answer["title"], "日本の歌") << m.text;
    bool whole_found = false;
    for (const nlohmann::json& f : answer["matches"])
        if (fs::path(f["path"].get<std::string>()).filename() == "2 whole.mp3") {
            whole_found = true;
            EXPECT_EQ(f["damaged"], false);
            EXPECT_EQ(f["album"], "Tōkyō \"Live\"");
        }
    EXPECT_TRUE(whole_found) << m.text;
    const Output mt = lib.run({"match", cut});
    EXPECT_NE(mt.text.find("  Été Ensemble – 日本の歌\n  " + damage_line(rows["1 cut.mp3"]) + "\n"), std::string::npos)
        << mt.text;

    // export and import carry them to another store.
    const fs::path prints = work / "prints.jsonl";
    const Output exported = lib.run({"export"});
    ASSERT_EQ(exported.code, OK);
    write_file(prints, Bytes(exported.text.begin(), exported.text.end()));
    lib.store = lib.deployment.root.path / "other.fps";
    ASSERT_EQ(lib.run({"import", prints.string()}).code, OK);
    const Output again = lib.run({"list", "--json"});
    EXPECT_EQ(again.text, listed.text);
}
#endif
