// What fpbatch run takes in: folders walked in name order, lists (also
// NUL-separated and from standard input), resuming from an earlier output,
// overlong lines, and the wildcards and Unicode names of Windows command
// lines.
#include <gtest/gtest.h>

#include "program_bench.h"

// Output order is the walk order, so comparing whole path lists checks both the choice of files
// and their order. In the tree, a comes before b and b before seed=1.mp3, and inside a the folder
// deeper comes before seed=4.ogg.
TEST(FpbatchInputs, FoldersAreWalkedRecursivelyInNameOrder)
{
    Bench b;
    const fs::path tree = b.files / "tree";
    touch(tree / "seed=1.mp3");
    // The upper-case extension must count as audio too.
    touch(tree / "b" / "seed=3.FLAC");
    touch(tree / "a" / "deeper" / "seed=2.wav");
    touch(tree / "a" / "seed=4.ogg");
    touch(tree / "notes.txt");
    // Names starting with a dot, folder or file, appear in no expected list, not even under
    // --all-files.
    touch(tree / ".hidden" / "seed=9.wav");
    touch(tree / ".seed=8.wav");
    fs::create_directories(tree / "empty");
#ifndef _WIN32
    // Following this link would list seed=2.wav and seed=4.ogg a second time under z-link; the
    // expected lists hold them once.
    fs::create_directory_symlink(tree / "a", tree / "z-link");
#endif
    const std::string sep(1, fs::path::preferred_separator);
    const std::string root = tree.string();
    // In the --all-files case seed=3.FLAC is expected twice, first through the folder b named on
    // its own and again at its place in the walk of root: inputs that overlap are not merged.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> paths;
    } cases[] = {
        {"audio files only",
         {root},
         {root + sep + "a" + sep + "deeper" + sep + "seed=2.wav", root + sep + "a" + sep + "seed=4.ogg",
          root + sep + "b" + sep + "seed=3.FLAC", root + sep + "seed=1.mp3"}},
        {"a trailing separator is kept as given, files named beside it stay in place",
         {(b.files / "single.wav").string(), root + sep + "b" + sep},
         {(b.files / "single.wav").string(), root + sep + "b" + sep + "seed=3.FLAC"}},
        {"--all-files",
         {"--all-files", (tree / "b").string(), root},
         {root + sep + "b" + sep + "seed=3.FLAC", root + sep + "a" + sep + "deeper" + sep + "seed=2.wav",
          root + sep + "a" + sep + "seed=4.ogg", root + sep + "b" + sep + "seed=3.FLAC",
          root + sep + "notes.txt", root + sep + "seed=1.mp3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"run", "--json", "--worker", b.worker.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Output o = b.run(args);
        EXPECT_EQ(json_paths(o), c.paths) << o.text;
    }
    // A folder with no audio files in it gives nothing to do.
    EXPECT_EQ(b.run({"run", "--worker", b.worker.string(), (tree / "empty").string()}).code, USAGE);
    b.expect_clean();
}

// One name holds a newline, which only a NUL-separated list can carry, and one is a folder, which
// is walked in the place where it stands in the list.
TEST(FpbatchInputs, ListsMayBeNulSeparatedAndHoldFolders)
{
    Bench b;
    touch(b.files / "dir" / "seed=5.wav");
    const std::string names[] = {"seed=1", "with\nnewline", "seed=3", (b.files / "dir").string()};
    std::string nul_list;
    // The '\0' is appended as a char, which adds one byte; the string literal "\0" would count as
    // empty and add nothing.
    for (const std::string& n : names) nul_list += n + '\0';
    nul_list += '\0';  // an empty name is dropped
    fs::path list = b.files / "list0";
    // The bytes are copied by iterator, so the NULs inside the string do not cut it short.
    write_file(list, Bytes(nul_list.begin(), nul_list.end()));
    Output o = b.run({"run", "--json", "-0", "--worker", b.worker.string(), "--files-from", list.string()});
    EXPECT_EQ(json_paths(o), (std::vector<std::string>{"seed=1", "with\nnewline", "seed=3",
                                                       (b.files / "dir" / "seed=5.wav").string()}))
        << o.text;
    // Without -0 the same list is two lines, split at the newline.
    Output lines = b.run({"run", "--json", "--worker", b.worker.string(), "--files-from", list.string()});
    // The only newline is the one inside the second name, so the two lines are "seed=1", NUL,
    // "with" and then "newline" with all that follows it.
    EXPECT_EQ(lines.lines().size(), 2u) << lines.text;
}

#ifndef _WIN32
// A shell redirects the list to fpbatch's standard input, since Bench::start has no parameter for
// it.
TEST(FpbatchInputs, DashReadsTheListFromStandardInput)
{
    Bench b;
    fs::path list = b.files / "list";
    fs::path list0 = b.files / "list0";
    std::ofstream(list) << "seed=1\nseed=2\n";
    {
        // The NULs are added as chars because a std::string made from one literal would end at the
        // first of them.
        std::string z = std::string("seed=1") + '\0' + "seed=2" + '\0';
        write_file(list0, Bytes(z.begin(), z.end()));
    }
    const std::string exe = build_path(FPBATCH_EXE).string();
    struct Case {
        const char* name;
        std::string options;
        fs::path input;
    } cases[] = {
        {"-", "-", list},
        {"--files-from -", "--files-from -", list},
        {"-0 -", "-0 -", list0},
        {"- beside names", "seed=0 - seed=3", list},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The options are left unquoted so that the shell splits "seed=0 - seed=3" into three
        // arguments, while the paths are quoted to stay whole.
        std::string script = "exec '" + exe + "' run --json --worker '" + b.worker.string() + "' " + c.options +
                             " < '" + c.input.string() + "'";
        const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
        // This must be the path that Bench::collect reads, or the output would not be found.
        std::string out = (b.root.path / "stdout.txt").string();
        ChildProcess* child = child_start(argv, out.c_str());
        ASSERT_NE(child, nullptr);
        Output o = b.collect(child);
        std::vector<std::string> expected{"seed=1", "seed=2"};
        // The list takes the place of the dash: seed=0 before it, the two listed names, then
        // seed=3.
        if (std::string(c.name) == "- beside names") expected = {"seed=0", "seed=1", "seed=2", "seed=3"};
        EXPECT_EQ(json_paths(o), expected) << o.text;
    }
    // Standard input can be read only once, so asking for it twice is a usage error.
    EXPECT_EQ(b.run({"run", "--worker", b.worker.string(), "-", "--files-from", "-"}).code, USAGE);
}
#endif

// A full run gives the reference lines. Each case then feeds some of them back as the earlier
// output and expects exactly the remaining lines, in input order.
TEST(FpbatchInputs, ResumeRunsOnlyTheFilesNotYetInTheOutput)
{
    Bench b;
    std::vector<std::string> files;
    // The names are seed=0 to seed=4, then seed=0 and seed=1 again at indices 5 and 6. The repeats
    // show that a finished path does not count for its second mention: after three lines, 5 and 6
    // still run.
    for (int i = 0; i < 7; ++i) files.push_back("seed=" + std::to_string(i % 5));  // seed=0 and seed=1 twice
    std::vector<std::string> args{"run", "--json", "--worker", b.worker.string()};
    args.insert(args.end(), files.begin(), files.end());
    const Output full = b.run(args);
    const std::vector<std::string> lines = full.lines();
    // The cases below index into lines, so a short first run has to stop the test here.
    ASSERT_EQ(lines.size(), files.size());

    fs::path out = b.files / "out.jsonl";
    struct Case {
        const char* name;
        std::string earlier;          // the earlier output
        std::vector<int> expected;    // indices run again
    } cases[] = {
        {"cut after three lines", lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n", {3, 4, 5, 6}},
        {"a last line cut short is run again", lines[0] + "\n" + lines[1] + "\n" + lines[2].substr(0, 40),
         {2, 3, 4, 5, 6}},
        {"out of order, CRLF", lines[5] + "\r\n" + lines[0] + "\r\n", {1, 2, 3, 4, 6}},
        {"nothing yet", "", {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(out, Bytes(c.earlier.begin(), c.earlier.end()));
        std::vector<std::string> resume = args;
        // The option goes in right after "run", ahead of the other options and the names.
        resume.insert(resume.begin() + 1, {"--resume", out.string()});
        Output o = b.run(resume);
        EXPECT_EQ(o.code, OK);
        std::vector<std::string> expected;
        // The lines must match those of the full run exactly, so a resumed run has to number its
        // results as the full run did, not from zero.
        for (int i : c.expected) expected.push_back(lines[static_cast<std::size_t>(i)]);
        EXPECT_EQ(o.lines(), expected);
    }
    // A missing output is an empty one; a complete one leaves nothing to do.
    std::vector<std::string> resume = args;
    resume.insert(resume.begin() + 1, {"--resume", (b.files / "missing.jsonl").string()});
    EXPECT_EQ(b.run(resume).text, full.text);
    write_file(out, Bytes(full.text.begin(), full.text.end()));
    // Index 2 is the path that follows "run" and "--resume" in the vector built above.
    resume[2] = out.string();
    Output none = b.run(resume);
    // Nothing left to resume counts as success, unlike a folder without audio files, which gives
    // the usage code.
    EXPECT_EQ(none.code, OK);
    EXPECT_EQ(none.text, "");
    b.expect_clean();
}

// A name in a list longer than any path, and a line of an earlier output
// longer than any result, are passed over and the rest is read on; endless
// lists and outputs (a FIFO of zeros) are read in a little memory.
TEST(FpbatchInputs, ListsAndEarlierOutputsHoldNoLineLongerThanAnyPathOrResult)
{
    Bench b;
    const fs::path list = b.files / "list.txt", out = b.files / "out.jsonl";
    // 6 + 5000 = 5006 bytes, above the limit of 4096 that the warning further down names.
    const std::string long_name = "seed=9" + std::string(5000, 'n');
    std::string text = "seed=1\n" + long_name + "\nseed=2\n";
    write_file(list, Bytes(text.begin(), text.end()));
    Output listed = b.run({"run", "--json", "--worker", b.worker.string(), "--files-from", list.string()});
    // A name left out for its length does not turn the exit code into a failure.
    EXPECT_EQ(listed.code, OK);
    EXPECT_EQ(json_paths(listed), (std::vector<std::string>{"seed=1", "seed=2"})) << listed.text.substr(0, 2000);

    // seed=1's line is a whole result but for its reason of 2 MiB: not
    // finished, so run again.
    text = "{\"index\":0,\"path\":\"seed=1\",\"status\":\"failed\",\"reason\":\"" + std::string(2 << 20, 'r') +
           "\",\"values\":null}\n{\"index\":1,\"path\":\"seed=2\",\"status\":\"failed\",\"values\":null}\n";
    write_file(out, Bytes(text.begin(), text.end()));
    Output resumed =
        b.run({"run", "--json", "--worker", b.worker.string(), "--resume", out.string(), "seed=1", "seed=2", "seed=3"});
    EXPECT_EQ(resumed.code, OK);
    // The short line for seed=2 is accepted even though it follows the overlong one, and its
    // status "failed" still counts as finished. seed=3 has no line at all, so it runs.
    EXPECT_EQ(json_paths(resumed), (std::vector<std::string>{"seed=1", "seed=3"})) << resumed.text.substr(0, 2000);

#ifndef _WIN32
    const std::string exe = "'" + build_path(FPBATCH_EXE).string() + "' run --json --worker '" + b.worker.string() + "' ";
    const fs::path fifo = b.files / "fifo", printed = b.files / "printed.txt", err = b.files / "err.txt";
    // head runs in the background because opening a FIFO for writing waits for a reader, which is
    // the fpbatch started next. The zeros hold no newline, so all 128 MiB are one line.
    const std::string feed = "mkfifo '" + fifo.string() + "' && { head -c 128M /dev/zero >'" + fifo.string() +
                             "' & } && " + exe;
    // fpbatch's exit code is saved first, since kill, wait and rm would each overwrite $?. Killing
    // the feeder keeps wait from hanging if fpbatch stopped reading early, and removing the FIFO
    // lets the next case's mkfifo use the same name.
    const std::string end = " >'" + printed.string() + "' 2>'" + err.string() +
                            "'; code=$?; kill $! 2>/dev/null; wait; rm -f '" + fifo.string() + "'; exit $code";
    struct Case {
        const char* name;
        std::string script;
        // The text that follows the FIFO's path in the warning; both start with line number 1, as
        // the zeros are the first line.
        const char* says;
    } cases[] = {
        {"--files-from", feed + "--files-from '" + fifo.string() + "' seed=1" + end,
         ":1: a name of more than 4096 bytes, longer than any path; left out"},
        {"--resume", feed + "--resume '" + fifo.string() + "' seed=1" + end,
         ":1: a line of more than 1048576 bytes, longer than any result; passed over"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ShellRun r = run_shell_measured(c.script);
        const std::string warnings = read_text_at_most(err);
        EXPECT_EQ(r.code, OK) << warnings;
        // The limit is in KiB: 64 * 1024 KiB is 64 MiB, half of what the FIFO feeds, so holding
        // the whole line would exceed it.
        EXPECT_TRUE(r.held_at_most(64 * 1024)) << "held much of the line it read: a peak of " << r.peak_kib << " KiB";
        EXPECT_NE(warnings.find(fifo.string() + c.says), std::string::npos) << warnings;
        // The shell sent the output to a file of its own, so an Output is filled by hand for
        // json_paths.
        Output o;
        o.text = read_text_at_most(printed);
        EXPECT_EQ(json_paths(o), std::vector<std::string>{"seed=1"}) << o.text;
    }
#endif
    b.expect_clean();
}

TEST(FpbatchWindows, WildcardsAreExpandedUnlessQuoted)
{
    Bench b;
    // seed=2 is made before seed=1, so that the sorted result cannot come from the order of
    // creation; seed=3.mp3 must not match the pattern.
    for (const char* name : {"seed=2.wav", "seed=1.wav", "seed=3.mp3"}) touch(b.files / name);
    const std::string pattern = (b.files / "*.wav").string();
    Output o = b.run({"run", "--json", "--worker", b.worker.string(), pattern});
#ifdef _WIN32
    EXPECT_EQ(json_paths(o), (std::vector<std::string>{(b.files / "seed=1.wav").string(),
                                                       (b.files / "seed=2.wav").string()}))
        << o.text;
    // Quoted (the argument holds a space, so it goes quoted): left as it is.
    touch(b.files / "with space" / "seed=4.wav");
    // The file just made would match this pattern, so getting the pattern itself back shows that
    // it was not expanded.
    const std::string quoted = (b.files / "with space" / "*.wav").string();
    o = b.run({"run", "--json", "--worker", b.worker.string(), quoted});
    EXPECT_EQ(json_paths(o), (std::vector<std::string>{quoted})) << o.text;
#else
    // The shell expands; a pattern that reaches fpbatch is a name.
    EXPECT_EQ(json_paths(o), (std::vector<std::string>{pattern})) << o.text;
#endif
}

TEST(FpbatchWindows, NamesOutsideTheAnsiCodePageReachTheWorker)
{
    Bench b;
    ASSERT_TRUE(b.fingerprints());
    // UTF-8 names, in a list: the ANSI code page (1252 under wine) holds the
    // first; the second needs its short name.
    const std::string ansi = "a\xe2\x80\x93" "b\xe2\x82\xac.wav";  // a–b€.wav
    const std::string wide = "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln \xe2\x80\x93 \xe6\x9d\xb1\xe4\xba\xac \xe2\x99\xaa test 01.wav";
    fs::path dir = b.files / "names";
    fs::create_directories(dir);
    // The path is built from a u8string, which is defined to be UTF-8; from a plain std::string
    // Windows would read the bytes in its own narrow encoding and create other names.
    for (const std::string& n : {ansi, wide})
        std::ofstream(dir / fs::path(std::u8string(n.begin(), n.end()))).put('x');
    std::string list;
    // The name is appended as raw UTF-8 bytes, without passing through fs::path, so the list holds
    // it unchanged on every platform.
    for (const std::string& n : {ansi, wide}) list += (dir.string() + std::string(1, fs::path::preferred_separator) + n + "\n");
    write_file(b.files / "list.txt", Bytes(list.begin(), list.end()));
    Output o = b.run({"run", "--json", "--worker", b.worker.string(), "--files-from", (b.files / "list.txt").string()});
    ASSERT_EQ(o.lines().size(), 2u) << o.text;
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string& name = i ? wide : ansi;
        SCOPED_TRACE(name);
        // The real name, in UTF-8, in the output; the file was fingerprinted.
        EXPECT_NE(json_of(o.lines()[i])["path"].get<std::string>().find(name), std::string::npos) << o.lines()[i];
        EXPECT_EQ(json_of(o.lines()[i])["status"], "done") << o.lines()[i];
    }
    // The folder walk gives the same names.
    Output walked = b.run({"run", "--json", "--all-files", "--worker", b.worker.string(), dir.string()});
    ASSERT_EQ(walked.lines().size(), 2u) << walked.text;
    EXPECT_EQ(json_of(walked.lines()[0])["status"], "done") << walked.text;
    b.expect_clean();
}
