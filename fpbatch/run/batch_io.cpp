/*
 * Turns batch entries into the bytes handed to a worker, and the file the worker leaves into one
 * FileResult per entry. The bytes kept in PendingBatch::written are the reference for reading
 * back: collect_batch compares the file with them to tell an untouched file from a rewritten one,
 * so they must be exactly what was put on disk. Trouble with the file as a whole fails the batch
 * through fail_batch; otherwise the records are judged one by one.
 */
#include "run/batch_io.h"

#include <cstdio>
#include <cstring>

#include "batch/budget.h"
#include "batch/worker_files.h"
#include "platform/platform.h"

namespace {

// The record at index k of a serialised batch file.
BatchRecord record_in(const std::vector<unsigned char>& file, std::size_t k)
{
    // Records follow a four-byte count without gaps, so record 2 starts at 4 + 2 *
    // BATCH_RECORD_SIZE. k is not checked here; the caller must know that the file is long enough.
    BatchRecord r;
    std::memcpy(r.bytes, file.data() + 4 + k * BATCH_RECORD_SIZE, BATCH_RECORD_SIZE);
    return r;
}

} // namespace

std::vector<unsigned char> batch_file_bytes(const std::vector<BatchEntry>& entries, std::uint32_t fill)
{
    std::vector<BatchRecord> records = build_records(entries, fill);
    // The view only points into records, which therefore has to outlive the call to
    // serialise_batch.
    Batch view{static_cast<std::uint32_t>(records.size()), records.data()};
    std::vector<unsigned char> bytes(batch_file_size(view.count));
    serialise_batch(view, bytes.data());
    return bytes;
}

std::vector<unsigned char> read_file_bounded(const std::string& path, std::size_t limit, bool& ok)
{
    std::vector<unsigned char> data;
    ok = false;
    if (!is_plain_regular_file(path.c_str())) return data;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return data;
    // The extra byte reveals a file that is too long: with a limit of 100, one of 150 bytes comes
    // back as 101, which cannot equal the expected size. A short file is no error here and leaves
    // ok true.
    data.resize(limit + 1);
    std::size_t n = std::fread(data.data(), 1, data.size(), f);
    data.resize(n);
    ok = !std::ferror(f);
    std::fclose(f);
    return data;
}

bool write_whole_file(const std::string& path, const std::vector<unsigned char>& data)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // Closing flushes what is still buffered and can fail on a full disk, so its result counts
    // too. It stands first so that the file is closed even after a short write.
    return std::fclose(f) == 0 && ok;
}

void fail_batch(const PendingBatch& batch, const std::vector<BatchEntry>& entries,
                const std::string& reason, WaitingResults& results)
{
    for (std::size_t i : batch.files) {
        // Indexing creates the result if there is none yet and overwrites one that is there.
        FileResult& r = results[i];
        r.path = entries[i].path;
        r.values.fill(0);
        if (entries[i].skip) {
            r.outcome = Outcome::skipped;
            r.code = STATUS_SKIP;
            r.reason.clear();
        } else {
            r.outcome = Outcome::failed;
            r.code = STATUS_UNPROCESSED;
            r.reason = reason;
        }
    }
}

void collect_batch(const PendingBatch& batch, const std::vector<BatchEntry>& entries, std::uint64_t elapsed_ms,
                   WaitingResults& results)
{
    bool ok = false;
    const std::size_t size = batch.written.size();
    std::vector<unsigned char> now = read_file_bounded(batch.path, size, ok);
    if (!ok) {
        fail_batch(batch, entries, "the worker's batch file could not be read back", results);
        return;
    }
    const std::uint64_t budget = batch.files.size() * std::uint64_t{BUDGET_MS_PER_RECORD};
    // The worker's clock and ours count whole milliseconds from different
    // moments.
    constexpr std::uint64_t CLOCK_SLACK_MS = 10;
    // An unchanged file has two explanations, told apart by time. With a budget of 20000 ms, 19989
    // ms elapsed counts as ending early (19999 < 20000), while 19990 ms falls through to the
    // time-out below.
    if (now == batch.written && elapsed_ms + CLOCK_SLACK_MS < budget) {
        // Too early for the worker's own time-out.
        fail_batch(batch, entries,
                   "the worker ended without writing its results (its decoder plugin may have ended it)",
                   results);
        return;
    }
    if (now == batch.written) {
        char reason[128];
        std::snprintf(reason, sizeof reason,
                      "timed out: the worker gave up on its batch of %zu files after %u s",
                      batch.files.size(),
                      static_cast<unsigned>(batch.files.size() * BUDGET_MS_PER_RECORD / 1000));
        fail_batch(batch, entries, reason, results);
        return;
    }
    // The same count of records as written, nothing more.
    if (now.size() != size || std::memcmp(now.data(), batch.written.data(), 4) != 0) {
        fail_batch(batch, entries, "the worker left a damaged batch file", results);
        return;
    }
    for (std::size_t k = 0; k < batch.files.size(); ++k) {
        std::size_t i = batch.files[k];
        const BatchRecord rec = record_in(now, k);
        const BatchRecord sent = record_in(batch.written, k);
        FileResult& r = results[i];
        r.path = entries[i].path;
        r.code = record_status(rec);
        r.values = record_fingerprint(rec);
        r.outcome = outcome_of_status(r.code);
        r.reason.clear();
        // Tested before the status, so that a fingerprint returned under another path is not
        // credited to this file, even if its record says it succeeded.
        if (record_path(rec) != record_path(sent)) {
            r.outcome = Outcome::failed;
            r.reason = "the worker returned a different path in this record";
        } else if (r.outcome == Outcome::failed) {
            r.reason = UNDIAGNOSED_FAILURE;
        } else if (r.outcome == Outcome::pending) {
            r.outcome = Outcome::failed;
            r.reason = r.code == STATUS_UNPROCESSED
                           ? std::string("not processed: the worker has no decoder plugin (") +
                                 PLUGIN_RELATIVE_PATH + " beside it)"
                           : "the worker left an unexpected status " + std::to_string(r.code);
        }
        // Drops values that came with a failed or skipped record, matching the zeros fail_batch
        // sets.
        if (r.outcome != Outcome::done) r.values.fill(0);
    }
}
