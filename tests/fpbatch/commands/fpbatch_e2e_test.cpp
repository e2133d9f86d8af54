// End-to-end tests of the fpbatch program: each test deploys a copy of the
// real worker with a plugin into a fresh folder, runs fpbatch as a separate
// process and checks what it prints, its exit code and what it leaves
// behind.  The scripted test plugin makes fingerprints out of file names
// ("seed=7"), so files need not exist; real decoding uses generated WAV
// files.
#include <gtest/gtest.h>

#ifdef _WIN32
#define NOMINMAX
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "batch/batch_file.h"
#include "fpbatch/support/e2e_files.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "run/runner.h"
#include "run/temp_folders.h"
#include "support/run_program.h"
#include "support/test_files.h"
#include "support/test_signal.h"

namespace fs = std::filesystem;
using namespace test_files;

namespace {

// The value of a top-level field of a one-line JSON object: a string's
// content (escapes left as they are), or the raw text of a number, null or
// array.
std::string json_field(const std::string& line, const std::string& name)
{
    std::string key = "\"" + name + "\":";
    std::size_t p = line.find(key);
    if (p == std::string::npos) return "<absent>";
    p += key.size();
    if (line[p] == '"') {
        std::size_t e = p + 1;
        while (e < line.size() && line[e] != '"') e += line[e] == '\\' ? 2 : 1;
        return line.substr(p + 1, e - p - 1);
    }
    std::size_t e = line[p] == '[' ? line.find(']', p) + 1 : line.find_first_of(",}", p);
    return line.substr(p, e - p);
}

// A private folder per test: the worker deployment (worker and plugin), a
// folder for files, and the temporary folder fpbatch is told to use.
struct Bench {
    TempDir root{"fpbatch"};
    fs::path deploy = root.path / "deploy";
    fs::path worker = deploy / WORKER_FILE;
    fs::path files = root.path / "files";
    fs::path tmp = root.path / "tmp";

    explicit Bench(const char* plugin = FPW_SCRIPTED_PLUGIN)
    {
        fs::create_directories(deploy / "Plugin");
        fs::create_directories(files);
        fs::create_directories(tmp);
        fs::copy_file(build_path(FPW_WORKER_EXE), worker);
        if (plugin && *plugin) fs::copy_file(build_path(plugin), deploy / "Plugin" / PLUGIN_FILE);
        set_temp_folder(tmp.string());
    }
    ~Bench() { set_temp_folder(saved_temp); }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    // Where fpbatch (and later tests' TempDirs) make temporary folders.
#ifdef _WIN32
    static constexpr const char* TEMP_VARIABLE = "TMP";
#else
    static constexpr const char* TEMP_VARIABLE = "TMPDIR";
#endif
    std::string saved_temp = std::getenv(TEMP_VARIABLE) ? std::getenv(TEMP_VARIABLE) : "";

    static void set_temp_folder(const std::string& folder)
    {
#ifdef _WIN32
        _putenv_s("TMP", folder.c_str());
        _putenv_s("TEMP", folder.c_str());
#else
        if (folder.empty()) unsetenv("TMPDIR");
        else setenv("TMPDIR", folder.c_str(), 1);
#endif
    }

    ChildProcess* start(const std::vector<std::string>& args) const
    {
        return start_fpbatch(args, root.path / "stdout.txt");
    }

    Output collect(ChildProcess* child) const { return collect_fpbatch(child, root.path / "stdout.txt"); }

    Output run(const std::vector<std::string>& args) const
    {
        ChildProcess* child = start(args);
        if (!child) return Output{};
        return collect(child);
    }

    // fpbatch left nothing behind: no temporary folder, and nothing in the
    // worker's folder but the worker and its plugin.
    void expect_clean() const
    {
        EXPECT_TRUE(list_dir(tmp).empty()) << "left in the temporary folder: " << list_dir(tmp).front();
        std::vector<std::string> expected{"Plugin", WORKER_FILE};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(list_dir(deploy), expected) << "a file was left in the worker's folder";
    }

    // The deployed worker fingerprints a file of the scripted plugin: the
    // tests about fingerprint content assert this first, so that a worker
    // that stopped fingerprinting fails them with the reason.
    ::testing::AssertionResult fingerprints() const
    {
        Output o = run({"run", "--json", "--worker", worker.string(), "seed=1"});
        if (o.code == OK && json_field(o.text, "status") == "done") return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the worker did not fingerprint seed=1 (exit code " << o.code
                                             << "): " << o.text;
    }
};

#ifndef _WIN32
// A stand-in worker: a shell script with the given body, made executable.
fs::path fake_worker(const fs::path& dir, const std::string& body)
{
    fs::create_directories(dir);
    fs::path script = dir / "fake-worker";
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
}
#endif

} // namespace

// --- make and show -------------------------------------------------------------

TEST(FpbatchMake, BatchRoundTripsThroughTheWorkerAndShow)
{
    Bench b;
    fs::path batch = b.files / "b.fpb";
    const std::vector<std::string> paths{"seed=1", "seed=2", "open=-3", "name with \"quotes\" and spaces"};
    Output made = b.run({"make", batch.string(), paths[0], "--skip", paths[1], paths[2], paths[3]});
    ASSERT_EQ(made.code, OK);

    // As written: paths as given, -1 (process) or 1 (skip), nothing else.
    Bytes written = read_file(batch);
    ASSERT_EQ(written.size(), batch_file_size(4));
    for (std::size_t i = 0; i < paths.size(); ++i) {
        BatchRecord r = record_at(written, i);
        EXPECT_STREQ(record_path_field(r), paths[i].c_str());
        EXPECT_EQ(record_status(r), i == 1 ? 1 : -1);
    }

    Output shown = b.run({"show", "--json", "--hex", batch.string()});
    ASSERT_EQ(shown.code, OK);
    ASSERT_EQ(shown.lines().size(), 4u);
    EXPECT_EQ(json_field(shown.lines()[3], "path"), "name with \\\"quotes\\\" and spaces");
    EXPECT_EQ(json_field(shown.lines()[1], "status"), "skipped");
    EXPECT_EQ(json_field(shown.lines()[0], "status"), "pending");
    EXPECT_EQ(json_field(shown.lines()[0], "code"), "-1");

    // The worker processes the batch; show reports what it wrote.
    std::string w = b.worker.string(), f = batch.string();
    const char* argv[] = {w.c_str(), f.c_str(), nullptr};
    ASSERT_EQ(run_program(argv, 60000, nullptr), 0);
    Bytes processed = read_file(batch);
    shown = b.run({"show", "--json", "--hex", batch.string()});
    ASSERT_EQ(shown.code, OK);
    const std::vector<std::string> lines = shown.lines();
    ASSERT_EQ(lines.size(), 4u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].substr(0, 120));
        BatchRecord r = record_at(processed, i);
        EXPECT_EQ(json_field(lines[i], "index"), std::to_string(i));
        EXPECT_EQ(json_field(lines[i], "code"), std::to_string(record_status(r)));
        std::string values = "[";
        char buf[16];
        for (int v = 0; v < VALUES_PER_RECORD; ++v) {
            std::snprintf(buf, sizeof buf, v ? ",\"%08x\"" : "\"%08x\"", static_cast<unsigned>(record_value(r, v)));
            values += buf;
        }
        EXPECT_EQ(json_field(lines[i], "values"), values + "]");
    }
    EXPECT_EQ(json_field(lines[1], "status"), "skipped");
    EXPECT_EQ(json_field(lines[2], "status"), "failed");
    EXPECT_EQ(json_field(lines[0], "status"), "done");
    EXPECT_NE(json_field(lines[0], "values").substr(0, 40), std::string("[\"00000000\",\"00000000\",\"00000000\",\"0"));
}

TEST(FpbatchMake, RefusesWhatDoesNotFitAndWritesNothing)
{
    Bench b;
    std::vector<std::string> fifty_one{"make", "", };
    for (int i = 0; i < 51; ++i) fifty_one.push_back("seed=" + std::to_string(i));
    std::vector<std::string> long_path{"make", "", "seed=1", std::string(260, 'x')};
    std::vector<std::string> no_files{"make", ""};
    std::vector<std::string> bad_option{"make", "", "--skp", "seed=1"};
    struct Case {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {{"51 files", fifty_one}, {"260-byte path", long_path}, {"no files", no_files},
                 {"unknown option", bad_option}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path fresh = b.files / "fresh.fpb";
        c.args[1] = fresh.string();
        EXPECT_EQ(b.run(c.args).code, USAGE);
        EXPECT_FALSE(fs::exists(fresh));

        // An existing batch file stays as it was.
        fs::path existing = b.files / "existing.fpb";
        write_file(existing, Bytes{1, 2, 3});
        c.args[1] = existing.string();
        EXPECT_EQ(b.run(c.args).code, USAGE);
        EXPECT_EQ(read_file(existing), (Bytes{1, 2, 3}));
    }
    // Exactly 50 files and a 259-byte path fit.
    fifty_one.pop_back();
    fifty_one[1] = (b.files / "fifty.fpb").string();
    EXPECT_EQ(b.run(fifty_one).code, OK);
    long_path[1] = (b.files / "long.fpb").string();
    long_path[3].pop_back();
    EXPECT_EQ(b.run(long_path).code, OK);
}

// Names with control characters take one row each in every table: a name
// cannot forge rows or move the terminal's cursor.
TEST(FpbatchText, ControlCharactersInNamesAreEscapedInTables)
{
    Bench b;
    ASSERT_TRUE(b.fingerprints());
    const std::vector<std::string> names{"seed=1,new\nline.wav", "seed=2,\x1b[2K\rred.wav",
                                         "open=-3,\n    9  done     00000000 forged.wav"};
    const std::vector<std::string> shown{"seed=1,new\\x0aline.wav", "seed=2,\\x1b[2K\\x0dred.wav",
                                         "open=-3,\\x0a    9  done     00000000 forged.wav"};
    std::vector<std::string> args{"run", "--worker", b.worker.string()};
    args.insert(args.end(), names.begin(), names.end());
    Output o = b.run(args);
    EXPECT_EQ(o.code, SOME_FAILED);
    std::vector<std::string> lines = o.lines();
    ASSERT_EQ(lines.size(), names.size() + 1) << o.text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(lines[i + 1].find('\x1b'), std::string::npos) << lines[i + 1];
        EXPECT_NE(lines[i + 1].find(shown[i]), std::string::npos) << lines[i + 1];
    }

    fs::path batch = b.files / "names.fpb";
    std::vector<std::string> make{"make", batch.string()};
    make.insert(make.end(), names.begin(), names.end());
    ASSERT_EQ(b.run(make).code, OK);
    o = b.run({"show", batch.string()});
    ASSERT_EQ(o.code, OK);
    lines = o.lines();
    ASSERT_EQ(lines.size(), names.size() + 1) << o.text;
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_NE(lines[i + 1].find(shown[i]), std::string::npos) << lines[i + 1];

    o = b.run({"compare", "--worker", b.worker.string(), names[0], names[1]});
    lines = o.lines();
    ASSERT_GE(lines.size(), 3u) << o.text;
    // (Standard output in text mode ends lines in CR LF on Windows.)
    for (std::string& line : lines)
        if (!line.empty() && line.back() == '\r') line.pop_back();
    EXPECT_EQ(lines[0], "A: " + shown[0]);
    EXPECT_EQ(lines[1], "B: " + shown[1]);
    // JSON keeps its own escapes.
    o = b.run({"run", "--json", "--worker", b.worker.string(), names[0]});
    EXPECT_EQ(json_field(o.text, "path"), "seed=1,new\\nline.wav") << o.text;
    b.expect_clean();
}

// make writes only over a batch file (a 4-byte count of 1 to 50 records and
// exactly that many records), or with --force over another regular file;
// never over one of its own inputs, by whatever name.
TEST(FpbatchMake, NeverReplacesWhatIsNotABatchFileNorItsOwnInputs)
{
    Bench b;
    const Bytes audio(720978 % 5000 + 3000, 'm');
    auto count_bytes = [](std::uint32_t n, std::size_t size) {
        Bytes bytes(size, 0);
        for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(n >> (8 * i));
        return bytes;
    };
    const fs::path mp3 = b.files / "a.mp3", other = b.files / "b.mp3";
    write_file(other, audio);
    struct Case {
        const char* name;
        Bytes content;
    } not_batches[] = {
        {"audio", audio},
        {"empty", {}},
        {"count 1, one byte short", count_bytes(1, 4 + 2727)},
        {"count 1, one byte more", count_bytes(1, 4 + 2729)},
        {"count 0", count_bytes(0, 4)},
        {"count 51", count_bytes(51, 4 + 51 * 2728)},
    };
    for (const Case& c : not_batches) {
        SCOPED_TRACE(c.name);
        write_file(mp3, c.content);
        // The batch name forgotten: the first audio file is not replaced.
        EXPECT_EQ(b.run({"make", mp3.string(), other.string()}).code, IO);
        EXPECT_EQ(read_file(mp3), c.content);
        EXPECT_EQ(read_file(other), audio);
        // --force replaces it.
        EXPECT_EQ(b.run({"make", "--force", mp3.string(), other.string()}).code, OK);
        EXPECT_EQ(read_file(mp3).size(), batch_file_size(1));
    }
    // A batch file is replaced without --force, whatever its records hold.
    write_file(mp3, count_bytes(2, 4 + 2 * 2728));
    EXPECT_EQ(b.run({"make", mp3.string(), "seed=1", "seed=2", "seed=3"}).code, OK);
    EXPECT_EQ(read_file(mp3).size(), batch_file_size(3));
    // A folder is never replaced.
    fs::create_directories(b.files / "folder.fpb");
    EXPECT_EQ(b.run({"make", "--force", (b.files / "folder.fpb").string(), "seed=1"}).code, IO);
    EXPECT_TRUE(fs::is_directory(b.files / "folder.fpb"));

    // Its own input, named as given, another way, as a record to pass over,
    // through a hard link: a wrong command line, also with --force, and also
    // when the file is a batch file.
    const fs::path batch = b.files / "x.fpb";
    ASSERT_EQ(b.run({"make", batch.string(), "seed=1"}).code, OK);
    const Bytes written = read_file(batch);
    write_file(other, audio);
    fs::create_hard_link(other, b.files / "hard.mp3");
    const std::string round_about = (b.files / "folder.fpb" / ".." / "b.mp3").string();
    struct Own {
        const char* name;
        std::vector<std::string> args;
        fs::path target;
    } own[] = {
        {"batch as its own input", {"make", batch.string(), "seed=2", batch.string()}, batch},
        {"batch to pass over", {"make", "--force", batch.string(), "seed=2", "--skip", batch.string()}, batch},
        {"another spelling", {"make", "--force", other.string(), round_about}, other},
        {"hard link", {"make", "--force", (b.files / "hard.mp3").string(), "seed=1", other.string()}, other},
    };
    for (const Own& c : own) {
        SCOPED_TRACE(c.name);
        const Bytes before = read_file(c.target);
        EXPECT_EQ(b.run(c.args).code, USAGE);
        EXPECT_EQ(read_file(c.target), before);
    }
    EXPECT_EQ(read_file(batch), written);
    Output help = b.run({"make", "--help"});
    EXPECT_NE(help.text.find("--force"), std::string::npos) << help.text;
}

TEST(FpbatchShow, NamesWhatIsWrongWithABadFile)
{
    Bench b;
    fs::path bad = b.files / "bad.fpb";
    write_file(bad, Bytes{0, 0, 0, 0});
    EXPECT_EQ(b.run({"show", bad.string()}).code, IO);
    EXPECT_EQ(b.run({"show", (b.files / "missing.fpb").string()}).code, IO);
    EXPECT_EQ(b.run({"show"}).code, USAGE);
}

// --- run -----------------------------------------------------------------------

TEST(FpbatchRun, ParallelRunGivesTheSequentialResultsInInputOrder)
{
    Bench b;
    // 130 files (three batches at -j 1), every seventh one failing.
    std::vector<std::string> files;
    for (int i = 0; i < 130; ++i) files.push_back(i % 7 == 3 ? "open=-3,seed=" + std::to_string(i)
                                                             : "seed=" + std::to_string(i));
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
    ASSERT_EQ(lines.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(lines[i].substr(0, 120));
        EXPECT_EQ(json_field(lines[i], "index"), std::to_string(i));
        EXPECT_EQ(json_field(lines[i], "path"), files[i]);
        if (i % 7 == 3) {
            EXPECT_EQ(json_field(lines[i], "status"), "failed");
        } else {
            EXPECT_EQ(json_field(lines[i], "status"), "done");
        }
    }
    EXPECT_EQ(parallel.text, sequential.text);
    b.expect_clean();

    // The table lists the same files in the same order; a path too long for
    // a record, of no file, fails on its own.
    std::string too_long;
    while (too_long.size() < 300) too_long += "no-such-folder/";
    too_long += "x";
    Output table = b.run({"run", "-j", "3", "--worker", b.worker.string(), files[0], files[3], too_long, files[1]});
    ASSERT_EQ(table.lines().size(), 5u);
    EXPECT_EQ(table.lines()[0].find("index"), 0u);
    for (std::size_t k : {1u, 2u, 3u, 4u})
        EXPECT_EQ(table.lines()[k].find(std::to_string(k - 1) + "  "), 4u - std::to_string(k - 1).size() + 1);
    EXPECT_NE(table.lines()[2].find(files[3]), std::string::npos);
    EXPECT_NE(table.lines()[2].find("failed"), std::string::npos);
    EXPECT_NE(table.lines()[3].find("(no such file)"), std::string::npos) << table.lines()[3];
    EXPECT_NE(table.lines()[4].find(files[1]), std::string::npos);
    EXPECT_NE(table.lines()[4].find("done"), std::string::npos);
}

TEST(FpbatchRun, StoppedWorkerLeavesNoExchangeFileBehind)
{
    Bench b;
    ASSERT_TRUE(b.fingerprints());
    // The first file is fingerprinted (the exchange file now exists), then
    // the decoder hangs and fpbatch stops the worker long before the
    // worker's own budget of 4 s.
    Output o = b.run({"run", "--json", "-j", "1", "--timeout", "1000", "--worker", b.worker.string(), "seed=1", "hang=read"});
    EXPECT_EQ(o.code, SOME_FAILED);
    for (const std::string& line : o.lines())
        EXPECT_EQ(json_field(line, "reason"), "the worker did not finish within 1000 ms and was stopped");
    b.expect_clean();
}

TEST(FpbatchRun, WorkerThatRunsOutOfItsBudgetIsReportedAsTimedOut)
{
    Bench b;
    ASSERT_TRUE(b.fingerprints());
    Output o = b.run({"run", "--json", "--worker", b.worker.string(), "hang=read"});
    EXPECT_EQ(o.code, SOME_FAILED);
    ASSERT_EQ(o.lines().size(), 1u);
    EXPECT_EQ(json_field(o.text, "status"), "failed");
    EXPECT_EQ(json_field(o.text, "reason").rfind("timed out", 0), 0u) << o.text;
    b.expect_clean();
}

TEST(FpbatchRun, MissingWorkerFailsEveryFileWithTheReason)
{
    Bench b;
    Output o = b.run({"run", "--json", "--worker", (b.deploy / "no-such-worker").string(), "seed=1", "seed=2"});
    EXPECT_EQ(o.code, IO);
    ASSERT_EQ(o.lines().size(), 2u);
    for (const std::string& line : o.lines()) {
        EXPECT_EQ(json_field(line, "status"), "failed");
        EXPECT_NE(json_field(line, "reason").find("no worker at"), std::string::npos) << line;
    }
}

TEST(FpbatchRun, FindsTheWorkerBesideItselfAndReadsFileLists)
{
    Bench b;
    // An installed layout: fpbatch in the worker's folder, no --worker.
    fs::path installed = b.deploy / build_path(FPBATCH_EXE).filename();
    fs::copy_file(build_path(FPBATCH_EXE), installed);
    fs::path list = b.files / "list.txt";
    std::ofstream(list) << "seed=2\r\n\nseed=3\n";
    std::string exe = installed.string(), out = (b.root.path / "stdout.txt").string();
    const char* argv[] = {exe.c_str(), "run", "--json", "seed=1", "--files-from", nullptr, nullptr};
    std::string list_arg = list.string();
    argv[5] = list_arg.c_str();
    ChildProcess* child = child_start(argv, out.c_str());
    ASSERT_NE(child, nullptr);
    Output o = b.collect(child);
    const std::vector<std::string> lines = o.lines();
    ASSERT_EQ(lines.size(), 3u) << o.text;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(json_field(lines[i], "path"), "seed=" + std::to_string(i + 1));
        EXPECT_EQ(json_field(lines[i], "reason"), "<absent>") << lines[i];
    }
    fs::remove(installed);
    b.expect_clean();
}

#ifndef _WIN32
TEST(FpbatchRun, WorkerThatDiesOrHangsCostsOnlyItsOwnBatch)
{
    Bench b;
    fs::path fakes = b.root.path / "fakes";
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
            EXPECT_EQ(json_field(lines[i], "path"), files[i]);
            // The poisoned batch is files 2 and 3.
            if (i == 2 || i == 3) {
                EXPECT_EQ(json_field(lines[i], "status"), "failed");
                EXPECT_EQ(json_field(lines[i], "reason"), c.reason);
            } else {
                EXPECT_NE(json_field(lines[i], "reason"), c.reason);
            }
        }
        b.expect_clean();
        EXPECT_EQ(list_dir(fakes / c.name), std::vector<std::string>{"fake-worker"});
    }
}

TEST(FpbatchRun, WhatAWorkerPrintsDoesNotMixWithTheResults)
{
    Bench b;
    fs::path fake = fake_worker(b.root.path / "fake", "echo noise\nexec '" + b.worker.string() + "' \"$1\"");
    Output o = b.run({"run", "--json", "-j", "2", "--worker", fake.string(), "seed=1", "seed=2", "seed=3"});
    ASSERT_EQ(o.lines().size(), 3u) << o.text;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(o.lines()[i].rfind("{\"index\":" + std::to_string(i) + ",", 0), 0u);
}

TEST(FpbatchRun, InterruptStopsTheWorkersAndRemovesTemporaryFiles)
{
    Bench b;
    fs::path fake = fake_worker(b.root.path / "fake", "exec sleep 60");
    std::vector<std::string> args{"run", "--json", "-j", "3", "--batch-size", "2", "--worker", fake.string()};
    for (int i = 0; i < 10; ++i) args.push_back("seed=" + std::to_string(i));
    ChildProcess* child = b.start(args);
    ASSERT_NE(child, nullptr);
    // Wait until the workers have their batch files.
    bool started = false;
    for (int i = 0; i < 1000 && !started; ++i) {
        for (const auto& e : fs::directory_iterator(b.tmp))
            if (fs::is_directory(e.path()) && list_dir(e.path()).size() >= 3) started = true;
        if (!started) sleep_ms(10);
    }
    EXPECT_TRUE(started);
    ASSERT_TRUE(child_interrupt(child));
    Output o = b.collect(child);
    // Interrupted, not ended by stopping the hung workers after their time.
    EXPECT_EQ(o.code, INTERRUPTED);
    EXPECT_TRUE(o.text.empty()) << o.text;
    b.expect_clean();
}
#endif

TEST(FpbatchRun, WrongCommandLinesAreRefused)
{
    Bench b;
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

// --- compare -------------------------------------------------------------------

TEST(FpbatchCompare, SameRecordingIsZeroAndDifferentRecordingsNearHalf)
{
    ASSERT_TRUE(*FPW_AUDIO_PLUGIN) << "no decoder plugin for real audio is built";
    Bench b(FPW_AUDIO_PLUGIN);
    const std::int64_t frames = 8 * 44100;
    fs::path a = b.files / "a.wav", a_copy = b.files / "a copy.wav", other = b.files / "other.wav",
             later = b.files / "later.wav";
    write_signal_wav(a, 11, frames);
    write_signal_wav(a_copy, 11, frames);
    write_signal_wav(other, 12, frames);
    // The same audio behind 4 hops (4 x 513 frames at 44100 Hz) of other sound.
    write_signal_wav(later, 11, frames, 13, 4 * 513);
    {
        Output probe = b.run({"run", "--json", "--worker", b.worker.string(), a.string()});
        ASSERT_EQ(json_field(probe.text, "status"), "done") << probe.text;
    }
    fs::path batch = b.files / "b.fpb";
    ASSERT_EQ(b.run({"make", batch.string(), a.string(), other.string()}).code, OK);
    std::string w = b.worker.string(), f = batch.string();
    const char* argv[] = {w.c_str(), f.c_str(), nullptr};
    ASSERT_EQ(run_program(argv, 60000, nullptr), 0);

    struct Case {
        std::string a, b;
        double low, high;  // bit error rate at offset 0
        int best_offset;   // -1000: any
        double best_high;
        const char* verdict;
    } cases[] = {
        {a.string(), a.string(), 0.0, 0.0, 0, 0.0, "same recording"},
        {a.string(), a_copy.string(), 0.0, 0.0, 0, 0.0, "same recording"},
        {f + ":0", a.string(), 0.0, 0.0, 0, 0.0, "same recording"},
        {a.string(), other.string(), 0.35, 0.65, -1000, 1.0, "different recordings"},
        {f + ":1", f + ":0", 0.35, 0.65, -1000, 1.0, "different recordings"},
        {a.string(), later.string(), 0.2, 1.0, 4, 0.1, "same recording"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        Output o = b.run({"compare", "--json", "--worker", b.worker.string(), c.a, c.b});
        ASSERT_EQ(o.code, OK);
        double rate = std::atof(json_field(o.text, "rate").c_str());
        EXPECT_GE(rate, c.low) << o.text;
        EXPECT_LE(rate, c.high) << o.text;
        if (c.best_offset != -1000) {
            EXPECT_EQ(json_field(o.text, "best_offset"), std::to_string(c.best_offset));
        }
        EXPECT_LE(std::atof(json_field(o.text, "best_rate").c_str()), c.best_high) << o.text;
        EXPECT_EQ(json_field(o.text, "verdict"), c.verdict);
    }
    b.expect_clean();
}

// A path longer than a batch record holds (259 bytes), absolute or
// relative: the worker is given a short name of fpbatch's own in its
// private folder, and the file is fingerprinted as at a short path.
TEST(FpbatchRun, FilesOnPathsTooLongForARecordAreFingerprinted)
{
    ASSERT_TRUE(*FPW_AUDIO_PLUGIN) << "no decoder plugin for real audio is built";
    Bench b(FPW_AUDIO_PLUGIN);
    fs::path deep = b.files;
    while (deep.string().size() - b.files.string().size() < 300) deep /= "a-folder-with-a-rather-long-name";
    fs::create_directories(deep);
    write_signal_wav(deep / "deep.wav", 21, 8 * 44100);
    write_signal_wav(b.files / "short.wav", 21, 8 * 44100);
    const fs::path relative = (deep / "deep.wav").lexically_relative(b.files);
    ASSERT_GT(relative.string().size(), 300u);
    const fs::path saved = fs::current_path();
    fs::current_path(b.files);
    Output o = b.run({"run", "--json", "--worker", b.worker.string(), "short.wav", (deep / "deep.wav").string(),
                      relative.string()});
    fs::current_path(saved);
    ASSERT_EQ(o.code, OK) << o.text;
    std::vector<std::string> lines = o.lines();
    ASSERT_EQ(lines.size(), 3u) << o.text;
    const std::size_t values = lines[0].find("\"values\":");
    ASSERT_NE(values, std::string::npos) << lines[0];
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(json_field(lines[i], "status"), "done") << lines[i];
        EXPECT_NE(lines[i].find(lines[0].substr(values)), std::string::npos) << lines[i];
    }
    // The real names in the output; the short names went with the folder.
    EXPECT_NE(lines[2].find("a-folder-with-a-rather-long-name"), std::string::npos) << lines[2];
    b.expect_clean();
}

TEST(FpbatchCompare, RecordsThatDoNotExistOrHoldNoFingerprintAreRefused)
{
    Bench b;
    fs::path batch = b.files / "b.fpb";
    ASSERT_EQ(b.run({"make", batch.string(), "seed=1", "seed=2"}).code, OK);
    EXPECT_EQ(b.run({"compare", batch.string() + ":2", batch.string() + ":0"}).code, USAGE);
    // Not processed yet: no fingerprint.
    EXPECT_EQ(b.run({"compare", batch.string() + ":0", batch.string() + ":1"}).code, SOME_FAILED);
    EXPECT_EQ(b.run({"compare", batch.string() + ":0"}).code, USAGE);
}

// --- inputs: folders, lists, resuming ------------------------------------------

namespace {

// Creates an empty file (and its folders); the scripted plugin takes its
// settings from the name, so the content does not matter.
void touch(const fs::path& p)
{
    fs::create_directories(p.parent_path());
    write_file(p, Bytes{});
}

std::vector<std::string> json_paths(const Output& o)
{
    std::vector<std::string> paths;
    for (const std::string& line : o.lines()) paths.push_back(json_field(line, "path"));
    return paths;
}

// A path as fpbatch prints it in JSON (backslashes escaped).
std::string json_spelling(const fs::path& p)
{
    std::string out;
    for (char c : p.string()) {
        if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

} // namespace

TEST(FpbatchInputs, FoldersAreWalkedRecursivelyInNameOrder)
{
    Bench b;
    const fs::path tree = b.files / "tree";
    touch(tree / "seed=1.mp3");
    touch(tree / "b" / "seed=3.FLAC");
    touch(tree / "a" / "deeper" / "seed=2.wav");
    touch(tree / "a" / "seed=4.ogg");
    touch(tree / "notes.txt");
    touch(tree / ".hidden" / "seed=9.wav");
    touch(tree / ".seed=8.wav");
    fs::create_directories(tree / "empty");
#ifndef _WIN32
    fs::create_directory_symlink(tree / "a", tree / "z-link");
#endif
    const std::string sep(1, fs::path::preferred_separator);
    const std::string root = tree.string();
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
        std::vector<std::string> expected;
        for (const std::string& p : c.paths) expected.push_back(json_spelling(p));
        EXPECT_EQ(json_paths(o), expected) << o.text;
    }
    // A folder with no audio files in it gives nothing to do.
    EXPECT_EQ(b.run({"run", "--worker", b.worker.string(), (tree / "empty").string()}).code, USAGE);
    b.expect_clean();
}

TEST(FpbatchInputs, ListsMayBeNulSeparatedAndHoldFolders)
{
    Bench b;
    touch(b.files / "dir" / "seed=5.wav");
    const std::string names[] = {"seed=1", "with\nnewline", "seed=3", (b.files / "dir").string()};
    std::string nul_list;
    for (const std::string& n : names) nul_list += n + '\0';
    nul_list += '\0';  // an empty name is dropped
    fs::path list = b.files / "list0";
    write_file(list, Bytes(nul_list.begin(), nul_list.end()));
    Output o = b.run({"run", "--json", "-0", "--worker", b.worker.string(), "--files-from", list.string()});
    EXPECT_EQ(json_paths(o), (std::vector<std::string>{"seed=1", "with\\nnewline", "seed=3",
                                                       json_spelling(b.files / "dir" / "seed=5.wav")}))
        << o.text;
    // Without -0 the same list is two lines, split at the newline.
    Output lines = b.run({"run", "--json", "--worker", b.worker.string(), "--files-from", list.string()});
    EXPECT_EQ(lines.lines().size(), 2u) << lines.text;
}

#ifndef _WIN32
TEST(FpbatchInputs, DashReadsTheListFromStandardInput)
{
    Bench b;
    fs::path list = b.files / "list";
    fs::path list0 = b.files / "list0";
    std::ofstream(list) << "seed=1\nseed=2\n";
    {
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
        std::string script = "exec '" + exe + "' run --json --worker '" + b.worker.string() + "' " + c.options +
                             " < '" + c.input.string() + "'";
        const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
        std::string out = (b.root.path / "stdout.txt").string();
        ChildProcess* child = child_start(argv, out.c_str());
        ASSERT_NE(child, nullptr);
        Output o = b.collect(child);
        std::vector<std::string> expected{"seed=1", "seed=2"};
        if (std::string(c.name) == "- beside names") expected = {"seed=0", "seed=1", "seed=2", "seed=3"};
        EXPECT_EQ(json_paths(o), expected) << o.text;
    }
    EXPECT_EQ(b.run({"run", "--worker", b.worker.string(), "-", "--files-from", "-"}).code, USAGE);
}
#endif

TEST(FpbatchInputs, ResumeRunsOnlyTheFilesNotYetInTheOutput)
{
    Bench b;
    std::vector<std::string> files;
    for (int i = 0; i < 7; ++i) files.push_back("seed=" + std::to_string(i % 5));  // seed=0 and seed=1 twice
    std::vector<std::string> args{"run", "--json", "--worker", b.worker.string()};
    args.insert(args.end(), files.begin(), files.end());
    const Output full = b.run(args);
    const std::vector<std::string> lines = full.lines();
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
        resume.insert(resume.begin() + 1, {"--resume", out.string()});
        Output o = b.run(resume);
        EXPECT_EQ(o.code, OK);
        std::vector<std::string> expected;
        for (int i : c.expected) expected.push_back(lines[static_cast<std::size_t>(i)]);
        EXPECT_EQ(o.lines(), expected);
    }
    // A missing output is an empty one; a complete one leaves nothing to do.
    std::vector<std::string> resume = args;
    resume.insert(resume.begin() + 1, {"--resume", (b.files / "missing.jsonl").string()});
    EXPECT_EQ(b.run(resume).text, full.text);
    write_file(out, Bytes(full.text.begin(), full.text.end()));
    resume[2] = out.string();
    Output none = b.run(resume);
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
    const std::string long_name = "seed=9" + std::string(5000, 'n');
    std::string text = "seed=1\n" + long_name + "\nseed=2\n";
    write_file(list, Bytes(text.begin(), text.end()));
    Output listed = b.run({"run", "--json", "--worker", b.worker.string(), "--files-from", list.string()});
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
    EXPECT_EQ(json_paths(resumed), (std::vector<std::string>{"seed=1", "seed=3"})) << resumed.text.substr(0, 2000);

#ifndef _WIN32
    const std::string exe = "'" + build_path(FPBATCH_EXE).string() + "' run --json --worker '" + b.worker.string() + "' ";
    const fs::path fifo = b.files / "fifo", printed = b.files / "printed.txt", err = b.files / "err.txt";
    const std::string feed = "mkfifo '" + fifo.string() + "' && { head -c 128M /dev/zero >'" + fifo.string() +
                             "' & } && " + exe;
    const std::string end = " >'" + printed.string() + "' 2>'" + err.string() +
                            "'; code=$?; kill $! 2>/dev/null; wait; rm -f '" + fifo.string() + "'; exit $code";
    struct Case {
        const char* name;
        std::string script;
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
        EXPECT_TRUE(r.held_at_most(64 * 1024)) << "held much of the line it read: a peak of " << r.peak_kib << " KiB";
        EXPECT_NE(warnings.find(fifo.string() + c.says), std::string::npos) << warnings;
        Output o;
        o.text = read_text_at_most(printed);
        EXPECT_EQ(json_paths(o), std::vector<std::string>{"seed=1"}) << o.text;
    }
#endif
    b.expect_clean();
}

// --- why a file failed -----------------------------------------------------------

TEST(FpbatchReasons, AFailedFileIsDiagnosedThroughThePlugin)
{
    Bench b;
    ASSERT_TRUE(b.fingerprints());
    // The scripted plugin decodes by name; the files exist (empty) so that
    // only the plugin's answer differs.
    struct Case {
        std::string name;  // under b.files; created unless "missing" is in it
        std::string reason;
    } cases[] = {
        {"missing,open=-3", "no such file"},
        {"open=-3", "no audio stream, or not in a format the decoder plugin reads"},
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
        if (c.name.find("missing") == std::string::npos) touch(p);
        args.push_back(p.string());
    }
    Output o = b.run(args);
    EXPECT_EQ(o.code, SOME_FAILED);
    const std::vector<std::string> lines = o.lines();
    ASSERT_EQ(lines.size(), std::size(cases) + 1) << o.text;
    EXPECT_EQ(json_field(lines[0], "status"), "done");
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].name);
        EXPECT_EQ(json_field(lines[k + 1], "status"), "failed");
        EXPECT_EQ(json_field(lines[k + 1], "reason"), cases[k].reason);
    }
    b.expect_clean();

    // compare names the reason too, and --json says it in an object.
    fs::path a = b.files / "frames=132300";
    Output text = b.run({"compare", "--worker", b.worker.string(), "seed=1", a.string()});
    EXPECT_EQ(text.code, SOME_FAILED);
    Output json = b.run({"compare", "--json", "--worker", b.worker.string(), "seed=1", a.string()});
    EXPECT_EQ(json.code, SOME_FAILED);
    ASSERT_EQ(json.lines().size(), 1u) << json.text;
    EXPECT_EQ(json_field(json.text, "status"), "failed");
    EXPECT_EQ(json_field(json.text, "failed"), "b");
    EXPECT_EQ(json_field(json.text, "reason"), "too short: 3.0 s of audio, 6.67 s needed");
    // A folder reaches the worker only through compare: run walks it.
    fs::create_directories(b.files / "open=-3,folder");
    json = b.run({"compare", "--json", "--worker", b.worker.string(), (b.files / "open=-3,folder").string(), "seed=1"});
    EXPECT_EQ(json_field(json.text, "failed"), "a") << json.text;
    EXPECT_EQ(json_field(json.text, "reason"), "not a regular file: a folder");
    // A record without a fingerprint, and no worker at all.
    fs::path batch = b.files / "b.fpb";
    ASSERT_EQ(b.run({"make", batch.string(), "seed=1"}).code, OK);
    json = b.run({"compare", "--json", "--worker", b.worker.string(), "seed=1", batch.string() + ":0"});
    EXPECT_EQ(json.code, SOME_FAILED);
    EXPECT_EQ(json_field(json.text, "failed"), "b") << json.text;
    EXPECT_EQ(json_field(json.text, "reason"), "record " + json_spelling(batch) + ":0 has no fingerprint (status pending, -1)");
    json = b.run({"compare", "--json", "--worker", (b.files / "none").string(), "seed=1", "seed=2"});
    EXPECT_EQ(json.code, IO);
    EXPECT_EQ(json_field(json.text, "failed"), "null") << json.text;
    EXPECT_EQ(json_field(json.text, "reason").rfind("no worker at", 0), 0u);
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
    EXPECT_EQ(json_field(o.lines()[0], "status"), "done") << o.text;
    EXPECT_EQ(json_field(o.lines()[1], "reason"), "too short: 3.0 s of audio, 6.67 s needed");
#ifndef _WIN32
    EXPECT_EQ(json_field(o.lines()[2], "reason"), "not a regular file: a device, pipe or socket") << o.text;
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
            EXPECT_EQ(json_field(lines[i], "reason"), "not a regular file: a device");
            continue;
        }
#endif
        // Elsewhere, and for the names that only look like them, ordinary
        // names (the scripted plugin needs no file).
        EXPECT_EQ(json_field(lines[i], "status"), "done");
    }
    b.expect_clean();
}

// --- hostile neighbours ----------------------------------------------------------

#ifndef _WIN32
namespace {

// Runs fpbatch through /bin/sh: `before` runs first in the same process
// (so $$ is fpbatch's own pid), and standard error goes to err.
Output run_via_shell(const Bench& b, const std::string& before, const std::vector<std::string>& args,
                     std::string& err)
{
    auto quote = [](const std::string& s) {
        std::string q = "'";
        for (char c : s) {
            if (c == '\'') q.append("'\\''");
            else q.push_back(c);
        }
        q.push_back('\'');
        return q;
    };
    fs::path err_file = b.root.path / "stderr.txt";
    std::string script = before + "\nexec " + quote(build_path(FPBATCH_EXE).string());
    for (const std::string& a : args) {
        script.push_back(' ');
        script.append(quote(a));
    }
    script.append(" 2>");
    script.append(quote(err_file.string()));
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    std::string out = (b.root.path / "stdout.txt").string();
    ChildProcess* child = child_start(argv, out.c_str());
    if (!child) return Output{};
    Output o = b.collect(child);
    Bytes e = read_file(err_file);
    err.assign(e.begin(), e.end());
    return o;
}

} // namespace

TEST(FpbatchHostile, TheWritabilityProbeNeverWritesThroughALink)
{
    Bench b;
    fs::path precious = b.files / "precious";
    write_file(precious, Bytes{'k', 'e', 'e', 'p'});
    const std::string probe = (b.deploy / ".fpbatch_probe_").string();
    std::string err;
    Output o = run_via_shell(b, "ln -s '" + precious.string() + "' '" + probe + "'$$",
                             {"run", "--json", "--worker", b.worker.string(), "seed=1"}, err);
    EXPECT_EQ(read_file(precious), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(o.lines().size(), 1u) << err;
    EXPECT_EQ(err.find("not writable"), std::string::npos) << err;
    // The link is someone else's: it stays; nothing else is left.
    std::vector<std::string> left = list_dir(b.deploy);
    EXPECT_EQ(left.size(), 3u);
    for (const std::string& name : left)
        if (name != "Plugin" && name != WORKER_FILE) {
            EXPECT_EQ(name.rfind(".fpbatch_probe_", 0), 0u) << name;
        }
}

TEST(FpbatchHostile, AWorkerReachedThroughALinkIsTheRealOne)
{
    Bench b;
    ASSERT_TRUE(b.fingerprints());
    fs::path links = b.root.path / "links";
    fs::create_directories(links);
    fs::create_symlink(b.worker, links / WORKER_FILE);
    std::string err;
    // The worker is stopped while its exchange file exists: fpbatch removes
    // it from the folder the worker really lies in.
    Output o = run_via_shell(b, "", {"run", "--json", "-j", "1", "--timeout", "1500", "--worker",
                                     (links / WORKER_FILE).string(), "seed=1", "hang=read"},
                             err);
    EXPECT_EQ(o.code, SOME_FAILED);
    EXPECT_EQ(err.find("no decoder plugin"), std::string::npos) << err;
    EXPECT_EQ(json_field(o.lines()[0], "reason"), "the worker did not finish within 1500 ms and was stopped");
    b.expect_clean();
    EXPECT_EQ(list_dir(links), std::vector<std::string>{WORKER_FILE});
}

TEST(FpbatchHostile, OnlyWhatAStoppedWorkerMadeIsRemovedUnderItsExchangeNames)
{
    Bench b;
    // Under the names a worker's exchange file may have: an old file (not
    // this worker's), the file the worker made under its third choice, a
    // link and a folder.  Then the worker hangs and is stopped.
    const fs::path dir = b.root.path / "fake";
    fs::path fake = fake_worker(dir, "d=$(dirname \"$0\")\n"
                                     "echo old > \"$d/$$_fp.tmp\"; touch -d 2000-01-01 \"$d/$$_fp.tmp\"\n"
                                     "echo mine > \"$d/$$_2_fp.tmp\"\n"
                                     "echo target > \"$d/target\"; ln -s target \"$d/$$_3_fp.tmp\"\n"
                                     "mkdir \"$d/$$_4_fp.tmp\"\n"
                                     "exec sleep 60");
    Output o = b.run({"run", "--json", "--timeout", "1000", "--worker", fake.string(), "seed=1"});
    EXPECT_EQ(o.code, SOME_FAILED);
    std::vector<std::string> left;
    for (const std::string& name : list_dir(dir)) {
        if (name == "fake-worker" || name == "target") continue;
        const std::size_t cut = name.find('_');
        left.push_back(cut == std::string::npos ? name : name.substr(cut));
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"_3_fp.tmp", "_4_fp.tmp", "_fp.tmp"}));
    EXPECT_EQ(test_files::read_text(dir / "target"), "target\n");
}

TEST(FpbatchHostile, WhatAWorkerLeavesInPlaceOfItsBatchIsReadSafely)
{
    Bench b;
    ASSERT_TRUE(b.fingerprints());
    struct Case {
        const char* name;
        std::string body;
        std::string reason;
    } cases[] = {
        {"a link to /dev/zero", "rm -f \"$1\"; ln -s /dev/zero \"$1\"", "the worker's batch file could not be read back"},
        {"a FIFO", "rm -f \"$1\"; mkfifo \"$1\"", "the worker's batch file could not be read back"},
        {"a longer file", "head -c 3000 /dev/zero >> \"$1\"", "the worker left a damaged batch file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path fake = fake_worker(b.root.path / "fake" / std::to_string(&c - cases), c.body);
        Output o = b.run({"run", "--json", "--worker", fake.string(), "seed=1"});
        EXPECT_EQ(o.code, SOME_FAILED);
        EXPECT_EQ(json_field(o.text, "reason"), c.reason) << o.text;
        EXPECT_TRUE(list_dir(b.tmp).empty());
    }
}

TEST(FpbatchHostile, APluginThatEndsTheWorkerLeavesNoExchangeFile)
{
    Bench b;
    ASSERT_TRUE(b.fingerprints());
    for (const char* code : {"0", "7"}) {
        SCOPED_TRACE(code);
        Output o = b.run({"run", "--json", "-j", "1", "--worker", b.worker.string(), "seed=1",
                          std::string("exit=") + code, "seed=2"});
        EXPECT_EQ(o.code, SOME_FAILED);
        ASSERT_EQ(o.lines().size(), 3u);
        const std::string reason = std::string(code) == "0"
                                       ? "the worker ended without writing its results (its decoder plugin may "
                                         "have ended it)"
                                       : "the worker exited with code 7";
        for (const std::string& line : o.lines()) EXPECT_EQ(json_field(line, "reason"), reason);
        b.expect_clean();
    }
}
#endif

// --- fingerprints without content ----------------------------------------------

TEST(FpbatchContent, SilenceIsFlaggedAndNotCompared)
{
    Bench b;
    ASSERT_TRUE(b.fingerprints());
    Output json = b.run({"run", "--json", "--worker", b.worker.string(), "silence=1", "seed=4", "level=0,seed=5"});
    ASSERT_EQ(json.lines().size(), 3u) << json.text;
    EXPECT_EQ(json.code, OK);
    const char* content[] = {"false", "true", "false"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(json_field(json.lines()[i], "status"), "done");
        EXPECT_EQ(json_field(json.lines()[i], "content"), content[i]) << json.lines()[i];
    }
    Output table = b.run({"run", "--worker", b.worker.string(), "silence=1", "seed=4"});
    ASSERT_EQ(table.lines().size(), 3u);
    EXPECT_NE(table.lines()[1].find("silence=1  (no content: silent or constant audio)"), std::string::npos);
    EXPECT_EQ(table.lines()[2].find("("), std::string::npos) << table.lines()[2];

    // Two silent files are not "the same recording".
    Output c = b.run({"compare", "--json", "--worker", b.worker.string(), "silence=1", "silence=1,seed=9"});
    EXPECT_EQ(c.code, OK);
    EXPECT_EQ(json_field(c.text, "verdict"), "no content to compare") << c.text;
    EXPECT_EQ(json_field(c.text, "a_content"), "false");
    c = b.run({"compare", "--json", "--worker", b.worker.string(), "seed=4", "seed=4"});
    EXPECT_EQ(json_field(c.text, "verdict"), "same recording") << c.text;
    EXPECT_EQ(json_field(c.text, "b_content"), "true");
    EXPECT_EQ(json_field(c.text, "best_offset_ms"), "0.000000");
    b.expect_clean();
}

// --- progress and the summary line ---------------------------------------------

TEST(FpbatchProgress, MovesFileByFileWithinOneBatch)
{
    Bench b;
    ASSERT_TRUE(b.fingerprints());
    std::vector<BatchEntry> entries;
    for (int i = 0; i < 8; ++i) entries.push_back({"delay=150,seed=" + std::to_string(i), false});
    RunSettings settings;
    settings.worker = b.worker.string();
    settings.jobs = 1;
    std::size_t most_before_end = 0;  // files shown as done while none had its result
    std::size_t reports = 0;
    RunCallbacks callbacks;
    callbacks.on_progress = [&](const RunProgress& p) {
        ++reports;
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
    EXPECT_LE(most_before_end, 7u);
}

#ifndef _WIN32
TEST(FpbatchProgress, EveryRunEndsWithASummaryLine)
{
    Bench b;
    std::string err;
    Output o = run_via_shell(b, "", {"run", "--worker", b.worker.string(), "seed=1", "open=-3", "seed=2"}, err);
    EXPECT_EQ(o.code, SOME_FAILED);
    EXPECT_EQ(err.rfind("fpbatch run: 3 files, 1 failed, ", 0), 0u) << err;
    EXPECT_NE(err.find(" files/s\n"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    o = run_via_shell(b, "", {"run", "--json", "--worker", b.worker.string(), "seed=1"}, err);
    EXPECT_EQ(o.code, OK);
    EXPECT_EQ(err.rfind("fpbatch run: 1 file, 0 failed, ", 0), 0u) << err;
    o = run_via_shell(b, "", {"run", "-q", "--worker", b.worker.string(), "seed=1"}, err);
    EXPECT_EQ(err, "");
}
#endif

// --- small things ------------------------------------------------------------------

// The version, then every feature of the build with its library's version:
// the suite's builds (Linux and Windows) are made with all of them.
TEST(FpbatchSmall, VersionListsTheFeaturesBuiltIn)
{
    Bench b;
    for (const char* option : {"--version", "-V"}) {
        Output o = b.run({option});
        EXPECT_EQ(o.code, OK) << option;
        const std::vector<std::string> lines = o.lines();
        ASSERT_EQ(lines.size(), 5u) << o.text;
        EXPECT_EQ(lines[0].rfind("fpbatch ", 0), 0u) << o.text;
        EXPECT_EQ(lines[1].rfind("SQLite stores: SQLite 3.", 0), 0u) << o.text;
        EXPECT_EQ(lines[2].rfind("PostgreSQL stores: libpq 1", 0), 0u) << o.text;
        EXPECT_EQ(lines[3].rfind("PNG pictures: libpng 1.", 0), 0u) << o.text;
        EXPECT_EQ(lines[4].rfind("FFmpeg plugin: ", 0), 0u) << o.text;
        EXPECT_EQ(o.text.find("not in this build"), std::string::npos) << o.text;
    }
}

#ifndef _WIN32
TEST(FpbatchSmall, MakeWarnsOnlyAboutFilesTheWorkerWillOpen)
{
    Bench b;
    std::string err;
    const std::string batch = (b.files / "b.fpb").string();
    Output o = run_via_shell(b, "", {"make", batch, "seed=1", "--skip", "missing.wav"}, err);
    EXPECT_EQ(o.code, OK);
    EXPECT_EQ(err.find("missing.wav"), std::string::npos) << err;
    EXPECT_NE(err.find("'seed=1' does not exist here"), std::string::npos) << err;
    o = run_via_shell(b, "", {"run", "-j"}, err);
    EXPECT_EQ(o.code, USAGE);
    EXPECT_EQ(err.rfind("fpbatch run: option '-j' needs a value\n", 0), 0u) << err;
}
#endif

#ifndef _WIN32
TEST(FpbatchSmall, MakeSaysWhatItWillNotReplaceAndHowToGoOn)
{
    Bench b;
    std::string err;
    const fs::path mp3 = b.files / "a.mp3", other = b.files / "b.mp3";
    write_file(mp3, Bytes(4000, 'm'));
    write_file(other, Bytes(4000, 'n'));
    Output o = run_via_shell(b, "", {"make", mp3.string(), other.string()}, err);
    EXPECT_EQ(o.code, IO);
    EXPECT_NE(err.find("'" + mp3.string() + "' is not a batch file (a file of 4000 bytes)"), std::string::npos) << err;
    EXPECT_NE(err.find("--force"), std::string::npos) << err;
    EXPECT_NE(err.find("nothing was written"), std::string::npos) << err;

    // A link to one of the inputs is that input.
    fs::create_symlink(other, b.files / "link.fpb");
    o = run_via_shell(b, "", {"make", "--force", (b.files / "link.fpb").string(), other.string()}, err);
    EXPECT_EQ(o.code, USAGE);
    EXPECT_NE(err.find("is also one of its files ('" + other.string() + "')"), std::string::npos) << err;
    EXPECT_EQ(read_file(other), Bytes(4000, 'n'));
}
#endif

// --- temporary folders of earlier runs -------------------------------------------

namespace {

// What a run killed before it could clean up leaves: its folder, marker and
// all, with the lock gone (the system drops it when a process ends; closing
// the marker here does the same).
void abandon(TempFolder& folder)
{
#ifdef _WIN32
    CloseHandle(reinterpret_cast<HANDLE>(folder.lock));
#else
    close(static_cast<int>(folder.lock));
#endif
    folder.lock = -1;
}

// An id no process has now: one of a child that has ended.
std::uint32_t dead_process_id(const Bench& b)
{
    std::string exe = build_path(FPBATCH_EXE).string();
    const char* argv[] = {exe.c_str(), "--version", nullptr};
    ChildProcess* gone = child_start(argv, (b.root.path / "version.txt").string().c_str());
    if (!gone) return 0;
    const std::uint32_t dead = child_id(gone);
    child_wait(gone);
    child_release(gone);
    return dead;
}

} // namespace

TEST(FpbatchTempFolders, OnlyAbandonedFoldersFpbatchMadeAreRemoved)
{
    Bench b;
    const std::uint32_t dead = dead_process_id(b);
    ASSERT_NE(dead, 0u);
    const std::string gone = "fpbatch-" + std::to_string(dead) + "-";

    // An abandoned folder of an earlier run, with what a run puts there.
    TempFolder abandoned;
    ASSERT_TRUE(temp_folder_make(abandoned));
    touch(fs::path(abandoned.path) / "batch0.fpb");
    touch(fs::path(abandoned.path) / "Plugin" / PLUGIN_FILE);
    abandon(abandoned);

    // A run still going: its folder is locked, whatever its name says of
    // its process (another PID namespace sees other ids).
    TempFolder live;
    ASSERT_TRUE(temp_folder_make(live));
    touch(fs::path(live.path) / "batch0.fpb");
    const fs::path live_renamed = b.tmp / (gone + "Xy34Zw");
    fs::rename(live.path, live_renamed);
    live.path = live_renamed.string();

    // Folders fpbatch did not make, or does not know as its own.
    struct Kept {
        const char* what;
        fs::path folder;
    };
    std::vector<Kept> kept{
        {"a user's folder of a name like fpbatch's", b.tmp / "fpbatch-2024-results"},
        {"a folder of fpbatch's name pattern without its marker", b.tmp / (gone + "Ab12Cd")},
        {"a folder whose marker holds other text", b.tmp / (gone + "Tx78Gh")},
        {"a folder whose name has more than fpbatch's suffix", b.tmp / (gone + "Ab12Cd7")},
        {"someone else's folder", b.tmp / "someone-else-1"},
    };
    for (const Kept& k : kept) touch(k.folder / "data");
    std::ofstream(kept[2].folder / TEMP_FOLDER_MARKER) << "mine\n";
#ifndef _WIN32
    for (const Kept& k : kept) fs::permissions(k.folder, fs::perms::owner_all);
    // A genuine folder, but open to the group: not what fpbatch makes.
    TempFolder widened;
    ASSERT_TRUE(temp_folder_make(widened));
    touch(fs::path(widened.path) / "data");
    abandon(widened);
    fs::permissions(widened.path, fs::perms::owner_all | fs::perms::group_all);
    kept.push_back({"a genuine folder with mode 0770", widened.path});
    // Links are neither followed nor removed: one to a folder of the user's
    // with fpbatch's name, and one inside an abandoned folder.
    fs::path precious = b.files / "precious";
    touch(precious / "keep");
    const fs::path link = b.tmp / (gone + "Lnk901");
    fs::create_directory_symlink(precious, link);
    fs::create_directory_symlink(precious, fs::path(abandoned.path) / "link");
#endif

    Output o = b.run({"run", "--worker", b.worker.string(), "seed=1"});
    EXPECT_EQ(o.code, OK) << o.text;
    EXPECT_FALSE(fs::exists(abandoned.path)) << "an abandoned folder of fpbatch's stayed";
    EXPECT_TRUE(fs::exists(live_renamed / "batch0.fpb")) << "the folder of a live run was removed";
    for (const Kept& k : kept) EXPECT_TRUE(fs::exists(k.folder / "data")) << k.what;
#ifndef _WIN32
    EXPECT_TRUE(fs::exists(precious / "keep"));
    EXPECT_TRUE(fs::is_symlink(link));
    fs::remove(link);
    fs::permissions(widened.path, fs::perms::owner_all);
#endif
    // The live run ends as a run does: its folder goes.
    EXPECT_TRUE(temp_folder_remove(live));
    EXPECT_FALSE(fs::exists(live_renamed));
    for (const Kept& k : kept) fs::remove_all(k.folder);
    b.expect_clean();
}

#ifndef _WIN32
namespace {

// Runs fpbatch through /bin/sh with prefix before it (such as "exec
// setpriv ... "), its standard error appended to the output's text.
Output run_prefixed(const Bench& b, const std::string& prefix, const std::vector<std::string>& args)
{
    std::string script = prefix + "'" + build_path(FPBATCH_EXE).string() + "'";
    for (const std::string& a : args) script += " '" + a + "'";
    const fs::path err_file = b.root.path / "stderr.txt";
    script += " 2>'" + err_file.string() + "'";
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    ChildProcess* child = child_start(argv, (b.root.path / "stdout.txt").string().c_str());
    if (!child) return Output{};
    Output o = b.collect(child);
    Bytes e = read_file(err_file);
    o.text.append(e.begin(), e.end());
    return o;
}

} // namespace

TEST(FpbatchTempFolders, ARunInAnotherPidNamespaceLeavesALiveRunsFolder)
{
    Bench b;
    const char* unshare = "/usr/bin/unshare";
    {
        const char* argv[] = {unshare, "--pid", "--fork", "--mount-proc", "/bin/true", nullptr};
        if (!fs::exists(unshare) || run_program(argv, 20000) != 0)
            GTEST_SKIP() << "no process-id namespaces here (unshare --pid --mount-proc needs root)";
    }
    // This process's id names no process in the new namespace.
    TempFolder live, abandoned;
    ASSERT_TRUE(temp_folder_make(live));
    touch(fs::path(live.path) / "batch0.fpb");
    ASSERT_TRUE(temp_folder_make(abandoned));
    abandon(abandoned);
    Output o = run_prefixed(b, std::string("exec ") + unshare + " --pid --fork --mount-proc ",
                            {"run", "--worker", b.worker.string(), "seed=1"});
    EXPECT_EQ(o.code, OK) << o.text;
    EXPECT_TRUE(fs::exists(fs::path(live.path) / "batch0.fpb")) << "a live run's folder was removed";
    EXPECT_FALSE(fs::exists(abandoned.path)) << "locks are seen across namespaces: this one was free";
    EXPECT_TRUE(temp_folder_remove(live));
    b.expect_clean();
}

TEST(FpbatchTempFolders, AnotherUsersRenamesInASharedFolderCostNothing)
{
    Bench b;
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as two users";
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "root, and no setpriv to act as another user";
    ASSERT_TRUE(b.fingerprints());
    const std::uint32_t dead = dead_process_id(b);
    const std::string gone = "fpbatch-" + std::to_string(dead) + "-";
    const uid_t victim = 65534;
    // The victim (nobody) runs fpbatch from root's install, in a temporary
    // folder everybody may write, without the sticky bit.
    fs::permissions(b.root.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(b.deploy, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(b.tmp, fs::perms::all);
    auto victims = [&](const fs::path& folder, fs::perms mode) {
        touch(folder / "data");
        ASSERT_EQ(chown(folder.c_str(), victim, victim), 0);
        ASSERT_EQ(chown((folder / "data").c_str(), victim, victim), 0);
        fs::permissions(folder, mode);
    };
    // The victim's own folders, renamed by another user (root here) to
    // fpbatch's names: one private, one open to the group with a marker the
    // other user wrote into it.
    const fs::path own = b.tmp / (gone + "Vict1m"), shared = b.tmp / (gone + "Vict2m");
    victims(own, fs::perms::owner_all);
    victims(shared, fs::perms::owner_all | fs::perms::group_all);
    TempFolder model;
    ASSERT_TRUE(temp_folder_make(model));
    fs::copy_file(fs::path(model.path) / TEMP_FOLDER_MARKER, shared / TEMP_FOLDER_MARKER);
    // And a genuine abandoned folder of the other user's.
    const fs::path others = model.path;
    touch(others / "data");
    abandon(model);
    // The victim's own abandoned run: that one goes.
    TempFolder victims_run;
    ASSERT_TRUE(temp_folder_make(victims_run));
    abandon(victims_run);
    for (const fs::path& p : {fs::path(victims_run.path), fs::path(victims_run.path) / TEMP_FOLDER_MARKER})
        ASSERT_EQ(chown(p.c_str(), victim, victim), 0);

    Output o = run_prefixed(b, "exec setpriv --reuid=65534 --regid=65534 --clear-groups ",
                            {"run", "--json", "--worker", b.worker.string(), "seed=1"});
    EXPECT_EQ(json_field(o.text, "status"), "done") << o.text;
    EXPECT_TRUE(fs::exists(own / "data")) << "the victim's renamed folder was removed";
    EXPECT_TRUE(fs::exists(shared / "data")) << "the victim's group folder with a forged marker was removed";
    EXPECT_TRUE(fs::exists(others / "data")) << "another user's folder was removed";
    EXPECT_FALSE(fs::exists(victims_run.path)) << "the victim's own abandoned folder stayed";
    for (const fs::path& p : {own, shared, others}) fs::remove_all(p);
    fs::permissions(b.deploy, fs::perms::owner_all, fs::perm_options::add);
    b.expect_clean();
}
#endif

#ifndef _WIN32
TEST(FpbatchSmall, AReadOnlyInstallRunsAsAPrivateCopy)
{
    Bench b;
    ASSERT_TRUE(b.fingerprints());
    // A user who cannot write the worker's folder: as root, the tests run
    // fpbatch as nobody, for whom root's folders are read-only.
    fs::permissions(b.tmp, fs::perms::all);
    fs::permissions(b.root.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(b.deploy, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    std::string prefix;
    {
        std::ofstream probe(b.deploy / "probe");
        if (probe) prefix = "exec setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    if (!prefix.empty() && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "root, and no setpriv to drop it";
    fs::remove(b.deploy / "probe");
    const std::string exe = build_path(FPBATCH_EXE).string();
    std::string err;
    fs::path err_file = b.root.path / "stderr.txt";
    std::string script = prefix + "'" + exe + "' run --json --worker '" + b.worker.string() +
                         "' seed=1 seed=2 hang=read --timeout 3000 2>'" + err_file.string() + "'";
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    ChildProcess* child = child_start(argv, (b.root.path / "stdout.txt").string().c_str());
    ASSERT_NE(child, nullptr);
    Output o = b.collect(child);
    Bytes e = read_file(err_file);
    err.assign(e.begin(), e.end());
    EXPECT_EQ(err.find("not writable"), std::string::npos) << err;
    ASSERT_EQ(o.lines().size(), 3u) << o.text << err;
    EXPECT_EQ(json_field(o.lines()[0], "status"), "done") << o.lines()[0];
    EXPECT_EQ(json_field(o.lines()[1], "status"), "done");
    EXPECT_EQ(json_field(o.lines()[2], "status"), "failed");
    fs::permissions(b.deploy, fs::perms::owner_all, fs::perm_options::add);
    b.expect_clean();
}
#endif

// --- Windows command lines -----------------------------------------------------

TEST(FpbatchWindows, WildcardsAreExpandedUnlessQuoted)
{
    Bench b;
    for (const char* name : {"seed=2.wav", "seed=1.wav", "seed=3.mp3"}) touch(b.files / name);
    const std::string pattern = (b.files / "*.wav").string();
    Output o = b.run({"run", "--json", "--worker", b.worker.string(), pattern});
#ifdef _WIN32
    EXPECT_EQ(json_paths(o), (std::vector<std::string>{json_spelling(b.files / "seed=1.wav"),
                                                       json_spelling(b.files / "seed=2.wav")}))
        << o.text;
    // Quoted (the argument holds a space, so it goes quoted): left as it is.
    touch(b.files / "with space" / "seed=4.wav");
    const std::string quoted = (b.files / "with space" / "*.wav").string();
    o = b.run({"run", "--json", "--worker", b.worker.string(), quoted});
    EXPECT_EQ(json_paths(o), (std::vector<std::string>{json_spelling(quoted)})) << o.text;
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
    for (const std::string& n : {ansi, wide})
        std::ofstream(dir / fs::path(std::u8string(n.begin(), n.end()))).put('x');
    std::string list;
    for (const std::string& n : {ansi, wide}) list += (dir.string() + std::string(1, fs::path::preferred_separator) + n + "\n");
    write_file(b.files / "list.txt", Bytes(list.begin(), list.end()));
    Output o = b.run({"run", "--json", "--worker", b.worker.string(), "--files-from", (b.files / "list.txt").string()});
    ASSERT_EQ(o.lines().size(), 2u) << o.text;
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string& name = i ? wide : ansi;
        SCOPED_TRACE(name);
        // The real name, in UTF-8, in the output; the file was fingerprinted.
        EXPECT_NE(json_field(o.lines()[i], "path").find(name), std::string::npos) << o.lines()[i];
        EXPECT_EQ(json_field(o.lines()[i], "status"), "done") << o.lines()[i];
    }
    // The folder walk gives the same names.
    Output walked = b.run({"run", "--json", "--all-files", "--worker", b.worker.string(), dir.string()});
    ASSERT_EQ(walked.lines().size(), 2u) << walked.text;
    EXPECT_EQ(json_field(walked.lines()[0], "status"), "done") << walked.text;
    b.expect_clean();
}
