// fpbatch import end to end: run output stored (several imports at once),
// lines longer than any result, lines it cannot store left out as written,
// rows without a field no row can hold, a byte order mark and CR LF ends.
#include <gtest/gtest.h>

#include "library_bench.h"

TEST(FpbatchLibrary, ImportStoresRunOutputAndSeveralImportsAtOnceLoseNoRow)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    const int imports = 6, each = 40;
    std::vector<fs::path> inputs;
    std::string values = "[";
    for (int i = 0; i < 256; ++i) values += (i ? "," : "") + std::to_string(1000003u * static_cast<unsigned>(i + 1));
    values += "]";
    for (int k = 0; k < imports; ++k) {
        inputs.push_back(lib.files / ("prints" + std::to_string(k) + ".jsonl"));
        std::ofstream f(inputs.back());
        for (int i = 0; i < each; ++i)
            f << "{\"index\":" << i << ",\"path\":\"/music/" << k << "/" << i << ".mp3\",\"status\":\"done\",\"values\":"
              << values << "}\n";
        f << "{\"index\":" << each << ",\"path\":\"/music/bad.txt\",\"status\":\"failed\",\"reason\":\"no audio\",\"values\":null}\n";
        f << "not json\n";
    }
    std::vector<ChildProcess*> children;
    std::vector<fs::path> outs(imports);
    for (int k = 0; k < imports; ++k)
        children.push_back(lib.start({"import", inputs[static_cast<std::size_t>(k)].string()}, &outs[static_cast<std::size_t>(k)]));
    for (int k = 0; k < imports; ++k) {
        ASSERT_NE(children[static_cast<std::size_t>(k)], nullptr);
        Output o = Library::collect(children[static_cast<std::size_t>(k)], outs[static_cast<std::size_t>(k)]);
        EXPECT_EQ(o.code, SOME_FAILED) << o.text;  // the line that is not JSON
        EXPECT_NE(o.text.find("stored " + std::to_string(each + 1) + " files"), std::string::npos) << o.text;
    }
    EXPECT_EQ(lib.rows(), imports * each + 1);
    // All the same fingerprint: one group of every done file, of which the
    // first 50 are listed unless --limit says otherwise.
    Output d = lib.run({"dupes", "--json", "--limit", "0"});
    ASSERT_EQ(d.code, OK);
    std::vector<std::string> lines = lines_of(d.text);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(json_strings(lines[0], "path").size(), static_cast<std::size_t>(imports * each));
    EXPECT_EQ(json_of(lines[0])["more"], 0) << lines[0];
    Output shown = lib.run({"dupes", "--json"});
    lines = lines_of(shown.text);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(json_strings(lines[0], "path").size(), 50u);
    EXPECT_EQ(json_of(lines[0])["more"], imports * each - 50) << lines[0];
    Output text = lib.run({"dupes", "--limit", "2"});
    EXPECT_EQ(text.code, OK);
    EXPECT_NE(text.text.find("and " + std::to_string(imports * each - 2) + " more files"), std::string::npos) << text.text;
    EXPECT_EQ(lib.run({"dupes", "--limit", "-1"}).code, USAGE);
}

#ifndef _WIN32
// (POSIX: pipes and FIFOs of the shell, and Windows paths as foreign ones.)
// A line longer than any result is left out with its number and the lines
// after it are read on; an endless line (from a pipe or a FIFO) is read to
// its end in a little memory, and an import that stores nothing makes no
// store.
TEST(FpbatchLibrary, ImportHoldsNoLineLongerThanAnyResult)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    const fs::path input = lib.files / "prints.jsonl";
    {
        // Line 2 would be a good failed result but for its reason of 2 MiB.
        std::ofstream f(input, std::ios::binary);
        f << import_line(0, "/music/a.mp3");
        f << "{\"index\":1,\"path\":\"/music/b.mp3\",\"status\":\"failed\",\"reason\":\"" << std::string(2 << 20, 'r')
          << "\",\"values\":null}\n";
        f << import_line(2, "/music/c.mp3");
    }
    Output o = run_in_shell(lib, lib.store, "exec ", {"import", input.string()});
    EXPECT_EQ(o.code, SOME_FAILED) << o.text;
    EXPECT_NE(o.text.find(input.string() + ":2: a line of more than 1048576 bytes, longer than any result; line left out"),
              std::string::npos)
        << o.text.substr(0, 2000);
    EXPECT_NE(o.text.find("stored 2 files"), std::string::npos) << o.text.substr(0, 2000);
    EXPECT_EQ(lib.families().count("/music/b.mp3"), 0u);

    // 128 MiB without a line end, from a pipe and from a FIFO.
    const std::string exe = "'" + build_path(FPBATCH_EXE).string() + "'";
    const fs::path fifo = lib.files / "fifo", out = lib.files / "out.txt", fresh = lib.files / "fresh.fps";
    struct Case {
        const char* name;
        std::string script;
    } cases[] = {
        {"standard input", "head -c 128M /dev/zero | " + exe + " import --db '" + fresh.string() + "' - >'" +
                               out.string() + "' 2>&1"},
        {"a FIFO", "mkfifo '" + fifo.string() + "' && { head -c 128M /dev/zero >'" + fifo.string() + "' & } && " +
                       exe + " import --db '" + fresh.string() + "' '" + fifo.string() + "' >'" + out.string() +
                       "' 2>&1; code=$?; kill $! 2>/dev/null; wait; exit $code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ShellRun r = run_shell_measured(c.script);
        const std::string text = read_text_at_most(out);
        EXPECT_EQ(r.code, SOME_FAILED) << text;
        EXPECT_TRUE(r.held_at_most(64 * 1024)) << "held much of the line it read: a peak of " << r.peak_kib << " KiB";
        EXPECT_NE(text.find(":1: a line of more than 1048576 bytes"), std::string::npos) << text;
        EXPECT_NE(text.find("stored 0 files, left out 1 line that could not be imported; no store was made"),
                  std::string::npos)
            << text;
        EXPECT_FALSE(fs::exists(fresh));
    }
}

// A line that cannot be stored as it says is left out with its number, and
// an import of nothing else makes no store: an empty path, a NUL byte (which
// would cut the stored name short), a path longer than the store holds, a
// Windows run's absolute paths (which would otherwise be taken as names in
// the current folder), and a reason too long for a row.
TEST(FpbatchLibrary, ImportLeavesOutEachLineItCannotStoreAsWritten)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    const fs::path input = lib.files / "prints.jsonl";
    // import_line writes the path as JSON would; the NUL comes as its escape.
    std::string with_nul = import_line(1, "/music/real.wav@/etc/passwd");
    with_nul.replace(with_nul.find('@'), 1, "\\u0000");
    struct Case {
        std::string line;
        const char* says;
    } cases[] = {
        {import_line(0, ""), "an empty path"},
        {with_nul, "a path with a NUL byte in it"},
        {import_line(2, "/music/" + std::string(4100, 'p') + ".wav"), "a path of more than 4096 bytes"},
        {import_line(3, "Z:\\tmp\\x.wav"), "a Windows drive path"},
        {import_line(4, "C:/Music/x.wav"), "a Windows drive path"},
        {import_line(5, "\\\\server\\share\\x.wav"), "a Windows network path"},
        {"{\"index\":6,\"path\":\"/music/f.wav\",\"status\":\"failed\",\"reason\":\"" + std::string(20000, 'r') +
             "\",\"values\":null}\n",
         "a reason of more than 16384 bytes"},
    };
    {
        std::ofstream f(input, std::ios::binary);
        for (const Case& c : cases) f << c.line;
    }
    Output o = run_in_shell(lib, lib.store, "exec ", {"import", input.string()});
    EXPECT_EQ(o.code, SOME_FAILED) << o.text;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].says);
        EXPECT_NE(o.text.find(input.string() + ":" + std::to_string(i + 1) + ": " + cases[i].says), std::string::npos)
            << o.text;
    }
    EXPECT_NE(o.text.find("stored 0 files, left out 7 lines that could not be imported; no store was made"),
              std::string::npos)
        << o.text;
    EXPECT_FALSE(fs::exists(lib.store));

    // With a good line among them, that one is stored, as written.
    {
        std::ofstream f(input, std::ios::app | std::ios::binary);
        f << import_line(7, "/music/good.wav");
    }
    o = run_in_shell(lib, lib.store, "exec ", {"import", input.string()});
    EXPECT_EQ(o.code, SOME_FAILED) << o.text;
    EXPECT_NE(o.text.find("stored 1 file, left out 7 lines"), std::string::npos) << o.text;
    const std::map<std::string, int> rows = lib.families();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.begin()->first, "/music/good.wav");
}

// A field of an exported line that no row can hold costs the line nothing
// but that field: the row is stored without it (null in export), and a
// warning names the file, the line and the field.  (POSIX: standard error
// through the shell.)
TEST(FpbatchLibrary, ImportStoresARowWithoutTheFieldNoRowCanHold)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    struct Case {
        const char* field;
        const char* value;  // as the line has it
        const char* says;   // in the warning, after the field's name
    } cases[] = {
        {"family", "12345", "should be 44100, 48000 or null, not 12345"},
        {"family", "\"44100\"", "not the text \"44100\""},
        {"codec", nullptr, "not a text of 5000 bytes"},  // the value: 5000 letters
        {"codec", "\"mp3 \\u001b[2J\"", "not the text \"mp3 \\x1b[2J\""},
        {"size", "-5", "should be a whole number of bytes (0 or more) or null, not a negative"},
        {"size", "1e999", "not a negative, fractional or too large number"},
        {"size", "18446744073709551616", "not a negative, fractional or too large number"},
        {"mtime_ns", "1.5", "not a negative, fractional or too large number"},
        {"mtime_ns", "9223372036854775808", "not 9223372036854775808"},
        {"duration_ms", "true", "not true"},
        {"bit_rate", "-1", "not a negative"},
        {"channels", "65", "should be a whole number from 0 to 64 or null, not 65"},
        {"sample_rate", "10000001", "not 10000001"},
        {"missing", "\"yes\"", "should be true or false, not the text \"yes\""},
        {"fingerprinted_at", "null", "not null"},
    };
    const fs::path input = lib.files / "prints.jsonl";
    {
        std::ofstream f(input, std::ios::binary);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            std::string line = import_line(static_cast<int>(i), "/music/" + std::to_string(i) + ".wav");
            const std::string value = cases[i].value ? cases[i].value : "\"" + std::string(5000, 'c') + "\"";
            line.insert(1, "\"" + std::string(cases[i].field) + "\":" + value + ",");
            f << line;
        }
    }
    Output o = run_in_shell(lib, lib.store, "exec ", {"import", input.string()});
    EXPECT_EQ(o.code, OK) << o.text;
    EXPECT_NE(o.text.find("stored " + std::to_string(std::size(cases)) + " files, without " +
                          std::to_string(std::size(cases)) + " fields that no row can hold"),
              std::string::npos)
        << o.text;
    const std::vector<std::string> warnings = lines_of(o.text);
    const Output exported = lib.run({"export"});
    ASSERT_EQ(exported.code, OK);
    const std::vector<std::string> rows = lines_of(exported.text);
    ASSERT_EQ(rows.size(), std::size(cases)) << exported.text;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.field) + " " + (c.value ? c.value : "(5000 bytes)"));
        // One warning for the line, naming it and the field.
        const std::string head = "fpbatch import: " + input.string() + ":" + std::to_string(i + 1) + ": warning: \"" +
                                 c.field + "\" ";
        std::size_t said = 0;
        for (const std::string& w : warnings)
            if (w.rfind(head, 0) == 0) {
                ++said;
                EXPECT_NE(w.find(c.says), std::string::npos) << w;
                EXPECT_NE(w.find("; the row is stored without it"), std::string::npos) << w;
                EXPECT_LT(w.size(), 300u) << "the warning repeats the value";
            }
        EXPECT_EQ(said, 1u) << o.text.substr(0, 3000);
        // The row is there, without the value.
        nlohmann::json row = json_of(rows[i]);
        ASSERT_TRUE(row.is_object()) << rows[i];
        EXPECT_EQ(row["path"], "/music/" + std::to_string(i) + ".wav") << rows[i];
        ASSERT_TRUE(row.contains(c.field)) << rows[i];
        const nlohmann::json& kept = row[c.field];
        if (std::string(c.field) == "missing") EXPECT_EQ(kept, false);
        else if (std::string(c.field) == "fingerprinted_at") EXPECT_NE(kept, nullptr);  // when it was imported
        else EXPECT_EQ(kept, nullptr);
    }
}
#endif

// An exported file saved by an editor that starts it with a byte-order
// mark or ends its lines in CR LF imports as the file itself.
TEST(FpbatchLibrary, ImportTakesAByteOrderMarkAndCrLfLineEnds)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    for (const char* name : {"seed=1", "seed=2", "frames=1000"}) lib.scripted(name);
    ASSERT_EQ(lib.run({"index", "--all-files", "--no-progress", lib.files.string()}).code, SOME_FAILED);
    const Output exported = lib.run({"export"});
    ASSERT_EQ(exported.code, OK);
    const std::vector<std::string> lines = lines_of(without_cr(exported.text));
    ASSERT_EQ(lines.size(), 3u) << exported.text;
    const struct Case {
        const char* name;
        bool mark;
        const char* end;
    } cases[] = {
        {"plain", false, "\n"},
        {"a byte-order mark", true, "\n"},
        {"CR LF", false, "\r\n"},
        {"a byte-order mark and CR LF, the last line without its end", true, "\r\n"},
    };
    std::string first;
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.mark ? "\xEF\xBB\xBF" : "";
        for (const std::string& line : lines) text += line + c.end;
        if (c.mark && std::string(c.end) == "\r\n") text.resize(text.size() - 1);  // "...}\r" at the end
        const fs::path input = lib.files / ("prints-" + std::to_string(k) + ".jsonl");
        std::ofstream(input, std::ios::binary) << text;
        lib.store = lib.files / ("copy-" + std::to_string(k++) + ".fps");
        const Output o = lib.run({"import", input.string()});
        EXPECT_EQ(o.code, OK) << o.text;
        EXPECT_NE(o.text.find("stored 3 files"), std::string::npos) << o.text;
        const Output again = lib.run({"export"});
        EXPECT_EQ(without_cr(again.text), without_cr(exported.text));
    }
}
