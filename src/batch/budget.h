// The worker's time budget: a batch of count records has count times this
// long; one that overruns it is discarded and its file left unchanged.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t BUDGET_MS_PER_RECORD = 2000;
