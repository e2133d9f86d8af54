#include "match/grouping.h"

#include <algorithm>
#include <numeric>
#include <thread>

namespace {

bool pair_less(const RatedPair& x, const RatedPair& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; }

// The pairs each thread found, as one sorted list of each pair once.
std::vector<RatedPair> merged(std::vector<std::vector<RatedPair>>& found)
{
    std::vector<RatedPair> out;
    for (std::vector<RatedPair>& list : found) out.insert(out.end(), list.begin(), list.end());
    std::sort(out.begin(), out.end(), pair_less);
    out.erase(std::unique(out.begin(), out.end(), [](const RatedPair& x, const RatedPair& y) { return x.a == y.a && x.b == y.b; }),
              out.end());
    return out;
}

unsigned threads_for(unsigned threads, std::size_t n)
{
    return std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(n, 1))));
}

} // namespace

std::vector<RatedPair> candidate_pairs(const PrintIndex& index, double threshold, unsigned threads, int flip_bits)
{
    const std::size_t n = index.prints.size();
    LookupSettings settings;
    settings.flip_bits = flip_bits;
    settings.max_rate = threshold;
    settings.max_postings = GROUP_POSTINGS_PER_QUERY;
    settings.max_verified = GROUP_VERIFIED;
    threads = threads_for(threads, n);
    std::vector<std::vector<RatedPair>> found(threads);
    // Hits are alike both ways (a word of one within MAX_OFFSET of a word,
    // or the word with one low bit flipped, of the other), so a lookup that
    // left nothing out (no posting unread, no candidate uncompared) had
    // every later slot that the later one's lookup has among its
    // candidates, and compared it.  So each lookup compares only the later
    // slots, and a second round the earlier ones whose own lookup left
    // something out.  Both rounds depend on the lookups alone, not on how
    // the threads interleave.
    std::vector<std::uint8_t> bounded(n, 0);
    auto round = [&](bool second) {
        std::uint32_t first_bounded = UINT32_MAX;
        for (std::size_t s = 0; s < n && second; ++s)
            if (bounded[s]) {
                first_bounded = static_cast<std::uint32_t>(s);
                break;
            }
        auto work = [&](unsigned t) {
            LookupScratch scratch;
            for (std::size_t s = t; s < n; s += threads) {
                if (!index.indexed[s] || (second && s <= first_bounded)) continue;
                const std::uint32_t slot = static_cast<std::uint32_t>(s);
                auto pass_over = [&](std::uint32_t c) { return second ? !(c < slot && bounded[c]) : c < slot; };
                for (const Match& m : index_lookup_passing_over(index, index.prints[s], settings, scratch, slot, pass_over))
                    found[t].push_back({std::min(slot, m.slot), std::max(slot, m.slot), error_rate(m.errors)});
                if (!second) bounded[s] = scratch.bounds.unverified || scratch.bounds.unread;
            }
        };
        std::vector<std::thread> pool;
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, t);
        work(0);
        for (std::thread& th : pool) th.join();
    };
    round(false);
    if (std::find(bounded.begin(), bounded.end(), 1) != bounded.end()) round(true);
    return merged(found);
}

std::vector<RatedPair> exact_pairs(const PrintIndex& index, double threshold, unsigned threads)
{
    const std::size_t n = index.prints.size();
    threads = threads_for(threads, n);
    std::vector<std::vector<RatedPair>> found(threads);
    auto work = [&](unsigned t) {
        for (std::size_t s = t; s < n; s += threads) {
            if (!index.indexed[s]) continue;
            for (std::size_t o = s + 1; o < n; ++o) {
                if (!index.indexed[o]) continue;
                const double rate = error_rate(best_alignment(index.prints[s], index.prints[o]));
                if (rate < threshold)
                    found[t].push_back({static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(o), rate});
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, t);
    work(0);
    for (std::thread& th : pool) th.join();
    return merged(found);
}

PairRate index_pair_rate(const PrintIndex& index)
{
    return [&index](std::uint32_t a, std::uint32_t b) { return error_rate(best_alignment(index.prints[a], index.prints[b])); };
}

std::vector<CopyGroup> group_copies(std::size_t slots, const std::vector<RatedPair>& pairs,
                                    const std::vector<std::uint32_t>& rank, double threshold,
                                    const PairRate& rate_of,
                                    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& apart)
{
    // Each slot's slots kept apart from it, as lists like near's.
    std::vector<std::uint32_t> apart_start(apart.empty() ? 0 : slots + 1, 0);
    std::vector<std::uint32_t> apart_of(2 * apart.size());
    if (!apart.empty()) {
        for (const auto& [a, b] : apart) ++apart_start[a + 1], ++apart_start[b + 1];
        std::partial_sum(apart_start.begin(), apart_start.end(), apart_start.begin());
        std::vector<std::uint32_t> next(apart_start.begin(), apart_start.end() - 1);
        for (const auto& [a, b] : apart) apart_of[next[a]++] = b, apart_of[next[b]++] = a;
    }
    std::vector<std::uint32_t> group_of(apart.empty() ? 0 : slots, UINT32_MAX);  // the head of a member's group
    // Whether s is kept apart from a member of head's group.
    auto kept_apart = [&](std::uint32_t s, std::uint32_t head) {
        if (apart.empty()) return false;
        for (std::uint32_t k = apart_start[s]; k < apart_start[s + 1]; ++k)
            if (group_of[apart_of[k]] == head) return true;
        return false;
    };
    auto join = [&](std::uint32_t s, std::uint32_t head) {
        if (!apart.empty()) group_of[s] = head;
    };

    // Each slot's pairs below the threshold, as lists of (other, rate).
    std::vector<std::uint32_t> start(slots + 1, 0);
    for (const RatedPair& p : pairs)
        if (p.rate < threshold) ++start[p.a + 1], ++start[p.b + 1];
    std::partial_sum(start.begin(), start.end(), start.begin());
    std::vector<std::pair<std::uint32_t, double>> near(start[slots]);
    {
        std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
        for (const RatedPair& p : pairs) {
            if (p.rate >= threshold) continue;
            near[next[p.a]++] = {p.b, p.rate};
            near[next[p.b]++] = {p.a, p.rate};
        }
    }

    // Heads are taken in rank order among the slots with a pair.
    std::vector<std::uint32_t> order;
    for (std::uint32_t s = 0; s < slots; ++s)
        if (start[s] != start[s + 1]) order.push_back(s);
    std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) { return rank[x] < rank[y]; });

    std::vector<CopyGroup> groups;
    std::vector<std::uint8_t> placed(slots, 0);
    std::vector<double> to_head(slots, 0);                    // the rate with head known[s]
    std::vector<std::uint32_t> known(slots, UINT32_MAX);
    std::vector<std::uint32_t> direct_of(slots, UINT32_MAX);  // the head a member is within the threshold of
    for (const std::uint32_t head : order) {
        if (placed[head]) continue;
        placed[head] = 1;
        known[head] = head;
        join(head, head);
        CopyGroup g;
        g.members.push_back({head, 0.0, UINT32_MAX});
        // The head's pairs first (their rates known), then the pairs of
        // each member found: a copy the search paired only with a member
        // (one that shares no word with the head) is compared with the
        // head itself.  So each pair is looked at about once in all.
        std::vector<std::uint32_t> rest;
        for (std::size_t q = 0; q < g.members.size(); ++q) {
            const std::uint32_t d = g.members[q].slot;
            for (std::uint32_t k = start[d]; k < start[d + 1]; ++k) {
                const std::uint32_t o = near[k].first;
                if (placed[o] || known[o] == head) continue;
                known[o] = head;
                to_head[o] = d == head ? near[k].second : rate_of(head, o);
                if (to_head[o] < threshold && !kept_apart(o, head)) {
                    placed[o] = 1;
                    direct_of[o] = head;
                    join(o, head);
                    g.members.push_back({o, to_head[o], UINT32_MAX});
                } else {
                    rest.push_back(o);
                }
            }
        }
        // Copies near a member but not the head join through the nearest
        // such member (the better-ranked of two as near); only members
        // within the threshold of the head count, so no chain grows past
        // one step.
        const std::size_t direct = g.members.size();
        for (const std::uint32_t s : rest) {
            if (to_head[s] >= POSSIBLY_SAME_RATE || kept_apart(s, head)) continue;
            std::uint32_t through = UINT32_MAX;
            double best = 0;
            for (std::uint32_t k = start[s]; k < start[s + 1]; ++k) {
                const std::uint32_t o = near[k].first;
                if (direct_of[o] != head) continue;
                if (through == UINT32_MAX || near[k].second < best ||
                    (near[k].second == best && rank[o] < rank[through])) {
                    through = o;
                    best = near[k].second;
                }
            }
            if (through != UINT32_MAX) {
                g.members.push_back({s, to_head[s], through});
                join(s, head);
            }
        }
        for (std::size_t k = direct; k < g.members.size(); ++k) placed[g.members[k].slot] = 1;
        if (g.members.size() < 2) continue;
        std::sort(g.members.begin() + 1, g.members.end(),
                  [&](const GroupMember& x, const GroupMember& y) { return rank[x.slot] < rank[y.slot]; });
        groups.push_back(std::move(g));
    }
    auto lowest = [](const CopyGroup& g) {
        std::uint32_t low = UINT32_MAX;
        for (const GroupMember& m : g.members) low = std::min(low, m.slot);
        return low;
    };
    std::sort(groups.begin(), groups.end(), [&](const CopyGroup& x, const CopyGroup& y) { return lowest(x) < lowest(y); });
    return groups;
}
