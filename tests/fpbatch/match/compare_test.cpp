// Comparing two fingerprints (match/bit_errors.h): the bit error rate at an
// offset, the best offset, and fingerprints that hold no content.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "fpbatch/support/synthetic_prints.h"
#include "match/bit_errors.h"

namespace {

Fingerprint random_print(std::uint32_t seed)
{
    // The seed fixes the print: the same seed gives the same words on every run, and the tests
    // take a different seed for each print that should be unrelated.
    std::mt19937 gen(seed);
    return synthetic::random_print(gen);
}

// b[i + shift] = a[i]; the words shifted in from outside are random.
Fingerprint shifted(const Fingerprint& a, int shift, std::uint32_t seed)
{
    std::mt19937 gen(seed);
    return synthetic::noisy_copy(a, 0.0, shift, gen);
}

} // namespace

TEST(FpbatchCompare, FindsTheRateAndTheBestOffset)
{
    const Fingerprint a = random_print(1);
    Fingerprint inverted = a;
    for (auto& v : inverted) v = ~v;
    Fingerprint one_bit = a;
    // One flipped bit out of 256 * 32 = 8192, hence the rate of 1/8192 at offset 0.
    one_bit[100] ^= 0x10u;

    struct Case {
        const char* name;
        Fingerprint b;
        double rate_at_0_low, rate_at_0_high;
        int best_offset;
        double best_rate;  // exact, or < 0 for "between 0.4 and 0.6"
    } cases[] = {
        {"identical", a, 0.0, 0.0, 0, 0.0},
        {"one bit", one_bit, 1.0 / 8192, 1.0 / 8192, 0, 1.0 / 8192},
        {"inverted", inverted, 1.0, 1.0, 0, -1.0},
        {"b starts 5 words later", shifted(a, 5, 2), 0.4, 0.6, 5, 0.0},
        {"b starts 32 words earlier", shifted(a, -32, 3), 0.4, 0.6, -32, 0.0},
        {"unrelated", random_print(4), 0.4, 0.6, 0, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitErrors direct = bit_errors_at(a, c.b, 0);
        EXPECT_EQ(direct.compared, 256u * 32u);
        // Equal low and high bounds pin the rate exactly; 1/8192 is a power of two, so a double
        // holds it without rounding.
        EXPECT_GE(error_rate(direct), c.rate_at_0_low);
        EXPECT_LE(error_rate(direct), c.rate_at_0_high);
        BitErrors best = best_alignment(a, c.b);
        // A negative best_rate also means that best_offset is not checked. The inverted print
        // differs in every bit at offset 0, so some other offset wins, and which one depends on
        // the random words.
        if (c.best_rate >= 0) {
            EXPECT_EQ(best.offset, c.best_offset);
            EXPECT_DOUBLE_EQ(error_rate(best), c.best_rate);
            // Only overlapping words are counted: offset 5 leaves 251 * 32 = 8032 bits, offset -32
            // leaves 224 * 32 = 7168.
            EXPECT_EQ(best.compared, (256u - static_cast<unsigned>(std::abs(c.best_offset))) * 32u);
        } else {
            EXPECT_GT(error_rate(best), 0.4);
        }
    }
}

TEST(FpbatchCompare, EqualRatesPreferTheOffsetNearestZero)
{
    // A constant fingerprint matches itself at every offset.
    Fingerprint a;
    a.fill(0x12345678u);
    // No two words differ, so the rate alone cannot pick an offset.
    EXPECT_EQ(best_alignment(a, a).offset, 0);
    EXPECT_EQ(best_alignment(a, a).differing, 0u);
}

TEST(FpbatchCompare, FingerprintsWithoutContentAreRecognised)
{
    const Fingerprint varied = random_print(9);
    auto mostly = [&](std::uint32_t word, int same) {
        Fingerprint f = varied;
        // Spreads the repeated word over the print instead of making one run. For same up to 256
        // the indices are all different, so exactly that many words are replaced: 128 takes every
        // second word, 256 takes them all.
        for (int i = 0; i < same; ++i) f[static_cast<std::size_t>(i * 256 / same)] = word;
        return f;
    };
    Fingerprint zero{};
    struct Case {
        const char* name;
        Fingerprint f;
        bool content;
    } cases[] = {
        {"all zero (silence)", zero, false},
        {"one constant word", mostly(0x5555aaaau, 256), false},
        {"a click in silence", mostly(0, 250), false},
        {"231 of 256 the same", mostly(0, 231), false},
        {"230 of 256 the same", mostly(0, 230), true},
        {"half silence", mostly(0, 128), true},
        {"audio", varied, true},
    };
    for (const Case& c : cases) EXPECT_EQ(has_content(c.f), c.content) << c.name;
    // Two silent prints have no differing bit, yet the missing content must decide the verdict.
    // std::string makes this a comparison of text, not of pointers.
    EXPECT_EQ(std::string(compare_prints(zero, zero).verdict), NO_CONTENT_VERDICT);
    EXPECT_EQ(std::string(compare_prints(varied, zero).verdict), NO_CONTENT_VERDICT);
    EXPECT_EQ(std::string(compare_prints(varied, varied).verdict), "same recording");
}
