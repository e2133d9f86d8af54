/*
 * Exercises loading and saving batch files on disk, and converting their records to job records
 * and back in memory. Loads are checked by result code and by the records handed back. Saves are
 * checked by reading the file again and, in most cases, by listing the directory for leftovers.
 * The last test joins the two: the facts a load fills in decide whether a later save may write.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "batch/batch_file.h"
#include "batch/jobs.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using namespace test_files;

TEST(BatchFileLoad, AcceptsOnlyCompleteFilesOfOneToFiftyRecords)
{
    TempDir dir("load");
    BatchRecord rec = make_record("a.wav", 0, 1);
    Bytes half = batch_bytes({rec});
    // The count still says one record, but only 100 bytes of it follow the 4-byte count, fewer
    // than its 260-byte path field alone.
    half.resize(4 + 100);
    // The count 51 file holds all 51 records, so its count is what refuses it, not its length.
    // Count 2 is in range, so only the missing second record fails it.
    struct Case {
        const char* name;
        Bytes content;
        LoadResult expected;
    } cases[] = {
        {"one record", batch_bytes({rec}), LoadResult::loaded},
        {"fifty records", batch_bytes(std::vector<BatchRecord>(50, rec)), LoadResult::loaded},
        {"trailing bytes are ignored", [&] { Bytes b = batch_bytes({rec}); b.push_back(1); return b; }(),
         LoadResult::loaded},
        {"empty", {}, LoadResult::too_short},
        {"three bytes", {1, 0, 0}, LoadResult::too_short},
        {"count 0", batch_bytes({}, 0), LoadResult::bad_count},
        {"count 51", batch_bytes(std::vector<BatchRecord>(51, rec)), LoadResult::bad_count},
        {"count 0xffffffff", batch_bytes({rec}, 0xffffffffU), LoadResult::bad_count},
        {"count 2, one record", batch_bytes({rec}, 2), LoadResult::truncated},
        {"half a record", half, LoadResult::truncated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path p = dir.path / "b.bin";
        write_file(p, c.content);
        Batch batch;
        EXPECT_EQ(load_batch_file(p.string().c_str(), batch), c.expected);
        if (c.expected == LoadResult::loaded) {
            EXPECT_EQ(batch.count, (c.content.size() - 4) / BATCH_RECORD_SIZE);
            EXPECT_EQ(0, std::memcmp(batch.records, c.content.data() + 4,
                                     batch.count * BATCH_RECORD_SIZE));
        } else {
            EXPECT_EQ(batch.records, nullptr);
        }
        // Also runs after a refused load, so release_batch has to accept a batch whose records are
        // null.
        release_batch(batch);
    }

    Batch batch;
    EXPECT_EQ(load_batch_file((dir.path / "absent").string().c_str(), batch), LoadResult::not_opened);
}

TEST(BatchRecords, ConvertToJobsAndBack)
{
    BatchRecord records[3] = {make_record("music/a b.flac", 7, 1), make_record("", 1, 2),
                              make_record("x", -4, 3)};
    // A path field without a NUL in its 260 bytes.
    std::memset(records[2].bytes + BATCH_PATH_OFFSET, 'x', BATCH_PATH_SIZE);
    JobRecord jobs[3];
    // Filled with a non-zero pattern so that the zero check below shows records_to_jobs clears the
    // values; one left alone would read 0x55555555.
    std::memset(jobs, 0x55, sizeof jobs);
    records_to_jobs(records, jobs, 3);

    EXPECT_STREQ(jobs[0].path, "music/a b.flac");
    EXPECT_EQ(jobs[0].status, 7);
    EXPECT_EQ(jobs[1].status, 1);
    EXPECT_STREQ(jobs[2].path, "") << "an unterminated path must not be cut into another name";
    EXPECT_EQ(jobs[2].status, -4);
    for (const auto& job : jobs)
        for (std::uint32_t v : job.values) ASSERT_EQ(v, 0u);

    jobs[0].values[0] = 0xdeadbeef;
    jobs[0].values[255] = 1;
    jobs[0].status = STATUS_DONE;
    BatchRecord before = records[0];
    jobs_to_records(jobs, records, 3);
    EXPECT_EQ(record_value(records[0], 0), 0xdeadbeefU);
    EXPECT_EQ(record_value(records[0], 255), 1u);
    EXPECT_EQ(record_value(records[1], 17), 0u);
    EXPECT_EQ(record_status(records[0]), STATUS_DONE);
    EXPECT_TRUE(host_bytes_equal(records[0], before));
    // Little-endian on disk.
    EXPECT_EQ(records[0].bytes[BATCH_VALUES_OFFSET], 0xef);
    // Record 0 carried status 7 until the write back, so a leftover status would show here.
    EXPECT_EQ(records[0].bytes[BATCH_STATUS_OFFSET], 0);
}

TEST(BatchFileSave, ReplacesTheFileAndLeavesNoSiblingBehind)
{
    TempDir dir("save");
    fs::path p = dir.path / "b.bin";
    write_file(p, Bytes(10, 0xee));
    BatchRecord records[2] = {make_record("a", 0, 1), make_record("b", 2, 2)};
    Batch batch{2, records};

    Bytes expected(batch_file_size(2));
    serialise_batch(batch, expected.data());

    ASSERT_TRUE(save_batch_file(p.string().c_str(), batch));
    EXPECT_EQ(read_file(p), expected);
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"b.bin"});

    // Staged in a file of the caller's own, which the rename consumes.
    write_file(p, Bytes(10, 0xee));
    CreateOutcome outcome;
    OwnFile* scratch = own_file_create((dir.path / "scratch.tmp").string().c_str(), &outcome);
    ASSERT_NE(scratch, nullptr);
    // This text must not reach b.bin, even if it is still in the stream's buffer when the save
    // starts; the comparison with expected would catch it.
    std::fputs("an exchange line", own_file_stream(scratch));
    ASSERT_TRUE(save_batch_file(p.string().c_str(), batch, scratch));
    // The rename has already taken scratch.tmp away, so this must leave b.bin alone, which the
    // checks after the close confirm.
    own_file_unlink(scratch);
    own_file_close(scratch);
    EXPECT_EQ(read_file(p), expected);
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"b.bin"});

    // A batch file that is not there yet is made.
    fs::remove(p);
    ASSERT_TRUE(save_batch_file(p.string().c_str(), batch));
    EXPECT_EQ(read_file(p), expected);
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"b.bin"});
}

#ifndef _WIN32
// A rename onto the link's own name would put a regular file in its place and leave real.bin with
// its old 10 bytes, so the save has to follow the link first.
TEST(BatchFileSave, ReplacesTheFileASymbolicLinkNamesAndKeepsTheLink)
{
    TempDir dir("link");
    fs::path target = dir.path / "real.bin", link = dir.path / "link.bin";
    write_file(target, Bytes(10, 0xee));
    fs::create_symlink(target, link);
    BatchRecord records[1] = {make_record("a", 0, 1)};
    Batch batch{1, records};

    ASSERT_TRUE(save_batch_file(link.string().c_str(), batch));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), target);
    EXPECT_EQ(read_file(target).size(), batch_file_size(1));
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"link.bin", "real.bin"}));
}
#endif

// Saved with what loading it said, a batch goes only into the file it came
// from: not into a file that took the name meanwhile.
TEST(BatchFileSave, WithTheFileReadGoesOnlyIntoThatFile)
{
    TempDir dir("read-from");
    const fs::path p = dir.path / "b.bin", other = dir.path / "other.bin";
    write_file(p, batch_bytes({make_record("a", -1, 1)}));
    Batch batch;
    FileFacts read_from;
    ASSERT_EQ(load_batch_file(p.string().c_str(), batch, &read_from), LoadResult::loaded);
    // Makes the batch differ from the file written again below; without it, the last comparison
    // would pass even if the save wrote nothing.
    set_record_status(batch.records[0], STATUS_DONE);
    Bytes expected(batch_file_size(1));
    serialise_batch(batch, expected.data());

    const Bytes theirs(100, 0x5a);
    // Made while b.bin still exists and then renamed over it, so the name leads to a different
    // file, not to the same one with new content.
    write_file(other, theirs);
    fs::rename(other, p);
    EXPECT_FALSE(save_batch_file(p.string().c_str(), batch, nullptr, &read_from));
    EXPECT_EQ(read_file(p), theirs);

    // Into the file that was read.
    write_file(p, batch_bytes({make_record("a", -1, 1)}));
    // Loaded only to refresh read_from for the file now under the name; the batch saved is still
    // the first one, with its changed status.
    Batch again;
    ASSERT_EQ(load_batch_file(p.string().c_str(), again, &read_from), LoadResult::loaded);
    release_batch(again);
    EXPECT_TRUE(save_batch_file(p.string().c_str(), batch, nullptr, &read_from));
    EXPECT_EQ(read_file(p), expected);
    release_batch(batch);
}
