#include "batch/jobs.h"

#include <cstring>

void records_to_jobs(const BatchRecord* records, JobRecord* jobs, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        JobRecord& job = jobs[i];
        std::memset(&job, 0, sizeof job);
        // A path field without a NUL is not a path: cutting it could name
        // another file, so the job gets an empty path and fails.
        const char* field = record_path_field(records[i]);
        if (std::memchr(field, '\0', BATCH_PATH_SIZE)) std::strcpy(job.path, field);
        job.status = record_status(records[i]);
    }
}

void jobs_to_records(const JobRecord* jobs, BatchRecord* records, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        for (int v = 0; v < VALUES_PER_RECORD; ++v) set_record_value(records[i], v, jobs[i].values[v]);
        set_record_status(records[i], jobs[i].status);
    }
}
