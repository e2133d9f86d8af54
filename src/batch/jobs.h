// Conversion between the records of a batch file and the worker's jobs.
#pragma once

#include <cstdint>

#include "batch/batch_file.h"
#include "decoder/job_record.h"

// Fills each job from its record: the path when the field holds a NUL, else
// an empty path; 256 zero values; the status.
void records_to_jobs(const BatchRecord* records, JobRecord* jobs, std::uint32_t count);
// Copies values and status of each job back into its record.
void jobs_to_records(const JobRecord* jobs, BatchRecord* records, std::uint32_t count);
