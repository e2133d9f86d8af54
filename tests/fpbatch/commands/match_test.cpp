// fpbatch match (and compare of stored rows) end to end: stored copies
// found, every copy a full scan finds up to the limit, escaped names, the
// exit code for scripts, folders, lists and standard input as queries, and
// the stored files of the other rate family that were not compared.
#include <gtest/gtest.h>

#include "library_bench.h"

TEST(FpbatchLibrary, MatchFindsStoredCopiesAndSaysWhenAPrintMatchesNothing)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    // seed=7 twice (same fingerprint), seed=8 once, and a silent file.
    fs::path a = lib.scripted("seed=7", lib.files / "a");
    fs::path b = lib.scripted("seed=7", lib.files / "b");
    lib.scripted("seed=8");
    fs::path quiet = lib.scripted("silence=1");
    ASSERT_EQ(lib.run({"index", "--all-files", "--no-progress", lib.files.string()}).code, OK);

    Output m = lib.run({"match", "--json", a.string(), quiet.string()});
    ASSERT_EQ(m.code, OK) << m.text;
    std::vector<std::string> lines = lines_of(m.text);
    ASSERT_EQ(lines.size(), 2u) << m.text;
    EXPECT_EQ(json_of(lines[0])["status"], "matched") << lines[0];
    EXPECT_EQ(json_strings(lines[0], "path"), (std::vector<std::string>{a.string(), b.string()})) << lines[0];
    EXPECT_EQ(json_values(lines[0], "rate"), (JsonValues{0.0})) << lines[0];
    EXPECT_EQ(json_strings(lines[0], "verdict"), (std::vector<std::string>{"same recording"})) << lines[0];
    EXPECT_EQ(json_of(lines[1])["status"], "uninformative") << lines[1];
    EXPECT_EQ(json_of(lines[1])["matches"], nlohmann::json::array()) << lines[1];

    // A file that is not stored is fingerprinted on the way; a row by number.
    fs::path outside = lib.scripted("seed=8", lib.deployment.root.path / "elsewhere");
    Output o = lib.run({"match", outside.string(), "@1"});
    ASSERT_EQ(o.code, OK) << o.text;
    EXPECT_NE(o.text.find("same recording"), std::string::npos) << o.text;
    EXPECT_NE(o.text.find((lib.files / "seed=8").string()), std::string::npos) << o.text;

    Output d = lib.run({"dupes", "--json"});
    ASSERT_EQ(d.code, OK);
    lines = lines_of(d.text);
    ASSERT_EQ(lines.size(), 1u) << d.text;
    EXPECT_EQ(json_strings(lines[0], "path"), (std::vector<std::string>{a.string(), b.string()})) << lines[0];

    EXPECT_EQ(lib.run({"match", "@999"}).code, USAGE);
    EXPECT_EQ(lib.run({"match", (lib.files / "nothing-here").string()}).code, USAGE);
}

TEST(FpbatchLibrary, MatchListsEveryCopyAFullScanFindsUpToTheLimit)
{
    // Real-like prints imported: an original, and 69 copies of it, shifted
    // -32..+32 words and damaged (mono downmixes among them, which keep no
    // word of the original nearly whole), and one other recording.
    Library lib(FPW_SCRIPTED_PLUGIN);
    std::vector<Fingerprint> prints;
    std::vector<recorded::Copy> copies = {{12, 0, 0, recorded::Damage::none}};
    for (int s = -32; s <= 32; ++s)
        copies.push_back({12, s, (s * 41 % 513 + 513) % 513, recorded::ALL_DAMAGE[static_cast<std::size_t>(s + 32) % 7]});
    for (int k = 0; k < 4; ++k) copies.push_back({12, 3 * k, 0, recorded::Damage::mono});
    copies.push_back({13, 0, 0, recorded::Damage::none});
    // Stored names as each system writes an absolute path (in the JSON
    // lines with each backslash doubled).
#ifdef _WIN32
    auto name = [](std::size_t i, bool json) {
        return std::string(json ? "C:\\\\music\\\\copy" : "C:\\music\\copy") + std::to_string(i) + ".flac";
    };
#else
    auto name = [](std::size_t i, bool) { return "/music/copy" + std::to_string(i) + ".flac"; };
#endif
    fs::path input = lib.files / "prints.jsonl";
    {
        std::ofstream f(input);
        for (std::size_t i = 0; i < copies.size(); ++i) {
            prints.push_back(recorded::print_of(copies[i]));
            std::string values = "[";
            for (std::uint32_t v : prints.back()) values += (values.size() > 1 ? "," : "") + std::to_string(v);
            f << "{\"index\":" << i << ",\"path\":\"" << name(i, true) << "\",\"status\":\"done\",\"values\":"
              << values << "]}\n";
        }
    }
    ASSERT_EQ(lib.run({"import", input.string()}).code, OK);

    // What comparing the original with each print at every offset finds.
    std::set<std::string> expected;
    int mono_found = 0;
    for (std::size_t i = 1; i < copies.size(); ++i) {
        if (error_rate(best_alignment(prints[0], prints[i])) >= POSSIBLY_SAME_RATE) continue;
        expected.insert(name(i, false));
        mono_found += copies[i].damage == recorded::Damage::mono;
    }
    ASSERT_GT(expected.size(), 50u);
    ASSERT_GT(mono_found, 0);

    Output all = lib.run({"match", "--exhaustive", "--json", "--limit", "0", "@1"});
    ASSERT_EQ(all.code, OK) << all.text;
    std::vector<std::string> paths = json_strings(all.text, "path");
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(std::set<std::string>(paths.begin() + 1, paths.end()), expected) << all.text;
    EXPECT_EQ(paths.size(), expected.size() + 1);  // each once
    EXPECT_EQ(json_values(all.text, "more"), (JsonValues{0})) << all.text;

    // Without --exhaustive in a store this small, the same: the mono
    // downmixes that keep no word, which the index of the same prints
    // leaves out, too.
    {
        PrintIndex index;
        for (const Fingerprint& p : prints) index_add(index, p);
        index_build(index);
        LookupScratch scratch;
        std::set<std::string> reached;
        for (const Match& m : index_lookup(index, prints[0], LookupSettings{}, scratch, 0)) reached.insert(name(m.slot, false));
        ASSERT_LT(reached.size(), expected.size());
        Output indexed = lib.run({"match", "--json", "--limit", "0", "@1"});
        ASSERT_EQ(indexed.code, OK) << indexed.text;
        std::vector<std::string> found = json_strings(indexed.text, "path");
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(std::set<std::string>(found.begin() + 1, found.end()), expected) << indexed.text;
        EXPECT_EQ(found.size(), expected.size() + 1);
    }

    // By default the best 50, and how many more there are.
    Output some = lib.run({"match", "--exhaustive", "--json", "@1"});
    EXPECT_EQ(json_strings(some.text, "path").size(), 51u) << some.text;
    EXPECT_EQ(json_values(some.text, "more"), (JsonValues{expected.size() - 50})) << some.text;
    Output text = lib.run({"match", "--exhaustive", "--limit", "3", "@1"});
    EXPECT_EQ(text.code, OK);
    EXPECT_NE(text.text.find("and " + std::to_string(expected.size() - 3) + " more below the threshold"), std::string::npos)
        << text.text;
    EXPECT_EQ(lib.run({"match", "--limit", "many", "@1"}).code, USAGE);

    // dupes --exact compares every pair: the original's group holds every
    // file the scan found.
    Output d = lib.run({"dupes", "--exact", "--json", "--limit", "0", "--threshold", "0.35"});
    ASSERT_EQ(d.code, OK) << d.text;
    std::vector<std::string> group = json_strings(lines_of(without_cr(d.text))[0], "path");
    EXPECT_EQ(group[0], name(0, false)) << d.text;
    for (const std::string& p : expected) EXPECT_NE(std::find(group.begin(), group.end(), p), group.end()) << p;
}

#ifndef _WIN32
// Stored names with control characters take one line each in the text of
// match and dupes.  (Windows allows no control character in a file name.)
TEST(FpbatchLibrary, ControlCharactersInStoredNamesAreEscaped)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    fs::path a = lib.scripted("seed=7,a\n  @99       0.0000  +0 (   +0 ms)  forged");
    fs::path b = lib.scripted("seed=7,b\x1b[1A");
    ASSERT_EQ(lib.run({"index", "--all-files", "--no-progress", lib.files.string()}).code, OK);
    const std::string a_shown = (lib.files / "seed=7,a").string() + "\\x0a  @99       0.0000  +0 (   +0 ms)  forged";
    const std::string b_shown = (lib.files / "seed=7,b").string() + "\\x1b[1A";

    Output d = lib.run({"dupes"});
    ASSERT_EQ(d.code, OK);
    std::vector<std::string> lines = lines_of(d.text);
    ASSERT_EQ(lines.size(), 4u) << d.text;  // "group 1: 2 files", the columns' heading and its two members
    EXPECT_NE(lines[2].find(a_shown), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find(b_shown), std::string::npos) << lines[3];

    Output m = lib.run({"match", b.string()});
    ASSERT_EQ(m.code, OK);
    lines = lines_of(m.text);
    ASSERT_EQ(lines.size(), 3u) << m.text;  // the query, the heading and the other copy
    EXPECT_EQ(lines[0].rfind(b_shown, 0), 0u) << lines[0];
    EXPECT_NE(lines[2].find(a_shown), std::string::npos) << lines[2];
    EXPECT_EQ(m.text.find('\x1b'), std::string::npos) << m.text;

    // list too: a name that would set the clipboard (OSC 52) and turn the
    // rest of its line around (U+202E) shows both escaped.
    lib.scripted("seed=8,c\x1b]52;c;cm0gLXJmIH4K\x07\xe2\x80\xae" "evaw.3pm");
    ASSERT_EQ(lib.run({"index", "--all-files", "--no-progress", lib.files.string()}).code, OK);
    const std::string c_shown = (lib.files / "seed=8,c").string() + "\\x1b]52;c;cm0gLXJmIH4K\\x07\\u202eevaw.3pm";
    Output l = lib.run({"list"});
    ASSERT_EQ(l.code, OK);
    lines = lines_of(l.text);
    ASSERT_EQ(lines.size(), 4u) << l.text;  // the heading and three rows
    EXPECT_NE(lines[1].find(a_shown), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(b_shown), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find(c_shown), std::string::npos) << lines[3];
    EXPECT_EQ(l.text.find_first_of("\x1b\x07"), std::string::npos) << l.text;
    EXPECT_EQ(l.text.find("\xe2\x80\xae"), std::string::npos) << l.text;
    // JSON keeps the names exact.
    Output j = lib.run({"list", "--json"});
    ASSERT_EQ(j.code, OK);
    EXPECT_NE(j.text.find("seed=8,c\\u001b]52;c;cm0gLXJmIH4K\\u0007\xe2\x80\xae" "evaw.3pm\""), std::string::npos)
        << j.text;
}
#endif

// What scripts test without reading the output: exit code 4 when match finds
// nothing (as grep's 1) or dupes no group; what index prints with -q and
// --json; counts in the singular where there is one.
TEST(FpbatchLibrary, ScriptsCanTellFromTheExitCodeWhetherACopyWasFound)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    fs::path a = lib.scripted("seed=7");
    const Output quiet = lib.run_with_errors({"index", "-q", "--all-files", "--no-progress", lib.files.string()});
    ASSERT_EQ(quiet.text, "");
    ASSERT_EQ(quiet.errors, "");
    // The summary on standard error, as run's; standard output holds only
    // what a program reads.
    Output one = lib.run_with_errors({"index", "--all-files", "--no-progress", lib.files.string()});
    EXPECT_EQ(one.text, "");
    EXPECT_EQ(lines_of(without_cr(one.errors)),
              (std::vector<std::string>{"fpbatch index: stored 0 files (0 failed), 1 unchanged; the store holds 1 file"}))
        << one.errors;
    fs::path b = lib.scripted("seed=7", lib.files / "b");
    Output json = lib.run({"index", "--json", "--all-files", "--no-progress", lib.files.string()});
    EXPECT_EQ(json.code, OK);
    EXPECT_EQ(without_cr(json.text),
              "{\"stored\":1,\"failed\":0,\"unchanged\":1,\"unreadable\":0,\"named_twice\":0,\"dropped\":0,"
              "\"kept\":0,\"moved\":0,\"failed_before\":0,\"missing\":0,\"rows\":2}\n");

    fs::path other = lib.scripted("seed=9", lib.deployment.root.path / "elsewhere");
    struct Case {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{"match", a.string()}, OK},
        {{"match", other.string()}, NO_MATCH},
        {{"match", other.string(), a.string()}, OK},  // something was found
        {{"match", "@1"}, OK},
        {{"dupes"}, OK},
        {{"match", (lib.files / "open=-3").string()}, USAGE},  // neither a file nor stored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        EXPECT_EQ(lib.run(c.args).code, c.code);
    }
    Output d = run_in_shell(lib, lib.store, "exec ", {"dupes"});
    EXPECT_NE(d.text.find("1 group of the same recording, 2 of 2 fingerprints in them"), std::string::npos) << d.text;
    EXPECT_NE(d.text.find("same recording"), std::string::npos) << d.text;  // each member's verdict
}

// Counts of one are in the singular wherever fpbatch counts: the rows list
// prints, the files dupes and match leave unlisted, the files gone.
TEST(FpbatchLibrary, CountsOfOneAreInTheSingular)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    const fs::path a = lib.scripted("seed=7", lib.files / "a");
    const fs::path b = lib.scripted("seed=7", lib.files / "b");
    lib.scripted("seed=7", lib.files / "c");
    ASSERT_EQ(lib.run({"index", "--all-files", "--no-progress", lib.files.string()}).code, OK);
    fs::remove(b);
    const fs::path dupes_page = lib.deployment.root.path / "dupes.html", match_page = lib.deployment.root.path / "match.html";
    struct Case {
        std::vector<std::string> args;
        bool on_stderr;
        std::string says;
    } cases[] = {
        // (? for the separator: '/' or, on Windows, '\\'; the line's end
        // is "\r\n" in a Windows console's text.)
        {{"list", "*?a?seed=7"}, true, "fpbatch list: 1 row"},
        {{"dupes", "--limit", "2"}, false, "  and 1 more file (--limit 0 lists all)"},
        {{"dupes", "--csv", "--limit", "2"}, true, "group 1: 1 more file was not listed (--limit 0 lists all)"},
        {{"match", "--csv", "--limit", "1", a.string()}, true,
         "1 more match of " + a.string() + " below the threshold was not listed"},
    };
    for (const Case& c : cases) {
        const Output o = lib.run_with_errors(c.args);
        const std::string& said = c.on_stderr ? o.errors : o.text;
        EXPECT_NE(said.find(c.says), std::string::npos) << c.args[0] << ":\n" << o.text << o.errors;
        EXPECT_EQ(said.find(c.says + "s"), std::string::npos) << c.args[0] << ":\n" << said;
    }
    ASSERT_EQ(lib.run({"dupes", "--html", dupes_page.string()}).code, OK);
    EXPECT_NE(read_text(dupes_page).find("1 of these files is no longer there (marked missing)"), std::string::npos);
    ASSERT_EQ(lib.run({"match", "--html", match_page.string(), "@1"}).code, OK);
    EXPECT_NE(read_text(match_page).find("2 stored files; each against this file; 1 of them is no longer there"),
              std::string::npos)
        << read_text(match_page).substr(0, 2000);
}

// match takes what run and index take: folders, lists and '-'.
TEST(FpbatchLibrary, MatchTakesFoldersListsAndStandardInput)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    lib.scripted("seed=7");
    lib.scripted("seed=8");
    ASSERT_EQ(lib.run({"index", "--all-files", "--no-progress", lib.files.string()}).code, OK);
    const fs::path queries = lib.deployment.root.path / "queries";
    fs::path q7 = lib.scripted("seed=7", queries), q8 = lib.scripted("seed=8", queries / "sub");
    const fs::path list = lib.deployment.root.path / "list.txt";
    std::ofstream(list) << q8.string() << "\n" << q7.string() << "\n";
    const std::string worker = lib.deployment.worker.string();
    struct Case {
        std::string prefix;
        std::vector<std::string> args;
        std::vector<std::string> order;  // the queries' paths, in order
    } cases[] = {
        {"exec ", {"match", "--json", "--all-files", "--worker", worker, queries.string()}, {q7.string(), q8.string()}},
        {"exec ", {"match", "--json", "--worker", worker, "--files-from", list.string()}, {q8.string(), q7.string()}},
#ifndef _WIN32  // no shell to pipe a name in
        {"printf '%s\\n' '" + q8.string() + "' | exec ", {"match", "--json", "--worker", worker, "-"}, {q8.string()}},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        Output o = run_in_shell(lib, lib.store, c.prefix, c.args);
        EXPECT_EQ(o.code, OK) << o.text;
        std::vector<std::string> found;
        for (const std::string& line : lines_of(o.text)) {
            if (line.rfind("{", 0) != 0) continue;
            found.push_back(json_strings(line, "query").at(0));
            EXPECT_EQ(json_of(line)["status"], "matched") << line;
        }
        EXPECT_EQ(found, c.order) << o.text;
    }
    // A folder without audio files: nothing to look up, nothing found.
    fs::create_directories(queries / "empty");
    EXPECT_EQ(lib.run({"match", (queries / "empty").string()}).code, NO_MATCH);
}

// compare takes stored rows: @ROW with --db.
TEST(FpbatchLibrary, CompareTakesStoredRows)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    fs::path a = lib.scripted("seed=7", lib.files / "a"), b = lib.scripted("seed=7", lib.files / "b");
    lib.scripted("seed=8");
    lib.scripted("open=-3");
    ASSERT_EQ(lib.run({"index", "--all-files", "--no-progress", (lib.files / "a").string(), (lib.files / "b").string(),
                       (lib.files / "seed=8").string(), (lib.files / "open=-3").string()})
                  .code,
              SOME_FAILED);
    const std::string db = lib.store.string(), w = lib.deployment.worker.string();
    Output same = lib.run({"compare", "--json", "@1", "@2"});
    ASSERT_EQ(same.code, OK) << same.text;
    EXPECT_EQ(json_of(same.text)["verdict"], "same recording") << same.text;
    Output text = lib.run({"compare", "@1", "@3"});
    EXPECT_EQ(text.code, OK);
    EXPECT_NE(text.text.find("@1 (" + a.string() + ")"), std::string::npos) << text.text;
    EXPECT_NE(text.text.find("different recordings"), std::string::npos) << text.text;
    // A stored row against a file fingerprinted now.
    Output mixed = lib.run({"compare", "--json", "--worker", w, "@2", a.string()});
    EXPECT_EQ(mixed.code, OK) << mixed.text;
    EXPECT_EQ(json_of(mixed.text)["rate"], 0.0) << mixed.text;

    EXPECT_EQ(lib.run({"compare", "@1", "@99"}).code, USAGE);
    EXPECT_EQ(lib.run({"compare", "@1", "@4"}).code, SOME_FAILED);  // stored as failed
    const std::string exe = build_path(FPBATCH_EXE).string();
    const char* argv[] = {exe.c_str(), "compare", "@1", "@2", nullptr};
    EXPECT_EQ(run_program(argv, 60000, nullptr), USAGE);
}

// Stored files of both analysis families are compared; --same-family
// leaves the other family out, and match says how many it left out.
TEST(FpbatchLibrary, MatchComparesBothFamiliesUnlessAskedForOne)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    lib.scripted("seed=7");
    lib.scripted("seed=8");
    lib.scripted("rate=48000,seed=9");
    ASSERT_EQ(lib.run({"index", "--all-files", "--no-progress", lib.files.string()}).code, OK);
    ASSERT_EQ(lib.families()[(lib.files / "rate=48000,seed=9").string()], 48000);
    Output text = lib.run({"match", "--same-family", (lib.files / "rate=48000,seed=9").string()});
    EXPECT_NE(text.text.find("not compared: 2 stored files of the 44100 Hz family (--same-family)"),
              std::string::npos)
        << text.text;
    fs::path query = lib.scripted("rate=48000,seed=7", lib.deployment.root.path / "q");
    const std::vector<std::string> queries{query.string(), (lib.files / "seed=8").string()};
    Output same = lib.run({"match", "--json", "--same-family", queries[0], queries[1]});
    std::vector<std::string> lines = lines_of(same.text);
    ASSERT_EQ(lines.size(), 2u) << same.text;
    EXPECT_EQ(json_of(lines[0])["status"], "none") << lines[0];
    EXPECT_EQ(json_of(lines[0])["family"], 48000) << lines[0];
    EXPECT_EQ(json_of(lines[0])["other_family"], 2) << lines[0];
    EXPECT_EQ(json_of(lines[1])["family"], 44100) << lines[1];
    EXPECT_EQ(json_of(lines[1])["other_family"], 1) << lines[1];
    // By default nothing is left out, and --all-families says the same
    // (EveryLossyCopyFindsItsOriginalAndNothingElse finds real copies
    // across the families).
    for (const char* flag : {"--all-families", ""}) {
        std::vector<std::string> args{"match", "--json"};
        if (*flag) args.push_back(flag);
        args.push_back(queries[0]);
        Output both = lib.run(args);
        EXPECT_EQ(json_of(both.text)["family"], 48000) << both.text;
        EXPECT_EQ(json_of(both.text)["other_family"], 0) << both.text;
        EXPECT_EQ(both.text.find("not compared"), std::string::npos) << both.text;
    }
    Output help = lib.run({"match", "--help"});
    EXPECT_NE(help.text.find("right channel"), std::string::npos);
    EXPECT_NE(help.text.find("48000 Hz family"), std::string::npos);
}
