// Why a file failed: diagnosed through the plugin, real audio that is too
// short, and the device names of Windows.
#include <gtest/gtest.h>

#include "program_bench.h"

TEST(FpbatchReasons, AFailedFileIsDiagnosedThroughThePlugin)
{
    Bench b;
    ASSERT_TRUE(b.fingerprints());
    // The scripted plugin decodes by name; the files exist (empty unless
    // given bytes) so that only the plugin's answer differs.
    struct Case {
        std::string name;  // under b.files; created unless "missing" is in it
        std::string reason;
        std::string bytes = "";  // what the file holds
    } cases[] = {
        {"missing,open=-3", "no such file"},
        {"open=-3", "no audio stream, or not in a format the decoder plugin reads", "plain text, no audio"},
        {"open=-3,empty", "empty file"},
        {"open=-3,cut.wav", "damaged or truncated: it starts like a WAV file, but the decoder plugin cannot open it",
         std::string("RIFF\x24\x08\0\0WAVEfmt ", 16)},
        {"open=-3,cut.mp3", "damaged or truncated: it starts like an MP3 file, but the decoder plugin cannot open it",
         std::string("ID3\x04\0\0\0\0\0\x0a", 10)},
        {"open=-3,cut.m4a", "damaged or truncated: it starts like an MP4 file, but the decoder plugin cannot open it",
         std::string("\0\0\0\x20" "ftypM4A ", 12)},
        {"frames=132300", "too short: 3.0 s of audio, 6.67 s needed"},
        {"frames=294245", "too short: 6.6 s of audio, 6.67 s needed"},
        {"rate=48000,frames=100000", "too short: 2.0 s of audio, 6.13 s needed"},
        {"rate=96000", "sample rate 96000 Hz; the fingerprint needs 8000, 11025, 12000, 16000, 22050, 24000, "
                       "32000, 44100 or 48000 Hz"},
        {"ch=0", "the decoder plugin reports 0 channels"},
        {"ch=-2", "the decoder plugin reports -2 channels"},
        {"fail_after=352800", "the decoder plugin failed after 2.0 s of audio"},
        {"zero_after=4000", "too short: 0.0 s of audio, 6.67 s needed"},
    };
    std::vector<std::string> args{"run", "--json", "-j", "2", "--worker", b.worker.string(), "seed=5"};
    for (const Case& c : cases) {
        fs::path p = b.files / c.name;
        if (c.name.find("missing") == std::string::npos) std::ofstream(p, std::ios::binary) << c.bytes;
        args.push_back(p.string());
    }
    Output o = b.run(args);
    EXPECT_EQ(o.code, SOME_FAILED);
    const std::vector<std::string> lines = o.lines();
    ASSERT_EQ(lines.size(), std::size(cases) + 1) << o.text;
    EXPECT_EQ(json_of(lines[0])["status"], "done");
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].name);
        EXPECT_EQ(json_of(lines[k + 1])["status"], "failed");
        EXPECT_EQ(json_of(lines[k + 1])["reason"], cases[k].reason);
    }
    b.expect_clean();

    // compare names the reason too, and --json says it in an object.
    fs::path a = b.files / "frames=132300";
    Output text = b.run({"compare", "--worker", b.worker.string(), "seed=1", a.string()});
    EXPECT_EQ(text.code, SOME_FAILED);
    Output json = b.run({"compare", "--json", "--worker", b.worker.string(), "seed=1", a.string()});
    EXPECT_EQ(json.code, SOME_FAILED);
    ASSERT_EQ(json.lines().size(), 1u) << json.text;
    EXPECT_EQ(json_of(json.text)["status"], "failed");
    EXPECT_EQ(json_of(json.text)["failed"], "b");
    EXPECT_EQ(json_of(json.text)["reason"], "too short: 3.0 s of audio, 6.67 s needed");
    // A folder reaches the worker only through compare: run walks it.
    fs::create_directories(b.files / "open=-3,folder");
    json = b.run({"compare", "--json", "--worker", b.worker.string(), (b.files / "open=-3,folder").string(), "seed=1"});
    EXPECT_EQ(json_of(json.text)["failed"], "a") << json.text;
    EXPECT_EQ(json_of(json.text)["reason"], "not a regular file: a folder");
    // A record without a fingerprint, and no worker at all.
    fs::path batch = b.files / "b.fpb";
    ASSERT_EQ(b.run({"make", batch.string(), "seed=1"}).code, OK);
    json = b.run({"compare", "--json", "--worker", b.worker.string(), "seed=1", batch.string() + ":0"});
    EXPECT_EQ(json.code, SOME_FAILED);
    EXPECT_EQ(json_of(json.text)["failed"], "b") << json.text;
    EXPECT_EQ(json_of(json.text)["reason"], "record " + batch.string() + ":0 has no fingerprint (status pending, -1)");
    json = b.run({"compare", "--json", "--worker", (b.files / "none").string(), "seed=1", "seed=2"});
    EXPECT_EQ(json.code, IO);
    EXPECT_EQ(json_of(json.text)["failed"], nullptr) << json.text;
    EXPECT_EQ(json_of(json.text)["reason"].get<std::string>().rfind("no worker at", 0), 0u);
    b.expect_clean();
}

TEST(FpbatchReasons, RealAudioThatIsTooShortAndDevices)
{
    ASSERT_TRUE(*FPW_AUDIO_PLUGIN) << "no decoder plugin for real audio is built";
    Bench b(FPW_AUDIO_PLUGIN);
    fs::path ok = b.files / "ok.wav", short_clip = b.files / "short.wav";
    write_signal_wav(ok, 1, 8 * 44100);
    write_signal_wav(short_clip, 1, 3 * 44100);
    std::vector<std::string> args{"run", "--json", "--worker", b.worker.string(), ok.string(), short_clip.string()};
#ifndef _WIN32
    args.push_back("/dev/null");
#endif
    Output o = b.run(args);
    ASSERT_EQ(o.lines().size(), args.size() - 4) << o.text;
    EXPECT_EQ(json_of(o.lines()[0])["status"], "done") << o.text;
    EXPECT_EQ(json_of(o.lines()[1])["reason"], "too short: 3.0 s of audio, 6.67 s needed");
#ifndef _WIN32
    EXPECT_EQ(json_of(o.lines()[2])["reason"], "not a regular file: a device, pipe or socket") << o.text;
#endif
    b.expect_clean();
}

// The reserved names of Windows name devices in every folder, with any
// extension and in any case: one reason for all of them.
TEST(FpbatchReasons, ReservedNamesOfWindowsAreDevices)
{
    Bench b;
    ASSERT_TRUE(b.fingerprints());
    const std::vector<std::string> reserved{"CON.wav", "con.mp3", "Aux.wav", "NUL.wav", "nul", "PRN.x.wav",
                                            "COM1.wav", "com9.ogg", "LPT1.wav", "lpt9.flac", "CON"};
    const std::vector<std::string> ordinary{"CONSOLE.wav", "COM0.wav", "LPT10.wav", "xcon.wav", "aux1.wav"};
    std::vector<std::string> args{"run", "--json", "--worker", b.worker.string()};
    for (const std::string& n : reserved) args.push_back((b.files / n).string());
    for (const std::string& n : ordinary) args.push_back((b.files / n).string());
    Output o = b.run(args);
    const std::vector<std::string> lines = o.lines();
    ASSERT_EQ(lines.size(), reserved.size() + ordinary.size()) << o.text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].substr(0, 160));
#ifdef _WIN32
        if (i < reserved.size()) {
            EXPECT_EQ(json_of(lines[i])["reason"], "not a regular file: a device");
            continue;
        }
#endif
        // Elsewhere, and for the names that only look like them, ordinary
        // names (the scripted plugin needs no file).
        EXPECT_EQ(json_of(lines[i])["status"], "done");
    }
    b.expect_clean();
}
