// Which copy dupes keeps (copy_ranks) and how it groups the pairs a search
// found around it (group_copies): tables of small cases, and chains of
// real-like copies where grouping through any member would join
// recordings that are far apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "match/grouping.h"
#include "store/copy_rank.h"
#include "fpbatch/support/synthetic_prints.h"

namespace {

// A group as the tables write it: slots in order, a far member as
// {slot, through}.
using Expected = std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>>;
// Stands in the through place of the head itself and of a member within the threshold of the head.
// Another value there is the slot of the member that a far copy joined by.
constexpr std::uint32_t DIRECT = UINT32_MAX;

// One row of the table: what group_copies is given and the groups it must return.
struct GroupingCase {
    const char* name;
    std::size_t slots;
    // The lower slot comes first in each pair, since the rates are looked up by (lower, higher).
    std::vector<RatedPair> pairs;                    // what the search found
    // Keyed lower slot first as well. In these rows a rate of 0.33 to the head still lets a copy
    // join through a member, while 0.36 does not.
    std::map<std::pair<std::uint32_t, std::uint32_t>, double> others;  // rates it did not find (else 0.5)
    // rank[slot] is the slot's place, 0 the best: {1, 0, 2} makes slot 1 the head before slot 0.
    std::vector<std::uint32_t> rank;                 // empty: by slot
    // A pair joins only below it: at a threshold of 0.30 a pair at exactly 0.30 groups nothing.
    double threshold;
    Expected groups;
};

// Slots are taken best rank first, and each one still free may head a group, so what a better head
// took is gone for the next. In the long chain head 0 takes 1, slot 2 is 0.5 from it and stays
// out, and 2 then heads its own group with 3. A slot that gets no partner is in no group at all.
TEST(DupesGrouping, GroupsGrowAroundTheirHeadNotThroughChains)
{
    // A star with leaf 4 ranked best shows both limits. Slot 0 is at 0.29 from head 4 and joins
    // directly; slot 1 is at 0.10 from slot 0 but at 0.36 from the head, so it stays out. In the
    // row of the nearest member, slot 3 is at 0.33 from head 0, 0.25 from slot 1 and 0.15 from
    // slot 2, so it joins through 2.
    const GroupingCase cases[] = {
        {"a chain A-B-C whose ends are far: C stays out", 3, {{0, 1, 0.20}, {1, 2, 0.20}}, {{{0, 2}, 0.45}}, {}, 0.30,
         {{{0, DIRECT}, {1, DIRECT}}}},
        {"a chain whose ends are possibly the same: C joins through B", 3, {{0, 1, 0.20}, {1, 2, 0.20}},
         {{{0, 2}, 0.32}}, {}, 0.30, {{{0, DIRECT}, {1, DIRECT}, {2, 1}}}},
        {"the middle of the chain is the best copy: both ends are its members", 3, {{0, 1, 0.20}, {1, 2, 0.20}},
         {{{0, 2}, 0.45}}, {1, 0, 2}, 0.30, {{{1, DIRECT}, {0, DIRECT}, {2, DIRECT}}}},
        {"a long chain at a high threshold splits into pairs", 6,
         {{0, 1, 0.30}, {1, 2, 0.30}, {2, 3, 0.30}, {3, 4, 0.30}, {4, 5, 0.30}}, {}, {}, 0.35,
         {{{0, DIRECT}, {1, DIRECT}}, {{2, DIRECT}, {3, DIRECT}}, {{4, DIRECT}, {5, DIRECT}}}},
        {"a star: every leaf near the head, the leaves far from each other", 5,
         {{0, 1, 0.1}, {0, 2, 0.2}, {0, 3, 0.25}, {0, 4, 0.29}}, {}, {}, 0.30,
         {{{0, DIRECT}, {1, DIRECT}, {2, DIRECT}, {3, DIRECT}, {4, DIRECT}}}},
        {"a star whose best copy is a leaf: it keeps the centre, the far leaves stay out", 5,
         {{0, 1, 0.1}, {0, 2, 0.2}, {0, 3, 0.25}, {0, 4, 0.29}},
         {{{1, 4}, 0.36}, {{2, 4}, 0.40}, {{3, 4}, 0.45}}, {4, 1, 2, 3, 0}, 0.30, {{{4, DIRECT}, {0, DIRECT}}}},
        {"a star whose best copy is a leaf, two leaves paired: they group apart", 5,
         {{0, 1, 0.1}, {0, 2, 0.2}, {0, 3, 0.25}, {0, 4, 0.29}, {1, 2, 0.28}},
         {{{1, 4}, 0.36}, {{2, 4}, 0.40}, {{3, 4}, 0.45}}, {4, 1, 2, 3, 0}, 0.30,
         {{{4, DIRECT}, {0, DIRECT}}, {{1, DIRECT}, {2, DIRECT}}}},
        {"members found through members, each within the threshold of the head", 4,
         {{0, 1, 0.1}, {1, 2, 0.1}, {2, 3, 0.1}}, {{{0, 2}, 0.2}, {{0, 3}, 0.25}}, {}, 0.30,
         {{{0, DIRECT}, {1, DIRECT}, {2, DIRECT}, {3, DIRECT}}}},
        {"two heads near one copy: the better one takes it", 3, {{0, 2, 0.25}, {1, 2, 0.10}}, {{{0, 1}, 0.40}}, {},
         0.30, {{{0, DIRECT}, {2, DIRECT}}}},
        {"two heads near one copy, the other ranked better", 3, {{0, 2, 0.25}, {1, 2, 0.10}}, {{{0, 1}, 0.40}},
         {1, 0, 2}, 0.30, {{{1, DIRECT}, {2, DIRECT}}}},
        {"a far copy as near two members joins through the better-ranked", 4,
         {{0, 1, 0.2}, {0, 2, 0.2}, {1, 3, 0.2}, {2, 3, 0.2}}, {{{0, 3}, 0.33}}, {0, 2, 1, 3}, 0.30,
         {{{0, DIRECT}, {2, DIRECT}, {1, DIRECT}, {3, 2}}}},
        {"a far copy joins through the member nearest to it", 4,
         {{0, 1, 0.2}, {0, 2, 0.2}, {1, 3, 0.25}, {2, 3, 0.15}}, {{{0, 3}, 0.33}}, {}, 0.30,
         {{{0, DIRECT}, {1, DIRECT}, {2, DIRECT}, {3, 2}}}},
        {"a copy the search paired only with another member is compared with the head", 3,
         {{0, 1, 0.1}, {1, 2, 0.2}}, {{{0, 2}, 0.28}}, {}, 0.30, {{{0, DIRECT}, {1, DIRECT}, {2, DIRECT}}}},
        {"no chain of far copies: a copy reached only through a far one stays out", 4,
         {{0, 1, 0.2}, {1, 2, 0.2}, {2, 3, 0.1}}, {{{0, 2}, 0.32}, {{0, 3}, 0.34}, {{1, 3}, 0.31}}, {}, 0.30,
         {{{0, DIRECT}, {1, DIRECT}, {2, 1}}}},
        {"pairs at the threshold or above join nothing", 3, {{0, 1, 0.30}, {1, 2, 0.31}}, {}, {}, 0.30, {}},
        {"groups are listed by their lowest slot", 5, {{3, 4, 0.1}, {0, 2, 0.1}}, {}, {4, 3, 2, 1, 0}, 0.30,
         {{{2, DIRECT}, {0, DIRECT}}, {{4, DIRECT}, {3, DIRECT}}}},
        {"members after the head in rank order", 4, {{0, 1, 0.1}, {0, 2, 0.1}, {0, 3, 0.1}}, {}, {0, 3, 1, 2}, 0.30,
         {{{0, DIRECT}, {2, DIRECT}, {3, DIRECT}, {1, DIRECT}}}},
    };
    for (const GroupingCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> rank = c.rank;
        // An empty rank becomes 0, 1, 2 and so on, one for each slot; a rank written in full is
        // left as it is.
        for (std::uint32_t s = static_cast<std::uint32_t>(rank.size()); s < c.slots; ++s) rank.push_back(s);
        std::map<std::pair<std::uint32_t, std::uint32_t>, double> rates = c.others;
        // The pairs go in after the other rates, so a rate given in both places would be the
        // search's.
        for (const RatedPair& p : c.pairs) rates[{p.a, p.b}] = p.rate;
        // Gives the same rate whichever way round the slots are asked for. An unlisted pair gets
        // 0.5, too far to join in any row.
        auto known = [&](std::uint32_t a, std::uint32_t b) {
            auto it = rates.find({std::min(a, b), std::max(a, b)});
            return it == rates.end() ? 0.5 : it->second;
        };
        // Counts only the rates group_copies asks for. The checks below use known directly, so
        // they do not add to it.
        int compared = 0;
        auto rate_of = [&](std::uint32_t a, std::uint32_t b) {
            ++compared;
            return known(a, b);
        };
        const std::vector<CopyGroup> groups = group_copies(c.slots, c.pairs, rank, c.threshold, rate_of);
        Expected got;
        for (const CopyGroup& g : groups) {
            got.emplace_back();
            const std::uint32_t head = g.members[0].slot;
            for (const GroupMember& m : g.members) {
                got.back().push_back({m.slot, m.through});
                // A member's rate is measured to the head even when it joined through another. In
                // the chain whose ends are possibly the same, slot 2 comes through slot 1 at 0.20
                // but must carry 0.32. The doubles are compared exactly because they are handed
                // through, not computed.
                EXPECT_EQ(m.rate, m.slot == head ? 0.0 : known(head, m.slot)) << m.slot;
            }
        }
        // The order counts too: groups by their lowest slot, and in each the head before its
        // members.
        EXPECT_EQ(got, c.groups);
        // Each compared pair is one a pair of the search leads to.
        EXPECT_LE(compared, static_cast<int>(2 * c.pairs.size()));
    }
}

// Slots a person kept apart are never in one group, whether one heads it or
// both would be members; the one left out heads or joins a later group.
TEST(DupesGrouping, SlotsKeptApartAreNeverInOneGroup)
{
    using Apart = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    // In the row of two members kept apart, head 0 is at 0.1 from slots 1, 2 and 3. Slot 1 is
    // taken first by rank, which shuts out 2, and 3 still joins. Slot 2 then has no free copy left
    // to pair with, so only one group comes out.
    const struct {
        const char* name;
        std::size_t slots;
        std::vector<RatedPair> pairs;
        Apart apart;
        Expected groups;
    } cases[] = {
        {"nothing kept apart", 3, {{0, 1, 0.1}, {0, 2, 0.1}, {1, 2, 0.1}}, {}, {{{0, DIRECT}, {1, DIRECT}, {2, DIRECT}}}},
        {"a member kept apart from the head goes to the next group", 3, {{0, 1, 0.1}, {0, 2, 0.1}, {1, 2, 0.1}},
         {{0, 2}}, {{{0, DIRECT}, {1, DIRECT}}}},
        {"two members kept apart: the better-ranked stays", 4,
         {{0, 1, 0.1}, {0, 2, 0.1}, {0, 3, 0.1}, {2, 3, 0.1}}, {{1, 2}}, {{{0, DIRECT}, {1, DIRECT}, {3, DIRECT}}}},
        {"the one left out heads a group of its own copies", 4, {{0, 1, 0.1}, {0, 2, 0.1}, {2, 3, 0.1}}, {{0, 2}},
         {{{0, DIRECT}, {1, DIRECT}}, {{2, DIRECT}, {3, DIRECT}}}},
        {"a far copy kept apart from a member does not join through another", 4,
         {{0, 1, 0.2}, {0, 2, 0.2}, {1, 3, 0.2}, {2, 3, 0.2}}, {{1, 3}}, {{{0, DIRECT}, {1, DIRECT}, {2, DIRECT}}}},
        {"a pair kept apart that is no pair changes nothing", 3, {{0, 1, 0.1}}, {{1, 2}}, {{{0, DIRECT}, {1, DIRECT}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> rank;
        // Ranked by slot, so the lowest free slot heads each group.
        for (std::uint32_t s = 0; s < c.slots; ++s) rank.push_back(s);
        // Rates the search did not give: 0.2 within the group, 0.33 to the
        // far copy (possibly the same recording).
        auto rate_of = [](std::uint32_t a, std::uint32_t b) { return std::max(a, b) == 3 ? 0.33 : 0.2; };
        Expected got;
        // The last argument holds the pairs kept apart; the calls without it keep none apart.
        for (const CopyGroup& g : group_copies(c.slots, c.pairs, rank, 0.30, rate_of, c.apart)) {
            got.emplace_back();
            for (const GroupMember& m : g.members) got.back().push_back({m.slot, m.through});
        }
        EXPECT_EQ(got, c.groups);
    }
}

// A chain of copies, each a copy of the one before at 0.20: neighbours are
// the same recording, the ends far apart.  Grouped through any member (the
// connected sets of the pairs) it is one group; grouped round the kept copy
// no member of a group is "different recordings" from it.
TEST(DupesGrouping, NoMemberIsDifferentRecordingsFromItsHead)
{
    // A fixed seed, so that a failure can be repeated with the same prints.
    std::mt19937 gen(37);
    PrintIndex index;
    Fingerprint p = synthetic::random_print(gen);
    constexpr std::uint32_t CHAIN = 10;
    for (std::uint32_t k = 0; k < CHAIN; ++k) {
        // The print is added before it is changed, so slot 0 is the original and slot k is k noisy
        // steps away from it. The noise adds up along the chain, which is what drives the ends
        // apart.
        index_add(index, p);
        p = synthetic::noisy_copy(p, 0.20, 0, gen);
    }
    // This is slot 10, just past the chain. It must end up in no group, which the check of m.slot
    // against CHAIN holds.
    index_add(index, synthetic::random_print(gen));  // another recording
    index_build(index);
    const std::size_t n = index.prints.size();
    // The test's premise: if the two ends were still close, one group of the whole chain would be
    // right and nothing below would be tested.
    ASSERT_GE(error_rate(best_alignment(index.prints[0], index.prints[CHAIN - 1])), POSSIBLY_SAME_RATE);

    std::vector<std::uint32_t> by_slot(n), reversed(n);
    // With 11 prints, reversed gives slot 0 rank 10 and slot 10 rank 0. The best-ranked print is
    // then the unrelated one, and the best of the chain is slot 9, so groups grow from the other
    // end.
    for (std::uint32_t s = 0; s < n; ++s) by_slot[s] = s, reversed[s] = static_cast<std::uint32_t>(n - 1 - s);
    for (double threshold : {0.25, DUPES_RATE, 0.35}) {
        const std::vector<RatedPair> exact = exact_pairs(index, threshold, 3);
        ASSERT_EQ(find_groups_exact(index, threshold, 3).size(), 1u) << threshold;  // one chain of all
        // The exhaustive pairs and those found through the index must both lead to groups that
        // keep the rules below.
        for (const std::vector<RatedPair>& pairs : {exact, candidate_pairs(index, threshold, 3)})
            for (const std::vector<std::uint32_t>* rank : {&by_slot, &reversed}) {
                SCOPED_TRACE(testing::Message() << "threshold " << threshold << (rank == &by_slot ? ", by slot" : ", reversed"));
                const std::vector<CopyGroup> groups = group_copies(n, pairs, *rank, threshold, index_pair_rate(index));
                // The chain must be cut somewhere, where the connected sets gave a single group.
                EXPECT_GT(groups.size(), 1u);
                // Counts the groups each slot is in. At most one is allowed, and none is fine: a
                // slot may be left with no free neighbour.
                std::vector<int> seen(n, 0);
                for (const CopyGroup& g : groups) {
                    const std::uint32_t head = g.members[0].slot;
                    for (const GroupMember& m : g.members) {
                        ++seen[m.slot];
                        // Worked out again from the prints, so the rate a member carries is
                        // checked against the alignment itself and not against what the grouping
                        // was told.
                        const double rate = error_rate(best_alignment(index.prints[head], index.prints[m.slot]));
                        EXPECT_EQ(m.rate, m.slot == head ? 0.0 : rate);
                        EXPECT_NE(std::string(rate_verdict(rate)), "different recordings") << m.slot << " in " << head;
                        EXPECT_LT(m.slot, CHAIN);
                        // The two ways in exclude each other: a direct member is below the
                        // threshold from the head, and one that came through another is at or
                        // above it.
                        if (m.through == UINT32_MAX) {
                            EXPECT_LT(rate, threshold);
                        } else {
                            EXPECT_GE(rate, threshold);
                            // The member it came through must itself be within the threshold of
                            // it, or the link would mean nothing.
                            EXPECT_LT(error_rate(best_alignment(index.prints[m.through], index.prints[m.slot])), threshold);
                        }
                        // A higher number is a worse rank, so the head is the best copy of its
                        // group, the one to keep.
                        if (m.slot != head) EXPECT_GT((*rank)[m.slot], (*rank)[head]);
                    }
                }
                for (std::uint32_t s = 0; s < n; ++s) EXPECT_LE(seen[s], 1) << s;
            }
    }
}

// Puts pairs in a form that can be compared whatever order they were found in. Repeats are kept,
// so a pair that candidate_pairs returned twice would fail the comparison.
std::vector<std::tuple<std::uint32_t, std::uint32_t, double>> tuples(const std::vector<RatedPair>& pairs)
{
    std::vector<std::tuple<std::uint32_t, std::uint32_t, double>> out;
    for (const RatedPair& p : pairs) out.emplace_back(p.a, p.b, p.rate);
    std::sort(out.begin(), out.end());
    return out;
}

// candidate_pairs compares each pair from one side only, and from the
// other where the first side's lookup left something out: the pairs are
// those of every lookup comparing all it chose, for any number of threads,
// also with a group larger than a lookup compares (GROUP_VERIFIED).
TEST(DupesGrouping, CandidatePairsAreThoseOfEveryLookup)
{
    std::mt19937 gen(12);
    PrintIndex index;
    const Fingerprint base = synthetic::random_print(gen);
    // One large group: the noise runs from 0 to 0.14 in steps of 0.02 and the argument after it
    // from -2 to 2. The 40 copies past GROUP_VERIFIED make a lookup leave some of them out.
    for (std::size_t k = 0; k < GROUP_VERIFIED + 40; ++k)
        index_add(index, synthetic::noisy_copy(base, 0.02 * static_cast<double>(k % 8), static_cast<int>(k % 5) - 2, gen));
    // Thirty small groups of two beside the large one, where a lookup has few copies to compare.
    for (int k = 0; k < 30; ++k) {
        const Fingerprint other = synthetic::random_print(gen);
        index_add(index, other);
        index_add(index, synthetic::noisy_copy(other, 0.15, 1, gen));
    }
    index_build(index);
    LookupSettings settings;
    // The expected pairs hold only if these lookups run under the same limits as those of
    // candidate_pairs.
    settings.max_rate = DUPES_RATE;
    settings.max_postings = GROUP_POSTINGS_PER_QUERY;
    settings.max_verified = GROUP_VERIFIED;
    std::vector<RatedPair> every;
    LookupScratch scratch;
    bool bounded = false;
    for (std::uint32_t s = 0; s < index.prints.size(); ++s) {
        // A pair found from both sides is pushed twice, and putting the lower slot first makes the
        // two entries alike. They must also have the same rate, or both would survive the removal
        // of repeats.
        for (const Match& m : index_lookup(index, index.prints[s], settings, scratch, s))
            every.push_back({std::min(s, m.slot), std::max(s, m.slot), error_rate(m.errors)});
        // The scratch is reused, so its bounds are read after each lookup and gathered here.
        bounded = bounded || scratch.bounds.unverified;
    }
    ASSERT_TRUE(bounded);  // the large group is more than one lookup compares
    std::vector<std::tuple<std::uint32_t, std::uint32_t, double>> expected = tuples(every);
    // unique drops only neighbours that are equal, so it relies on the order tuples gave them.
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    for (unsigned threads : {1u, 3u}) EXPECT_EQ(tuples(candidate_pairs(index, DUPES_RATE, threads)), expected) << threads;
}

// The facts of one stored file that ranking looks at. An empty codec, a sample rate of 0 and -1
// elsewhere stand for unknown.
struct Copy {
    const char* codec;
    std::int64_t bit_rate;
    int sample_rate;
    std::int64_t duration_ms;
    bool missing = false;
    std::int64_t size = -1;
    const char* path = "/music/a";
    std::int64_t decodable_ms = -1;  // where its audio ends, -1 unknown
};

// One ranking case. The order lists slots by place, the inverse of what copy_ranks returns, as
// that is easier to read in a table.
struct RankCase {
    const char* name;
    std::vector<Copy> copies;
    std::vector<PreferRule> rules;
    std::vector<std::uint32_t> order;  // slots, best first
};

// Each row differs from its neighbours in one fact, so that a swapped or lost criterion fails
// under its own name. Missing files come last and damaged ones just before them, whatever rules
// are given; then the rules apply in turn, then the usual order, and the slot settles what is
// left.
TEST(DupesRanking, TheBestCopyComesFirst)
{
    // The WAV's bit rate is 44100 samples of 16 bits in 2 channels: 1411200 a second.
    const Copy flac{"flac", 905000, 44100, 180000}, wav{"pcm_s16le", 1411200, 44100, 180000};
    const Copy mp3_320{"mp3", 320000, 44100, 180000}, mp3_128{"mp3", 128000, 44100, 180000};
    const Copy mp3_128_22k{"mp3", 128000, 22050, 180000}, mp3_128_short{"mp3", 128000, 44100, 60000};
    const Copy unknown{"", -1, 0, -1};
    Copy missing_flac = flac;
    missing_flac.missing = true;
    // Copied from missing_flac, so it is missing as well as under the preferred folder.
    Copy missing_kept = missing_flac;
    missing_kept.path = "/keep/b.flac";
    Copy kept_mp3 = mp3_128, big_flac = flac, small_flac = flac;
    kept_mp3.path = "/keep/a.mp3";
    big_flac.size = 30000000;
    small_flac.size = 20000000;
    // Cut short of the length their headers claim, and within a second of it.
    Copy cut_flac = flac, cut_kept = kept_mp3, nearly_whole_mp3 = mp3_128, whole_flac = flac;
    // Its audio ends at 60 of the 180 seconds it claims, so it counts as damaged.
    cut_flac.decodable_ms = 60000;
    cut_kept.decodable_ms = 29000;
    // 900 ms short of 180000, within the second allowed, so it still counts as whole.
    nearly_whole_mp3.decodable_ms = 179100;
    whole_flac.decodable_ms = 180000;
    const PreferRule lossy{PreferRule::lossy, ""}, smaller{PreferRule::smaller, ""}, keep{PreferRule::beneath, "/keep"};
    // With the folder rule before the lossy one, slots 3 and 1 under /keep lead, the 320000 one
    // first, then the lossy slot 2, then the FLAC. With the rules swapped, both MP3s come first as
    // lossy and the folder decides only between them, so the 128000 one beats the 320000 one.
    const RankCase cases[] = {
        {"lossless before lossy whatever the bit rate", {mp3_320, flac}, {}, {1, 0}},
        {"lossless: the higher bit rate", {flac, wav}, {}, {1, 0}},
        {"the higher bit rate", {mp3_128, mp3_320}, {}, {1, 0}},
        {"then the higher sample rate", {mp3_128_22k, mp3_128}, {}, {1, 0}},
        {"then the longer duration", {mp3_128_short, mp3_128}, {}, {1, 0}},
        {"a known codec before an unknown one", {unknown, mp3_128_22k}, {}, {1, 0}},
        {"all alike: the one stored first", {mp3_128, mp3_128, mp3_128}, {}, {0, 1, 2}},
        {"unknown facts: the one stored first", {unknown, unknown}, {}, {0, 1}},
        {"a missing file last", {missing_flac, mp3_128_22k}, {}, {1, 0}},
        {"a damaged file after every whole one", {cut_flac, mp3_128_22k, whole_flac}, {}, {2, 1, 0}},
        {"a second short is whole", {nearly_whole_mp3, mp3_128_short}, {}, {0, 1}},
        {"a missing file after a damaged one", {missing_flac, cut_flac}, {}, {1, 0}},
        {"--prefer folder: a damaged file still after whole ones", {cut_kept, mp3_128_22k}, {keep}, {1, 0}},
        {"--prefer lossy", {flac, mp3_128, mp3_320, unknown}, {lossy}, {2, 1, 0, 3}},
        {"--prefer folder:/keep", {flac, kept_mp3, mp3_320}, {keep}, {1, 0, 2}},
        {"--prefer folder: a missing file still last", {missing_kept, flac}, {keep}, {1, 0}},
        {"--prefer smaller, unknown sizes last", {flac, big_flac, small_flac}, {smaller}, {2, 1, 0}},
        {"rules in the order given", {flac, kept_mp3, mp3_320, Copy{"mp3", 320000, 44100, 180000, false, -1, "/keep/b"}},
         {keep, lossy}, {3, 1, 2, 0}},
        {"rules in the order given, the other way", {flac, kept_mp3, mp3_320}, {lossy, keep}, {1, 2, 0}},
    };
    for (const RankCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Its lists run in parallel, one entry for each slot, so each copy must be added to all
        // those filled here.
        StoredPrints prints;
        for (std::size_t k = 0; k < c.copies.size(); ++k) {
            const Copy& copy = c.copies[k];
            // Ids start at 1 while slots start at 0.
            prints.ids.push_back(static_cast<std::int64_t>(k + 1));
            prints.paths.push_back(copy.path);
            prints.families.push_back(44100);
            AudioFacts f;
            f.codec = copy.codec;
            f.bit_rate = copy.bit_rate;
            f.sample_rate = copy.sample_rate;
            f.duration_ms = copy.duration_ms;
            f.channels = 2;
            f.decodable_ms = copy.decodable_ms;
            prints.facts.push_back(f);
            prints.missing.push_back(copy.missing);
            prints.sizes.push_back(copy.size);
        }
        // rfind from position 0 tests only the start of the path. The added slash keeps a folder
        // such as /keepsake from passing as /keep.
        auto beneath = [](const std::string& path, const std::string& folder) { return path.rfind(folder + "/", 0) == 0; };
        const std::vector<std::uint32_t> rank = copy_ranks(prints, c.rules, beneath);
        std::vector<std::uint32_t> order(rank.size());
        // Turns ranks into an order: ranks {2, 0, 1} become slots {1, 2, 0}, best first.
        for (std::uint32_t s = 0; s < rank.size(); ++s) order[rank[s]] = s;
        EXPECT_EQ(order, c.order);
    }
}

TEST(DupesRanking, CodecNamesSayLosslessOrLossy)
{
    // Near misses matter here: adpcm_ms holds "pcm_" but is lossy, and flacx begins like flac but
    // is unknown, so neither a search inside the name nor a bare match of its start would do for
    // them.
    const std::pair<const char*, CodecKind> cases[] = {
        {"flac", CodecKind::lossless},   {"alac", CodecKind::lossless},    {"pcm_s16le", CodecKind::lossless},
        {"pcm_f32le", CodecKind::lossless}, {"ape", CodecKind::lossless},  {"wavpack", CodecKind::lossless},
        {"tta", CodecKind::lossless},    {"mp3", CodecKind::lossy},        {"mp3float", CodecKind::lossy},
        {"aac", CodecKind::lossy},       {"vorbis", CodecKind::lossy},     {"opus", CodecKind::lossy},
        {"wmav2", CodecKind::lossy},     {"mp2", CodecKind::lossy},        {"adpcm_ms", CodecKind::lossy},
        {"", CodecKind::unknown},        {"test", CodecKind::unknown},     {"flacx", CodecKind::unknown},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(codec_kind(name), kind) << name;
}

} // namespace
