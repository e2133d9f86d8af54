// The input sample rates the resampler supports, in ascending order.  A
// decoder that can choose its output rate keeps these as they are and
// converts any other rate to one of them.
#pragma once

#include <cstdint>

inline constexpr int ANALYSED_RATE_COUNT = 9;
inline constexpr std::int32_t ANALYSED_RATES[ANALYSED_RATE_COUNT] = {
    8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// True when rate is one of ANALYSED_RATES.
constexpr bool is_analysed_rate(std::int32_t rate)
{
    for (std::int32_t r : ANALYSED_RATES)
        if (r == rate) return true;
    return false;
}
