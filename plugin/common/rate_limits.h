// Lowest and highest input sample rate a decoder plugin accepts.  Any rate in
// between is decoded; what the worker can analyse is its own decision.  The
// limits keep a corrupt header from driving a decoder into absurd work: a
// rate converter's filter grows with the ratio of input to output rate, and
// its output with the inverse, so a header claiming a rate of a gigahertz
// would have it allocate gigabytes.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t PLUGIN_MIN_RATE = 1000;
inline constexpr std::uint32_t PLUGIN_MAX_RATE = 768000;
