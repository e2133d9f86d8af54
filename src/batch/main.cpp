// fpworker BATCH: fingerprints the audio files listed in a batch file and
// writes the results back into it.  Prints nothing; the exit code is 0
// except when memory runs out; the outcome is in the rewritten file.
#include <new>

#include "batch/batch_file.h"
#include "batch/batch_runner.h"
#include "batch/jobs.h"
#include "exchange/temp_path.h"
#include "platform/files.h"
#include "platform/platform.h"

int main(int argc, char** argv)
{
    if (argc < 2) return 0;
    if (!build_temp_path()) return 0;
    keep_freed_memory();
    file_size_limit_fails_writes();
    // Resolved once, before the plugin runs (it may change the working
    // folder), and through any link to the file the link names, which is
    // then the file replaced.
    char batch_path[PLATFORM_MAX_PATH];
    if (!absolute_path(argv[1], batch_path, sizeof batch_path)) return 0;

    Batch batch;
    FileFacts read_from;
    switch (load_batch_file(batch_path, batch, &read_from)) {
    case LoadResult::loaded:
        break;
    case LoadResult::no_memory:
        return 1;
    default:
        // Unreadable, too short, a count outside 1..50, or fewer records
        // than it announces: nothing is processed and the file stays as it
        // is.  No exchange file has been made.
        return 0;
    }

    auto* jobs = new (std::nothrow) JobRecord[batch.count];
    if (!jobs) return 1;
    records_to_jobs(batch.records, jobs, batch.count);

    std::int32_t result =
        run_batch(VALUES_PER_RECORD, static_cast<std::int32_t>(batch.count), jobs);
    if (result == RUN_TIMED_OUT) {
        // The stopped worker may still use the jobs and hold runtime locks:
        // touch nothing else and leave at once.
        exchange_file_unlink();
        exit_now(0);
    }
    if (result == RUN_COMPLETED) {
        jobs_to_records(jobs, batch.records, batch.count);
        // The exchange file is done with: it stages the new batch file.
        // Only into the file that was read: the name may have been given to
        // a link or another file while the batch ran.
        save_batch_file(batch_path, batch, exchange_file_handle(), &read_from);
    }
    exchange_file_remove();
    unload_plugin();
    delete[] jobs;
    release_batch(batch);
    return 0;
}
