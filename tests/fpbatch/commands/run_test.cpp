// fpbatch run end to end: parallel runs in input order, workers that stop,
// die, hang or run out of time, command lines it refuses, long paths, the
// progress reports and the summary line, and --version.
#include <gtest/gtest.h>

#include "program_bench.h"

// Checks batch fingerprinting from the outside. Each test builds its own Bench, starts the program
// or calls run_files, and compares exit code, output lines and reasons with what the input names
// ask for. Names such as "seed=1" or "open=-3" steer the scripted decoder, so those inputs need no
// audio on disk; the long-path test writes real WAV files instead. Failing workers are shell
// scripts that misbehave on a marked batch and otherwise hand over to the real worker, which is
// why those tests are left out on Windows.
TEST(FpbatchRun, ParallelRunGivesTheSequentialResultsInInputOrder)
{
    Bench b;
    // 130 files (three batches at -j 1), every seventh one failing.
    std::vector<std::string> files;
    // i % 7 == 3 picks 3, 10, 17 and so on up to 129, so 19 of the 130 files fail, spread over the
    // whole list. The seed stays in the failing names too, which keeps every path distinct for the
    // comparison below.
    for (int i = 0; i < 130; ++i) files.push_back(i % 7 == 3 ? "open=-3,seed=" + std::to_string(i)
                                                             : "seed=" + std::to_string(i));
    // Only the value of -j differs between the two command lines, so a difference in the output
    // can come only from running in parallel.
    auto args = [&](const char* jobs) {
        std::vector<std::string> a{"run", "--json", "--no-progress", "-j", jobs, "--worker", b.worker.string()};
        a.insert(a.end(), files.begin(), files.end());
        return a;
    };
    Output sequential = b.run(args("1"));
    Output parallel = b.run(args("4"));
    EXPECT_EQ(sequential.code, SOME_FAILED);
    EXPECT_EQ(parallel.code, SOME_FAILED);
    const std::vector<std::string> lines = parallel.lines();
    // Must stop the test on a wrong count, since the loop indexes lines by the number of files.
    ASSERT_EQ(lines.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(lines[i].substr(0, 120));
        EXPECT_EQ(json_of(lines[i])["index"], i);
        EXPECT_EQ(json_of(lines[i])["path"], files[i]);
        if (i % 7 == 3) {
            EXPECT_EQ(json_of(lines[i])["status"], "failed");
        } else {
            EXPECT_EQ(json_of(lines[i])["status"], "done");
        }
    }
    // Byte for byte, fingerprints included. The loop above looks only at the parallel output; this
    // line extends its checks to the sequential one.
    EXPECT_EQ(parallel.text, sequential.text);
    b.expect_clean();

    // The table lists the same files in the same order; a path too long for
    // a record, of no file, fails on its own.
    std::string too_long;
    while (too_long.size() < 300) too_long += "no-such-folder/";
    // The piece is 15 characters long, so the loop ends at exactly 300 and this makes 301, above
    // the 259 bytes a record holds. It also makes the path end in a name instead of a slash.
    too_long += "x";
    Output table = b.run({"run", "-j", "3", "--worker", b.worker.string(), files[0], files[3], too_long, files[1]});
    // A heading and one row for each of the four files.
    ASSERT_EQ(table.lines().size(), 5u);
    EXPECT_EQ(table.lines()[0].find("index"), 0u);
    // The index is right-aligned in five columns, the width of its heading: for k = 1 the text "0
    // " has to be found at 4 - 1 + 1 = 4, after four spaces.
    for (std::size_t k : {1u, 2u, 3u, 4u})
        EXPECT_EQ(table.lines()[k].find(std::to_string(k - 1) + "  "), 4u - std::to_string(k - 1).size() + 1);
    EXPECT_NE(table.lines()[2].find(files[3]), std::string::npos);
    EXPECT_NE(table.lines()[2].find("failed"), std::string::npos);
    EXPECT_NE(table.lines()[3].find("(no such file)"), std::string::npos) << table.lines()[3];
    EXPECT_NE(table.lines()[4].find(files[1]), std::string::npos);
    EXPECT_NE(table.lines()[4].find("done"), std::string::npos);
}

// The limit given by --timeout is fpbatch's own and is enforced from outside: the worker gets no
// chance to tidy up, so whatever it left has to be removed by fpbatch.
TEST(FpbatchRun, StoppedWorkerLeavesNoExchangeFileBehind)
{
    Bench b;
    ASSERT_TRUE(b.fingerprints());
    // The first file is fingerprinted (the exchange file now exists), then
    // the decoder hangs and fpbatch stops the worker long before the
    // worker's own budget of 4 s.
    Output o = b.run({"run", "--json", "-j", "1", "--timeout", "1000", "--worker", b.worker.string(), "seed=1", "hang=read"});
    EXPECT_EQ(o.code, SOME_FAILED);
    // Both lines carry the reason, also that of seed=1, which was already fingerprinted: stopping
    // the worker costs the results of its whole batch.
    for (const std::string& line : o.lines())
        EXPECT_EQ(json_of(line)["reason"], "the worker did not finish within 1000 ms and was stopped");
    b.expect_clean();
}

// No --timeout here, so the worker's own budget ends first. The reason then starts with "timed
// out" and not with the wording for a worker that fpbatch stopped.
TEST(FpbatchRun, WorkerThatRunsOutOfItsBudgetIsReportedAsTimedOut)
{
    Bench b;
    ASSERT_TRUE(b.fingerprints());
    Output o = b.run({"run", "--json", "--worker", b.worker.string(), "hang=read"});
    EXPECT_EQ(o.code, SOME_FAILED);
    ASSERT_EQ(o.lines().size(), 1u);
    EXPECT_EQ(json_of(o.text)["status"], "failed");
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // tests below use the same form.
    EXPECT_EQ(json_of(o.text)["reason"].get<std::string>().rfind("timed out", 0), 0u) << o.text;
    b.expect_clean();
}

// A worker that cannot be found gives the exit code IO instead of SOME_FAILED, yet each input
// still gets its own failed line.
TEST(FpbatchRun, MissingWorkerFailsEveryFileWithTheReason)
{
    Bench b;
    Output o = b.run({"run", "--json", "--worker", (b.deploy / "no-such-worker").string(), "seed=1", "seed=2"});
    EXPECT_EQ(o.code, IO);
    ASSERT_EQ(o.lines().size(), 2u);
    for (const std::string& line : o.lines()) {
        EXPECT_EQ(json_of(line)["status"], "failed");
        EXPECT_NE(json_of(line)["reason"].get<std::string>().find("no worker at"), std::string::npos) << line;
    }
}

TEST(FpbatchRun, FindsTheWorkerBesideItselfAndReadsFileLists)
{
    Bench b;
    // An installed layout: fpbatch in the worker's folder, no --worker.
    fs::path installed = b.deploy / build_path(FPBATCH_EXE).filename();
    fs::copy_file(build_path(FPBATCH_EXE), installed);
    fs::path list = b.files / "list.txt";
    // One entry ends in CR LF and a blank line follows. The carriage return must not become part
    // of the path, and the blank line must not count as a file, or the checks for three lines and
    // exact paths fail.
    std::ofstream(list) << "seed=2\r\n\nseed=3\n";
    std::string exe = installed.string(), out = (b.root.path / "stdout.txt").string();
    // Built by hand because the copy has to be started, not the program in the build folder. The
    // first nullptr is the slot for the list's path, argv[5]; the second ends the array.
    const char* argv[] = {exe.c_str(), "run", "--json", "seed=1", "--files-from", nullptr, nullptr};
    std::string list_arg = list.string();
    argv[5] = list_arg.c_str();
    ChildProcess* child = child_start(argv, out.c_str());
    ASSERT_NE(child, nullptr);
    Output o = b.collect(child);
    const std::vector<std::string> lines = o.lines();
    ASSERT_EQ(lines.size(), 3u) << o.text;
    // The file named on the command line comes first, then those of the list in their order.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(json_of(lines[i])["path"], "seed=" + std::to_string(i + 1));
        EXPECT_FALSE(json_of(lines[i]).contains("reason")) << lines[i];
    }
    // Removed before the last check, so that the copy cannot count as something left behind.
    fs::remove(installed);
    b.expect_clean();
}

#ifndef _WIN32
TEST(FpbatchRun, WorkerThatDiesOrHangsCostsOnlyItsOwnBatch)
{
    Bench b;
    fs::path fakes = b.root.path / "fakes";
    // Each body is a shell script that gets the batch file as $1. grep finds the poisoned batch by
    // the path stored in it; for other batches the && stops there and exec replaces the shell with
    // the real worker. The last two cases both exit 0 with the file untouched and differ only in
    // the sleep of 4 s, so the time taken decides between the two reasons.
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> options;
        std::string reason;
    } cases[] = {
        {"killed", "grep -q poison \"$1\" && kill -9 $$\nexec '" + b.worker.string() + "' \"$1\"", {},
         "the worker died from signal 9"},
        {"hangs", "grep -q poison \"$1\" && exec sleep 60\nexec '" + b.worker.string() + "' \"$1\"",
         {"--timeout", "1500"}, "the worker did not finish within 1500 ms and was stopped"},
        {"exits 5", "grep -q poison \"$1\" && exit 5\nexec '" + b.worker.string() + "' \"$1\"", {},
         "the worker exited with code 5"},
        // As the worker does when its batch overruns its budget.
        {"leaves the file unchanged after its budget",
         "grep -q poison \"$1\" && { sleep 4; exit 0; }\nexec '" + b.worker.string() + "' \"$1\"", {},
         "timed out: the worker gave up on its batch of 2 files after 4 s"},
        // As a plugin that ends the worker's process does.
        {"leaves the file unchanged at once", "grep -q poison \"$1\" && exit 0\nexec '" + b.worker.string() + "' \"$1\"",
         {}, "the worker ended without writing its results (its decoder plugin may have ended it)"},
    };
    // With --batch-size 2 these make three batches: seed=1 and 2, poison and seed=3, seed=4 and 5.
    // seed=3 is a good file that fails only through its neighbour.
    const std::vector<std::string> files{"seed=1", "seed=2", "poison", "seed=3", "seed=4", "seed=5"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path fake = fake_worker(fakes / c.name, c.body);
        std::vector<std::string> args{"run", "--json", "-j", "3", "--batch-size", "2", "--worker", fake.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), files.begin(), files.end());
        Output o = b.run(args);
        EXPECT_EQ(o.code, SOME_FAILED);
        const std::vector<std::string> lines = o.lines();
        ASSERT_EQ(lines.size(), files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(lines[i].substr(0, 120));
            EXPECT_EQ(json_of(lines[i])["path"], files[i]);
            // The poisoned batch is files 2 and 3.
            if (i == 2 || i == 3) {
                EXPECT_EQ(json_of(lines[i])["status"], "failed");
                EXPECT_EQ(json_of(lines[i])["reason"], c.reason);
            } else {
                // Says only that the poisoned batch's reason did not spread. A file that is done
                // has no reason at all, which differs from the text as well.
                EXPECT_NE(json_of(lines[i])["reason"], c.reason);
            }
        }
        b.expect_clean();
        // Each script has a folder of its own, so anything a run drops beside its worker shows up
        // here.
        EXPECT_EQ(list_dir(fakes / c.name), std::vector<std::string>{"fake-worker"});
    }
}

// The script writes a line to standard output before it becomes the real worker. Had that line
// reached fpbatch's output, there would be four lines instead of three, or one that is not JSON.
TEST(FpbatchRun, WhatAWorkerPrintsDoesNotMixWithTheResults)
{
    Bench b;
    fs::path fake = fake_worker(b.root.path / "fake", "echo noise\nexec '" + b.worker.string() + "' \"$1\"");
    Output o = b.run({"run", "--json", "-j", "2", "--worker", fake.string(), "seed=1", "seed=2", "seed=3"});
    ASSERT_EQ(o.lines().size(), 3u) << o.text;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(json_of(o.lines()[i])["index"], i) << o.lines()[i];
}

TEST(FpbatchRun, InterruptStopsTheWorkersAndRemovesTemporaryFiles)
{
    Bench b;
    // exec makes the sleep the worker process itself, with no shell in between that could be
    // stopped while the sleep lives on.
    fs::path fake = fake_worker(b.root.path / "fake", "exec sleep 60");
    std::vector<std::string> args{"run", "--json", "-j", "3", "--batch-size", "2", "--worker", fake.string()};
    for (int i = 0; i < 10; ++i) args.push_back("seed=" + std::to_string(i));
    ChildProcess* child = b.start(args);
    ASSERT_NE(child, nullptr);
    // Wait until the workers have their batch files.
    bool started = false;
    // Waits at most about 10 s, in steps of 10 ms. Ten files in batches of two make five batches,
    // but -j 3 lets only three workers run at once, hence three entries in the private folder.
    for (int i = 0; i < 1000 && !started; ++i) {
        for (const auto& e : fs::directory_iterator(b.tmp))
            if (fs::is_directory(e.path()) && list_dir(e.path()).size() >= 3) started = true;
        if (!started) sleep_ms(10);
    }
    // EXPECT and not ASSERT: even if the workers never showed up, the child still has to be
    // interrupted and collected.
    EXPECT_TRUE(started);
    ASSERT_TRUE(child_interrupt(child));
    Output o = b.collect(child);
    // Interrupted, not ended by stopping the hung workers after their time.
    EXPECT_EQ(o.code, INTERRUPTED);
    // Results of an interrupted run are not printed in part: standard output stays empty.
    EXPECT_TRUE(o.text.empty()) << o.text;
    b.expect_clean();
}
#endif

TEST(FpbatchRun, WrongCommandLinesAreRefused)
{
    Bench b;
    // In turn: no files, a job count of zero, one that is no number, a batch size that is too
    // large, an option run does not take, an unknown option, an unknown command, and nothing at
    // all. The last is why the message below guards args.back(), which needs a non-empty vector.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"run"}, {"run", "-j", "0", "x"}, {"run", "-j", "many", "x"}, {"run", "--batch-size", "51", "x"},
             {"run", "--hex", "x"}, {"run", "--bogus", "x"}, {"frobnicate"}, {}}) {
        EXPECT_EQ(b.run(args).code, USAGE) << (args.empty() ? "(none)" : args.back());
    }
    for (const char* command : {"run", "make", "show", "compare"}) {
        Output help = b.run({command, "--help"});
        EXPECT_EQ(help.code, OK);
        EXPECT_EQ(help.text.rfind(std::string("Usage: fpbatch ") + command, 0), 0u) << help.text;
        EXPECT_NE(help.text.find("Exit codes"), std::string::npos);
    }
}

// A path longer than a batch record holds (259 bytes), absolute or
// relative: the worker is given a short name of fpbatch's own in its
// private folder, and the file is fingerprinted as at a short path.
TEST(FpbatchRun, FilesOnPathsTooLongForARecordAreFingerprinted)
{
    // Fails when the macro is an empty string, instead of skipping. The scripted plugin would not
    // do, as it goes by names and not by what a file holds.
    ASSERT_TRUE(*FPW_AUDIO_PLUGIN) << "no decoder plugin for real audio is built";
    Bench b(FPW_AUDIO_PLUGIN);
    // Each level adds 33 characters, the separator included, so the loop stops after ten, at 330.
    // The relative path to deep.wav then has 338, which the assertion below relies on.
    fs::path deep = b.files;
    while (deep.string().size() - b.files.string().size() < 300) deep /= "a-folder-with-a-rather-long-name";
    fs::create_directories(deep);
    // Same signal number and length as short.wav, so both must give the same fingerprint; 8 s is
    // above the 6.67 s needed at this rate.
    write_signal_wav(deep / "deep.wav", 21, 8 * 44100);
    write_signal_wav(b.files / "short.wav", 21, 8 * 44100);
    const fs::path relative = (deep / "deep.wav").lexically_relative(b.files);
    ASSERT_GT(relative.string().size(), 300u);
    const fs::path saved = fs::current_path();
    // The child inherits the working directory, and short.wav and the relative path are resolved
    // against it.
    fs::current_path(b.files);
    Output o = b.run({"run", "--json", "--worker", b.worker.string(), "short.wav", (deep / "deep.wav").string(),
                      relative.string()});
    // Restored before the first assertion on the result, since the directory belongs to the whole
    // process and a failed ASSERT would leave later tests in this folder.
    fs::current_path(saved);
    ASSERT_EQ(o.code, OK) << o.text;
    std::vector<nlohmann::json> lines = json_lines(o.text);
    ASSERT_EQ(lines.size(), 3u) << o.text;
    // Without this, values missing from all three lines would compare equal below.
    ASSERT_TRUE(lines[0].contains("values")) << o.text;
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(lines[i]["status"], "done") << o.lines()[i];
        EXPECT_EQ(lines[i]["values"], lines[0]["values"]) << o.lines()[i];
    }
    // The real names in the output; the short names went with the folder.
    EXPECT_EQ(lines[1]["path"], (deep / "deep.wav").string());
    // A relative path comes back as it was given, not made absolute.
    EXPECT_EQ(lines[2]["path"], relative.string());
    b.expect_clean();
}

// Calls run_files in this process and not the program, because the counts are seen through the
// callback.
TEST(FpbatchProgress, MovesFileByFileWithinOneBatch)
{
    Bench b;
    ASSERT_TRUE(b.fingerprints());
    std::vector<BatchEntry> entries;
    for (int i = 0; i < 8; ++i) entries.push_back({"delay=150,seed=" + std::to_string(i), false});
    RunSettings settings;
    settings.worker = b.worker.string();
    // One job keeps all eight files with a single worker, so any count before the first result
    // must come from watching that worker at work.
    settings.jobs = 1;
    std::size_t most_before_end = 0;  // files shown as done while none had its result
    std::size_t reports = 0;
    RunCallbacks callbacks;
    callbacks.on_progress = [&](const RunProgress& p) {
        ++reports;
        // A file counts as decoded only until its result is in and as finished afterwards; counted
        // in both, it would push the sum above the total.
        EXPECT_LE(p.finished + p.decoded, p.total);
        if (p.finished == 0) most_before_end = std::max(most_before_end, p.decoded);
    };
    std::vector<FileResult> results;
    ASSERT_EQ(run_files(entries, settings, callbacks, results), RunEnd::completed);
    ASSERT_EQ(results.size(), entries.size());
    for (const FileResult& r : results) EXPECT_EQ(r.outcome, Outcome::done) << r.reason;
    // One batch: without watching the worker the count would stay at 0
    // until all 8 came at once.
    EXPECT_GE(most_before_end, 4u) << reports << " reports";
    // All eight must not be shown as done while no result has arrived. The lower bound of 4 leaves
    // room for steps that pass between two reports.
    EXPECT_LE(most_before_end, 7u);
}

#ifndef _WIN32
// The summary goes to standard error, which run_via_shell hands back in err, apart from the
// results in the Output.
TEST(FpbatchProgress, EveryRunEndsWithASummaryLine)
{
    Bench b;
    std::string err;
    Output o = run_via_shell(b, "", {"run", "--worker", b.worker.string(), "seed=1", "open=-3", "seed=2"}, err);
    EXPECT_EQ(o.code, SOME_FAILED);
    EXPECT_EQ(err.rfind("fpbatch run: 3 files, 1 failed, ", 0), 0u) << err;
    EXPECT_NE(err.find(" files/s\n"), std::string::npos) << err;
    // With a single newline, the start and the end checked above belong to the same line, and no
    // progress report stands beside it.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    o = run_via_shell(b, "", {"run", "--json", "--worker", b.worker.string(), "seed=1"}, err);
    EXPECT_EQ(o.code, OK);
    // The singular "1 file", and --json does not silence the summary; -q below does.
    EXPECT_EQ(err.rfind("fpbatch run: 1 file, 0 failed, ", 0), 0u) << err;
    o = run_via_shell(b, "", {"run", "-q", "--worker", b.worker.string(), "seed=1"}, err);
    EXPECT_EQ(err, "");
}
#endif

// The version, then every feature of the build with its library's version:
// the suite's builds (Linux and Windows) are made with all of them.
TEST(FpbatchSmall, VersionListsTheFeaturesBuiltIn)
{
    Bench b;
    for (const char* option : {"--version", "-V"}) {
        Output o = b.run({option});
        EXPECT_EQ(o.code, OK) << option;
        const std::vector<std::string> lines = o.lines();
        // The version line and one line for each of the four features.
        ASSERT_EQ(lines.size(), 5u) << o.text;
        EXPECT_EQ(lines[0].rfind("fpbatch ", 0), 0u) << o.text;
        EXPECT_EQ(lines[1].rfind("SQLite stores: SQLite 3.", 0), 0u) << o.text;
        // No dot after the 1, unlike SQLite and libpng: this accepts major versions 10 and up.
        EXPECT_EQ(lines[2].rfind("PostgreSQL stores: libpq 1", 0), 0u) << o.text;
        EXPECT_EQ(lines[3].rfind("PNG pictures: libpng 1.", 0), 0u) << o.text;
        EXPECT_EQ(lines[4].rfind("FFmpeg plugin: ", 0), 0u) << o.text;
        // The FFmpeg line is matched only up to its colon, so it alone would not show that the
        // plugin is there.
        EXPECT_EQ(o.text.find("not in this build"), std::string::npos) << o.text;
    }
}
