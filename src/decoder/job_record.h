// The in-memory job through which the worker thread receives one file and
// returns its result.
#pragma once

#include <cstdint>

#include "fingerprint/values_per_record.h"

struct JobRecord {
    // NUL-terminated.  612 bytes, although a path from a batch record has at
    // most 259 characters: 612 is the width this record is defined with,
    // and the path is handed to the plugin's open from here.  Every path
    // copied in fits with room to spare, so it is never cut; the rest of the
    // field stays zero.
    char path[612];
    std::uint32_t values[VALUES_PER_RECORD]; // zero until the worker fills them
    std::int32_t status;
};
