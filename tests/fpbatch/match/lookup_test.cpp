// The inverted index that finds stored fingerprints of the same recording:
// how often it finds noisy, shifted copies, that it never reports an
// unrelated fingerprint, that what it reports agrees with comparing against
// every fingerprint, and the groups of duplicates.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "match/lookup.h"
#include "run/rate_probe.h"
#include "fpbatch/support/synthetic_prints.h"

namespace {

using synthetic::noisy_copy;
using synthetic::random_print;

} // namespace

TEST(FpbatchLookup, FindsNoisyShiftedCopiesAndNothingUnrelated)
{
    std::mt19937 gen(1234);
    PrintIndex index;
    const int originals = 3000;
    for (int i = 0; i < originals; ++i) index_add(index, random_print(gen));
    index_build(index);

    struct Case {
        double rate;
        double min_found;  // share of copies whose original is reported
    } cases[] = {
        {0.00, 1.00}, {0.05, 1.00}, {0.10, 0.99}, {0.15, 0.90},
    };
    LookupSettings settings;
    LookupScratch scratch;
    std::uniform_int_distribution<int> shift(-MAX_OFFSET, MAX_OFFSET);
    for (const Case& c : cases) {
        SCOPED_TRACE("bit error rate " + std::to_string(c.rate));
        const int trials = 500;
        int found = 0;
        for (int t = 0; t < trials; ++t) {
            const std::uint32_t original = static_cast<std::uint32_t>(t * 5 % originals);
            const int s = t < 2 ? (t ? MAX_OFFSET : -MAX_OFFSET) : shift(gen);
            Fingerprint query = noisy_copy(index.prints[original], c.rate, s, gen);
            std::vector<Match> matches = index_lookup(index, query, settings, scratch);
            for (const Match& m : matches) {
                // Only the original: every other indexed print is unrelated.
                ASSERT_EQ(m.slot, original) << "trial " << t;
                found += 1;
                EXPECT_EQ(m.errors.offset, -s);  // the original starts s words earlier
                EXPECT_NEAR(error_rate(m.errors), c.rate, 0.002);
            }
        }
        EXPECT_GE(static_cast<double>(found) / trials, c.min_found) << found << " of " << trials;
    }
}

TEST(FpbatchLookup, AgreesWithComparingAgainstEveryPrint)
{
    // A store of unrelated prints, a few copies of each of some of them, and
    // uninformative ones; every lookup must report exactly what a full scan
    // reports (found copies have few bit errors, so the index finds all).
    std::mt19937 gen(99);
    PrintIndex index;
    std::vector<Fingerprint> bases;
    for (int i = 0; i < 200; ++i) {
        bases.push_back(random_print(gen));
        index_add(index, bases.back());
    }
    for (int i = 0; i < 40; ++i)
        for (int k = 0; k < 1 + i % 3; ++k) index_add(index, noisy_copy(bases[static_cast<std::size_t>(i)], 0.04 * k, (k * 7 + i) % 65 - 32, gen));
    Fingerprint zeros{};
    index_add(index, zeros);
    index_add(index, zeros);
    index_build(index);

    LookupSettings settings;
    LookupScratch scratch;
    for (std::uint32_t s = 0; s < index.prints.size(); ++s) {
        std::vector<Match> a = index_lookup(index, index.prints[s], settings, scratch, s);
        std::vector<Match> b = scan_lookup(index, index.prints[s], settings.max_rate, s);
        ASSERT_EQ(a.size(), b.size()) << "slot " << s;
        for (std::size_t k = 0; k < a.size(); ++k) {
            EXPECT_EQ(a[k].slot, b[k].slot);
            EXPECT_EQ(a[k].errors.offset, b[k].errors.offset);
            EXPECT_EQ(a[k].errors.differing, b[k].errors.differing);
            // What compare would print for the pair.
            BitErrors c = best_alignment(index.prints[s], index.prints[a[k].slot]);
            EXPECT_EQ(c.offset, a[k].errors.offset);
            EXPECT_EQ(c.differing, a[k].errors.differing);
        }
        for (std::size_t k = 1; k < a.size(); ++k) EXPECT_LE(error_rate(a[k - 1].errors), error_rate(a[k].errors));
    }
}

TEST(FpbatchLookup, UninformativePrintsAreKeptButNeverMatch)
{
    std::mt19937 gen(5);
    Fingerprint zeros{};
    Fingerprint few{};  // fifteen distinct values
    for (std::size_t i = 0; i < few.size(); ++i) few[i] = static_cast<std::uint32_t>(i % 15) * 0x01010101u;
    Fingerprint sixteen{};
    for (std::size_t i = 0; i < sixteen.size(); ++i) sixteen[i] = static_cast<std::uint32_t>(gen() % 16) | 0x100u * (i < 16 ? static_cast<std::uint32_t>(i) : 0u);
    Fingerprint music = random_print(gen);
    // Zeros but for a click: the first 256 - same words random.
    auto nearly_silent = [&](int same) {
        Fingerprint f{};
        for (int i = 0; i < 256 - same; ++i) f[static_cast<std::size_t>(i * 7 % 256)] = static_cast<std::uint32_t>(gen()) | 1u;
        return f;
    };

    struct Case {
        const char* name;
        Fingerprint words;
        bool uninformative;
    } cases[] = {
        {"all zeros", zeros, true},
        {"fifteen values", few, true},
        {"sixteen values", sixteen, false},
        {"random words", music, false},
        {"no content: 231 of 256 words the same", nearly_silent(231), true},
        {"230 of 256 words the same", nearly_silent(230), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_uninformative(c.words), c.uninformative);
        if (!has_content(c.words)) {
            EXPECT_TRUE(is_uninformative(c.words));
        }
        PrintIndex index;
        index_add(index, c.words);  // the same fingerprint twice
        index_add(index, c.words);
        index_build(index);
        LookupScratch scratch;
        std::vector<Match> found = index_lookup(index, c.words, LookupSettings{}, scratch, 0);
        EXPECT_EQ(found.size(), c.uninformative ? 0u : 1u);
        EXPECT_EQ(index.indexed[0], c.uninformative ? 0 : 1);
    }
}

TEST(FpbatchLookup, GroupsTheCopiesOfEachRecording)
{
    std::mt19937 gen(77);
    PrintIndex index;
    // Recording r has r % 4 + 1 prints; recording 5 also has a silent print
    // beside it, which joins nothing.
    std::vector<std::vector<std::uint32_t>> expected;
    std::vector<Fingerprint> singles;
    for (int r = 0; r < 12; ++r) {
        Fingerprint base = random_print(gen);
        std::vector<std::uint32_t> group{index_add(index, base)};
        for (int k = 1; k <= r % 4; ++k) group.push_back(index_add(index, noisy_copy(base, 0.02 * k, 3 * k - 5, gen)));
        if (group.size() > 1) expected.push_back(group);
        if (r == 5) index_add(index, Fingerprint{});
    }
    index_build(index);
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(find_groups(index, SAME_RECORDING_RATE, threads), expected);
    }
}

TEST(FpbatchRateFamily, EveryAnalysedRateHasItsFamily)
{
    struct Case {
        std::int32_t rate;
        int family;
    } cases[] = {
        {8000, 48000}, {11025, 44100}, {12000, 48000}, {16000, 48000}, {22050, 44100},
        {24000, 48000}, {32000, 48000}, {44100, 44100}, {48000, 48000},
        {96000, 0},    {0, 0},         {44101, 0},     {-44100, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(rate_family_of(c.rate), c.family) << c.rate;
}
