// Which stored files are gone from the disk (run/gone_files.h), and the
// folders that say nothing about it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "run/gone_files.h"
#include "support/test_files.h"

#ifndef _WIN32
// A folder that cannot be listed (or not even searched) says nothing about
// what is gone beneath it; a folder that can is the evidence.  The files are
// looked at by a user without privileges: a child in a user namespace of its
// own when the tests run as root, who could read everything.
TEST(FpbatchPrune, FoldersThatCannotBeReadKeepTheirMissingFiles)
{
    namespace fs = std::filesystem;
    test_files::TempDir dir("prune");
    const std::string root = dir.path.string();
    for (const char* folder : {"open", "unlisted", "locked"}) {
        fs::create_directories(dir.path / folder);
        std::ofstream(dir.path / folder / "here.wav") << "x";
    }
    const std::vector<std::string> paths{root + "/open/here.wav",     root + "/open/gone.wav",
                                         root + "/unlisted/here.wav", root + "/unlisted/gone.wav",
                                         root + "/locked/here.wav",   root + "/locked/gone.wav"};
    fs::permissions(dir.path / "unlisted", fs::perms::owner_write | fs::perms::owner_exec);  // 0300
    fs::permissions(dir.path / "locked", fs::perms::none);
    auto unlock = [&] {
        fs::permissions(dir.path / "unlisted", fs::perms::owner_all);
        fs::permissions(dir.path / "locked", fs::perms::owner_all);
    };

    // What find_gone_files says, as one line per gone file and kept folder.
    auto look = [&]() {
        const GoneFiles g = find_gone_files({root}, paths);
        std::string out;
        for (std::size_t i : g.gone) out += "gone " + paths[i] + "\n";
        for (const KeptFolder& k : g.kept) out += "kept " + k.folder + " " + std::to_string(k.files) + ": " + k.why + "\n";
        return out;
    };
    std::string said;
    if (geteuid() != 0) {
        said = look();
    } else {
        int pipe_ends[2];
        ASSERT_EQ(pipe(pipe_ends), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipe_ends[0]);
            if (unshare(CLONE_NEWUSER) != 0) _exit(3);
            const std::string out = look();
            _exit(write(pipe_ends[1], out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 4);
        }
        close(pipe_ends[1]);
        char buf[4096];
        for (ssize_t n; (n = read(pipe_ends[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
        close(pipe_ends[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
            unlock();
            GTEST_SKIP() << "running as root without user namespaces: every folder can be read";
        }
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    unlock();
    EXPECT_EQ(said, "gone " + root + "/open/gone.wav\n" + "kept " + root + "/unlisted 1: cannot be read\n");
}
#endif
