// fpbatch dupes and match on real audio end to end: every lossy copy made by
// Debian's encoders finds its original and nothing else, the facts of the
// audio shown and different lengths flagged, and the groups dupes forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "library_bench.h"

#ifndef _WIN32
// (The encoders are the build machine's programs.)
TEST(FpbatchLibrary, EveryLossyCopyFindsItsOriginalAndNothingElse)
{
    const std::string plugin = FPW_AUDIO_PLUGIN;
    if (plugin.find("ffmpeg") == std::string::npos) GTEST_SKIP() << "needs the FFmpeg plugin";
    Library lib(FPW_AUDIO_PLUGIN);
    struct Encoder {
        const char* program;
        const char* extension;
        const char* command;  // %IN% and %OUT% replaced
        // Kept at 44100 Hz.  The others may come back at a rate of the
        // 48000 Hz family, analysed with other frames and bands: their rates
        // are higher (up to about 0.2 on the noisy test signal), so they are
        // found, but need not read as "same recording".
        bool same_family;
    } encoders[] = {
        {"lame", "mp3", "lame --quiet -b 128 '%IN%' '%OUT%'", true},
        {"lame", "64k.mp3", "lame --quiet -b 64 '%IN%' '%OUT%'", false},  // 24000 Hz
        {"oggenc", "ogg", "oggenc -Q -q 2 -o '%OUT%' '%IN%'", true},
        {"opusenc", "opus", "opusenc --quiet --bitrate 64 '%IN%' '%OUT%'", false},  // 48000 Hz inside
        {"flac", "flac", "flac --silent -o '%OUT%' '%IN%'", true},
    };
    const fs::path originals = lib.files / "originals", copies = lib.files / "copies";
    fs::create_directories(originals);
    fs::create_directories(copies);
    std::map<std::string, int> seed_of;  // every file's recording
    std::set<std::string> same_family;    // originals and copies at 44100 Hz
    int made = 0, made_same_family = 0;
    for (int seed = 1; seed <= 5; ++seed) {
        fs::path wav = originals / ("track" + std::to_string(seed) + ".wav");
        // 14 s: long enough for the worker's fixed read also where an encoder
        // lowers the rate (LAME at 64 kbit/s: 24000 Hz).
        write_signal_wav(wav, static_cast<std::uint32_t>(seed), 14 * 44100);
        seed_of[wav.string()] = seed;
        same_family.insert(wav.string());
        for (const Encoder& e : encoders) {
            if (!have_program(e.program)) continue;
            fs::path out = copies / ("track" + std::to_string(seed) + "." + e.extension);
            std::string cmd = e.command;
            cmd.replace(cmd.find("%IN%"), 4, wav.string());
            cmd.replace(cmd.find("%OUT%"), 5, out.string());
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
            seed_of[out.string()] = seed;
            ++made;
            if (e.same_family) {
                same_family.insert(out.string());
                ++made_same_family;
            }
        }
    }
    if (made == 0) GTEST_SKIP() << "no encoder installed";

    ASSERT_EQ(lib.run({"index", "--no-progress", originals.string(), copies.string()}).code, OK);
    // The analysis family as the plugin decodes each file.
    std::map<std::string, int> families = lib.families();
    for (const auto& [path, family] : families) {
        SCOPED_TRACE(path);
        if (path.find("64k.mp3") != std::string::npos) EXPECT_EQ(family, 48000);  // 24000 Hz
        else if (same_family.count(path)) EXPECT_EQ(family, 44100);
        else EXPECT_NE(family, 0);
    }
    // The facts of each file as the plugin found it: its codec, and the
    // length of the whole file (14 s), not of what the worker reads.
    const std::map<std::string, const char*> codec_of = {
        {".wav", "pcm_s16le"}, {".mp3", "mp3"}, {".ogg", "vorbis"}, {".opus", "opus"}, {".flac", "flac"}};
    const auto codecs = lib.codecs();
    EXPECT_EQ(codecs.size(), seed_of.size());
    for (const auto& [path, facts] : codecs) {
        SCOPED_TRACE(path);
        EXPECT_EQ(facts.first, codec_of.at(fs::path(path).extension().string()));
        EXPECT_NEAR(static_cast<double>(facts.second), 14000.0, 150.0);
    }
    for (const auto& [path, seed] : seed_of) {
        if (path.find("copies") == std::string::npos) continue;
        SCOPED_TRACE(path);
        // A copy stored as of the other family is compared with the
        // originals unless --same-family leaves them out, and says so.
        if (families[path] != 44100) {
            Output same = lib.run({"match", "--json", "--same-family", path});
            EXPECT_EQ(same.code, NO_MATCH) << same.text;
            nlohmann::json answer = json_of(same.text);
            EXPECT_EQ(answer["status"], "none") << same.text;
            EXPECT_NE(answer["other_family"], 0) << same.text;
        }
        Output m = lib.run({"match", "--json", path});
        ASSERT_EQ(m.code, OK) << m.text;
        std::vector<std::string> found = json_strings(m.text, "path");
        ASSERT_GE(found.size(), 2u) << m.text;  // the query's own path, then its matches
        bool original = false;
        for (std::size_t k = 1; k < found.size(); ++k) {
            EXPECT_EQ(seed_of[found[k]], seed) << "matched another recording: " << found[k] << "\n" << m.text;
            original = original || found[k].find("originals") != std::string::npos;
        }
        EXPECT_TRUE(original) << m.text;
        std::vector<std::string> verdicts = json_strings(m.text, "verdict");
        ASSERT_FALSE(verdicts.empty());
        if (same_family.count(path)) {
            EXPECT_EQ(verdicts[0], "same recording") << m.text;
        }
    }

    // One group per recording, holding at least its files at 44100 Hz, and
    // no file of another recording.
    Output d = lib.run({"dupes", "--json"});
    ASSERT_EQ(d.code, OK);
    std::vector<std::string> groups = lines_of(d.text);
    ASSERT_EQ(groups.size(), 5u) << d.text;
    for (const std::string& g : groups) {
        std::vector<std::string> members = json_strings(g, "path");
        std::set<int> seeds;
        std::size_t in_family = 0;
        for (const std::string& p : members) {
            seeds.insert(seed_of[p]);
            in_family += same_family.count(p);
        }
        EXPECT_EQ(seeds.size(), 1u) << g;
        EXPECT_EQ(in_family, static_cast<std::size_t>(made_same_family / 5 + 1)) << g;
    }
}

// The fingerprint covers only the start of the audio: match and dupes show
// each file's duration, codec, bit rate, channels and rate, and mark files
// that begin alike but differ in length by more than a few seconds.
TEST(FpbatchLibrary, MatchAndDupesShowTheFactsOfTheAudioAndFlagDifferentLengths)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    // One recording's start three times: as long as the worker reads
    // (294246 frames, 6.672 s), as long again plus 0.2 s, and a 45 s track.
    const fs::path a = lib.scripted("seed=7", lib.files / "a");
    const fs::path b = lib.scripted("seed=7,frames=303066", lib.files / "b");
    const fs::path c = lib.scripted("seed=7,frames=2000000", lib.files / "c");
    ASSERT_EQ(lib.run({"index", "--all-files", "--no-progress", lib.files.string()}).code, OK);

    Output m = lib.run({"match", "--json", a.string()});
    ASSERT_EQ(m.code, OK) << m.text;
    EXPECT_EQ(json_strings(m.text, "path"), (std::vector<std::string>{a.string(), b.string(), c.string()})) << m.text;
    // The query's facts, then those of each match.
    EXPECT_EQ(json_values(m.text, "duration_ms"), (JsonValues{6672, 6872, 45351})) << m.text;
    EXPECT_EQ(json_strings(m.text, "codec"), (std::vector<std::string>{"test", "test", "test"})) << m.text;
    EXPECT_EQ(json_values(m.text, "sample_rate"), (JsonValues{44100, 44100, 44100}));
    EXPECT_EQ(json_values(m.text, "channels"), (JsonValues{2, 2, 2}));
    EXPECT_EQ(json_values(m.text, "bit_rate"), (JsonValues{1411200, 1411200, 1411200}));
    EXPECT_EQ(json_values(m.text, "lengths_differ"), (JsonValues{false, true})) << m.text;

    Output text = lib.run({"match", a.string()});
    ASSERT_EQ(text.code, OK) << text.text;
    EXPECT_NE(text.text.find("45.4 s  test"), std::string::npos) << text.text;
    EXPECT_EQ(lines_of(text.text).size(), 5u) << text.text;  // query, head, 2 matches, 1 note
    EXPECT_NE(text.text.find("same start, different lengths"), std::string::npos) << text.text;

    Output d = lib.run({"dupes", "--json"});
    ASSERT_EQ(d.code, OK) << d.text;
    ASSERT_EQ(lines_of(d.text).size(), 1u) << d.text;
    // The longest copy is kept and heads the group (c, then b, then a): each
    // member against it, then the group.
    EXPECT_EQ(json_strings(d.text, "path"), (std::vector<std::string>{c.string(), b.string(), a.string()})) << d.text;
    EXPECT_EQ(json_values(d.text, "lengths_differ"), (JsonValues{false, true, true, true}))
        << d.text;
    Output dt = lib.run({"dupes"});
    EXPECT_NE(dt.text.find("group 1: 3 files, same start, different lengths"), std::string::npos) << dt.text;
    // The units in the columns' heading, the numbers under them.
    EXPECT_NE(dt.text.find("seconds  codec     Hz  ch  kbit/s  path\n"), std::string::npos) << dt.text;
    EXPECT_NE(dt.text.find("    6.9  test   44100   2    1411  "), std::string::npos) << dt.text;

    for (const char* command : {"match", "dupes"}) {
        Output h = lib.run({command, "--help"});
        EXPECT_NE(h.text.find("first 3.3 seconds"), std::string::npos) << h.text;
    }
}
#endif

// The thresholds come from measurement (docs/thresholds.md, "Choosing a threshold"):
// a copy at a rate of 0.20 (an ordinary WMA, tempo or noisy copy) is the
// same recording and dupes groups it by default, one at 0.33 only with a
// higher threshold; each member shows its verdict; the help says how to
// choose.
TEST(FpbatchLibrary, DupesGroupsOrdinaryCopiesByDefaultAndShowsEachVerdict)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    std::uint32_t state = 12345;
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    std::vector<std::uint32_t> base(256), other(256);
    for (auto& w : base) w = next();
    for (auto& w : other) w = next();
    // A copy with the bits of mask flipped in the words i whose i % 4 is
    // from first to last: the others stay as they were, as in real copies,
    // where some words come through unchanged.
    auto copy = [&](std::size_t first, std::size_t last, std::uint32_t mask) {
        std::vector<std::uint32_t> c = base;
        for (std::size_t i = 0; i < c.size(); ++i)
            if (i % 4 >= first && i % 4 <= last) c[i] ^= mask;
        return c;
    };
    auto line = [](const std::string& path, const std::vector<std::uint32_t>& words) {
        std::string values;
        for (std::uint32_t w : words) values += (values.empty() ? "" : ",") + std::to_string(w);
        return "{\"path\":\"" + path + "\",\"status\":\"done\",\"values\":[" + values + "]}\n";
    };
    const fs::path input = lib.files / "prints.jsonl";
    // copy20 at 26/128 = 0.2031 from the original; copy33 at 42/128 = 0.3281
    // from it and 46/128 = 0.3594 from copy20.
    std::ofstream(input) << line("/music/original.flac", base) << line("/music/copy20.wma", copy(2, 3, 0x1fffu))
                         << line("/music/copy33.ogg", copy(0, 2, 0xfffcu)) << line("/music/other.mp3", other);
    ASSERT_EQ(lib.run({"import", input.string()}).code, OK);

    Output d = run_in_shell(lib, lib.store, "exec ", {"dupes"});
    EXPECT_EQ(d.code, OK) << d.text;
    EXPECT_NE(d.text.find("1 group of the same recording, 2 of 4 fingerprints"), std::string::npos) << d.text;
    std::vector<std::string> members;
    for (const std::string& l : lines_of(d.text))
        if (l.rfind("  @", 0) == 0) members.push_back(l);
    ASSERT_EQ(members.size(), 2u) << d.text;
    EXPECT_NE(members[1].find("0.2031"), std::string::npos) << members[1];
    for (const std::string& m : members) EXPECT_NE(m.find("same recording"), std::string::npos) << m;

    Output wide = lib.run({"dupes", "--json", "--threshold", "0.35"});
    EXPECT_EQ(json_strings(wide.text, "verdict"),
              (std::vector<std::string>{"same recording", "same recording", "possibly the same recording"}))
        << wide.text;
    for (const char* command : {"match", "dupes"}) {
        Output help = lib.run({command, "--help"});
        EXPECT_NE(help.text.find("Choosing a threshold"), std::string::npos) << command;
    }
}

#ifndef _WIN32
// dupes' summary names the files whose fingerprints match nothing: the
// first three, then how many more (standard error read through a shell).
TEST(FpbatchLibrary, DupesNamesTheSilentFilesItLeavesOut)
{
    struct Case {
        std::size_t silent;
        const char* says;
        std::size_t named;
        const char* more;
    } cases[] = {
        {1, "; 1 silent or nearly constant fingerprint was left out (it matches nothing): '", 1, nullptr},
        {3, "; 3 silent or nearly constant fingerprints were left out (they match nothing): '", 3, nullptr},
        {5, "; 5 silent or nearly constant fingerprints were left out (they match nothing): '", 3, "' and 2 more\n"},
    };
    for (const Case& c : cases) {
        Library lib(FPW_SCRIPTED_PLUGIN);
        lib.scripted("seed=7", lib.files / "a");
        lib.scripted("seed=7", lib.files / "b");
        for (std::size_t k = 0; k < c.silent; ++k) lib.scripted("silence=1", lib.files / ("quiet " + std::to_string(k)));
        ASSERT_EQ(lib.run({"index", "--all-files", "--no-progress", "-q", lib.files.string()}).code, OK);
        std::string err;
        ASSERT_EQ(lib.run_with_stderr({"dupes"}, err).code, OK);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        std::size_t named = 0;
        for (std::size_t at = err.find("/silence=1'"); at != std::string::npos; at = err.find("/silence=1'", at + 1)) ++named;
        EXPECT_EQ(named, c.named) << err;
        if (c.more) EXPECT_NE(err.find(c.more), std::string::npos) << err;
        else EXPECT_EQ(err.find("more"), std::string::npos) << err;
    }
}
#endif

#ifndef _WIN32
// dupes' lines for people: a heading of the columns, the path last, lines
// within 120 columns for paths of an ordinary length; on a terminal
// narrower than a line, the path is shortened in the middle to fit it,
// never in a pipe or a file.  (The terminal is one that script(1) makes,
// its width set with stty.)
TEST(FpbatchLibrary, DupesLinesFitTheTerminalAndOnlyThereArePathsShortened)
{
    ASSERT_EQ(std::system("command -v script >/dev/null 2>&1"), 0) << "the terminal is made by script (util-linux)";
    Library lib(FPW_SCRIPTED_PLUGIN);
    const fs::path deep = lib.files / "a rather long folder name, of an album é 東京" / "and a disc folder in it";
    lib.scripted("seed=7", deep / "one");
    lib.scripted("seed=7", deep / "two");
    lib.scripted("seed=9", lib.files / "c");
    lib.scripted("seed=9", lib.files / "d");
    ASSERT_EQ(lib.run({"index", "--all-files", "--no-progress", "-q", lib.files.string()}).code, OK);
    auto columns = [](const std::string& line) {
        std::size_t n = 0;
        for (unsigned char c : line) n += (c & 0xc0) != 0x80;
        return n;
    };
    auto members = [](const std::string& text) {
        std::vector<std::string> out;
        std::string line;
        std::istringstream in(text);
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind("  @", 0) == 0 || line.rfind("  row ", 0) == 0) out.push_back(line);
        }
        return out;
    };
    // In a pipe: whole paths, and lines with paths of 45 characters within
    // 120 columns.
    const std::vector<std::string> whole = members(lib.run({"dupes"}).text);
    ASSERT_EQ(whole.size(), 6u);
    for (const std::string& line : whole) {
        EXPECT_EQ(line.find("\xe2\x80\xa6"), std::string::npos) << line;
        if (line.find("/c/seed=9") != std::string::npos || line.find("/d/seed=9") != std::string::npos)
            EXPECT_LE(columns(line) - columns(lib.files.string() + "/c/seed=9") + 45, 120u) << line;
    }
    const std::size_t widest = columns(*std::max_element(whole.begin(), whole.end(), [&](auto& a, auto& b) {
        return columns(a) < columns(b);
    }));
    for (std::size_t width : {std::size_t{70}, std::size_t{110}, widest, widest + 40}) {
        const fs::path out = lib.deployment.root.path / ("tty-" + std::to_string(width) + ".txt");
        const std::string command = "stty cols " + std::to_string(width) + " rows 50; exec '" +
                                    build_path(FPBATCH_EXE).string() + "' dupes --db '" + lib.store.string() + "'";
        ASSERT_EQ(std::system(("script -qec \"" + command + "\" /dev/null >'" + out.string() + "' 2>&1").c_str()), 0);
        const std::vector<std::string> shown = members(read_text(out));
        ASSERT_EQ(shown.size(), whole.size()) << read_text(out);
        for (std::size_t k = 0; k < shown.size(); ++k) {
            // The columns before the path, and the room left for it (12
            // at least, however narrow the terminal).
            const std::size_t at =
                whole[k].rfind("  row ", 0) == 0 ? whole[k].rfind("path") : whole[k].find(lib.files.string());
            ASSERT_NE(at, std::string::npos) << whole[k];
            const std::size_t before = columns(whole[k].substr(0, at)), path = columns(whole[k]) - before;
            const std::size_t room = std::max<std::size_t>(width > before ? width - before : 0, 12);
            const bool shortened = path > room;
            EXPECT_EQ(shown[k].find("\xe2\x80\xa6") != std::string::npos, shortened) << width << ": " << shown[k];
            if (shortened) {
                EXPECT_EQ(columns(shown[k]), before + room) << shown[k];
                EXPECT_EQ(shown[k].substr(0, at), whole[k].substr(0, at));
            } else {
                EXPECT_EQ(shown[k], whole[k]);
            }
        }
    }
}
#endif

#ifndef _WIN32
// A command whose output is closed (`| head -1`) ends with 130 like match,
// not by SIGPIPE (141).  The reader is gone before fpbatch starts, so its
// first write fails.
TEST(FpbatchLibrary, EveryCommandEndsWith130WhenItsOutputIsClosed)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    const fs::path input = lib.files / "prints.jsonl";
    std::string values;
    for (int i = 0; i < 256; ++i) values += (i ? "," : "") + std::to_string(i * 2654435761u);
    std::ofstream(input) << "{\"path\":\"/music/a.flac\",\"status\":\"done\",\"values\":[" << values << "]}\n"
                         << "{\"path\":\"/music/b.flac\",\"status\":\"done\",\"values\":[" << values << "]}\n";
    ASSERT_EQ(lib.run({"import", input.string()}).code, OK);
    const std::vector<std::vector<std::string>> commands{
        {"list"}, {"export"}, {"dupes"}, {"dupes", "--json"}, {"match", "@1"}, {"store", "check"},
    };
    for (const auto& args : commands) {
        std::string script = "exec 3> >(:); wait $!; '" + build_path(FPBATCH_EXE).string() +
                             "' '" + args[0] + "' --db '" + lib.store.string() + "'";
        for (std::size_t i = 1; i < args.size(); ++i) script += " '" + args[i] + "'";
        script += " >&3 2>/dev/null; echo $?";
        const fs::path out = lib.deployment.root.path / ("closed-" + std::to_string(lib.runs++) + ".txt");
        const char* argv[] = {"/bin/bash", "-c", script.c_str(), nullptr};
        ChildProcess* child = child_start(argv, out.string().c_str());
        ASSERT_NE(child, nullptr);
        Output o = Library::collect(child, out);
        EXPECT_EQ(o.text, "130\n") << args[0] << (args.size() > 1 ? " " + args[1] : "");
    }
}
#endif
