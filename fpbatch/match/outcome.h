// What fpbatch knows about one audio file after a run or from a batch file
// record, and the words it uses for statuses.
#pragma once

#include <cstdint>
#include <string>

#include "match/fingerprint.h"

// Status written by fpbatch into records it wants processed: no outcome of
// the worker uses it, so a record that still holds it afterwards was not
// processed.
inline constexpr std::int32_t STATUS_UNPROCESSED = -1;

enum class Outcome {
    done,     // values hold the fingerprint
    failed,   // no fingerprint; reason says why
    skipped,  // passed over on request
    pending,  // not processed (yet)
};

struct FileResult {
    std::string path;
    Outcome outcome = Outcome::pending;
    std::int32_t code = STATUS_UNPROCESSED;  // the record's status as the worker left it
    std::string reason;                      // for failed (and pending) files
    Fingerprint values{};
};

// "done", "failed", "skipped" or "pending".
const char* outcome_word(Outcome outcome);
