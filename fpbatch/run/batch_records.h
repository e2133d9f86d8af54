// Batch file records as fpbatch reads and writes them: building the records
// of the files to run, and reading back each record's path, outcome and
// fingerprint.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "batch/batch_file.h"
#include "match/outcome.h"

// Status fpbatch writes for records marked to be passed over.
inline constexpr std::int32_t STATUS_SKIP = 1;

// How a record status reads: 0 done, 2 failed, 1 and 3 skipped, anything
// else pending.
Outcome outcome_of_status(std::int32_t status);

// The record's values.
Fingerprint record_fingerprint(const BatchRecord& record);

// The record's path field as a string (cut at the first NUL, or all 260
// bytes when it holds none).
std::string record_path(const BatchRecord& record);

// What is wrong with a batch file that did not load ("cannot be opened",
// ...); null for LoadResult::loaded.
const char* load_problem(LoadResult result);

// One entry of a batch to build: a path and whether it is to be passed over.
struct BatchEntry {
    std::string path;
    bool skip = false;
};

// Checks that the entries fit one batch file; on failure returns false and
// puts a message that says what is wrong and what to do into error.
bool check_batch_entries(const std::vector<BatchEntry>& entries, std::string& error);

// Records for the entries (which must pass check_batch_entries): path,
// status STATUS_SKIP or STATUS_UNPROCESSED, every value set to fill, all
// other bytes zero.
std::vector<BatchRecord> build_records(const std::vector<BatchEntry>& entries,
                                       std::uint32_t fill = 0);
