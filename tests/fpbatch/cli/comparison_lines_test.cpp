// What compare prints for two fingerprints (cli/format.h): the offset named
// once, and what the verdict rests on.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "output/text.h"
#include "fpbatch/support/synthetic_prints.h"
#include "match/bit_errors.h"

namespace {

Fingerprint random_print(std::uint32_t seed)
{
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

namespace {

// a's first words, then zero words (digital silence).
Fingerprint sound_then_silence(const Fingerprint& a, int words)
{
    Fingerprint b{};
    std::copy(a.begin(), a.begin() + words, b.begin());
    return b;
}

} // namespace

TEST(FpbatchCompare, LinesNameTheOffsetOnceAndWhatTheVerdictRestsOn)
{
    const Fingerprint a = random_print(21);
    struct Case {
        const char* name;
        Fingerprint b;
        std::vector<std::string> lines;  // after the A: and B: lines
    } cases[] = {
        {"same",
         a,
         {"bit error rate at offset 0:  0.0000  (0 of 8192 bits differ)",
          "verdict: same recording  (rate 0.0000 at offset 0; no offset within 32 is lower)"}},
        {"one later",
         shifted(a, 1, 5),
         {"", "bit error rate at offset +1: 0.0000  (0 of 8160 bits differ; B's audio 1 sub-fingerprint (about 12 ms) later)",
          "verdict: same recording  (rate 0.0000 at the best offset, +1)"}},
        {"four earlier",
         shifted(a, -4, 6),
         {"", "bit error rate at offset -4: 0.0000  (0 of 8064 bits differ; B's audio 4 sub-fingerprints (about 47 ms) earlier)",
          "verdict: same recording  (rate 0.0000 at the best offset, -4)"}},
        // B's sound ends, then silence: only the words with sound count.
        {"100 words, then silence",
         sound_then_silence(a, 100),
         {"bit error rate at offset 0:  0.0000  (0 of 3200 bits differ)",
          "verdict: same recording  (rate 0.0000 at offset 0; no offset within 32 is lower)"}},
        {"40 words, then silence",
         sound_then_silence(a, 40),
         {"bit error rate at offset 0:  1.0000  (0 of 0 bits differ)",
          "verdict: too little sound to compare  (fewer than 64 sub-fingerprints with sound on both sides face each other)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = comparison_lines("x", "y", compare_prints(a, c.b));
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "A: x");
        EXPECT_EQ(lines[1], "B: y");
        ASSERT_EQ(lines.size() - 2, c.lines.size());
        for (std::size_t i = 0; i < c.lines.size(); ++i)
            if (!c.lines[i].empty()) EXPECT_EQ(lines[i + 2], c.lines[i]);
    }
    // Against silence there is no verdict, whatever the rates.
    EXPECT_EQ(comparison_lines("x", "y", compare_prints(a, Fingerprint{})).back(),
              "verdict: no content to compare  (B has no content: silent or constant audio)");
}
