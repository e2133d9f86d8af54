#include "lookup.h"

#include <algorithm>
#include <numeric>
#include <thread>

namespace {

// Orders matches best first: lower rate (compared exactly, by
// cross-multiplying the counts), then lower slot.
bool better(const Match& a, const Match& b)
{
    std::uint64_t lhs = a.errors.differing * b.errors.compared;
    std::uint64_t rhs = b.errors.differing * a.errors.compared;
    if (lhs != rhs) return lhs < rhs;
    return a.slot < b.slot;
}

struct Finder {
    int find(int x)
    {
        while (parent[static_cast<std::size_t>(x)] != x) {
            parent[static_cast<std::size_t>(x)] = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(x)])];
            x = parent[static_cast<std::size_t>(x)];
        }
        return x;
    }
    std::vector<int> parent;
};

} // namespace

bool is_uninformative(const Fingerprint& words)
{
    // Counts distinct words only up to the bound: music reaches it within
    // the first few words.
    std::uint32_t seen[MIN_DISTINCT_WORDS];
    int distinct = 0;
    for (std::uint32_t w : words) {
        bool known = false;
        for (int k = 0; k < distinct && !known; ++k) known = seen[k] == w;
        if (known) continue;
        seen[distinct++] = w;
        if (distinct == MIN_DISTINCT_WORDS) return false;
    }
    return true;
}

std::uint32_t index_add(PrintIndex& index, const Fingerprint& words)
{
    index.prints.push_back(words);
    index.indexed.push_back(is_uninformative(words) ? 0 : 1);
    return static_cast<std::uint32_t>(index.prints.size() - 1);
}

void index_build(PrintIndex& index)
{
    std::size_t count = 0;
    for (std::uint8_t on : index.indexed) count += on ? VALUES_PER_RECORD : 0;
    // About four postings per bucket.
    int bits = 8;
    while (bits < 24 && (std::size_t{1} << bits) * 4 < count) ++bits;
    index.bucket_bits = bits;

    std::vector<std::uint64_t> a;
    a.reserve(count);
    for (std::size_t s = 0; s < index.prints.size(); ++s) {
        if (!index.indexed[s]) continue;
        for (std::uint32_t p = 0; p < VALUES_PER_RECORD; ++p)
            a.push_back(std::uint64_t{index.prints[s][p]} << 32 | static_cast<std::uint64_t>(s) << 8 | p);
    }
    // Two stable counting-sort passes over halves of the bucket number (low
    // half first): each pass writes to few enough places at once to stay in
    // the caches, unlike one pass over millions of buckets.
    std::vector<std::uint64_t> b(count);
    const int low_bits = bits / 2, high_bits = bits - low_bits;
    for (int pass = 0; pass < 2; ++pass) {
        const int shift = 64 - bits + (pass == 0 ? 0 : low_bits);
        const int width = pass == 0 ? low_bits : high_bits;
        const std::uint64_t mask = (std::uint64_t{1} << width) - 1;
        std::vector<std::size_t> next((std::size_t{1} << width) + 1, 0);
        for (std::uint64_t v : a) ++next[((v >> shift) & mask) + 1];
        std::partial_sum(next.begin(), next.end(), next.begin());
        for (std::uint64_t v : a) b[next[(v >> shift) & mask]++] = v;
        a.swap(b);
    }
    std::vector<std::uint32_t> start((std::size_t{1} << bits) + 1, 0);
    for (std::uint64_t v : a) ++start[(v >> (64 - bits)) + 1];
    std::partial_sum(start.begin(), start.end(), start.begin());
    index.postings = std::move(a);
    index.bucket_start = std::move(start);
}

std::vector<Match> index_lookup(const PrintIndex& index, const Fingerprint& query,
                                const LookupSettings& settings, LookupScratch& scratch,
                                std::uint32_t skip_slot)
{
    std::vector<Match> matches;
    if (index.bucket_start.empty() || is_uninformative(query)) return matches;
    if (scratch.seen.size() < index.prints.size()) scratch.seen.resize(index.prints.size(), 0);
    if (++scratch.query == 0) {  // wrapped: forget every mark
        std::fill(scratch.seen.begin(), scratch.seen.end(), 0);
        scratch.query = 1;
    }
    scratch.candidates.clear();
    const int flips = std::clamp(settings.flip_bits, 0, 32);
    const int shift = 32 - index.bucket_bits;

    // Every key to look up, with the query position it stands for.
    std::vector<std::uint32_t>& keys = scratch.probe_keys;
    std::vector<int>& pos = scratch.probe_pos;
    keys.clear();
    pos.clear();
    for (int i = 0; i < VALUES_PER_RECORD; ++i) {
        const std::uint32_t word = query[static_cast<std::size_t>(i)];
        keys.push_back(word);
        pos.push_back(i);
        for (int f = 0; f < flips; ++f) {
            keys.push_back(word ^ (std::uint32_t{1} << f));
            pos.push_back(i);
        }
    }
    // The lookups are random reads of a large table; done in groups, each
    // step first asks for the memory of the whole group, so the reads
    // overlap instead of waiting for one another.
    constexpr std::size_t GROUP = 32;
    std::uint32_t first[GROUP], last[GROUP];
    for (std::size_t g = 0; g < keys.size(); g += GROUP) {
        const std::size_t n = std::min(GROUP, keys.size() - g);
        for (std::size_t k = 0; k < n; ++k) __builtin_prefetch(&index.bucket_start[keys[g + k] >> shift]);
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint32_t b = keys[g + k] >> shift;
            first[k] = index.bucket_start[b];
            last[k] = index.bucket_start[b + 1];
            if (first[k] < last[k]) __builtin_prefetch(&index.postings[first[k]]);
        }
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint32_t key = keys[g + k];
            // A long run is mostly this key held by many fingerprints: see
            // MAX_POSTINGS_PER_KEY.
            if (last[k] - first[k] > MAX_POSTINGS_PER_KEY &&
                std::count_if(index.postings.begin() + first[k], index.postings.begin() + last[k],
                              [&](std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32) == key; }) >
                    static_cast<std::ptrdiff_t>(MAX_POSTINGS_PER_KEY))
                continue;
            for (std::uint32_t p = first[k]; p < last[k]; ++p) {
                const std::uint64_t v = index.postings[p];
                if (static_cast<std::uint32_t>(v >> 32) != key) continue;
                const std::uint32_t slot = static_cast<std::uint32_t>(v) >> 8;
                // The stored word at its position faces query word
                // position - offset.
                const int offset = static_cast<int>(v & 0xff) - pos[g + k];
                if (offset < -settings.max_offset || offset > settings.max_offset) continue;
                if (slot == skip_slot || scratch.seen[slot] == scratch.query) continue;
                scratch.seen[slot] = scratch.query;
                scratch.candidates.push_back(slot);
            }
        }
    }

    for (std::uint32_t slot : scratch.candidates) {
        Match m;
        m.slot = slot;
        m.errors = best_alignment(query, index.prints[slot], settings.max_offset);
        if (error_rate(m.errors) < settings.max_rate) matches.push_back(m);
    }
    std::sort(matches.begin(), matches.end(), better);
    return matches;
}

std::vector<Match> scan_lookup(const PrintIndex& index, const Fingerprint& query, double max_rate,
                               std::uint32_t skip_slot, int max_offset)
{
    std::vector<Match> matches;
    if (is_uninformative(query)) return matches;
    for (std::uint32_t s = 0; s < index.prints.size(); ++s) {
        if (!index.indexed[s] || s == skip_slot) continue;
        Match m;
        m.slot = s;
        m.errors = best_alignment(query, index.prints[s], max_offset);
        if (error_rate(m.errors) < max_rate) matches.push_back(m);
    }
    std::sort(matches.begin(), matches.end(), better);
    return matches;
}

std::vector<std::vector<std::uint32_t>> find_groups(const PrintIndex& index, double threshold,
                                                    unsigned threads, int flip_bits)
{
    const std::size_t n = index.prints.size();
    LookupSettings settings;
    settings.flip_bits = flip_bits;
    settings.max_rate = threshold;

    // Each thread looks up every threads-th fingerprint and keeps the pairs
    // it finds (lower slot first, each pair once).
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(n, 1))));
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> pairs(threads);
    auto work = [&](unsigned t) {
        LookupScratch scratch;
        for (std::size_t s = t; s < n; s += threads) {
            if (!index.indexed[s]) continue;
            const std::uint32_t slot = static_cast<std::uint32_t>(s);
            for (const Match& m : index_lookup(index, index.prints[s], settings, scratch, slot))
                if (m.slot > slot) pairs[t].push_back({slot, m.slot});
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, t);
    work(0);
    for (std::thread& th : pool) th.join();

    Finder finder;
    finder.parent.resize(n);
    std::iota(finder.parent.begin(), finder.parent.end(), 0);
    std::vector<std::uint8_t> grouped(n, 0);
    for (const auto& list : pairs) {
        for (auto [a, b] : list) {
            grouped[a] = grouped[b] = 1;
            int ra = finder.find(static_cast<int>(a)), rb = finder.find(static_cast<int>(b));
            if (ra != rb) finder.parent[static_cast<std::size_t>(std::max(ra, rb))] = std::min(ra, rb);
        }
    }
    // Roots are the lowest slot of their group, so walking slots in order
    // meets every group at its first member.
    std::vector<std::vector<std::uint32_t>> groups;
    std::vector<int> group_of(n, -1);
    for (std::size_t s = 0; s < n; ++s) {
        if (!grouped[s]) continue;
        int root = finder.find(static_cast<int>(s));
        if (group_of[static_cast<std::size_t>(root)] < 0) {
            group_of[static_cast<std::size_t>(root)] = static_cast<int>(groups.size());
            groups.emplace_back();
        }
        groups[static_cast<std::size_t>(group_of[static_cast<std::size_t>(root)])].push_back(
            static_cast<std::uint32_t>(s));
    }
    return groups;
}
