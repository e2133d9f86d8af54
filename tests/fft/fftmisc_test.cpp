/*
 * Checks the FFT's integer helpers against tables of expected results, exit behaviour for
 * arguments that are too small, and round trips over whole index ranges.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "fft/fftmisc.h"

// 1 must be refused although it equals 2^0, so the smallest accepted size is 2.
TEST(FftMisc, CheckPowerOfTwo)
{
    const struct {
        std::uint32_t x;
        bool expected;
    } cases[] = {
        {0, false},          {1, false},          {2, true},           {3, false},          {4, true},
        {6, false},          {8, true},           {2048, true},        {2049, false},       {0x80000000u, true},
        {0x80000001u, false}, {0xFFFFFFFFu, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckPowerOfTwo(c.x), c.expected) << "x = " << c.x;
    }
}

// The result is the position of the lowest set bit, so it equals log2 only for powers of two: 12 =
// 1100b gives 2, and 3 gives 0.
TEST(FftMisc, NumberOfBitsNeededCountsTrailingZeros)
{
    const struct {
        std::uint32_t x, bits;
    } cases[] = {
        {2, 1}, {3, 0}, {4, 2}, {8, 3}, {12, 2}, {2048, 11}, {0x80000000u, 31}, {0xFFFFFFFFu, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NumberOfBitsNeeded(c.x), c.bits) << "x = " << c.x;
    }
}

// EXPECT_EXIT runs each call in a child process, so the exit does not end the test run.
TEST(FftMiscDeathTest, NumberOfBitsNeededRejectsBelowTwo)
{
    EXPECT_EXIT(NumberOfBitsNeeded(0), ::testing::ExitedWithCode(1),
                "^>>> Error in fftmisc: argument 0 to NumberOfBitsNeeded is too small\\.\n$");
    EXPECT_EXIT(NumberOfBitsNeeded(1), ::testing::ExitedWithCode(1),
                "^>>> Error in fftmisc: argument 1 to NumberOfBitsNeeded is too small\\.\n$");
}

TEST(FftMisc, BitReversedIndex)
{
    // Bits above the given width are dropped: 0xFF in 4 bits gives 0xF. Within it the order flips:
    // 6 = 110b in 3 bits gives 011b = 3.
    const struct {
        std::uint32_t index, bits, expected;
    } cases[] = {
        {0, 0, 0},       {5, 0, 0},       {1, 1, 1},           {1, 3, 4},           {6, 3, 3},
        {0xFF, 4, 0xF},  {0x5, 4, 0xA},   {1, 11, 1024},       {1024, 11, 1},       {0x2AA, 11, 0x2AA},
        {0x123, 11, 0x624}, {1, 32, 0x80000000u}, {0x12345678u, 32, 0x1E6A2C48u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BitReversedIndex(c.index, c.bits), c.expected) << c.index << ", " << c.bits;
    }
}

TEST(FftMisc, BitReversalIsAnInvolutivePermutation)
{
    for (std::uint32_t bits : {1u, 4u, 11u}) {
        const std::uint32_t n = std::uint32_t{1} << bits;
        std::uint32_t seen = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t r = BitReversedIndex(i, bits);
            ASSERT_LT(r, n);
            ASSERT_EQ(BitReversedIndex(r, bits), i);
            seen += r;
        }
        // The sum of 0 .. n - 1; for 11 bits that is 2048 * 2047 / 2 = 2096128, well within 32
        // bits.
        EXPECT_EQ(seen, n * (n - 1) / 2);
    }
}
