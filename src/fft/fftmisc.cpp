/*
 * Tests, counts and reverses bits with plain shifts and masks, keeping no state between calls.
 */
#include "fft/fftmisc.h"

#include <cstdio>
#include <cstdlib>

bool CheckPowerOfTwo(std::uint32_t x)
{
    // x & (x - 1) clears the lowest set bit: 8 & 7 is 0, but 12 & 11 leaves 8.
    return x >= 2 && (x & (x - 1)) == 0;
}

std::uint32_t NumberOfBitsNeeded(std::uint32_t PowerOfTwo)
{
    if (PowerOfTwo < 2) {
        std::fprintf(stderr, ">>> Error in fftmisc: argument %d to NumberOfBitsNeeded is too small.\n",
                     static_cast<int>(PowerOfTwo));
        std::exit(1);
    }
    std::uint32_t bits = 0;
    // The check above guarantees a set bit, so the shift stays below 32.
    while ((PowerOfTwo & (std::uint32_t{1} << bits)) == 0) {
        ++bits;
    }
    return bits;
}

std::uint32_t BitReversedIndex(std::uint32_t index, std::uint32_t NumBits)
{
    std::uint32_t rev = 0;
    for (std::uint32_t i = 0; i < NumBits; ++i) {
        // Index 6 with NumBits 3 takes rev through 0, 1, 3.
        rev = (rev << 1) | (index & 1);
        index >>= 1;
    }
    return rev;
}
