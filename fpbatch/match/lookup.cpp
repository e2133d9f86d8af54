#include "match/lookup.h"

#include <algorithm>
#include <atomic>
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

// Orders matches best first: lower rate (compared exactly), then lower slot.
bool better(const Match& a, const Match& b)
{
    if (rate_below(a.errors, b.errors)) return true;
    if (rate_below(b.errors, a.errors)) return false;
    return a.slot < b.slot;
}

// Connected sets of slots, joined from several threads at once.  A root
// is only ever linked under a smaller root, so every set's root is its
// lowest slot and no thread can make a cycle; find halves paths as it goes
// (a slot's parent is replaced by one of its ancestors, which stays one).
struct SharedSets {
    explicit SharedSets(std::size_t n) : parent(n)
    {
        for (std::size_t s = 0; s < n; ++s) parent[s].store(static_cast<std::uint32_t>(s), std::memory_order_relaxed);
    }
    std::uint32_t find(std::uint32_t x)
    {
        for (;;) {
            std::uint32_t p = parent[x].load(std::memory_order_acquire);
            if (p == x) return x;
            std::uint32_t g = parent[p].load(std::memory_order_acquire);
            if (g != p) parent[x].compare_exchange_weak(p, g, std::memory_order_acq_rel);
            x = g;
        }
    }
    void join(std::uint32_t a, std::uint32_t b)
    {
        for (;;) {
            a = find(a);
            b = find(b);
            if (a == b) return;
            if (a < b) std::swap(a, b);
            std::uint32_t expected = a;  // link the larger root under the smaller
            if (parent[a].compare_exchange_strong(expected, b, std::memory_order_acq_rel)) return;
        }
    }
    std::vector<std::atomic<std::uint32_t>> parent;
};

// The sets of more than one slot, each sorted, by their first slot.  Roots
// are the lowest slot of their set, so walking slots in order meets every
// set at its first member.
std::vector<std::vector<std::uint32_t>> groups_of(SharedSets& sets, std::size_t n)
{
    std::vector<std::uint32_t> size(n, 0);
    for (std::size_t s = 0; s < n; ++s) ++size[sets.find(static_cast<std::uint32_t>(s))];
    std::vector<std::vector<std::uint32_t>> groups;
    std::vector<std::uint32_t> group_of(n, UINT32_MAX);
    for (std::size_t s = 0; s < n; ++s) {
        const std::uint32_t root = sets.find(static_cast<std::uint32_t>(s));
        if (size[root] < 2) continue;
        if (group_of[root] == UINT32_MAX) {
            group_of[root] = static_cast<std::uint32_t>(groups.size());
            groups.emplace_back();
        }
        groups[group_of[root]].push_back(static_cast<std::uint32_t>(s));
    }
    return groups;
}

// Votes of one hit through a key held count times.
std::uint64_t vote_of(std::size_t count)
{
    constexpr std::uint64_t ONE = 1u << 16;
    return count <= RARE_POSTINGS ? ONE : std::max<std::uint64_t>(1, ONE * RARE_POSTINGS / count);
}

// Which of a candidate's hits to follow: how many postings of each key to
// read so that no key gives more than MAX_POSTINGS_PER_KEY and all together
// at most budget (the same share for every key that holds more).
std::uint32_t read_cap(std::vector<std::uint32_t>& counts, std::size_t budget)
{
    std::uint64_t total = 0;
    for (std::uint32_t& c : counts) {
        c = static_cast<std::uint32_t>(std::min<std::size_t>(c, MAX_POSTINGS_PER_KEY));
        total += c;
    }
    if (total <= budget) return static_cast<std::uint32_t>(MAX_POSTINGS_PER_KEY);
    std::sort(counts.begin(), counts.end());
    std::size_t left = budget;
    for (std::size_t k = 0; k < counts.size(); ++k) {
        const std::size_t rest = counts.size() - k;
        if (std::uint64_t{counts[k]} * rest > left) return static_cast<std::uint32_t>(std::max<std::size_t>(1, left / rest));
        left -= counts[k];
    }
    return static_cast<std::uint32_t>(MAX_POSTINGS_PER_KEY);
}

// Where a key q ^ x comes among a word's keys: the word itself, then with
// bit 0, 1, ... flipped, then with bits (0, 1), (0, 2), (1, 2), (0, 3), ...
int key_order(std::uint16_t x)
{
    if (x == 0) return 0;
    const int i = __builtin_ctz(x);
    const unsigned rest = static_cast<unsigned>(x) & (static_cast<unsigned>(x) - 1);
    if (rest == 0) return 1 + i;
    const int j = __builtin_ctz(rest);
    return 1 + MAX_FLIP_BITS + j * (j - 1) / 2 + i;
}

// The keys of query word low bits q, in key_order: q, with one of the
// lowest flips bits flipped, and with pairs of them where pairs is set.
int word_keys(std::uint16_t q, int flips, bool pairs, std::uint16_t* keys)
{
    int n = 0;
    keys[n++] = q;
    for (int k = 0; k < flips; ++k) keys[n++] = static_cast<std::uint16_t>(q ^ (1u << k));
    if (pairs)
        for (int j = 1; j < flips; ++j)
            for (int i = 0; i < j; ++i) keys[n++] = static_cast<std::uint16_t>(q ^ (1u << i) ^ (1u << j));
    return n;
}

// Puts the runs of query word `word` (those from index runs.size() - added
// on) in the order of their keys: the word itself, then with bit 0, bit 1,
// ... flipped, so that every index gives them in the same order whatever way
// it found them.
void order_runs_of_word(std::vector<LookupScratch::Run>& runs, std::size_t first, std::uint32_t q)
{
    auto key = [q](const LookupScratch::Run& r) { return key_order(static_cast<std::uint16_t>(r.key ^ q)); };
    std::stable_sort(runs.begin() + static_cast<std::ptrdiff_t>(first), runs.end(),
                     [&](const LookupScratch::Run& a, const LookupScratch::Run& b) { return key(a) < key(b); });
}

// The lookup, with a test for candidates not to compare and a call for
// each match as it is found (dupes skips those already in the query's
// group, and joins each match to it at once).
template <typename Skip, typename Found>
std::vector<Match> lookup(const PrintIndex& index, const Fingerprint& query, const LookupSettings& settings,
                          LookupScratch& scratch, std::uint32_t skip_slot, Skip&& skip, Found&& found)
{
    std::vector<Match> matches;
    scratch.bounds = LookupBounds{};
    scratch.candidates.clear();
    if (index.bucket_start.empty() || is_uninformative(query)) return matches;
    scratch.runs.clear();
    // A stored word w is a hit for query word q when w ^ q is 0 or a single
    // bit below flip_bits: x & (x - 1) is 0 for both, and x < 2^flip_bits.
    const int flips = std::clamp(settings.flip_bits, 0, MAX_FLIP_BITS);
    const std::uint32_t below = std::uint32_t{1} << flips;

    // First the runs of postings that hold each query word or a variant of
    // it (the postings of one key lie together, sorted by slot).
    const std::uint16_t* low = index.low.data();
    for (int i = 0; i < VALUES_PER_RECORD; ++i) {
        const std::uint32_t word = query[static_cast<std::size_t>(i)];
        const std::uint32_t b = word >> (32 - BUCKET_BITS);
        const std::uint32_t first = index.bucket_start[b], last = index.bucket_start[b + 1];
        const std::uint32_t q = word & 0xffffu;
        const std::size_t runs_before = scratch.runs.size();
        if (const int bits = index.sub_bits[b]) {
            // The word and its variants lie in far-apart places of a large
            // bucket: their table entries and then their runs are asked for
            // all at once, so that the memory fetches overlap.
            const std::uint32_t* table = index.sub_start.data() + index.sub_at[b];
            std::uint16_t keys[MAX_WORD_KEYS];
            std::uint32_t from[MAX_WORD_KEYS], to[MAX_WORD_KEYS];
            const int n = word_keys(static_cast<std::uint16_t>(q), flips, settings.flip_pairs, keys);
            for (int k = 0; k < n; ++k) __builtin_prefetch(table + (keys[k] >> (16 - bits)));
            for (int k = 0; k < n; ++k) {
                const std::uint32_t sub = static_cast<std::uint32_t>(keys[k]) >> (16 - bits);
                from[k] = table[sub];
                to[k] = table[sub + 1];
                __builtin_prefetch(low + (from[k] + to[k]) / 2);
            }
            for (int k = 0; k < n; ++k) {
                const std::uint16_t v = keys[k];
                // With 16 bits a table entry is one key's run.
                const std::uint16_t* lo = bits == 16 ? low + from[k] : std::lower_bound(low + from[k], low + to[k], v);
                const std::uint16_t* hi = bits == 16 ? low + to[k] : std::upper_bound(lo, low + to[k], v);
                if (hi != lo)
                    scratch.runs.push_back(
                        {static_cast<std::uint32_t>(lo - low), static_cast<std::uint32_t>(hi - lo), i, v});
            }
            continue;
        }
        if (i + 1 < VALUES_PER_RECORD)  // the next word's run, while this one is read
            __builtin_prefetch(low + index.bucket_start[query[static_cast<std::size_t>(i) + 1] >> (32 - BUCKET_BITS)]);
        // Eight low words at a time (the array has LOW_PADDING words past its
        // end to read); the rare lanes that pass are looked at one by one.
        const Lanes qv = lanes_of(static_cast<std::uint16_t>(q));
        const Lanes limit = lanes_of(static_cast<std::uint16_t>(below - 1));
        // With pairs, x & (x - 1) clears one set bit: a second clearing
        // leaves 0 for at most two.
        const Lanes second = lanes_of(settings.flip_pairs ? 0xffffu : 0u);
        for (std::uint32_t g = first; g < last; g += LANES) {
            Lanes v;
            std::memcpy(&v, low + g, sizeof v);
            const Lanes x = v ^ qv;
            const Lanes y = x & (x - lanes_of(1));
            const auto pass = ((y & ((y - lanes_of(1)) | ~second)) == 0) & (x <= limit);
            std::uint64_t any[2];
            std::memcpy(any, &pass, sizeof any);
            if (!(any[0] | any[1])) continue;
            for (std::uint32_t k = g; k < g + LANES && k < last; ++k) {
                const std::uint32_t xk = static_cast<std::uint32_t>(low[k]) ^ q;
                const std::uint32_t yk = xk & (xk - 1);
                if ((settings.flip_pairs ? yk & (yk - 1) : yk) != 0 || xk >= below) continue;
                LookupScratch::Run* r = scratch.runs.empty() ? nullptr : &scratch.runs.back();
                if (r && r->word == i && r->begin + r->count == k && low[k - 1] == low[k]) ++r->count;
                else scratch.runs.push_back({k, 1, i, low[k]});
            }
        }
        order_runs_of_word(scratch.runs, runs_before, q);
    }

    choose_candidates(index.refs.data(), index.prints.size(), settings, scratch, skip_slot);
    for (const LookupScratch::Candidate& c : scratch.candidates) {
        if (skip(c.slot)) continue;
        Match m;
        if (verify_candidate(query, index.prints[c.slot], c, settings, m)) {
            matches.push_back(m);
            found(m);
        }
    }
    std::sort(matches.begin(), matches.end(), better);
    return matches;
}

} // namespace

void choose_candidates(const std::uint32_t* refs, std::size_t slots, const LookupSettings& settings,
                       LookupScratch& scratch, std::uint32_t skip_slot)
{
    scratch.bounds = LookupBounds{};
    scratch.candidates.clear();
    if (scratch.seen.size() < slots) {
        scratch.seen.resize(slots, 0);
        scratch.where.resize(slots, 0);
    }
    if (++scratch.query == 0) {  // wrapped: forget every mark
        std::fill(scratch.seen.begin(), scratch.seen.end(), 0);
        scratch.query = 1;
    }

    // The votes: each posting read is a hit of its fingerprint at the
    // offset its position gives.
    scratch.counts.clear();
    std::uint64_t held = 0;
    auto held_by = [](const LookupScratch::Run& r) { return std::max(r.held, r.count); };
    for (const LookupScratch::Run& r : scratch.runs) {
        scratch.counts.push_back(held_by(r));
        held += held_by(r);
    }
    const std::uint32_t cap = read_cap(scratch.counts, settings.max_postings);
    std::uint64_t read = 0;
    for (const LookupScratch::Run& r : scratch.runs) {
        const std::uint32_t take = std::min(r.count, cap);
        read += take;
        const std::uint64_t vote = vote_of(held_by(r));
        for (std::uint32_t k = r.begin; k < r.begin + take; ++k) {
            const std::uint32_t slot = refs[k] >> 8;
            // The stored word at its position faces query word position -
            // offset.
            const int offset = static_cast<int>(refs[k] & 0xff) - r.word;
            if (offset < -settings.max_offset || offset > settings.max_offset || slot == skip_slot) continue;
            if (scratch.seen[slot] != scratch.query) {
                scratch.seen[slot] = scratch.query;
                scratch.where[slot] = static_cast<std::uint32_t>(scratch.candidates.size());
                scratch.candidates.push_back({slot, 0, offset, NO_OFFSET});
            }
            scratch.candidates[scratch.where[slot]].votes += vote;
        }
    }
    scratch.bounds.unread = static_cast<std::size_t>(held - read);
    scratch.bounds.candidates = scratch.candidates.size();

    // The candidates with the most votes are compared.
    auto more_votes = [](const LookupScratch::Candidate& a, const LookupScratch::Candidate& b) {
        return a.votes != b.votes ? a.votes > b.votes : a.slot < b.slot;
    };
    if (scratch.candidates.size() > settings.max_verified) {
        std::nth_element(scratch.candidates.begin(),
                         scratch.candidates.begin() + static_cast<std::ptrdiff_t>(settings.max_verified),
                         scratch.candidates.end(), more_votes);
        scratch.bounds.unverified = scratch.candidates.size() - settings.max_verified;
        scratch.candidates.resize(settings.max_verified);
    }

    // Then the offsets of the chosen ones' hits, counted by their votes in
    // a second pass over the same postings: the offset most votes agree
    // on, and the best one apart from it (more than one word away).  A
    // count, not a running majority: where the hits come in the order of
    // the query's words, a copy's repeated words (a held chord) or a
    // tempo change spread them over many offsets, and a running majority
    // ends on whichever came last.
    const int span = 2 * settings.max_offset + 1;
    if (scratch.candidates.empty() || span <= 0) return;
    std::vector<std::uint64_t>& histogram = scratch.histogram;
    histogram.assign(scratch.candidates.size() * static_cast<std::size_t>(span), 0);
    ++scratch.query;  // marks the chosen ones, where[] their place
    if (scratch.query == 0) {
        std::fill(scratch.seen.begin(), scratch.seen.end(), 0);
        scratch.query = 1;
    }
    for (std::size_t k = 0; k < scratch.candidates.size(); ++k) {
        scratch.seen[scratch.candidates[k].slot] = scratch.query;
        scratch.where[scratch.candidates[k].slot] = static_cast<std::uint32_t>(k);
    }
    for (const LookupScratch::Run& r : scratch.runs) {
        const std::uint32_t take = std::min(r.count, cap);
        const std::uint64_t vote = vote_of(held_by(r));
        for (std::uint32_t k = r.begin; k < r.begin + take; ++k) {
            const std::uint32_t slot = refs[k] >> 8;
            const int offset = static_cast<int>(refs[k] & 0xff) - r.word;
            if (offset < -settings.max_offset || offset > settings.max_offset || slot >= slots ||
                scratch.seen[slot] != scratch.query)
                continue;
            histogram[scratch.where[slot] * static_cast<std::size_t>(span) +
                      static_cast<std::size_t>(offset + settings.max_offset)] += vote;
        }
    }
    for (std::size_t k = 0; k < scratch.candidates.size(); ++k) {
        LookupScratch::Candidate& c = scratch.candidates[k];
        const std::uint64_t* h = histogram.data() + k * static_cast<std::size_t>(span);
        int best = 0;
        for (int o = 1; o < span; ++o)
            if (h[o] > h[best]) best = o;
        int second = -1;
        for (int o = 0; o < span; ++o)
            if ((o < best - 1 || o > best + 1) && h[o] && (second < 0 || h[o] > h[second])) second = o;
        c.offset = best - settings.max_offset;
        c.second = second < 0 ? NO_OFFSET : second - settings.max_offset;
    }
}

std::uint32_t postings_to_read(std::vector<std::uint32_t>& counts, std::size_t budget)
{
    return read_cap(counts, budget);
}

bool verify_candidate(const Fingerprint& query, const Fingerprint& stored, const LookupScratch::Candidate& c,
                      const LookupSettings& settings, Match& m)
{
    const double first_check = std::min(CANDIDATE_RATE, settings.max_rate + CANDIDATE_MARGIN);
    bool near = false;
    for (int at : {c.offset, c.second}) {
        if (at == NO_OFFSET) continue;
        for (int d : {0, -1, 1}) {
            const int offset = at + d;
            if (offset < -settings.max_offset || offset > settings.max_offset) continue;
            if (error_rate(bit_errors_at(query, stored, offset)) < first_check) {
                near = true;
                break;
            }
        }
        if (near) break;
    }
    if (!near) return false;
    m.slot = c.slot;
    m.errors = best_alignment(query, stored, settings.max_offset);
    return error_rate(m.errors) < settings.max_rate;
}

void add_key_runs(const std::uint16_t* low, std::uint32_t count, std::uint32_t offset, std::uint16_t q, int flips,
                  int word, std::vector<LookupScratch::Run>& runs, bool pairs)
{
    flips = std::clamp(flips, 0, MAX_FLIP_BITS);
    if (pairs) {
        // 137 keys: one pass over the bucket's words costs less than
        // halving it for each.
        const std::uint32_t below = std::uint32_t{1} << flips;
        const std::size_t first = runs.size();
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint32_t x = static_cast<std::uint32_t>(low[k]) ^ q;
            const std::uint32_t y = x & (x - 1);
            if ((y & (y - 1)) != 0 || x >= below) continue;
            LookupScratch::Run* r = runs.size() > first ? &runs.back() : nullptr;
            if (r && r->begin + r->count == offset + k && low[k - 1] == low[k]) ++r->count;
            else runs.push_back({offset + k, 1, word, low[k]});
        }
        order_runs_of_word(runs, first, q);
        return;
    }
    for (int k = 0; k <= flips; ++k) {
        const std::uint16_t v = static_cast<std::uint16_t>(k == 0 ? q : q ^ (1u << (k - 1)));
        const std::uint16_t* lo = std::lower_bound(low, low + count, v);
        const std::uint16_t* hi = std::upper_bound(lo, low + count, v);
        if (hi != lo)
            runs.push_back({offset + static_cast<std::uint32_t>(lo - low), static_cast<std::uint32_t>(hi - lo), word, v});
    }
}

int lookup_key_order(std::uint16_t x)
{
    return key_order(x);
}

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
    index.refs.resize(count);
    index.low.assign(count + LOW_PADDING, 0);
    for (std::size_t k = 0; k < count; ++k) {
        index.refs[k] = static_cast<std::uint32_t>(a[k]);
        index.low[k] = static_cast<std::uint16_t>(a[k] >> 32);
    }
    index.bucket_start = std::move(start);

    // The tables of the large buckets: runs of about 16 postings each, at
    // most one entry per 16 postings.
    const std::size_t buckets = std::size_t{1} << BUCKET_BITS;
    index.sub_bits.assign(buckets, 0);
    index.sub_at.assign(buckets, 0);
    index.sub_start.clear();
    for (std::size_t b = 0; b < buckets; ++b) {
        const std::uint32_t first = index.bucket_start[b], last = index.bucket_start[b + 1];
        if (last - first <= LINEAR_BUCKET) continue;
        int bits = 1;
        while (bits < 16 && ((last - first) >> bits) > 16) ++bits;
        index.sub_bits[b] = static_cast<std::uint8_t>(bits);
        index.sub_at[b] = static_cast<std::uint32_t>(index.sub_start.size());
        std::uint32_t k = first;
        for (std::uint32_t v = 0; v <= (1u << bits); ++v) {
            // First posting whose low word's top bits are v or more.
            const std::uint32_t from = v << (16 - bits);
            while (k < last && index.low[k] < from) ++k;
            index.sub_start.push_back(k);
        }
    }
}

std::vector<Match> index_lookup(const PrintIndex& index, const Fingerprint& query,
                                const LookupSettings& settings, LookupScratch& scratch,
                                std::uint32_t skip_slot)
{
    return lookup(
        index, query, settings, scratch, skip_slot, [](std::uint32_t) { return false; }, [](const Match&) {});
}

std::vector<Match> index_lookup_passing_over(const PrintIndex& index, const Fingerprint& query,
                                             const LookupSettings& settings, LookupScratch& scratch,
                                             std::uint32_t skip_slot,
                                             const std::function<bool(std::uint32_t)>& pass_over)
{
    return lookup(index, query, settings, scratch, skip_slot, pass_over, [](const Match&) {});
}

std::vector<Match> scan_lookup(const PrintIndex& index, const Fingerprint& query, double max_rate,
                               std::uint32_t skip_slot, int max_offset, unsigned threads)
{
    std::vector<Match> matches;
    if (is_uninformative(query)) return matches;
    const std::size_t n = index.prints.size();
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(n / 256 + 1)));
    std::vector<std::vector<Match>> found(threads);
    auto work = [&](unsigned t) {
        for (std::size_t s = t; s < n; s += threads) {
            if (!index.indexed[s] || s == skip_slot) continue;
            Match m;
            m.slot = static_cast<std::uint32_t>(s);
            m.errors = best_alignment(query, index.prints[s], max_offset);
            if (error_rate(m.errors) < max_rate) found[t].push_back(m);
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, t);
    work(0);
    for (std::thread& th : pool) th.join();
    for (const auto& list : found) matches.insert(matches.end(), list.begin(), list.end());
    std::sort(matches.begin(), matches.end(), better);
    return matches;
}

std::vector<std::vector<std::uint32_t>> find_groups(const PrintIndex& index, double threshold,
                                                    unsigned threads, int flip_bits)
{
    const std::size_t n = index.prints.size();
    if (groups_compare_every_pair(index)) return find_groups_exact(index, threshold, threads);
    LookupSettings settings;
    settings.flip_bits = flip_bits;
    settings.max_rate = threshold;
    settings.max_postings = GROUP_POSTINGS_PER_QUERY;
    settings.max_verified = GROUP_VERIFIED;

    // Each thread looks up every threads-th fingerprint and joins it with
    // what it matches.  Which candidates a lookup compares does not depend
    // on the sets (the skip comes after the choice by votes), and a
    // candidate skipped is already in the query's set: the sets are those
    // of all the pairs found, however the threads interleave.
    SharedSets sets(n);
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(n, 1))));
    auto work = [&](unsigned t) {
        LookupScratch scratch;
        for (std::size_t s = t; s < n; s += threads) {
            if (!index.indexed[s]) continue;
            const std::uint32_t slot = static_cast<std::uint32_t>(s);
            auto same_set = [&](std::uint32_t other) { return sets.find(other) == sets.find(slot); };
            auto join = [&](const Match& m) { sets.join(slot, m.slot); };
            lookup(index, index.prints[s], settings, scratch, slot, same_set, join);
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, t);
    work(0);
    for (std::thread& th : pool) th.join();

    return groups_of(sets, n);
}

std::vector<std::vector<std::uint32_t>> find_groups_exact(const PrintIndex& index, double threshold,
                                                          unsigned threads)
{
    const std::size_t n = index.prints.size();
    SharedSets sets(n);
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(n, 1))));
    // Pair (s, t) for t > s, each s by one thread; a pair already in one set
    // is skipped, which changes no set.
    auto work = [&](unsigned t) {
        for (std::size_t s = t; s < n; s += threads) {
            if (!index.indexed[s]) continue;
            for (std::size_t o = s + 1; o < n; ++o) {
                if (!index.indexed[o]) continue;
                const std::uint32_t a = static_cast<std::uint32_t>(s), b = static_cast<std::uint32_t>(o);
                if (sets.find(a) == sets.find(b)) continue;
                if (error_rate(best_alignment(index.prints[s], index.prints[o])) < threshold) sets.join(a, b);
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, t);
    work(0);
    for (std::thread& th : pool) th.join();
    return groups_of(sets, n);
}

bool groups_compare_every_pair(const PrintIndex& index)
{
    return static_cast<std::size_t>(std::count(index.indexed.begin(), index.indexed.end(), 1)) <= GROUP_FULL_SCAN_PRINTS;
}
