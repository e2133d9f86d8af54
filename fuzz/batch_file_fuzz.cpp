// Any bytes as a batch file: load it, turn its records into jobs and back,
// serialise and save it, and check that every byte the host owns survives
// and that the worker-owned fields hold what the jobs say.
#include <cstring>
#include <vector>

#include "batch/batch_file.h"
#include "batch/jobs.h"
#include "fuzz/fuzz_files.h"

using fuzz_files::scratch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string in_path = scratch().file("batch.bin");
    static const std::string out_path = scratch().file("saved.bin");
    fuzz_files::write_bytes(in_path, data, size);

    Batch batch;
    LoadResult result = load_batch_file(in_path.c_str(), batch);
    std::uint32_t count = size >= 4 ? static_cast<std::uint32_t>(data[0] | data[1] << 8 | data[2] << 16) |
                                          static_cast<std::uint32_t>(data[3]) << 24
                                    : 0;
    // The outcome follows from the length and the count alone.
    if (size < 4) FUZZ_CHECK(result == LoadResult::too_short);
    else if (count < 1 || count > MAX_RECORDS) FUZZ_CHECK(result == LoadResult::bad_count);
    else if (size < batch_file_size(count)) FUZZ_CHECK(result == LoadResult::truncated);
    else FUZZ_CHECK(result == LoadResult::loaded);
    if (result != LoadResult::loaded) {
        FUZZ_CHECK(batch.records == nullptr && batch.count == 0);
        return 0;
    }
    FUZZ_CHECK(batch.count == count);

    // Loading and serialising give back the file's leading bytes.
    const std::size_t file_size = batch_file_size(count);
    std::vector<unsigned char> out(file_size);
    serialise_batch(batch, out.data());
    FUZZ_CHECK(std::memcmp(out.data(), data, file_size) == 0);

    std::vector<JobRecord> jobs(count);
    records_to_jobs(batch.records, jobs.data(), count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const JobRecord& job = jobs[i];
        const char* field = record_path_field(batch.records[i]);
        std::size_t len = strnlen(job.path, sizeof job.path);
        FUZZ_CHECK(len < BATCH_PATH_SIZE);
        // Either the field's own string, or empty when the field has no NUL.
        if (std::memchr(field, '\0', BATCH_PATH_SIZE)) FUZZ_CHECK(std::strcmp(job.path, field) == 0);
        else FUZZ_CHECK(len == 0);
        FUZZ_CHECK(job.status == record_status(batch.records[i]));
        for (std::uint32_t v : job.values) FUZZ_CHECK(v == 0);
    }

    // Give every job distinct results, copy them back and save the file.
    for (std::uint32_t i = 0; i < count; ++i) {
        for (int v = 0; v < VALUES_PER_RECORD; ++v) jobs[i].values[v] = i * 7919u + static_cast<std::uint32_t>(v);
        jobs[i].status = static_cast<std::int32_t>(i % 4);
    }
    jobs_to_records(jobs.data(), batch.records, count);
    FUZZ_CHECK(save_batch_file(out_path.c_str(), batch));

    Batch saved;
    FUZZ_CHECK(load_batch_file(out_path.c_str(), saved) == LoadResult::loaded);
    FUZZ_CHECK(saved.count == count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned char* before = data + 4 + i * BATCH_RECORD_SIZE;
        const BatchRecord& after = saved.records[i];
        for (std::size_t b = 0; b < BATCH_RECORD_SIZE; ++b) {
            bool worker_owned = (b >= BATCH_VALUES_OFFSET && b < BATCH_VALUES_OFFSET + 4 * VALUES_PER_RECORD) ||
                                (b >= BATCH_STATUS_OFFSET && b < BATCH_STATUS_OFFSET + 4);
            if (!worker_owned) FUZZ_CHECK(after.bytes[b] == before[b]);
        }
        for (int v = 0; v < VALUES_PER_RECORD; ++v) FUZZ_CHECK(record_value(after, v) == jobs[i].values[v]);
        FUZZ_CHECK(record_status(after) == jobs[i].status);
    }
    release_batch(saved);
    release_batch(batch);
    return 0;
}
