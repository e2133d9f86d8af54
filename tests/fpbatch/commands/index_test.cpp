// fpbatch index end to end: what is new or changed is stored and what is
// gone pruned (never beneath an input that is not there or a disk that is
// not mounted), several runs at once, an interrupted run, failed files tried
// again, missing marks, moved files taking over their rows, deep paths.
#include <gtest/gtest.h>

#include "library_bench.h"

TEST(FpbatchLibrary, IndexStoresWhatIsNewOrChangedAndPrunesWhatIsGone)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    for (int i = 1; i <= 5; ++i) lib.scripted("seed=" + std::to_string(i));
    lib.scripted("open=-3");  // fails to open

    Output first = lib.run_with_errors({"index", "--all-files", "--no-progress", lib.files.string()});
    EXPECT_EQ(first.code, SOME_FAILED) << first.errors;
    EXPECT_NE(first.errors.find("stored 6 files (1 failed), 0 unchanged"), std::string::npos) << first.errors;
    EXPECT_EQ(lib.rows(), 6);

    // Nothing changed: nothing is fingerprinted, not even the failed file,
    // and nothing new failed.
    Output again = lib.run_with_errors({"index", "--all-files", "--no-progress", lib.files.string()});
    EXPECT_EQ(again.code, OK) << again.errors;
    EXPECT_NE(again.errors.find("stored 0 files (0 failed), 5 unchanged, 1 failed before and unchanged"),
              std::string::npos)
        << again.errors;

    // A changed file, a gone file.
    std::ofstream(lib.files / "seed=2") << "longer now";
    fs::remove(lib.files / "seed=3");
    fs::remove(lib.files / "open=-3");
    Output pruned = lib.run_with_errors({"index", "--all-files", "--no-progress", "--prune", lib.files.string()});
    EXPECT_EQ(pruned.code, OK) << pruned.errors;
    EXPECT_NE(pruned.errors.find("stored 1 file (0 failed), 3 unchanged, 2 gone files dropped"), std::string::npos)
        << pruned.errors;
    EXPECT_EQ(lib.rows(), 4);

    // A folder with no audio files in it is nothing to do, not a mistake.
    fs::create_directories(lib.files / "empty");
    Output none = lib.run_with_errors({"index", "--no-progress", (lib.files / "empty").string()});
    EXPECT_EQ(none.code, OK) << none.errors;
    EXPECT_NE(none.errors.find("stored 0 files (0 failed), 0 unchanged"), std::string::npos) << none.errors;
    // Only fpbatch's own reads and writes: no log files left beside the store.
    // (No two of these files are the same recording: dupes finds nothing.)
    EXPECT_EQ(lib.run({"dupes"}).code, NO_MATCH);
    EXPECT_FALSE(fs::exists(lib.store.string() + "-wal"));
    EXPECT_FALSE(fs::exists(lib.store.string() + "-shm"));
}

#ifndef _WIN32
// --prune drops the rows of gone files only beneath inputs that are still
// the place they were: a folder that is missing stops the command before it
// changes anything; an emptied folder (a mount point without its disk), a
// file where the folder was, or a folder that cannot be read keep every row
// beneath them.
TEST(FpbatchLibrary, PruneNeverDropsRowsUnderAnInputThatIsNotThere)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    const fs::path big = lib.files / "Big", away = lib.files / "Big-away", other = lib.files / "other";
    for (int i = 1; i <= 3; ++i) {
        lib.scripted("seed=" + std::to_string(i), big / "album");
        lib.scripted("seed=" + std::to_string(10 + i), big / "disk");
    }
    lib.scripted("seed=20", other);
    ASSERT_EQ(lib.run({"index", "--all-files", "--no-progress", big.string(), other.string()}).code, OK);
    ASSERT_EQ(lib.rows(), 7);
    std::string err;

    // The folder renamed away: nothing is changed, nor is anything stored.
    fs::rename(big, away);
    lib.scripted("seed=21", other);
    Output o = lib.run_with_stderr({"index", "--all-files", "--no-progress", "--prune", big.string(), other.string()}, err);
    EXPECT_EQ(o.code, IO) << err;
    EXPECT_NE(err.find("'" + big.string() + "': no such folder"), std::string::npos) << err;
    EXPECT_NE(err.find("nothing was changed"), std::string::npos) << err;
    EXPECT_EQ(lib.rows(), 7);
    // A missing file, and a missing store, are not changed either.
    o = lib.run_with_stderr({"index", "--all-files", "--no-progress", "--prune", (lib.files / "gone.wav").string(),
                             other.string()}, err);
    EXPECT_EQ(o.code, IO) << err;
    EXPECT_NE(err.find("no such file or folder"), std::string::npos) << err;
    EXPECT_EQ(lib.rows(), 7);
    const fs::path saved = lib.store;
    lib.store = lib.files / "new.fps";
    EXPECT_EQ(lib.run({"index", "--all-files", "--no-progress", "--prune", big.string()}).code, IO);
    EXPECT_FALSE(fs::exists(lib.store));
    lib.store = saved;
    // Without --prune the rest is indexed, and the folder named as missing.
    o = lib.run_with_stderr({"index", "--all-files", "--no-progress", big.string(), other.string()}, err);
    EXPECT_EQ(o.code, SOME_FAILED) << err;
    EXPECT_NE(err.find("'" + big.string() + "': no such folder"), std::string::npos) << err;
    EXPECT_EQ(lib.rows(), 8);

    // An empty folder in its place, as a mount point without its disk.
    fs::create_directories(big);
    o = lib.run_with_stderr({"index", "--all-files", "--no-progress", "--prune", big.string()}, err);
    EXPECT_EQ(o.code, OK) << err;
    EXPECT_NE(err.find("0 gone files dropped, 6 kept"), std::string::npos) << err;
    EXPECT_EQ(lib.rows(), 8);
    // A file in its place (fingerprinted as a file of its own).
    const std::string beneath = big.string() + "/";
    fs::remove(big);
    std::ofstream(big) << "";
    o = lib.run_with_stderr({"index", "--all-files", "--no-progress", "--prune", big.string()}, err);
    EXPECT_EQ(lib.rows_under(beneath), 6) << err;
    fs::remove(big);

    // Back in place: a gone file beside files that are still there is
    // dropped; a folder that is emptied keeps its rows.
    fs::rename(away, big);
    fs::remove(big / "album" / "seed=1");
    for (int i = 1; i <= 3; ++i) fs::remove(big / "disk" / ("seed=" + std::to_string(10 + i)));
    fs::remove(other / "seed=20");  // not under the folder given: stays
    o = lib.run_with_stderr({"index", "--all-files", "--no-progress", "--prune", big.string()}, err);
    EXPECT_EQ(o.code, OK) << err;
    EXPECT_NE(err.find("1 gone file dropped, 3 kept"), std::string::npos) << err;
    EXPECT_NE(err.find((big / "disk").string()), std::string::npos) << err;
    EXPECT_EQ(lib.rows_under(beneath), 5);
    // A whole folder gone beneath one that still holds stored files.
    fs::remove_all(big / "disk");
    o = lib.run_with_errors({"index", "--all-files", "--no-progress", "--prune", big.string()});
    EXPECT_NE(o.errors.find("3 gone files dropped"), std::string::npos) << o.errors;
    EXPECT_EQ(lib.rows_under(beneath), 2);

    // A folder that cannot be read keeps what is beneath it.
    if (geteuid() != 0) {
        fs::permissions(big / "album", fs::perms::none);
        o = lib.run_with_errors({"index", "--all-files", "--no-progress", "--prune", big.string()});
        fs::permissions(big / "album", fs::perms::owner_all);
        EXPECT_EQ(lib.rows_under(beneath), 2) << o.errors;
    }
    // --prune needs the folders to prune under.
    EXPECT_EQ(lib.run({"index", "--no-progress", "--prune"}).code, USAGE);
    EXPECT_EQ(lib.rows_under(beneath), 2);
}

// Two disks mounted beneath one folder given; one is unmounted and its mount
// point removed, as desktop automounters do.  The folder above it still
// holds stored files, but only on the other disk: nothing of the missing
// disk is dropped, while a file gone from the disk that is there is.
TEST(FpbatchLibrary, PruneKeepsRowsOfADiskThatIsNotMounted)
{
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no user and mount namespaces here to mount a disk in";
    Library lib(FPW_SCRIPTED_PLUGIN);
    const fs::path media = lib.files / "media", out = lib.files / "out";
    fs::create_directories(media / "A");
    fs::create_directories(media / "B");
    auto quote = [](const std::string& s) { return "'" + s + "'"; };
    const std::string script =
        "set -e; M=$1; F=$2; W=$3; S=$4; O=$5\n"
        "mount -t tmpfs none \"$M/A\"; mount -t tmpfs none \"$M/B\"\n"
        ": >\"$M/A/seed=1\"; : >\"$M/A/seed=4\"; : >\"$M/B/seed=2\"; : >\"$M/B/seed=3\"\n"
        "\"$F\" index --worker \"$W\" --db \"$S\" --all-files --no-progress \"$M\" >\"$O.1\" 2>&1\n"
        "umount \"$M/B\"; rmdir \"$M/B\"; rm \"$M/A/seed=4\"\n"
        "\"$F\" index --worker \"$W\" --db \"$S\" --all-files --no-progress --prune \"$M\" >\"$O.2\" 2>&1\n";
    const std::string command = "unshare -rm /bin/sh -c " + quote(script) + " sh " + quote(media.string()) + " " +
                                quote(build_path(FPBATCH_EXE).string()) + " " + quote(lib.deployment.worker.string()) +
                                " " + quote(lib.store.string()) + " " + quote(out.string());
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const Bytes first = read_file(out.string() + ".1"), pruned = read_file(out.string() + ".2");
    const std::string first_text(first.begin(), first.end()), text(pruned.begin(), pruned.end());
    EXPECT_NE(first_text.find("stored 4 files"), std::string::npos) << first_text;
    EXPECT_NE(text.find("1 gone file dropped, 2 kept"), std::string::npos) << text;
    EXPECT_NE(text.find("'" + media.string() + "' holds none of its stored files"), std::string::npos) << text;
    EXPECT_EQ(lib.rows_under((media / "B").string() + "/"), 2);
    EXPECT_EQ(lib.rows_under((media / "A").string() + "/"), 1);
    // How to forget them where the disk is gone for good.
    EXPECT_NE(text.find("'fpbatch store forget --db " + lib.store.string() + " --prefix FOLDER'"), std::string::npos)
        << text;
    EXPECT_EQ(lib.run({"store", "forget", "--prefix", (media / "B").string(), "--yes"}).code, OK);
    EXPECT_EQ(lib.rows_under((media / "B").string() + "/"), 0);
    EXPECT_EQ(lib.rows_under((media / "A").string() + "/"), 1);
}
#endif

#ifndef _WIN32
// store forget and forget on an SQLite store: what would go first, nothing
// changed without --yes; a folder's rows at a folder boundary; rows by
// number or path; --library refused for a file.
TEST(FpbatchLibrary, ForgetTakesRowsOnlyWithYes)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    for (const char* folder : {"a", "a/sub", "ab", "c"})
        for (int seed = 1; seed <= 2; ++seed) lib.scripted("seed=" + std::to_string(seed), lib.files / folder);
    ASSERT_EQ(lib.run({"index", "--all-files", "--no-progress", lib.files.string()}).code, OK);
    const std::string a = (lib.files / "a").string(), c1 = (lib.files / "c" / "seed=1").string();
    auto rows = [&]() { return lib.rows_under(lib.files.string() + "/"); };
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* prints;  // on standard output
        std::int64_t rows_after;
    } cases[] = {
        {{"store", "forget", "--prefix", a}, OK, "4 rows beneath", 8},
        {{"store", "forget", "--prefix", a + "/", "--yes"}, OK, "4 rows beneath", 4},
        {{"store", "forget", "--prefix", a, "--yes"}, OK, "0 rows beneath", 4},
        {{"forget", c1}, OK, "/c/seed=1", 4},
        {{"forget", c1, "@999"}, USAGE, "", 4},
        {{"forget", c1, "--yes"}, OK, "/c/seed=1", 3},
        {{"forget", c1, "--yes"}, USAGE, "", 3},
        {{"forget", (lib.files / "ab").string(), "--yes"}, USAGE, "", 3},
        {{"store", "forget", "--library", "x", "--yes"}, USAGE, "", 3},
        {{"forget", "--library", "x", "@1", "--yes"}, USAGE, "", 3},
        {{"list", "--library", "x"}, USAGE, "", 3},
        {{"export", "--library", "x"}, USAGE, "", 3},
        {{"dupes", "--library", "x"}, USAGE, "", 3},
        {{"match", "--library", "x", "@1"}, USAGE, "", 3},
    };
    for (const Case& k : cases) {
        std::string named;
        for (const std::string& arg : k.args) named += arg + " ";
        SCOPED_TRACE(named);
        const Output o = lib.run(k.args);
        EXPECT_EQ(o.code, k.code) << o.text;
        EXPECT_NE(o.text.find(k.prints), std::string::npos) << o.text;
        EXPECT_EQ(rows(), k.rows_after);
    }
    EXPECT_EQ(lib.rows_under((lib.files / "ab").string() + "/"), 2);
    // A row by number; what is forgotten matches nothing any more.
    const Output listed = lib.run({"list", "--json"});
    const std::string first = listed.text.substr(listed.text.find("\"row\":") + 6);
    const std::string row = "@" + first.substr(0, first.find(','));
    EXPECT_EQ(lib.run({"forget", row, "--yes"}).code, OK);
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(lib.run({"match", row}).code, USAGE);
}
#endif

TEST(FpbatchLibrary, SeveralIndexRunsAtOnceLoseNoRow)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    const int runs = 5, each = 30;
    std::vector<fs::path> folders;
    for (int r = 0; r < runs; ++r) {
        folders.push_back(lib.files / ("part" + std::to_string(r)));
        for (int i = 0; i < each; ++i) lib.scripted("seed=" + std::to_string(r * 1000 + i), folders.back());
    }
    // Every run also indexes the shared folder.
    fs::path shared = lib.files / "shared";
    for (int i = 0; i < 10; ++i) lib.scripted("seed=" + std::to_string(90000 + i), shared);
    std::vector<ChildProcess*> children;
    std::vector<fs::path> outs(runs);
    for (int r = 0; r < runs; ++r)
        children.push_back(lib.start({"index", "--all-files", "--no-progress", "-j", "2", "--batch-size", "3",
                                      folders[static_cast<std::size_t>(r)].string(), shared.string()},
                                     &outs[static_cast<std::size_t>(r)]));
    for (int r = 0; r < runs; ++r) {
        ASSERT_NE(children[static_cast<std::size_t>(r)], nullptr);
        Output o = Library::collect(children[static_cast<std::size_t>(r)], outs[static_cast<std::size_t>(r)]);
        EXPECT_EQ(o.code, OK) << o.text;
    }
    EXPECT_EQ(lib.rows(), runs * each + 10);
}

#ifndef _WIN32
// (Windows consoles cannot send Ctrl-C to one process alone.)
TEST(FpbatchLibrary, InterruptedIndexKeepsWhatItStoredAndTheNextRunGoesOn)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    const int files = 1500;
    for (int i = 1; i <= files; ++i) lib.scripted("seed=" + std::to_string(i));
    fs::path out;
    ChildProcess* child = lib.start({"index", "--all-files", "--no-progress", "-j", "1", lib.files.string()}, &out);
    ASSERT_NE(child, nullptr);
    // Interrupted once it has stored something, long before it is through.
    for (int i = 0; i < 3000 && lib.rows() < 1; ++i) sleep_ms(10);
    ASSERT_TRUE(child_interrupt(child));
    Output o = Library::collect(child, out);
    EXPECT_EQ(o.code, INTERRUPTED) << o.text;
    const std::int64_t kept = lib.rows();
    EXPECT_GE(kept, 1);
    EXPECT_LT(kept, files);

    Output next = lib.run_with_errors({"index", "--all-files", "--no-progress", lib.files.string()});
    EXPECT_EQ(next.code, OK) << next.errors;
    EXPECT_NE(next.errors.find("stored " + std::to_string(files - kept) + " files (0 failed), " + std::to_string(kept) +
                             " unchanged"),
              std::string::npos)
        << next.errors;
    EXPECT_EQ(lib.rows(), files);
}

// A file that failed is tried again only when it changed or when asked to
// (--retry-failed); the summary counts the ones passed over apart, and the
// exit code tells only of failures of this run.
TEST(FpbatchLibrary, FailedFilesAreTriedAgainOnlyWhenChangedOrAsked)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    lib.scripted("seed=1");
    lib.scripted("open=-3");
    lib.scripted("open=-4");
    const std::vector<std::string> index = {"index", "--all-files", "--no-progress", lib.files.string()};
    Output first = lib.run_with_errors(index);
    EXPECT_EQ(first.code, SOME_FAILED) << first.errors;
    EXPECT_NE(first.errors.find("stored 3 files (2 failed), 0 unchanged"), std::string::npos) << first.errors;

    struct Step {
        const char* name;
        bool retry;
        const char* change;  // a file written anew before the run
        int code;
        const char* says;
    } steps[] = {
        {"nothing changed", false, nullptr, OK, "stored 0 files (0 failed), 1 unchanged, 2 failed before and unchanged"},
        {"asked to retry", true, nullptr, SOME_FAILED, "stored 2 files (2 failed), 1 unchanged"},
        {"one failed file changed", false, "open=-3", SOME_FAILED,
         "stored 1 file (1 failed), 1 unchanged, 1 failed before and unchanged"},
        {"nothing changed since", false, nullptr, OK, "stored 0 files (0 failed), 1 unchanged, 2 failed before"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.change) std::ofstream(lib.files / step.change) << "changed";
        std::vector<std::string> args = index;
        if (step.retry) args.insert(args.begin() + 1, "--retry-failed");
        Output o = lib.run_with_errors(args);
        EXPECT_EQ(o.code, step.code) << o.errors;
        EXPECT_NE(o.errors.find(step.says), std::string::npos) << o.errors;
    }
    EXPECT_EQ(lib.rows(), 3);
}

// A stored file gone from a folder being indexed is marked missing (not
// when another folder is indexed); match and dupes show it so, it never
// heads a group, and --prune drops it.
TEST(FpbatchLibrary, FilesGoneFromAnIndexedFolderAreMarkedMissing)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    const fs::path a = lib.scripted("seed=7", lib.files / "a");  // stored first
    const fs::path b = lib.scripted("seed=7", lib.files / "b");
    lib.scripted("seed=8", lib.files / "b");
    // Folder a keeps a file of its own, so that --prune may take it as
    // still mounted and drop the gone one.
    lib.scripted("seed=11", lib.files / "a");
    ASSERT_EQ(lib.run({"index", "--all-files", "--no-progress", lib.files.string()}).code, OK);
    fs::remove(a);

    Output other = lib.run_with_errors({"index", "--all-files", "--no-progress", (lib.files / "b").string()});
    EXPECT_EQ(other.code, OK) << other.errors;
    EXPECT_EQ(other.errors.find("missing"), std::string::npos) << other.errors;
    Output before = lib.run({"dupes", "--json"});
    EXPECT_EQ(json_values(before.text, "missing"), (JsonValues{false, false})) << before.text;

    Output marked = lib.run_with_errors({"index", "--all-files", "--no-progress", lib.files.string()});
    EXPECT_EQ(marked.code, OK) << marked.errors;
    EXPECT_NE(marked.errors.find("3 unchanged, 1 now missing"), std::string::npos) << marked.errors;
    EXPECT_EQ(lib.rows(), 4);

    Output d = lib.run({"dupes", "--json"});
    ASSERT_EQ(d.code, OK) << d.text;
    EXPECT_EQ(json_strings(d.text, "path"), (std::vector<std::string>{b.string(), a.string()})) << d.text;
    EXPECT_EQ(json_values(d.text, "missing"), (JsonValues{false, true})) << d.text;
    Output dt = lib.run({"dupes"});
    EXPECT_NE(dt.text.find("missing: the file was gone"), std::string::npos) << dt.text;
    Output m = lib.run({"match", "--json", b.string()});
    EXPECT_EQ(json_strings(m.text, "path"), (std::vector<std::string>{b.string(), a.string()})) << m.text;
    EXPECT_EQ(json_values(m.text, "missing"), (JsonValues{true})) << m.text;

    // Marked once; --prune drops it.
    Output again = lib.run_with_errors({"index", "--all-files", "--no-progress", lib.files.string()});
    EXPECT_EQ(again.errors.find("now missing"), std::string::npos) << again.errors;
    Output pruned = lib.run_with_errors({"index", "--all-files", "--no-progress", "--prune", lib.files.string()});
    EXPECT_NE(pruned.errors.find("1 gone file dropped"), std::string::npos) << pruned.errors;
    EXPECT_EQ(lib.rows(), 3);
}

// A new file with the size, modification time and fingerprint of a stored
// file that is gone is that file moved or renamed: it takes over the row
// (which keeps its number), and index says so.  A new file that only sounds
// the same is a new row.
TEST(FpbatchLibrary, AMovedFileTakesOverItsRow)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    const fs::path a = lib.scripted("seed=7", lib.files / "a");
    lib.scripted("seed=7", lib.files / "b");
    const fs::path gone = lib.scripted("seed=9", lib.files / "a");
    const std::vector<std::string> index = {"index", "--all-files", "--no-progress", lib.files.string()};
    ASSERT_EQ(lib.run(index).code, OK);
    Output was = lib.run({"match", "--json", a.string()});
    const JsonValues row = json_values(lines_of(was.text)[0], "row");
    ASSERT_FALSE(row.empty()) << was.text;

    // The scripted plugin's fingerprint comes from the name, so the file
    // moves to another folder under its own name.
    const fs::path moved = lib.files / "c" / "seed=7";
    fs::create_directories(moved.parent_path());
    fs::rename(a, moved);
    fs::remove(gone);
    lib.scripted("seed=9", lib.files / "d");  // the same sound, a new file

    Output o = lib.run_with_errors(index);
    EXPECT_EQ(o.code, OK) << o.errors;
    EXPECT_NE(o.text.find("moved: '" + a.string() + "' is now '" + moved.string() + "' (row @" + row[0].dump() + " kept)"),
              std::string::npos)
        << o.errors;
    EXPECT_NE(o.errors.find("stored 2 files (0 failed), 1 unchanged, 1 moved, 1 now missing"), std::string::npos)
        << o.errors;
    EXPECT_EQ(lib.rows(), 4);
    Output now = lib.run({"match", "--json", moved.string()});
    EXPECT_EQ(json_values(lines_of(now.text)[0], "row")[0], row[0]) << now.text;
    EXPECT_EQ(json_values(now.text, "missing"), (JsonValues{false})) << now.text;
}

// A file moved out of the folders being indexed into one that is: its old
// row was never marked missing, and is taken over all the same, as its file
// is gone.
TEST(FpbatchLibrary, AFileMovedIntoAnotherFolderTakesOverItsRowWhenThatFolderIsIndexed)
{
    Library lib(FPW_SCRIPTED_PLUGIN);
    const fs::path old_folder = lib.files / "old", new_folder = lib.files / "new";
    const fs::path a = lib.scripted("seed=5", old_folder);
    fs::create_directories(new_folder);
    ASSERT_EQ(lib.run({"index", "--all-files", "--no-progress", old_folder.string()}).code, OK);
    fs::rename(a, new_folder / "seed=5");
    Output o = lib.run_with_errors({"index", "--all-files", "--no-progress", new_folder.string()});
    EXPECT_EQ(o.code, OK) << o.errors;
    EXPECT_NE(o.errors.find("stored 1 file (0 failed), 0 unchanged, 1 moved;"), std::string::npos) << o.errors;
    EXPECT_NE(o.text.find("(row @1 kept)"), std::string::npos) << o.text;
    EXPECT_EQ(lib.rows(), 1);
}
#endif

// Paths too long for a batch record, given relative or absolute: the worker
// gets a short name of fpbatch's own, and the store the real path.
TEST(FpbatchLibrary, DeepPathsAreIndexedUnderTheirRealNames)
{
    ASSERT_TRUE(*FPW_AUDIO_PLUGIN) << "no decoder plugin for real audio is built";
    Library lib(FPW_AUDIO_PLUGIN);
    fs::path deep = lib.files;
    while ((deep.string().size() - lib.files.string().size()) < 300) deep /= "a-folder-with-a-rather-long-name";
    fs::create_directories(deep);
    write_signal_wav(deep / "deep.wav", 21, 8 * 44100);
    write_signal_wav(lib.files / "short.wav", 21, 8 * 44100);
    const fs::path relative = (deep / "deep.wav").lexically_relative(lib.files);
    ASSERT_GT(relative.string().size(), 300u);
    const fs::path saved = fs::current_path();
    fs::current_path(lib.files);
    Output o = lib.run_with_errors({"index", "--no-progress", relative.string()});
    fs::current_path(saved);
    ASSERT_EQ(o.code, OK) << o.errors;
    EXPECT_EQ(lib.families()[(deep / "deep.wav").string()], 44100);
    Output m = lib.run({"match", "--json", (lib.files / "short.wav").string()});
    EXPECT_EQ(m.code, OK) << m.text;
    EXPECT_EQ(json_strings(m.text, "path").back(), (deep / "deep.wav").string()) << m.text;
    EXPECT_EQ(json_values(m.text, "rate").back(), 0.0) << m.text;
}
