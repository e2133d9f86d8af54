// Runs any number of audio files through worker processes: splits them into
// batch files of at most MAX_RECORDS in a private temporary folder, keeps up
// to `jobs` workers busy, and turns each rewritten batch file back into one
// FileResult per file.  A worker that dies, hangs or fails costs only the
// files of its own batch.  This is the scheduler; the batch files are
// written and read in batch_io.*, the worker is found and copied in
// worker.*, and why its files failed is found in worker_failures.*.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "batch/budget.h"
#include "batch/worker_files.h"
#include "run/batch_records.h"
#include "run/paths.h"

// Extra time fpbatch allows beyond the worker's own budget (start-up,
// plugin loading, writing the file) before it stops a worker itself.
inline constexpr std::uint32_t WORKER_GRACE_MS = 10000;

struct RunSettings {
    std::string worker;            // path of the worker executable, in the system's
                                   // encoding (see system_form)
    unsigned jobs = 1;             // workers running at once
    int batch_size = 0;            // files per batch; 0: plan_batches decides
    std::uint32_t timeout_ms = 0;  // stop a worker after this long; 0: its budget + grace
    bool keep_results = true;      // false: results are only passed to on_ready, so
                                   // memory does not grow with the number of files
    bool diagnose = true;          // find out why the worker failed a file, by
                                   // decoding it again through its plugin
    bool private_copy = false;     // run a copy of the worker (and its plugin) in the
                                   // private temporary folder, for a worker whose own
                                   // folder is not writable
};

struct RunProgress {
    std::size_t total = 0;     // files
    std::size_t finished = 0;  // files with a final result (done, failed or skipped)
    std::size_t failed = 0;
    std::size_t decoded = 0;   // files the running workers have fingerprinted so
                               // far, as their exchange files show; not yet in
                               // finished (an estimate: failures write nothing)
    unsigned running = 0;      // workers running now
    std::uint64_t elapsed_ms = 0;
};

struct RunCallbacks {
    // Called once per file, in input order, as soon as the file and every
    // file before it have a result.  Returning false stops the run as an
    // interrupt would (for example when the output is gone).
    std::function<bool(std::size_t index, const FileResult& result)> on_ready;
    // Called often while the run goes on, and once at the end.
    std::function<void(const RunProgress& progress)> on_progress;
};

enum class RunEnd {
    completed,    // every file has a result
    interrupted,  // interrupt_requested() or on_ready said stop: workers
                  // stopped, nothing left behind
    no_temp,      // the temporary folder could not be created; nothing run
};

// The message for RunEnd::no_temp.
inline constexpr const char* NO_TEMP_MESSAGE =
    "cannot create a temporary folder; check TMPDIR (or TEMP on Windows)";

// Processes the entries (paths, and whether to pass a file over).  A path
// too long for a batch record is given to the worker as a short name of
// its own in the private temporary folder (run/short_names.h); a path that
// cannot be given to it at all fails at once without a worker.  With
// keep_results, results gets one entry per input entry (those passed to
// on_ready, when the run was interrupted); otherwise it is left empty.
RunEnd run_files(const std::vector<BatchEntry>& entries, const RunSettings& settings,
                 const RunCallbacks& callbacks, std::vector<FileResult>& results);

// Sizes of the batches for the files, in order.  With batch_size 0 the files
// are spread evenly over one batch per worker, or more where a batch would
// exceed MAX_RECORDS: every worker start loads the decoder plugin, so fewer,
// larger batches are faster, and every file costs about the same.  Otherwise
// batches of batch_size files, the last one possibly smaller.
std::vector<std::size_t> plan_batches(std::size_t files, unsigned jobs, int batch_size);
