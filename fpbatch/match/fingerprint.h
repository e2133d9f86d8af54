// The fingerprint of one audio file, as fpbatch holds, compares and stores
// it: the worker's 256 sub-fingerprints.
#pragma once

#include <array>
#include <cstdint>

#include "fingerprint/values_per_record.h"

using Fingerprint = std::array<std::uint32_t, VALUES_PER_RECORD>;
