// What fpbatch knows about one audio file after a run or from a batch file
// record, and the words it uses for statuses.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "batch/batch_file.h"

// Status written by fpbatch into records it wants processed: no outcome of
// the worker uses it, so a record that still holds it afterwards was not
// processed.
inline constexpr std::int32_t STATUS_UNPROCESSED = -1;
// Status fpbatch writes for records marked to be passed over.
inline constexpr std::int32_t STATUS_SKIP = 1;

enum class Outcome {
    done,     // values hold the fingerprint
    failed,   // no fingerprint; reason says why
    skipped,  // passed over on request
    pending,  // not processed (yet)
};

using Fingerprint = std::array<std::uint32_t, VALUES_PER_RECORD>;

struct FileResult {
    std::string path;
    Outcome outcome = Outcome::pending;
    std::int32_t code = STATUS_UNPROCESSED;  // the record's status as the worker left it
    std::string reason;                      // for failed (and pending) files
    Fingerprint values{};
};

// "done", "failed", "skipped" or "pending".
const char* outcome_word(Outcome outcome);

// How a record status reads: 0 done, 2 failed, 1 and 3 skipped, anything
// else pending.
Outcome outcome_of_status(std::int32_t status);

// The record's values.
Fingerprint record_fingerprint(const BatchRecord& record);

// The record's path field as a string (cut at the first NUL, or all 260
// bytes when it holds none).
std::string record_path(const BatchRecord& record);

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
