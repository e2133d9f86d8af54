#include "batch/batch_runner.h"

#include <cstdio>
#include <cstring>

#include "batch/worker_files.h"
#include "decoder/decode.h"
#include "exchange/exchange_file.h"
#include "exchange/temp_path.h"
#include "platform/platform.h"

namespace {

// The decoder plugin's library, loaded by the worker thread and unloaded by
// unload_plugin.
void* plugin_library = nullptr;

// Reads the exchange file back into the job; false when it is missing or
// holds no line.
bool read_exchange_into(JobRecord& job, std::int32_t values_per_record)
{
    std::FILE* f = exchange_file_reader();
    if (!f) return false;
    bool ok = read_exchange_line(f, job.values, values_per_record);
    std::fclose(f);
    return ok;
}

} // namespace

bool build_plugin_path(char* buf, std::size_t size)
{
    if (!own_executable_path(buf, size)) return false;
    if (char* sep = std::strrchr(buf, PLATFORM_PATH_SEPARATOR)) sep[1] = '\0';
    std::size_t len = std::strlen(buf);
    if (len + sizeof PLUGIN_RELATIVE_PATH > size) return false;
    std::memcpy(buf + len, PLUGIN_RELATIVE_PATH, sizeof PLUGIN_RELATIVE_PATH);
    return true;
}

void process_jobs(std::int32_t values_per_record, JobRecord* jobs, std::int32_t count)
{
    // values_per_record is used as the array bound of every job: it cannot
    // exceed the arrays' width.
    std::int32_t n = values_per_record;
    if (n > VALUES_PER_RECORD) n = VALUES_PER_RECORD;

    DecodeBuffers buffers;
    for (std::int32_t i = 0; i < count; ++i) {
        JobRecord& job = jobs[i];
        if (status_is_passed_over(job.status)) continue;
        // An empty path (the record's field held no NUL) is never decoded.
        if (job.path[0] == '\0' || n <= 0 || decode_and_fingerprint(n, &job, &buffers) < 0 ||
            !read_exchange_into(job, n)) {
            job.status = STATUS_FAILED;
            continue;
        }
        job.status = STATUS_DONE;
    }
    decode_buffers_release(&buffers);
}

int batch_worker(void* p)
{
    const auto& params = *static_cast<const BatchParams*>(p);

    char plugin_path[PLATFORM_MAX_PATH + 512];
    if (!build_plugin_path(plugin_path, sizeof plugin_path) || !file_exists(plugin_path)) return 0;

    void* library = library_load(plugin_path);
    plugin_library = library;
    if (library) {
        if (auto get = reinterpret_cast<GetSynReaderFunction>(
                library_symbol(library, SYN_READER_EXPORT)))
            syn_reader = get();
        // Optional and of this project's own plugins only: without it
        // every frame is read.
        if (auto get = reinterpret_cast<GetFrameSkipperFunction>(
                library_symbol(library, FRAME_SKIPPER_EXPORT)))
            frame_skipper = get();
    }

    process_jobs(params.values_per_record, params.jobs, params.count);

    // The library stays loaded until main has saved the batch: a thread of
    // the plugin's that is still running when its code goes ends the
    // process.
    return 0;
}

void unload_plugin()
{
    if (plugin_library) library_unload(plugin_library);
    plugin_library = nullptr;
}

std::int32_t run_batch(std::int32_t values_per_record, std::int32_t count, JobRecord* jobs)
{
    if (count < 1 || count > MAX_RECORDS || !jobs) return RUN_REFUSED;

    BatchParams params{values_per_record, jobs, count};
    PlatformThread* thread = thread_start(batch_worker, &params);
    // A thread that cannot start counts as a completed batch in which
    // nothing changed.
    if (!thread) return RUN_COMPLETED;

    if (thread_wait(thread, static_cast<std::uint32_t>(count) * BUDGET_MS_PER_RECORD) ==
        WaitResult::timed_out) {
        thread_stop(thread);
        return RUN_TIMED_OUT;
    }
    thread_close(thread);
    return RUN_COMPLETED;
}
