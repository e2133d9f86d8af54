// The comparison at every offset that gives up offsets early
// (best_alignment_below) against a literal one: bit by bit, every offset
// to its end.  Whatever it gives up, it must say what the literal
// comparison says: found exactly when the best rate is below the
// threshold, and then that offset with those counts.
#include <gtest/gtest.h>

#include <random>

#include "match/full_compare.h"
#include "synthetic_prints.h"

namespace {

// The best offset as 'compare' defines it, written out plainly: bits
// counted one at a time, offsets 0, 1, -1, 2, -2, ..., a later one taken
// only when its rate (cross-multiplied) is strictly lower.
BitErrors literal_best(const Fingerprint& a, const Fingerprint& b, int max_offset)
{
    const int n = static_cast<int>(a.size());
    auto at = [&](int offset) {
        BitErrors e;
        e.offset = offset;
        for (int i = 0; i < n; ++i) {
            const int j = i + offset;
            if (j < 0 || j >= n) continue;
            for (int bit = 0; bit < 32; ++bit) e.differing += ((a[i] ^ b[j]) >> bit) & 1u;
            e.compared += 32;
        }
        return e;
    };
    BitErrors best = at(0);
    for (int d = 1; d <= max_offset; ++d)
        for (int offset : {d, -d}) {
            const BitErrors e = at(offset);
            if (e.differing * best.compared < best.differing * e.compared) best = e;
        }
    return best;
}

double literal_rate(const BitErrors& e)
{
    return e.compared ? static_cast<double>(e.differing) / static_cast<double>(e.compared) : 0.0;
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
        const Fingerprint a = synthetic::random_print(gen);
        const Fingerprint b = k % 4 == 0 ? synthetic::random_print(gen) : synthetic::noisy_copy(a, rate(gen), shift(gen), gen);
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
