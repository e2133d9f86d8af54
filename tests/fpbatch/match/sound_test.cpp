// Words without sound (match/sound.h): short clips followed by silence or
// by a steady sound, compared, looked up and grouped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "match/bit_errors.h"
#include "match/lookup.h"
#include "match/sound.h"

namespace {

// sound words of a clip that drifts as music does (each word a few bits
// from the one before, never staying), then what follows: zero words
// (digital silence) or one word held with a bit or two of flicker (a
// steady hum).
enum class After { silence, hum };

Fingerprint clip(std::uint32_t seed, int sound, After after = After::silence)
{
    std::mt19937 gen(seed);
    Fingerprint f;
    std::uint32_t w = static_cast<std::uint32_t>(gen());
    for (int i = 0; i < VALUES_PER_RECORD; ++i) {
        if (i < sound) {
            for (int k = 0; k < 4; ++k) w ^= 1u << (gen() % 32);
            f[static_cast<std::size_t>(i)] = w;
        } else if (after == After::silence) {
            f[static_cast<std::size_t>(i)] = 0;
        } else {
            f[static_cast<std::size_t>(i)] = 0x5a5a1234u ^ (gen() % 4 == 0 ? 1u << (gen() % 32) : 0u);
        }
    }
    return f;
}

// a with about rate of its sound words' bits flipped.
Fingerprint damaged(const Fingerprint& a, int sound, double rate, std::uint32_t seed)
{
    std::mt19937 gen(seed);
    std::bernoulli_distribution flip(rate);
    Fingerprint b = a;
    for (int i = 0; i < sound; ++i)
        for (int bit = 0; bit < 32; ++bit)
            if (flip(gen)) b[static_cast<std::size_t>(i)] ^= 1u << bit;
    return b;
}

// The lowest rate over every overlapping word at offsets -MAX_OFFSET to
// MAX_OFFSET, steady runs and all.
double every_word_rate(const Fingerprint& a, const Fingerprint& b)
{
    double best = 1.0;
    for (int offset = -MAX_OFFSET; offset <= MAX_OFFSET; ++offset) {
        int differing = 0, pairs = 0;
        for (int i = 0; i < VALUES_PER_RECORD; ++i) {
            const int j = i + offset;
            if (j < 0 || j >= VALUES_PER_RECORD) continue;
            differing += __builtin_popcount(a[static_cast<std::size_t>(i)] ^ b[static_cast<std::size_t>(j)]);
            ++pairs;
        }
        best = std::min(best, differing / (32.0 * pairs));
    }
    return best;
}

} // namespace

TEST(FpbatchSound, StretchesThatStayTheSameCarryNoSound)
{
    struct Case {
        const char* what;
        int sound;
        After after;
        int with_sound;  // sound_mask's count
    } cases[] = {
        {"music all through", 256, After::silence, 256},
        {"2 s then silence", 172, After::silence, 172},
        {"1 s then silence", 86, After::silence, 86},
        {"1 s then a hum", 86, After::hum, 86},
        {"a steady run too short to count", 256 - (STEADY_RUN_WORDS - 1), After::silence, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Fingerprint f = clip(3, c.sound, c.after);
        SoundMask mask;
        EXPECT_EQ(sound_mask(f, mask), c.with_sound);
        EXPECT_EQ(all_sound(f), c.with_sound == VALUES_PER_RECORD);
        for (int i = 0; i < VALUES_PER_RECORD; ++i)
            EXPECT_EQ(mask[static_cast<std::size_t>(i)], i < c.with_sound ? ~0u : 0u) << i;
    }
}

TEST(FpbatchSound, DifferentClipsFollowedBySilenceAreDifferentAndCopiesStayTheSame)
{
    // Two different clips of 1 to 2 s followed by silence: the silence
    // agrees with the silence, and counted it made them "same recording".
    // A lossy copy of a clip, or one a little later, still is.
    struct Case {
        const char* what;
        int sound_a, sound_b;
        After after;
        bool same;         // one clip and a copy of it
        int shift;         // the copy's sound starts this many words later
        const char* verdict;
    } cases[] = {
        {"two 1 s clips, silence", 86, 86, After::silence, false, 0, "different recordings"},
        {"1.5 and 2 s clips, silence", 129, 172, After::silence, false, 0, "different recordings"},
        {"two 1 s clips, a hum", 86, 86, After::hum, false, 0, "different recordings"},
        {"a 1 s clip and its copy", 86, 86, After::silence, true, 0, "same recording"},
        {"a 2 s clip and its copy 9 words later", 172, 172, After::silence, true, 9, "same recording"},
        {"0.5 s clips", 43, 43, After::silence, true, 0, TOO_LITTLE_SOUND_VERDICT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Fingerprint a = clip(11, c.sound_a, c.after);
        Fingerprint b;
        if (c.same) {
            const Fingerprint copy = damaged(a, c.sound_a, 0.05, 5);
            b.fill(c.after == After::silence ? 0u : a[VALUES_PER_RECORD - 1]);
            for (int i = 0; i + c.shift < VALUES_PER_RECORD; ++i)
                b[static_cast<std::size_t>(i + c.shift)] = copy[static_cast<std::size_t>(i)];
        } else {
            b = clip(12, c.sound_b, c.after);
        }
        // Counting every word, the silence makes different clips alike
        // enough for match to list them.
        if (!c.same && c.after == After::silence) EXPECT_LT(every_word_rate(a, b), POSSIBLY_SAME_RATE);
        const Comparison cmp = compare_prints(a, b);
        EXPECT_STREQ(cmp.verdict, c.verdict);
        if (c.same && enough_sound(cmp.best)) EXPECT_EQ(cmp.best.offset, c.shift);
        // Only pairs with sound on both sides are counted.
        if (enough_sound(cmp.best))
            EXPECT_LE(cmp.best.compared, 32u * static_cast<std::uint64_t>(std::min(c.sound_a, c.sound_b)));
        else
            EXPECT_EQ(error_rate(cmp.best), 1.0);

        // The index and the scan agree, and group only the copies.
        PrintIndex index;
        index_add(index, a);
        index_add(index, b);
        index_build(index);
        LookupScratch scratch;
        const bool matches = c.same && enough_sound(cmp.best);
        EXPECT_EQ(index_lookup(index, a, LookupSettings{}, scratch, 0).size(), matches ? 1u : 0u);
        EXPECT_EQ(scan_lookup(index, a, POSSIBLY_SAME_RATE, 0).size(), matches ? 1u : 0u);
        EXPECT_EQ(find_groups_exact(index, DUPES_RATE, 1).size(), matches ? 1u : 0u);
    }
}

TEST(FpbatchSound, PrintsWithSoundThroughoutCompareEveryWord)
{
    // Music-like prints without a steady run compare every overlapping
    // word, at every offset.
    const Fingerprint a = clip(21, 256), b = damaged(a, 256, 0.1, 2);
    for (int offset : {0, 5, -32}) {
        const BitErrors e = bit_errors_at(a, b, offset);
        EXPECT_EQ(e.compared, 32u * static_cast<std::uint64_t>(VALUES_PER_RECORD - std::abs(offset)));
    }
    EXPECT_EQ(best_alignment(a, b).compared, 32u * VALUES_PER_RECORD);
}
