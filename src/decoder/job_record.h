// The in-memory job through which the worker thread receives one file and
// returns its result.
#pragma once

#include <cstdint>

#include "fingerprint/values_per_record.h"

struct JobRecord {
    char path[612];                          // NUL-terminated
    std::uint32_t values[VALUES_PER_RECORD]; // zero until the worker fills them
    std::int32_t status;
};
