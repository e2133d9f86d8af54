// Groups of copies from pairs of fingerprints that match, each group held
// against one member, its head: the copy to keep.
//
// The pairs (which fingerprints matched, and at what rate) may come from
// any search, the index's lookups (candidate_pairs) or comparing every two
// (exact_pairs).  Pairs only say which fingerprints may belong together:
// each group grows round the best-ranked copy not yet placed, and holds
// only copies near it, so that no group grows by a chain of copies each
// near the last and far from the first.
//
//   rank[slot]: a slot's place in the order of copies to keep (0 best)
//   group_copies(n, pairs, rank, threshold, rate_of)
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "match/lookup.h"

// Two fingerprints that matched: a < b, rate below the threshold.
struct RatedPair {
    std::uint32_t a = 0, b = 0;
    double rate = 0;
};

// The pairs the index's lookups find below threshold (one lookup per
// indexed fingerprint, bounded as find_groups bounds them), each once,
// sorted by a, then b.  A copy that keeps no word nearly whole is paired
// only with those it shares a word with.
std::vector<RatedPair> candidate_pairs(const PrintIndex& index, double threshold, unsigned threads,
                                       int flip_bits = DEFAULT_FLIP_BITS);

// Every two informative fingerprints whose rate at the best offset is
// below threshold, each once, sorted: the time grows with the square of
// the store.
std::vector<RatedPair> exact_pairs(const PrintIndex& index, double threshold, unsigned threads);

// A member of a group.
struct GroupMember {
    std::uint32_t slot = 0;
    double rate = 0;  // against the group's head (0 for the head)
    // The member it joined through when it is not within the threshold of
    // the head; UINT32_MAX when it is (and for the head).
    std::uint32_t through = UINT32_MAX;
};

// One group, its head first, then the others by rank.
struct CopyGroup {
    std::vector<GroupMember> members;
};

// The rate of two slots at their best offset, for pairs the search did not
// give (a copy that shares no word with the head).
using PairRate = std::function<double(std::uint32_t, std::uint32_t)>;

// Makes the groups.  In rank order, the best copy not yet placed heads a
// group of every copy not yet placed whose rate with it is below threshold,
// among those the pairs reach from it through its members (its own pairs,
// then the pairs of each member found, each compared with the head by
// rate_of: a copy that shares no word with the head is paired only with
// other members).  A copy so reached that is not within the threshold of
// the head joins too when its rate with the head is below
// POSSIBLY_SAME_RATE, through the member nearest to it (a harder copy of a
// copy: "possibly the same recording" of the head); one further away stays
// out of the group and may head or join a later one.  A copy near two
// heads joins the better-ranked one.  Two slots of a pair in apart (a
// person said they are different recordings) are never in one group: a
// copy kept apart from a member of the group does not join it, and may head
// or join a later one.  Groups of one are dropped; groups are sorted by
// their lowest slot, members after the head by rank.  rank holds a
// different value for every slot.  Each pair is looked at about once, so
// the cost follows the number of pairs, not the square of a group.
std::vector<CopyGroup> group_copies(std::size_t slots, const std::vector<RatedPair>& pairs,
                                    const std::vector<std::uint32_t>& rank, double threshold,
                                    const PairRate& rate_of,
                                    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& apart = {});

// rate_of for fingerprints of an index: best_alignment's rate.
PairRate index_pair_rate(const PrintIndex& index);
