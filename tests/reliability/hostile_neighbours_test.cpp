// People who share the worker's folder or the batch file's folder, a full
// disk, and plugins that misbehave around the worker rather than in their
// decoding: none of them may turn the worker against files it did not make,
// cost a record its right words, or leave the batch file other than exactly
// as it was or exactly as the finished batch has it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "batch/batch_file.h"
#include "platform/process.h"
#include "reliability/reliability_support.h"
#include "support/posix_child.h"
#include "support/run_program.h"
#include "support/test_files.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#endif

using namespace reliability;
using namespace test_files;

namespace {

#ifndef _WIN32

using Words = std::vector<std::uint32_t>;

// What a worker alone in its folder makes of a batch.
Bytes reference_run(const Deployed& d, const Bytes& content)
{
    const fs::path batch = d.batches / "reference.bin";
    write_file(batch, content);
    EXPECT_EQ(d.run(batch), 0);
    Bytes after = read_file(batch);
    fs::remove(batch);
    return after;
}

MeasuredRun run_worker(const Deployed& d, const fs::path& batch, const ChildSetup& setup,
                       std::uint32_t timeout_ms = 60000)
{
    const std::string exe = d.worker.string(), arg = batch.string();
    const char* argv[] = {exe.c_str(), arg.c_str(), nullptr};
    return run_measured(argv, timeout_ms, setup);
}

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    unsigned mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    nlink_t links = 0;
};

FileId file_id(const fs::path& p)
{
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return FileId{st.st_dev, st.st_ino, static_cast<unsigned>(st.st_mode & 07777), st.st_uid, st.st_gid,
                  st.st_nlink};
}

#endif

} // namespace

#ifndef _WIN32

// Anyone who can write in the worker's folder can make the name the next
// worker will give its exchange file, before that worker starts.
TEST(WorkerExchangeFile, ANameTakenBeforeTheWorkerStartsIsNeitherUsedNorTouched)
{
    Deployed d(scripted_plugin());
    const Bytes content = batch_bytes({make_record("rate=44100,ch=2,seed=3", -1, 1),
                                       make_record("rate=48000,ch=1,seed=4", 7, 2)});
    const Bytes expected = reference_run(d, content);
    ASSERT_EQ(record_status(record_at(expected, 0)), STATUS_DONE);
    ASSERT_EQ(record_status(record_at(expected, 1)), STATUS_DONE);

    const fs::path victim = d.root.path / "victim.bin";
    const Bytes victim_content{'k', 'e', 'e', 'p', '\n'};
    const fs::path missing = d.root.path / "not-there-yet";

    enum class Squat { link_to_file, link_to_null, dangling_link, fifo, fifo_with_reader, file, folder };
    const struct Case {
        const char* name;
        Squat squat;
    } cases[] = {
        {"a symbolic link to someone's file", Squat::link_to_file},
        {"a symbolic link to /dev/null", Squat::link_to_null},
        {"a symbolic link to a name that does not exist", Squat::dangling_link},
        {"a named pipe nobody reads", Squat::fifo},
        {"a named pipe whose reader sends forged words", Squat::fifo_with_reader},
        {"someone's regular file", Squat::file},
        {"a folder", Squat::folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(victim, victim_content);
        const fs::path batch = d.batches / "batch.bin";
        write_file(batch, content);

        fs::path squat;
        int pipe_end = -1;
        ChildSetup setup;
        setup.before_start = [&](int pid) {
            squat = d.dir / (std::to_string(pid) + "_fp.tmp");
            switch (c.squat) {
            case Squat::link_to_file: fs::create_symlink(victim, squat); break;
            case Squat::link_to_null: fs::create_symlink("/dev/null", squat); break;
            case Squat::dangling_link: fs::create_symlink(missing, squat); break;
            case Squat::fifo: ASSERT_TRUE(make_fifo(squat.c_str())); break;
            case Squat::fifo_with_reader: {
                ASSERT_TRUE(make_fifo(squat.c_str()));
                pipe_end = open(squat.c_str(), O_RDWR | O_NONBLOCK);
                ASSERT_GE(pipe_end, 0);
                const char forged[] = "deadbeef%2Cdeadbeef%2C";
                ASSERT_EQ(write(pipe_end, forged, sizeof forged - 1), static_cast<ssize_t>(sizeof forged - 1));
                break;
            }
            case Squat::file: write_file(squat, victim_content); break;
            case Squat::folder: fs::create_directory(squat); break;
            }
        };
        const MeasuredRun r = run_worker(d, batch, setup, 30000);
        if (pipe_end >= 0) close(pipe_end);
        ASSERT_FALSE(squat.empty());

        EXPECT_EQ(r.exit_code, 0);
        EXPECT_FALSE(r.timed_out);
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(batch))) << "the batch file was replaced by the squatter";
        EXPECT_EQ(read_file(batch), expected) << "the records did not get the words of a worker alone";
        EXPECT_EQ(read_file(victim), victim_content) << "the worker wrote through a link";
        EXPECT_FALSE(fs::exists(fs::symlink_status(missing))) << "the worker created a file through a link";
        // The squatter's name is as it was, and the worker left nothing else.
        switch (c.squat) {
        case Squat::link_to_file: EXPECT_EQ(fs::read_symlink(squat), victim); break;
        case Squat::link_to_null: EXPECT_EQ(fs::read_symlink(squat), "/dev/null"); break;
        case Squat::dangling_link: EXPECT_EQ(fs::read_symlink(squat), missing); break;
        case Squat::fifo:
        case Squat::fifo_with_reader: EXPECT_TRUE(fs::is_fifo(fs::symlink_status(squat))); break;
        case Squat::file: EXPECT_EQ(read_file(squat), victim_content); break;
        case Squat::folder: EXPECT_TRUE(fs::is_empty(squat)); break;
        }
        EXPECT_EQ(d.strays(), std::vector<std::string>{squat.filename().string()});
        EXPECT_EQ(list_dir(d.batches), std::vector<std::string>{"batch.bin"});
        fs::remove_all(squat);
        if (::testing::Test::HasFailure()) break;
    }
}

// Two workers in separate process-id namespaces (containers) get the same
// process id, and so would name the same exchange file in a shared folder.
TEST(WorkerExchangeFile, WorkersWithTheSameProcessIdInOneFolderKeepTheirOwnWords)
{
    const char* unshare = "/usr/bin/unshare";
    {
        const char* argv[] = {unshare, "--pid", "--fork", "/bin/true", nullptr};
        if (!fs::exists(unshare) || run_program(argv, 20000) != 0)
            GTEST_SKIP() << "no process-id namespaces here (unshare --pid --fork needs root)";
    }
    Deployed d(scripted_plugin());
    const std::vector<std::string> files{"rate=44100,ch=2,seed=3", "rate=48000,ch=1,seed=4",
                                         "rate=22050,ch=2,seed=5", "rate=8000,ch=1,seed=6"};
    const std::size_t n = files.size();
    std::vector<BatchRecord> records;
    for (std::size_t f = 0; f < n; ++f) records.push_back(make_record(files[f], -1, static_cast<std::uint32_t>(f)));
    const Bytes reference = reference_run(d, batch_bytes(records));
    std::vector<Words> expected;
    for (std::size_t f = 0; f < n; ++f) expected.push_back(record_words(reference, f));

    constexpr int ROUNDS = 6, WORKERS = 2;
    const std::string exe = d.worker.string();
    for (int round = 0; round < ROUNDS; ++round) {
        std::vector<std::string> batches;
        for (int w = 0; w < WORKERS; ++w) {
            std::vector<BatchRecord> rotated;
            for (std::size_t i = 0; i < n; ++i)
                rotated.push_back(make_record(files[(i + 2 * static_cast<std::size_t>(w)) % n], -1,
                                              static_cast<std::uint32_t>(10 * w + i)));
            batches.push_back((d.batches / ("batch" + std::to_string(w) + ".bin")).string());
            write_file(batches.back(), batch_bytes(rotated));
        }
        std::vector<ChildProcess*> children;
        for (int w = 0; w < WORKERS; ++w) {
            const char* argv[] = {unshare, "--pid", "--fork", exe.c_str(),
                                  batches[static_cast<std::size_t>(w)].c_str(), nullptr};
            children.push_back(child_start(argv, nullptr));
        }
        for (ChildProcess* child : children) {
            ASSERT_NE(child, nullptr);
            child_wait(child);
            child_release(child);
        }
        for (int w = 0; w < WORKERS; ++w) {
            const Bytes after = read_file(batches[static_cast<std::size_t>(w)]);
            ASSERT_EQ(after.size(), batch_file_size(static_cast<std::uint32_t>(n)));
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t f = (i + 2 * static_cast<std::size_t>(w)) % n;
                SCOPED_TRACE("round " + std::to_string(round) + ", worker " + std::to_string(w) + ", " + files[f]);
                EXPECT_EQ(record_status(record_at(after, i)), STATUS_DONE);
                EXPECT_EQ(record_words(after, i), expected[f]);
            }
        }
        EXPECT_TRUE(d.strays().empty()) << "an exchange file was left in the worker folder";
        if (::testing::Test::HasFailure()) break;
    }
}

// A full disk, or a limit on the size of the files the worker may write.
TEST(WorkerWriteErrors, AnExchangeLineCutShortFailsItsRecord)
{
    Deployed d(scripted_plugin());
    const BatchRecord record = make_record("rate=44100,ch=2,seed=3", -1, 1);
    const Bytes content = batch_bytes({record});
    const Bytes reference = reference_run(d, content);
    ASSERT_EQ(record_status(record_at(reference, 0)), STATUS_DONE);
    // The line is longer than the batch file: with the limit at the batch
    // file's size, the rewrite fits and the line does not.
    std::size_t line = 3 * (VALUES_PER_RECORD - 1);
    char hex[16];
    for (std::uint32_t w : record_words(reference, 0)) line += static_cast<std::size_t>(std::snprintf(hex, sizeof hex, "%x", w));
    ASSERT_GT(line, content.size());

    const fs::path batch = d.batches / "batch.bin";
    write_file(batch, content);
    ChildSetup setup;
    setup.file_size_limit = content.size();
    const MeasuredRun r = run_worker(d, batch, setup);
    EXPECT_EQ(r.exit_code, 0);
    const Bytes after = read_file(batch);
    ASSERT_EQ(after.size(), content.size());
    EXPECT_EQ(record_status(record_at(after, 0)), STATUS_FAILED) << "a cut line was taken as the record's words";
    EXPECT_EQ(record_words(after, 0), Words(VALUES_PER_RECORD, 0u));
    EXPECT_TRUE(host_bytes_equal(record_at(after, 0), record));
    d.expect_clean();
}

TEST(WorkerWriteErrors, ARewriteThatCannotBeCompletedLeavesTheBatchFileAsItWas)
{
    Deployed d(scripted_plugin());
    const struct Case {
        const char* name;
        std::uint32_t count;
        std::uint64_t limit;
        bool hard_link;  // written in place rather than replaced
    } cases[] = {
        {"one record, room for 2048 bytes", 1, 2048, false},
        {"fifty records, room for 73728 bytes", 50, 73728, false},
        {"one record, room for one byte", 1, 1, false},
        {"written in place, one record, room for 2048 bytes", 1, 2048, true},
        {"written in place, fifty records, room for 73728 bytes", 50, 73728, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Passed-over records: the run is quick and still rewrites every
        // record (their values come back zero).
        std::vector<BatchRecord> records;
        for (std::uint32_t i = 0; i < c.count; ++i) records.push_back(make_record("x", 1 + 2 * (i % 2), i));
        const Bytes content = batch_bytes(records);
        const fs::path batch = d.batches / "batch.bin";
        write_file(batch, content);
        const fs::path link = d.root.path / "second-name.bin";
        if (c.hard_link) fs::create_hard_link(batch, link);
        ChildSetup setup;
        setup.file_size_limit = c.limit;
        const MeasuredRun r = run_worker(d, batch, setup);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(read_file(batch), content) << "the batch file is neither the old nor the new content";
        d.expect_clean();
        fs::remove(link);
    }
}

namespace {

enum class Link { none, hard, symbolic, relative_symbolic };

// A batch file as a user may have it when the worker rewrites it.
struct KeptFile {
    const char* name;
    unsigned mode;
    bool other_owner;
    Link link;
    bool replaced;  // the file is replaced (a new inode) rather than written in place
};

// Runs the worker on a batch file made as c says, and checks that the
// rewritten file has the finished batch's content and kept its mode, owner
// and links.
void expect_rewrite_keeps(const Deployed& d, const KeptFile& c)
{
    SCOPED_TRACE(c.name);
    const Bytes content = batch_bytes({make_record("rate=44100,ch=2,seed=3", -1, 1), make_record("x", 1, 2)});
    const Bytes expected = reference_run(d, content);
    ASSERT_NE(expected, content);
    const fs::path links = d.root.path / "links";
    fs::create_directories(links);
    const fs::path real = d.batches / "batch.bin";
    write_file(real, content);
    ASSERT_EQ(chmod(real.c_str(), c.mode), 0);
    if (c.other_owner) {
        ASSERT_EQ(chown(real.c_str(), 4242, 4343), 0);
    }
    fs::path named = real;
    const fs::path other = d.batches / "other-name.bin";
    switch (c.link) {
    case Link::none: break;
    case Link::hard: fs::create_hard_link(real, other); break;
    case Link::symbolic:
        named = links / "batch.lnk";
        fs::create_symlink(real, named);
        break;
    case Link::relative_symbolic:
        named = links / "batch.lnk";
        fs::create_symlink(fs::path("..") / "batches" / "batch.bin", named);
        break;
    }
    const FileId before = file_id(real);

    EXPECT_EQ(d.run(named), 0);
    EXPECT_EQ(read_file(real), expected);
    const FileId after = file_id(real);
    EXPECT_EQ(after.mode, c.mode);
    EXPECT_EQ(after.uid, before.uid);
    EXPECT_EQ(after.gid, before.gid);
    EXPECT_EQ(after.dev == before.dev && after.ino == before.ino, !c.replaced);
    if (c.link == Link::hard) {
        EXPECT_EQ(read_file(other), expected) << "the second name kept the old content";
        EXPECT_EQ(after.links, 2u);
    }
    if (c.link == Link::symbolic || c.link == Link::relative_symbolic) {
        EXPECT_TRUE(fs::is_symlink(named)) << "the link was replaced by a file";
    }
    EXPECT_TRUE(d.strays().empty());
    std::vector<std::string> names{"batch.bin"};
    if (c.link == Link::hard) names.push_back("other-name.bin");
    EXPECT_EQ(list_dir(d.batches), names);
    fs::remove(other);
    fs::remove(links / "batch.lnk");
    fs::remove(real);
}

} // namespace

TEST(WorkerRewrite, TheBatchFileKeepsItsModeAndLinks)
{
    Deployed d(scripted_plugin());
    const KeptFile cases[] = {
        {"mode 0600 (as mktemp makes it)", 0600, false, Link::none, true},
        {"mode 0664", 0664, false, Link::none, true},
        {"a second hard link", 0640, false, Link::hard, false},
        {"named through a symbolic link", 0600, false, Link::symbolic, true},
        {"named through a relative symbolic link in another folder", 0644, false, Link::relative_symbolic, true},
    };
    for (const KeptFile& c : cases) {
        expect_rewrite_keeps(d, c);
        if (::testing::Test::HasFailure()) break;
    }
}

// A batch file that belongs to another user, as one made for a service.
TEST(WorkerRewrite, TheBatchFileOfAnotherUserKeepsItsOwner)
{
    if (geteuid() != 0) GTEST_SKIP() << "giving the batch file another owner (chown) needs root";
    Deployed d(scripted_plugin());
    expect_rewrite_keeps(d, {"owned by another user, mode 0666", 0666, true, Link::none, true});
}

#endif  // !_WIN32

// The part of the rewrite's link handling that both builds share: every
// hard link of the batch file sees the new content, and a symbolic link (where
// one can be made) keeps naming a file that holds it.
TEST(WorkerRewrite, EveryNameOfTheBatchFileSeesTheNewContent)
{
    Deployed d(scripted_plugin());
    const Bytes content = batch_bytes({make_record("rate=44100,ch=2,seed=3", -1, 1), make_record("x", 1, 2)});
    const fs::path plain = d.batches / "plain.bin";
    write_file(plain, content);
    ASSERT_EQ(d.run(plain), 0);
    const Bytes expected = read_file(plain);
    ASSERT_NE(expected, content);
    fs::remove(plain);

    const fs::path real = d.batches / "batch.bin", second = d.batches / "second-name.bin";
    write_file(real, content);
    fs::create_hard_link(real, second);
    EXPECT_EQ(d.run(second), 0);
    EXPECT_EQ(read_file(real), expected);
    EXPECT_EQ(read_file(second), expected);
    fs::remove(second);

    const fs::path link = d.root.path / "batch.lnk";
    std::error_code ec;
    fs::create_symlink(real, link, ec);
    if (!ec) {
        write_file(real, content);
        EXPECT_EQ(d.run(link), 0);
        EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced by a file";
        EXPECT_EQ(read_file(real), expected);
    } else {
        std::printf("no symbolic links here: %s\n", ec.message().c_str());
    }
    EXPECT_EQ(list_dir(d.batches), std::vector<std::string>{"batch.bin"});
    EXPECT_TRUE(d.strays().empty());
}

#ifdef _WIN32
namespace {

// The access list of a file as text (SDDL), or "" when it cannot be read.
std::string access_list(const fs::path& p)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoA(p.string().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              nullptr, nullptr, &sd) != ERROR_SUCCESS)
        return "";
    char* text = nullptr;
    std::string out;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                             nullptr)) {
        out = text;
        LocalFree(text);
    }
    LocalFree(sd);
    return out;
}

bool set_access_list(const fs::path& p, const char* sddl)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &sd, nullptr)) return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    const bool ok = SetNamedSecurityInfoA(const_cast<char*>(p.string().c_str()), SE_FILE_OBJECT,
                                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                          nullptr, dacl, nullptr) == ERROR_SUCCESS;
    LocalFree(sd);
    return ok;
}

} // namespace

// The Windows counterpart of the permission bits: the replaced batch file
// keeps its access list.
TEST(WorkerRewrite, TheBatchFileKeepsItsAccessList)
{
    Deployed d(scripted_plugin());
    const Bytes content = batch_bytes({make_record("x", 1, 1)});
    const fs::path batch = d.batches / "batch.bin";
    write_file(batch, content);
    // Full control for the owner and read access for everyone, nothing else.
    const char* sddl = "D:P(A;;FA;;;OW)(A;;FR;;;WD)";
    const std::string before = set_access_list(batch, sddl) ? access_list(batch) : "";
    if (before.empty() || before == access_list(d.batches))
        GTEST_SKIP() << "this file system keeps no access lists of files";
    EXPECT_EQ(d.run(batch), 0);
    EXPECT_NE(read_file(batch), content) << "the batch was not rewritten";
    EXPECT_EQ(access_list(batch), before);
}
#endif

// The worker fails a record whose PCM would need an absurd buffer instead of
// allocating it.
TEST(WorkerRecords, AFormatThatWouldNeedAHugeBufferFailsItsRecordAtOnce)
{
    Deployed d(scripted_plugin());
    const std::vector<BatchRecord> records{make_record("rate=44100,ch=3648", -1, 1),
                                           make_record("rate=44100,ch=65535", -1, 2),
                                           make_record("rate=44100,ch=2,seed=3", -1, 3)};
    const fs::path batch = d.batches / "batch.bin";
    write_file(batch, batch_bytes(records));
#ifndef _WIN32
    const MeasuredRun r = run_worker(d, batch, ChildSetup{});
    EXPECT_EQ(r.exit_code, 0);
    std::printf("peak resident memory of the worker: %llu KB\n", static_cast<unsigned long long>(r.max_rss_kb));
    EXPECT_LT(r.max_rss_kb, 256u * 1024) << "the worker allocated what the plugin asked for";
#else
    EXPECT_EQ(d.run(batch), 0);
#endif
    const Bytes after = read_file(batch);
    ASSERT_EQ(after.size(), batch_file_size(3)) << "the batch was not completed";
    EXPECT_EQ(record_status(record_at(after, 0)), STATUS_FAILED);
    EXPECT_EQ(record_status(record_at(after, 1)), STATUS_FAILED);
    EXPECT_EQ(record_status(record_at(after, 2)), STATUS_DONE);
    d.expect_clean();
}

// A plugin that moves the process's working folder must not move a batch
// file named by a relative path.
TEST(WorkerPlugin, APluginThatChangesTheWorkingFolderDoesNotMoveTheBatchFile)
{
    Deployed d(scripted_plugin());
    const fs::path decoy = d.root.path / "decoy";
    fs::create_directory(decoy);
    const Bytes content = batch_bytes({make_record((decoy / "chdir=1,rate=44100,ch=2,seed=3").string(), -1, 1)});
    write_file(d.batches / "batch.bin", content);

    const fs::path cwd = fs::current_path();
    fs::current_path(d.batches);
    const int code = d.run("batch.bin");
    fs::current_path(cwd);

    EXPECT_EQ(code, 0);
    const Bytes after = read_file(d.batches / "batch.bin");
    ASSERT_EQ(after.size(), content.size());
    EXPECT_EQ(record_status(record_at(after, 0)), STATUS_DONE);
    EXPECT_EQ(list_dir(decoy), std::vector<std::string>{}) << "the batch was written into the plugin's folder";
    d.expect_clean();
}

// Someone with write access to the batch file's folder gives its name to
// another file while the batch runs: the worker writes the results only into
// the file it read, and leaves whatever the name names by then alone.
TEST(WorkerRewrite, ABatchFileNameGivenToAnotherFileMeanwhileIsNotWritten)
{
    Deployed d(scripted_plugin());
    std::vector<BatchRecord> records;
    for (std::uint32_t k = 1; k <= 8; ++k)
        records.push_back(make_record("delay=500,frames=44100,seed=" + std::to_string(k), -1, k));
    const Bytes content = batch_bytes(records);
    const Bytes other(3000, 0x5a);
    const fs::path batch = d.batches / "batch.bin", placed = d.batches / "placed.tmp",
                   victim = d.root.path / "victim.bin";
    struct Case {
        const char* name;
        bool link;  // a symbolic link to a file elsewhere, else another file
    };
    std::vector<Case> cases{{"another file", false}};
#ifndef _WIN32
    cases.push_back({"a symbolic link", true});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(batch, content);
        write_file(victim, other);
        const std::string exe = d.worker.string(), arg = batch.string();
        const char* argv[] = {exe.c_str(), arg.c_str(), nullptr};
        ChildProcess* child = child_start(argv, nullptr);
        ASSERT_NE(child, nullptr);
        // The worker has read the batch long before its eight records
        // (half a second each) are done.
        sleep_ms(1000);
        if (c.link) fs::create_symlink(victim, placed);
        else write_file(placed, other);
        fs::rename(placed, batch);
        const ChildOutcome outcome = child_wait(child);
        child_release(child);
        EXPECT_EQ(outcome.end, ChildEnd::exited);
        EXPECT_EQ(read_file(victim), other) << "the worker wrote into a file it never read";
        if (!c.link) {
            EXPECT_EQ(read_file(batch), other) << "the worker wrote into a file it never read";
        }
        fs::remove(batch);
    }
    EXPECT_EQ(d.strays(), std::vector<std::string>{}) << "a file was left in the worker's folder";
}

#ifndef _WIN32
// A plugin thread that outlives the plugin crashes the process when the
// plugin is unloaded; the batch must be saved by then.  (Not under wine,
// where the crash starts a debugger that takes many seconds.)
TEST(WorkerPlugin, APluginThreadStillRunningAtUnloadDoesNotCostTheBatch)
{
    Deployed d(scripted_plugin());
    const Bytes content = batch_bytes({make_record("thread=1,rate=44100,ch=2,seed=3", -1, 1),
                                       make_record("rate=48000,ch=1,seed=4", -1, 2)});
    const fs::path batch = d.batches / "batch.bin";
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        write_file(batch, content);
        // How the process ends after the save is the plugin's doing.
        d.run(batch);
        const Bytes after = read_file(batch);
        ASSERT_EQ(after.size(), content.size());
        EXPECT_NE(after, content) << "the batch was lost";
        EXPECT_EQ(record_status(record_at(after, 0)), STATUS_DONE);
        EXPECT_EQ(record_status(record_at(after, 1)), STATUS_DONE);
        if (::testing::Test::HasFailure()) break;
    }
}
#endif  // !_WIN32
