// Runs a batch of jobs on a worker thread under one time budget.
#pragma once

#include <cstdint>

#include "batch/batch_file.h"
#include "batch/budget.h"
#include "decoder/job_record.h"

enum : std::int32_t {
    RUN_COMPLETED = 0,  // the worker finished in time (or the wait failed)
    RUN_REFUSED = 1,    // count outside 1..50, or no jobs
    RUN_TIMED_OUT = 2,  // the budget ran out; the worker was stopped
};

// Processes the jobs on a new thread running batch_worker and waits for it
// at most count * 2000 ms.  After RUN_TIMED_OUT the stopped worker may still
// hold runtime locks and the job array: the caller may only delete files and
// end the process with exit_now.
std::int32_t run_batch(std::int32_t values_per_record, std::int32_t count, JobRecord* jobs);

// The worker thread's routine: loads the decoder plugin from Plugin/ beside
// the executable, takes its SynReader and, when it has one, its
// FrameSkipper, and fingerprints every job that is not passed over.  The
// plugin stays loaded (see unload_plugin).  Returns 0.
struct BatchParams {
    std::int32_t values_per_record;
    JobRecord* jobs;
    std::int32_t count;
};
int batch_worker(void* params);

// batch_worker's loop, once the plugin is loaded: decodes every job that is
// not passed over through syn_reader, in order, and sets its values and
// status.  One set of buffers serves the whole run: made on the first file,
// grown only for a file that needs more, freed before returning.
// A values_per_record above VALUES_PER_RECORD counts as VALUES_PER_RECORD;
// below 1 every job that is not passed over fails.
void process_jobs(std::int32_t values_per_record, JobRecord* jobs, std::int32_t count);

// Unloads the decoder plugin batch_worker loaded, if any.  Called once the
// batch is saved: a plugin that leaves a thread of its own running crashes
// the process when its code is unmapped, and must not cost the batch.
void unload_plugin();

// Path of the decoder plugin beside the executable, into buf; false when the
// executable's path is unavailable or the result does not fit.
bool build_plugin_path(char* buf, std::size_t size);
