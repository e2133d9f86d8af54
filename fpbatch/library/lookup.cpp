#include "library/lookup.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <thread>

namespace {

// Eight 16-bit lanes (GCC and Clang vector extensions; SSE2 on x86).
constexpr std::uint32_t LANES = 8;
typedef std::uint16_t Lanes __attribute__((vector_size(16)));
constexpr std::size_t LOW_PADDING = LANES;

Lanes lanes_of(std::uint16_t v)
{
    return Lanes{v, v, v, v, v, v, v, v};
}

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
        if (distinct == MIN_DISTINCT_WORDS) break;
    }
    if (distinct < MIN_DISTINCT_WORDS) return true;
    // What has_content calls no content: one word in nearly every place.
    // Such a word holds most places, so it is the majority vote's winner
    // (one pass), and a second pass counts it.
    std::uint32_t candidate = 0;
    int votes = 0;
    for (std::uint32_t w : words) {
        if (votes == 0) candidate = w;
        votes += w == candidate ? 1 : -1;
    }
    int same = 0;
    for (std::uint32_t w : words) same += w == candidate;
    return same >= NO_CONTENT_SAME_WORDS;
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
    std::vector<std::uint64_t> a;
    a.reserve(count);
    for (std::size_t s = 0; s < index.prints.size(); ++s) {
        if (!index.indexed[s]) continue;
        for (std::uint32_t p = 0; p < VALUES_PER_RECORD; ++p)
            a.push_back(std::uint64_t{index.prints[s][p]} << 32 | static_cast<std::uint64_t>(s) << 8 | p);
    }
    // Sorted by word in four stable counting-sort passes of 8 bits, lowest
    // first: each pass writes to only 256 places at once, which stays in
    // the caches.
    std::vector<std::uint64_t> b(count);
    for (int shift = 32; shift < 64; shift += 8) {
        std::size_t next[257] = {};
        for (std::uint64_t v : a) ++next[((v >> shift) & 0xff) + 1];
        for (int k = 0; k < 256; ++k) next[k + 1] += next[k];
        for (std::uint64_t v : a) b[next[(v >> shift) & 0xff]++] = v;
        a.swap(b);
    }
    std::vector<std::uint32_t> start((std::size_t{1} << BUCKET_BITS) + 1, 0);
    for (std::uint64_t v : a) ++start[(v >> (64 - BUCKET_BITS)) + 1];
    std::partial_sum(start.begin(), start.end(), start.begin());
    index.stop_words.clear();
    for (std::size_t k = 0; k < a.size();) {
        std::size_t e = k;
        while (e < a.size() && (a[e] >> 32) == (a[k] >> 32)) ++e;
        if (e - k > MAX_POSTINGS_PER_KEY) index.stop_words.push_back(static_cast<std::uint32_t>(a[k] >> 32));
        k = e;
    }
    index.refs.resize(count);
    index.low.assign(count + LOW_PADDING, 0);
    for (std::size_t k = 0; k < count; ++k) {
        index.refs[k] = static_cast<std::uint32_t>(a[k]);
        index.low[k] = static_cast<std::uint16_t>(a[k] >> 32);
    }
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
    scratch.candidate_offsets.clear();
    // A stored word w is a hit for query word q when w ^ q is 0 or a single
    // bit below flip_bits: x & (x - 1) is 0 for both, and x < 2^flip_bits.
    const int flips = std::clamp(settings.flip_bits, 0, MAX_FLIP_BITS);
    const std::uint32_t below = std::uint32_t{1} << flips;

    const std::uint16_t* low = index.low.data();
    for (int i = 0; i < VALUES_PER_RECORD; ++i) {
        const std::uint32_t word = query[static_cast<std::size_t>(i)];
        const std::uint32_t b = word >> (32 - BUCKET_BITS);
        const std::uint32_t first = index.bucket_start[b], last = index.bucket_start[b + 1];
        if (i + 1 < VALUES_PER_RECORD)  // the next word's run, while this one is read
            __builtin_prefetch(low + index.bucket_start[query[static_cast<std::size_t>(i) + 1] >> (32 - BUCKET_BITS)]);
        const std::uint32_t q = word & 0xffffu;
        // Eight low words at a time (the array has LOW_PADDING words past its
        // end to read); the rare lanes that pass are looked at one by one.
        const Lanes qv = lanes_of(static_cast<std::uint16_t>(q));
        const Lanes limit = lanes_of(static_cast<std::uint16_t>(below - 1));
        for (std::uint32_t g = first; g < last; g += LANES) {
            Lanes v;
            std::memcpy(&v, low + g, sizeof v);
            const Lanes x = v ^ qv;
            const auto pass = ((x & (x - lanes_of(1))) == 0) & (x <= limit);
            std::uint64_t any[2];
            std::memcpy(any, &pass, sizeof any);
            if (!(any[0] | any[1])) continue;
            for (std::uint32_t k = g; k < g + LANES && k < last; ++k) {
                const std::uint32_t xk = static_cast<std::uint32_t>(low[k]) ^ q;
                if ((xk & (xk - 1)) != 0 || xk >= below) continue;
                const std::uint32_t slot = index.refs[k] >> 8;
                // The stored word at its position faces query word position -
                // offset.
                const int offset = static_cast<int>(index.refs[k] & 0xff) - i;
                if (offset < -settings.max_offset || offset > settings.max_offset) continue;
                if (slot == skip_slot || scratch.seen[slot] == scratch.query) continue;
                const std::uint32_t stored = (word & 0xffff0000u) | low[k];
                if (!index.stop_words.empty() &&
                    std::binary_search(index.stop_words.begin(), index.stop_words.end(), stored))
                    continue;
                scratch.seen[slot] = scratch.query;
                scratch.candidates.push_back(slot);
                scratch.candidate_offsets.push_back(offset);
            }
        }
    }

    for (std::size_t k = 0; k < scratch.candidates.size(); ++k) {
        const std::uint32_t slot = scratch.candidates[k];
        const Fingerprint& stored = index.prints[slot];
        if (error_rate(bit_errors_at(query, stored, scratch.candidate_offsets[k])) >= CANDIDATE_RATE) continue;
        Match m;
        m.slot = slot;
        m.errors = best_alignment(query, stored, settings.max_offset);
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
