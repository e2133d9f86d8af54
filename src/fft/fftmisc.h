// Small integer helpers of the radix-2 transform (fft_float.h).  They and
// fft_float keep the names of the transform's long-standing interface,
// parameter names included, rather than this code base's snake_case; what
// is a truth value is a bool.
#pragma once

#include <cstdint>

// True when x >= 2 and x has exactly one bit set (1 is not accepted).
bool CheckPowerOfTwo(std::uint32_t x);

// Number of trailing zero bits of PowerOfTwo (log2 for a power of two).
// An argument below 2 prints ">>> Error in fftmisc: argument %d to
// NumberOfBitsNeeded is too small." to standard error and exits with code 1.
std::uint32_t NumberOfBitsNeeded(std::uint32_t PowerOfTwo);

// The low NumBits bits of index in reverse order (NumBits <= 32).
std::uint32_t BitReversedIndex(std::uint32_t index, std::uint32_t NumBits);
