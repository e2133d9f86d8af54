// The comparison at every offset that gives up offsets early
// (best_alignment_below) against a literal one: bit by bit, every offset
// to its end, words without sound left out.  Whatever it gives up, it must say what the literal
// comparison says: found exactly when the best rate is below the
// threshold, and then that offset with those counts.
#include <gtest/gtest.h>

#include <random>

#include "match/full_compare.h"
#include "match/sound.h"
#include "fpbatch/support/synthetic_prints.h"

namespace {

// Which words carry sound, written out plainly: runs taken from the left,
// each as long as its words stay within STEADY_RUN_BITS bits of its first
// (bits counted one at a time); a run of STEADY_RUN_WORDS or more carries
// nothing.
std::vector<bool> literal_sound(const Fingerprint& w)
{
    const int n = static_cast<int>(w.size());
    auto bits = [](std::uint32_t x) {
        int c = 0;
        for (int bit = 0; bit < 32; ++bit) c += (x >> bit) & 1u;
        return c;
    };
    std::vector<bool> sound(w.size(), true);
    for (int first = 0; first < n;) {
        int end = first + 1;
        while (end < n && bits(w[end] ^ w[first]) <= STEADY_RUN_BITS) ++end;
        if (end - first >= STEADY_RUN_WORDS)
            for (int i = first; i < end; ++i) sound[i] = false;
        first = end;
    }
    return sound;
}

// The best offset as 'compare' defines it, written out plainly: only word
// pairs with sound on both sides, bits counted one at a time, an offset
// with fewer than MIN_SOUND_WORDS such pairs passed over, offsets 0, 1,
// -1, 2, -2, ..., a later one taken only when its rate (cross-multiplied)
// is strictly lower; none at all: offset 0, nothing compared.
BitErrors literal_best(const Fingerprint& a, const Fingerprint& b, int max_offset)
{
    const int n = static_cast<int>(a.size());
    const std::vector<bool> sa = literal_sound(a), sb = literal_sound(b);
    auto at = [&](int offset) {
        BitErrors e;
        e.offset = offset;
        int pairs = 0;
        for (int i = 0; i < n; ++i) {
            const int j = i + offset;
            if (j < 0 || j >= n || !sa[i] || !sb[j]) continue;
            for (int bit = 0; bit < 32; ++bit) e.differing += ((a[i] ^ b[j]) >> bit) & 1u;
            e.compared += 32;
            ++pairs;
        }
        if (pairs < MIN_SOUND_WORDS) e.differing = e.compared = 0;
        return e;
    };
    BitErrors best = at(0);
    for (int d = 1; d <= max_offset; ++d)
        for (int offset : {d, -d}) {
            const BitErrors e = at(offset);
            if (!e.compared) continue;
            if (!best.compared || e.differing * best.compared < best.differing * e.compared) best = e;
        }
    if (!best.compared) best = BitErrors{};
    return best;
}

double literal_rate(const BitErrors& e)
{
    return e.compared ? static_cast<double>(e.differing) / static_cast<double>(e.compared) : 1.0;
}

// words with its stretch [first, end) held at one word, each of them with
// up to `jitter` of its low bits flipped at random.
Fingerprint steady_stretch(Fingerprint words, int first, int end, int jitter, std::mt19937& gen)
{
    for (int i = first; i < end; ++i) {
        words[i] = words[first];
        for (int k = 0; k < jitter; ++k) words[i] ^= 1u << (gen() % 8);
    }
    return words;
}

struct Pair {
    const char* what;
    Fingerprint a, b;
};

std::vector<Pair> pairs()
{
    std::mt19937 gen(77);
    std::vector<Pair> out;
    const Fingerprint original = synthetic::random_print(gen);
    out.push_back({"unrelated", original, synthetic::random_print(gen)});
    out.push_back({"itself", original, original});
    for (double rate : {0.02, 0.1, 0.2, 0.3, 0.34, 0.36, 0.45})
        for (int shift : {0, 5, -17, 32, 40})
            out.push_back({"noisy copy", original, synthetic::noisy_copy(original, rate, shift, gen)});
    // Equal rates at several offsets: nearer offsets win the tie.
    Fingerprint zeros{}, periodic{};
    for (std::size_t i = 0; i < periodic.size(); ++i) periodic[i] = i % 2 ? 0xffff0000u : 0x0000ffffu;
    out.push_back({"silence", zeros, zeros});
    out.push_back({"periodic", periodic, periodic});
    Fingerprint flipped = periodic;
    for (std::size_t i = 0; i < flipped.size(); i += 7) flipped[i] ^= 0x00ff00ffu;
    out.push_back({"periodic with errors", periodic, flipped});
    // Words without sound: a clip, then silence (or a held tone, its
    // words a bit or two apart), against a copy of it and against another
    // clip with the same silence, which agree only where neither sounds.
    const int n = static_cast<int>(original.size());
    const Fingerprint other = synthetic::random_print(gen);
    for (int sound_end : {40, 63, 64, 100, 200, 241})
        for (int jitter : {0, 1}) {
            const Fingerprint clip = steady_stretch(original, sound_end, n, jitter, gen);
            out.push_back({"clip then silence, its copy", clip,
                           steady_stretch(synthetic::noisy_copy(original, 0.1, 3, gen), sound_end, n, jitter, gen)});
            out.push_back({"clip then silence, another clip", clip, steady_stretch(other, sound_end, n, jitter, gen)});
            out.push_back({"clip then silence, music", clip, other});
        }
    // Runs one word short of steady, and just long enough, in the middle.
    for (int length : {STEADY_RUN_WORDS - 1, STEADY_RUN_WORDS, 150})
        out.push_back({"steady run in the middle", steady_stretch(original, 60, 60 + length, 0, gen),
                       synthetic::noisy_copy(original, 0.2, -4, gen)});
    // Sound only at opposite ends: only large offsets bring it together.
    out.push_back({"sound at opposite ends", steady_stretch(original, 80, n, 0, gen),
                   steady_stretch(synthetic::noisy_copy(original, 0.05, 0, gen), 0, 176, 0, gen)});
    // A stretch within STEADY_RUN_BITS of its first word, not of each
    // other: still steady.
    Fingerprint drifting = original;
    for (int i = 100; i < 140; ++i) drifting[i] = drifting[100] ^ (3u << (2 * (i % 8)));
    out.push_back({"near-steady stretch", drifting, synthetic::noisy_copy(original, 0.15, 2, gen)});
    return out;
}

} // namespace

TEST(FpbatchFullCompare, SaysWhatTheLiteralComparisonSays)
{
    const std::vector<Pair> all = pairs();
    for (const Pair& p : all)
        for (int max_offset : {-1, 0, 1, 32, 300}) {
            const BitErrors literal = literal_best(p.a, p.b, max_offset);
            const double rate = literal_rate(literal);
            // Thresholds around the pair's own rate, where giving up
            // could first go wrong, and the usual ones.
            const double exact = literal.compared ? static_cast<double>(literal.differing) / literal.compared : 0.0;
            for (double threshold :
                 {0.0, 0.1, 0.25, 0.30, 0.35, 0.5, 1.0, 2.0, exact, std::nextafter(exact, 1.0),
                  std::nextafter(exact, 0.0)}) {
                SCOPED_TRACE(std::string(p.what) + ", offsets to " + std::to_string(max_offset) + ", threshold " +
                             std::to_string(threshold));
                // The build this processor runs, and the one for
                // processors without a population-count instruction.
                for (bool portable : {false, true}) {
                    BitErrors got;
                    const bool found = portable ? best_alignment_below_portable(p.a, p.b, max_offset, threshold, got)
                                                : best_alignment_below(p.a, p.b, max_offset, threshold, got);
                    ASSERT_EQ(found, rate < threshold) << portable;
                    if (!found) continue;
                    EXPECT_EQ(got.offset, literal.offset) << portable;
                    EXPECT_EQ(got.differing, literal.differing) << portable;
                    EXPECT_EQ(got.compared, literal.compared) << portable;
                }
            }
        }
}

TEST(FpbatchFullCompare, AgreesWithBestAlignmentOnManyPairs)
{
    std::mt19937 gen(2027);
    std::uniform_real_distribution<double> rate(0.0, 0.5);
    std::uniform_int_distribution<int> shift(-40, 40);
    for (int k = 0; k < 400; ++k) {
        Fingerprint a = synthetic::random_print(gen);
        Fingerprint b = k % 4 == 0 ? synthetic::random_print(gen) : synthetic::noisy_copy(a, rate(gen), shift(gen), gen);
        // Every fifth pair with a silent tail on both sides.
        if (k % 5 == 0) {
            const int first = 40 + static_cast<int>(gen() % 200);
            a = steady_stretch(a, first, static_cast<int>(a.size()), 0, gen);
            b = steady_stretch(b, first, static_cast<int>(b.size()), 0, gen);
        }
        const BitErrors best = best_alignment(a, b, MAX_OFFSET);
        for (double threshold : {0.2, 0.3, 0.35}) {
            BitErrors got;
            const bool found = best_alignment_below(a, b, MAX_OFFSET, threshold, got);
            ASSERT_EQ(found, error_rate(best) < threshold) << k;
            if (!found) continue;
            EXPECT_EQ(got.offset, best.offset) << k;
            EXPECT_EQ(got.differing, best.differing) << k;
        }
    }
}
