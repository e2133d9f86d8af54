// Lookups on real-like fingerprints (recorded_prints.h): the index against
// comparing with every print, where words repeat within a print and copies
// share them; a word held by thousands of prints; and a store crafted so
// that every posting lies in one bucket.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "match/lookup.h"
#include "fpbatch/support/recorded_prints.h"
#include "fpbatch/support/synthetic_prints.h"

namespace {

using recorded::Copy;
using recorded::Damage;

// recorded::library_copies in an index.
struct RecordedLibrary {
    PrintIndex index;
    std::vector<std::uint32_t> recording;  // by slot
};

const RecordedLibrary& recorded_library()
{
    static const RecordedLibrary lib = [] {
        RecordedLibrary l;
        for (const Copy& c : recorded::library_copies()) {
            index_add(l.index, recorded::print_of(c));
            l.recording.push_back(c.recording);
        }
        index_build(l.index);
        return l;
    }();
    return lib;
}

// True when some word of a, or it with one of its low flip_bits flipped,
// equals the word of b it faces at offset: the index then sees b.
bool shares_a_word(const Fingerprint& a, const Fingerprint& b, int offset)
{
    for (int i = 0; i < static_cast<int>(a.size()); ++i) {
        const int j = i + offset;
        if (j < 0 || j >= static_cast<int>(b.size())) continue;
        const std::uint32_t x = a[static_cast<std::size_t>(i)] ^ b[static_cast<std::size_t>(j)];
        if ((x >> MAX_FLIP_BITS) == 0 && (x & (x - 1)) == 0) return true;
    }
    return false;
}

} // namespace

TEST(FpbatchRecall, IndexAgreesWithAFullScanOnRecordedCopies)
{
    const RecordedLibrary& lib = recorded_library();
    const PrintIndex& index = lib.index;
    LookupSettings settings;  // up to "possibly the same recording"
    LookupScratch scratch;
    int by_scan_only = 0, found = 0;
    for (std::uint32_t s = 0; s < index.prints.size(); ++s) {
        SCOPED_TRACE("query slot " + std::to_string(s));
        const std::vector<Match> looked_up = index_lookup(index, index.prints[s], settings, scratch, s);
        const std::vector<Match> scanned = scan_lookup(index, index.prints[s], settings.max_rate, s);
        // What the index reports is what the scan reports for the same
        // prints, no more, and in the same order.
        std::size_t k = 0;
        for (const Match& m : looked_up) {
            while (k < scanned.size() && scanned[k].slot != m.slot) ++k;
            ASSERT_LT(k, scanned.size()) << "not in the scan: slot " << m.slot;
            EXPECT_EQ(m.errors.offset, scanned[k].errors.offset);
            EXPECT_EQ(m.errors.differing, scanned[k].errors.differing);
            EXPECT_EQ(lib.recording[m.slot], lib.recording[s]);
        }
        // And it misses nothing that keeps a word at its best offset; what
        // keeps none (a mono downmix against its stereo original) only the
        // scan finds, and match scans.
        for (const Match& m : scanned) {
            const bool listed = std::any_of(looked_up.begin(), looked_up.end(),
                                            [&](const Match& x) { return x.slot == m.slot; });
            if (shares_a_word(index.prints[s], index.prints[m.slot], m.errors.offset)) {
                EXPECT_TRUE(listed) << "missed slot " << m.slot << " at rate " << error_rate(m.errors) << ", offset "
                                    << m.errors.offset;
                ++found;
            } else {
                by_scan_only += !listed;
            }
        }
        EXPECT_EQ(scratch.bounds.unverified, 0u);
        EXPECT_EQ(scratch.bounds.unread, 0u);
    }
    // The library has both kinds: copies the index must find, and copies
    // whose errors leave no word whole.
    EXPECT_GT(found, 2000);
    EXPECT_GT(by_scan_only, 100);
}

TEST(FpbatchRecall, FindsACopyWhoseWordComesBackAtAnotherOffset)
{
    // A chord that comes back: the stored copy holds the query's first word
    // also at a position that faces it at a wrong offset, and earlier than
    // at the right one.  Where the copy is first seen decides nothing: the
    // offset most of its hits agree on is checked.  Both ways round.
    struct Case {
        int shift;     // the copy's audio starts this many words later
        int position;  // where the query's first word comes back in it
    } cases[] = {{20, 5}, {-20, 3}, {0, 14}, {32, 10}, {-9, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE("shift " + std::to_string(c.shift) + ", word at " + std::to_string(c.position));
        Copy original;
        original.recording = 9;
        original.note_frames = 700;
        Copy copy = original;
        copy.shift = c.shift;
        copy.damage = Damage::noise;
        const Fingerprint a = recorded::print_of(original);
        Fingerprint b = recorded::print_of(copy);
        b[static_cast<std::size_t>(c.position)] = a[0];
        // At the offset of the word that came back the two differ as
        // unrelated prints do.
        ASSERT_GE(error_rate(bit_errors_at(a, b, c.position)), CANDIDATE_RATE);
        const BitErrors best = best_alignment(a, b);
        ASSERT_EQ(best.offset, c.shift);

        PrintIndex index;
        index_add(index, a);
        index_add(index, b);
        index_build(index);
        LookupScratch scratch;
        for (std::uint32_t q : {0u, 1u}) {
            const std::vector<Match> found = index_lookup(index, index.prints[q], LookupSettings{}, scratch, q);
            ASSERT_EQ(found.size(), 1u) << "query " << q;
            EXPECT_EQ(found[0].slot, 1 - q);
            EXPECT_EQ(found[0].errors.offset, q == 0 ? best.offset : -best.offset);
            EXPECT_EQ(found[0].errors.differing, best.differing);
        }
        EXPECT_EQ(find_groups(index, SAME_RECORDING_RATE, 1), (std::vector<std::vector<std::uint32_t>>{{0, 1}}));
    }
}

TEST(FpbatchRecall, AWordHeldByThousandsOfPrintsCountsLessButStillFinds)
{
    // 5000 stored copies of one recording, every word of it held 5000 times
    // (and more where it repeats), beside three copies of another.
    const Fingerprint common = recorded::print_of({10, 0, 0, Damage::none});
    PrintIndex index;
    const std::uint32_t copies = 5000;
    for (std::uint32_t i = 0; i < copies; ++i) index_add(index, common);
    std::vector<std::uint32_t> rare;
    for (int k = 0; k < 3; ++k) rare.push_back(index_add(index, recorded::print_of({11, 4 * k - 4, 50 * k, recorded::ALL_DAMAGE[k]})));
    index_build(index);
    LookupScratch scratch;
    LookupSettings settings;

    // A lossy copy of the common recording finds stored copies of it, the
    // reading bounded (the first postings of each word), and nothing else.
    const Fingerprint query = recorded::print_of({10, 3, 100, Damage::worn});
    std::vector<Match> found = index_lookup(index, query, settings, scratch);
    EXPECT_GE(found.size(), 100u);
    for (const Match& m : found) EXPECT_LT(m.slot, copies);
    EXPECT_GT(scratch.bounds.unread, 0u);
    EXPECT_LE(found.size(), settings.max_verified);
    // One of the stored copies finds the others (up to the bound) too.
    found = index_lookup(index, common, settings, scratch, copies - 1);
    EXPECT_GE(found.size(), 100u);
    for (const Match& m : found) EXPECT_EQ(m.errors.differing, 0u);

    // The other recording's words are rare: its copies are found as a scan
    // finds them.
    const Fingerprint other = recorded::print_of({11, 1, 10, Damage::muffled});
    found = index_lookup(index, other, settings, scratch);
    const std::vector<Match> scanned = scan_lookup(index, other, settings.max_rate);
    ASSERT_EQ(found.size(), scanned.size());
    for (std::size_t k = 0; k < found.size(); ++k) EXPECT_EQ(found[k].slot, scanned[k].slot);
    EXPECT_EQ(found.size(), 3u);

    // All 5000 copies are one group, the other three another.
    std::vector<std::uint32_t> all(copies);
    for (std::uint32_t i = 0; i < copies; ++i) all[i] = i;
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(find_groups(index, SAME_RECORDING_RATE, threads), (std::vector<std::vector<std::uint32_t>>{all, rare}));
    }
}

TEST(FpbatchRecall, AStoreOfOneBucketStaysBounded)
{
    // Prints whose words share their 16 high bits: every posting lies in
    // one bucket, and every two prints differ in about a quarter of their
    // bits at every offset.
    std::mt19937 gen(31);
    PrintIndex index;
    const std::uint32_t n = 4500;
    for (std::uint32_t i = 0; i < n; ++i) {
        Fingerprint f;
        for (auto& w : f) w = 0xABCD0000u | (static_cast<std::uint32_t>(gen()) & 0xffffu);
        index_add(index, f);
    }
    index_build(index);
    LookupScratch scratch;
    LookupSettings settings;
    const std::vector<Match> found = index_lookup(index, index.prints[0], settings, scratch, 0);
    // At most MAX_VERIFIED compared, the rest counted; at most
    // MAX_POSTINGS_PER_QUERY postings read, the rest counted.
    EXPECT_EQ(found.size(), MAX_VERIFIED);
    EXPECT_EQ(scratch.bounds.unverified, scratch.bounds.candidates - MAX_VERIFIED);
    EXPECT_GT(scratch.bounds.unread, 0u);
    for (const Match& m : found) EXPECT_LT(error_rate(m.errors), settings.max_rate);

    // Grouped below 0.35 they are one group: joined through the candidates
    // each lookup compares.  Below 0.15 none.
    std::vector<std::uint32_t> all(n);
    for (std::uint32_t i = 0; i < n; ++i) all[i] = i;
    EXPECT_EQ(find_groups(index, 0.35, 4), (std::vector<std::vector<std::uint32_t>>{all}));
    EXPECT_TRUE(find_groups(index, 0.15, 4).empty());
}

TEST(FpbatchRecall, ExactGroupsAreThoseOfEveryPairBelowTheThreshold)
{
    // Comparing every pair also joins the copies that keep no word of the
    // others nearly whole, which the index's groups may leave apart.
    const RecordedLibrary& lib = recorded_library();
    const PrintIndex& index = lib.index;
    for (double threshold : {0.15, 0.30}) {
        SCOPED_TRACE(threshold);
        // The groups of all pairs, by a plain union of what each scan finds.
        std::vector<std::uint32_t> parent(index.prints.size());
        for (std::uint32_t s = 0; s < parent.size(); ++s) parent[s] = s;
        auto root = [&](std::uint32_t x) {
            while (parent[x] != x) x = parent[x];
            return x;
        };
        std::vector<std::uint8_t> paired(parent.size(), 0);
        for (std::uint32_t s = 0; s < parent.size(); ++s)
            for (const Match& m : scan_lookup(index, index.prints[s], threshold, s)) {
                paired[s] = paired[m.slot] = 1;
                const std::uint32_t a = root(s), b = root(m.slot);
                parent[std::max(a, b)] = std::min(a, b);
            }
        std::vector<std::vector<std::uint32_t>> expected;
        std::vector<int> group_of(parent.size(), -1);
        for (std::uint32_t s = 0; s < parent.size(); ++s) {
            if (!paired[s]) continue;
            const std::uint32_t r = root(s);
            if (group_of[r] < 0) {
                group_of[r] = static_cast<int>(expected.size());
                expected.emplace_back();
            }
            expected[static_cast<std::size_t>(group_of[r])].push_back(s);
        }
        for (unsigned threads : {1u, 4u}) EXPECT_EQ(find_groups_exact(index, threshold, threads), expected) << threads;
        // Every group lies within one of these.
        for (const auto& g : find_groups(index, threshold, 4))
            for (std::uint32_t s : g) EXPECT_EQ(root(s), root(g[0]));
    }
    // At 0.30 each of the two recordings with a copy at every shift is one
    // group, its mono copies with the rest.
    std::vector<std::vector<std::uint32_t>> groups = find_groups_exact(index, 0.30, 4);
    std::vector<std::uint32_t> per_recording(7, 0);
    for (std::uint32_t r : lib.recording) ++per_recording[r];
    ASSERT_GE(groups.size(), 2u);
    EXPECT_EQ(groups[0].size(), per_recording[1]);
    EXPECT_EQ(groups[1].size(), per_recording[2]);
}

TEST(FpbatchRecall, FindsACopyWhoseFewWholeWordsComeFirst)
{
    // A copy at +9 that keeps only its first words whole (the rest with two
    // of their high bits flipped, out of the keys' reach but near in rate),
    // and then words of the query held at many other offsets, one each:
    // the offset most hits agree on is +9, though most hits are elsewhere
    // and come after those at +9.  Both ways round, and for a few counts
    // of whole words.
    for (int whole : {3, 6, 10}) {
        SCOPED_TRACE("whole words " + std::to_string(whole));
        std::mt19937 gen(77);
        Fingerprint a;
        for (auto& w : a) w = static_cast<std::uint32_t>(gen());
        constexpr int SHIFT = 9;
        Fingerprint b;
        for (int j = 0; j < VALUES_PER_RECORD; ++j) {
            const int i = j - SHIFT;
            b[static_cast<std::size_t>(j)] =
                i < 0 ? static_cast<std::uint32_t>(gen())
                      : a[static_cast<std::size_t>(i)] ^ (i < whole ? 0u : (1u << (16 + i % 16)) | (1u << (16 + (i + 5) % 16)));
        }
        // Query words 100, 101, ... held at offsets -24, -22, ..., +26 (not
        // near +9): one hit at each.
        int planted = 0;
        for (int d = -24; d <= 26; d += 2) {
            if (d >= SHIFT - 2 && d <= SHIFT + 2) continue;
            const int i = 100 + 3 * planted;
            b[static_cast<std::size_t>(i + d)] = a[static_cast<std::size_t>(i)];
            ++planted;
        }
        ASSERT_GT(planted, whole + 10);
        const BitErrors best = best_alignment(a, b);
        ASSERT_EQ(best.offset, SHIFT);
        ASSERT_LT(error_rate(best), 0.15);

        PrintIndex index;
        index_add(index, a);
        index_add(index, b);
        index_build(index);
        LookupScratch scratch;
        for (std::uint32_t q : {0u, 1u}) {
            const std::vector<Match> found = index_lookup(index, index.prints[q], LookupSettings{}, scratch, q);
            ASSERT_EQ(found.size(), 1u) << "query " << q;
            EXPECT_EQ(found[0].errors.offset, q == 0 ? SHIFT : -SHIFT);
            EXPECT_EQ(found[0].errors.differing, best.differing);
        }
    }
}

TEST(FpbatchRecall, SmallLibrariesGroupEveryCopyBelowTheThreshold)
{
    // Copies with random bit errors at rates the index rarely reaches (no
    // word of a copy at 0.25 is nearly whole, most of the time), shifted,
    // among unrelated prints: in an index of up to GROUP_FULL_SCAN_PRINTS
    // prints, find_groups groups each with its original, as comparing
    // every pair does.
    struct Case {
        double rate;
        int shift;
    } cases[] = {{0.20, 0}, {0.22, 9}, {0.25, -4}, {0.28, 17}, {0.29, -30}};
    std::mt19937 gen(404);
    PrintIndex index;
    std::vector<std::vector<std::uint32_t>> expected;
    const std::uint32_t originals = 60;
    for (std::uint32_t r = 0; r < originals; ++r) {
        const Case& c = cases[r % (sizeof cases / sizeof cases[0])];
        const Fingerprint a = synthetic::random_print(gen);
        const std::uint32_t s = index_add(index, a);
        index_add(index, synthetic::noisy_copy(a, c.rate, c.shift, gen));
        expected.push_back({s, s + 1});
    }
    while (index.prints.size() < 300) index_add(index, synthetic::random_print(gen));
    ASSERT_LE(index.prints.size(), GROUP_FULL_SCAN_PRINTS);
    index_build(index);
    ASSERT_EQ(find_groups_exact(index, DUPES_RATE, 4), expected);
    for (unsigned threads : {1u, 4u}) EXPECT_EQ(find_groups(index, DUPES_RATE, threads), expected) << threads;
}

TEST(FpbatchRecall, WordsWithTwoLowBitsOffAreKeys)
{
    // A copy whose every word has a high bit off but for a few words with
    // some of their 16 low bits off: found through words with two off when
    // pairs are flipped, not through those with three; not found with
    // single flips only.  In the index and in the sorted runs of a
    // bucket (add_key_runs, as the SQLite store reads them).
    struct Case {
        int low_bits_off;
        bool pairs;
        bool found;
    } cases[] = {{1, false, true}, {2, false, false}, {2, true, true}, {3, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.low_bits_off) + " low bits off, pairs " + std::to_string(c.pairs));
        std::mt19937 gen(5);
        const Fingerprint a = synthetic::random_print(gen);
        Fingerprint b;
        for (int i = 0; i < VALUES_PER_RECORD; ++i) {
            std::uint32_t x = 1u << (16 + i % 16);  // one high bit off
            if (i % 40 == 7) {                      // or the low bits only
                x = 0;
                for (int k = 0; k < c.low_bits_off; ++k) x |= 1u << ((i + 5 * k) % 16);
            }
            b[static_cast<std::size_t>(i)] = a[static_cast<std::size_t>(i)] ^ x;
        }
        PrintIndex index;
        index_add(index, a);
        index_add(index, b);
        index_build(index);
        LookupScratch scratch;
        LookupSettings settings;
        settings.flip_pairs = c.pairs;
        EXPECT_EQ(index_lookup(index, index.prints[0], settings, scratch, 0).size(), c.found ? 1u : 0u);

        // Word 7's key runs in a bucket holding b's word 7 among others.
        std::vector<std::uint16_t> low = {0x0001, 0x7777, static_cast<std::uint16_t>(b[7]), 0xfffe};
        std::sort(low.begin(), low.end());
        std::vector<LookupScratch::Run> runs;
        add_key_runs(low.data(), static_cast<std::uint32_t>(low.size()), 0, static_cast<std::uint16_t>(a[7]), MAX_FLIP_BITS,
                     7, runs, c.pairs);
        const bool keyed = std::any_of(runs.begin(), runs.end(), [&](const LookupScratch::Run& r) {
            return r.key == static_cast<std::uint16_t>(b[7]);
        });
        EXPECT_EQ(keyed, c.found);
    }
}
