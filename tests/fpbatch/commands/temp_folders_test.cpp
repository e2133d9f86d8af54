// Temporary folders of earlier runs: only abandoned folders fpbatch made are
// removed, a live run in another PID namespace keeps its folder, another
// user's renames in a shared folder cost nothing, and a read-only install
// runs as a private copy.
#include <gtest/gtest.h>

#include "program_bench.h"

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
    ASSERT_FALSE(o.lines().empty()) << o.text;  // the result, then what fpbatch said on standard error
    EXPECT_EQ(json_of(o.lines()[0])["status"], "done") << o.text;
    EXPECT_TRUE(fs::exists(own / "data")) << "the victim's renamed folder was removed";
    EXPECT_TRUE(fs::exists(shared / "data")) << "the victim's group folder with a forged marker was removed";
    EXPECT_TRUE(fs::exists(others / "data")) << "another user's folder was removed";
    EXPECT_FALSE(fs::exists(victims_run.path)) << "the victim's own abandoned folder stayed";
    for (const fs::path& p : {own, shared, others}) fs::remove_all(p);
    fs::permissions(b.deploy, fs::perms::owner_all, fs::perm_options::add);
    b.expect_clean();
}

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
    EXPECT_EQ(json_of(o.lines()[0])["status"], "done") << o.lines()[0];
    EXPECT_EQ(json_of(o.lines()[1])["status"], "done");
    EXPECT_EQ(json_of(o.lines()[2])["status"], "failed");
    fs::permissions(b.deploy, fs::perms::owner_all, fs::perm_options::add);
    b.expect_clean();
}
#endif
