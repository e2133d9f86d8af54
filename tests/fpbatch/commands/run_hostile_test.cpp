// Hostile neighbours of a run: links in place of the worker or its exchange
// files, what a stopped worker leaves, and a plugin that ends the worker.
#include <gtest/gtest.h>

#include "program_bench.h"

#ifndef _WIN32
// The link has to carry the process id of the fpbatch that is about to run, so it is made by the
// shell that then becomes fpbatch through exec. The link leads to a file with known content, which
// shows whether anything was written through it.
TEST(FpbatchHostile, TheWritabilityProbeNeverWritesThroughALink)
{
    Bench b;
    fs::path precious = b.files / "precious";
    write_file(precious, Bytes{'k', 'e', 'e', 'p'});
    const std::string probe = (b.deploy / ".fpbatch_probe_").string();
    std::string err;
    // $$ stands outside the single quotes, so the shell replaces it with its pid; inside them it
    // would stay two literal dollar signs and the link would block nothing.
    Output o = run_via_shell(b, "ln -s '" + precious.string() + "' '" + probe + "'$$",
                             {"run", "--json", "--worker", b.worker.string(), "seed=1"}, err);
    EXPECT_EQ(read_file(precious), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(o.lines().size(), 1u) << err;
    // A probe name already taken must not make fpbatch report the folder as not writable.
    EXPECT_EQ(err.find("not writable"), std::string::npos) << err;
    // The link is someone else's: it stays; nothing else is left.
    std::vector<std::string> left = list_dir(b.deploy);
    // The worker, Plugin and the link itself. A fourth entry would be something fpbatch left, and
    // only two would mean the link was removed.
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
    // Only the worker is linked; links has no Plugin folder, so a plugin looked up beside the link
    // would not be found.
    fs::create_symlink(b.worker, links / WORKER_FILE);
    std::string err;
    // The worker is stopped while its exchange file exists: fpbatch removes
    // it from the folder the worker really lies in.
    Output o = run_via_shell(b, "", {"run", "--json", "-j", "1", "--timeout", "1500", "--worker",
                                     (links / WORKER_FILE).string(), "seed=1", "hang=read"},
                             err);
    EXPECT_EQ(o.code, SOME_FAILED);
    EXPECT_EQ(err.find("no decoder plugin"), std::string::npos) << err;
    EXPECT_EQ(json_of(o.lines()[0])["reason"], "the worker did not finish within 1500 ms and was stopped");
    b.expect_clean();
    // The link's own folder gained nothing, and the link itself was not removed in the clean-up.
    EXPECT_EQ(list_dir(links), std::vector<std::string>{WORKER_FILE});
}

TEST(FpbatchHostile, OnlyWhatAStoppedWorkerMadeIsRemovedUnderItsExchangeNames)
{
    Bench b;
    // Under the names a worker's exchange file may have: an old file (not
    // this worker's), the file the worker made under its third choice, a
    // link and a folder.  Then the worker hangs and is stopped.
    const fs::path dir = b.root.path / "fake";
    // The script's $$ is still the pid of the process that gets stopped, because the last line
    // replaces the shell by exec instead of starting sleep as a child. The date of 2000 makes the
    // first file older than the run.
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
        // The pid differs from run to run, so each name is cut at its first underscore:
        // 4711_2_fp.tmp becomes _2_fp.tmp and 4711_fp.tmp becomes _fp.tmp.
        const std::size_t cut = name.find('_');
        left.push_back(cut == std::string::npos ? name : name.substr(cut));
    }
    std::sort(left.begin(), left.end());
    // Only _2_fp.tmp is gone, the one regular file written during the run. Digits sort before
    // letters, hence _fp.tmp comes last.
    EXPECT_EQ(left, (std::vector<std::string>{"_3_fp.tmp", "_4_fp.tmp", "_fp.tmp"}));
    // The link's target keeps its text, so nothing was written through the link.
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
        // The element's distance from the start of the array is its index, which gives the cases
        // the separate folders fake/0, fake/1 and fake/2.
        fs::path fake = fake_worker(b.root.path / "fake" / std::to_string(&c - cases), c.body);
        Output o = b.run({"run", "--json", "--worker", fake.string(), "seed=1"});
        EXPECT_EQ(o.code, SOME_FAILED);
        EXPECT_EQ(json_of(o.text)["reason"], c.reason) << o.text;
        // Whatever now lies in place of the batch is removed along with its temporary folder.
        EXPECT_TRUE(list_dir(b.tmp).empty());
    }
}

TEST(FpbatchHostile, APluginThatEndsTheWorkerLeavesNoExchangeFile)
{
    Bench b;
    ASSERT_TRUE(b.fingerprints());
    for (const char* code : {"0", "7"}) {
        SCOPED_TRACE(code);
        // With -j 1 the three names share the fate of one worker: exit=N in the middle also fails
        // seed=1 before it and seed=2 after it.
        Output o = b.run({"run", "--json", "-j", "1", "--worker", b.worker.string(), "seed=1",
                          std::string("exit=") + code, "seed=2"});
        EXPECT_EQ(o.code, SOME_FAILED);
        ASSERT_EQ(o.lines().size(), 3u);
        // Exit code 0 looks like success, so the missing results are the only sign of trouble and
        // need their own wording; another code is simply named.
        const std::string reason = std::string(code) == "0"
                                       ? "the worker ended without writing its results (its decoder plugin may "
                                         "have ended it)"
                                       : "the worker exited with code 7";
        for (const std::string& line : o.lines()) EXPECT_EQ(json_of(line)["reason"], reason);
        b.expect_clean();
    }
}
#endif
