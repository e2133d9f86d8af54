#include "store/store_groups.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "match/lookup.h"

namespace {

// Sets of slots joined one pair at a time (the joins come from one thread).
struct Sets {
    std::vector<std::uint32_t> parent;
    explicit Sets(std::size_t n) : parent(n)
    {
        for (std::size_t k = 0; k < n; ++k) parent[k] = static_cast<std::uint32_t>(k);
    }
    std::uint32_t find(std::uint32_t x)
    {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    }
    void join(std::uint32_t a, std::uint32_t b)
    {
        a = find(a), b = find(b);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
};

// The lookups of one read of the store against one block's index, a chunk
// of queries at a time on every thread.
struct BlockLookups {
    const PrintIndex& block;
    std::uint32_t first;  // the block's first slot
    LookupSettings settings;
    unsigned threads;
    std::vector<std::uint32_t> slots;  // the queries of the chunk
    std::vector<Fingerprint> words;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;  // found, by slot

    void run()
    {
        std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> found(threads);
        auto work = [&](unsigned t) {
            LookupScratch scratch;
            for (std::size_t k = t; k < slots.size(); k += threads) {
                const std::uint32_t q = slots[k];
                const std::uint32_t skip = q >= first && q - first < block.prints.size() ? q - first : UINT32_MAX;
                for (const Match& m : index_lookup(block, words[k], settings, scratch, skip))
                    found[t].push_back({q, first + m.slot});
            }
        };
        std::vector<std::thread> pool;
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, t);
        work(0);
        for (std::thread& th : pool) th.join();
        for (const auto& list : found) pairs.insert(pairs.end(), list.begin(), list.end());
        slots.clear();
        words.clear();
    }
};

// Rows handed to the threads at once.
constexpr std::size_t QUERY_CHUNK = 16384;

} // namespace

bool find_store_groups(FingerprintStore& store, double threshold, unsigned threads, StoreGroups& out,
                       std::string& error, std::size_t block_rows)
{
    out = StoreGroups{};
    threads = std::max(1u, threads);
    block_rows = std::max<std::size_t>(block_rows, 1);
    // The done rows, in id order (slots), and which can match; the
    // fingerprints too while they fit in one block.
    std::vector<std::int64_t> ids;
    std::vector<std::uint8_t> informative;
    PrintIndex all;
    bool one_block = true;
    bool too_many = false;
    bool ok = store.each(
        [&](const StoredFile& row) {
            if (row.status != Outcome::done) return true;
            if (ids.size() >= static_cast<std::size_t>(MAX_INDEX_SLOTS)) {
                too_many = true;
                return false;
            }
            ids.push_back(row.id);
            informative.push_back(is_uninformative(row.words) ? 0 : 1);
            if (one_block && ids.size() > block_rows) {
                one_block = false;
                all = PrintIndex{};
            }
            if (one_block) index_add(all, row.words);
            return true;
        },
        error);
    if (ok && too_many) {
        error = "the store holds more than " + std::to_string(MAX_INDEX_SLOTS) + " fingerprints, more than a lookup can take";
        ok = false;
    }
    if (!ok) return false;
    out.prints = ids.size();
    out.first_row = ids.empty() ? 0 : ids.front();
    for (std::uint8_t on : informative) out.uninformative += on ? 0 : 1;

    std::vector<std::vector<std::uint32_t>> groups;
    if (one_block) {
        index_build(all);
        groups = find_groups(all, threshold, threads);
        all = PrintIndex{};
    } else {
        const std::size_t n = ids.size();
        Sets sets(n);
        LookupSettings settings;
        settings.max_rate = threshold;
        settings.max_postings = GROUP_POSTINGS_PER_QUERY;
        settings.max_verified = GROUP_VERIFIED;
        for (std::size_t first = 0; first < n; first += block_rows) {
            const std::size_t end = std::min(n, first + block_rows);
            // The block's fingerprints, indexed.
            PrintIndex block;
            std::size_t slot = 0;
            ok = store.each(
                [&](const StoredFile& row) {
                    if (row.status != Outcome::done) return true;
                    const std::size_t s = slot++;
                    if (s >= end) return false;
                    if (s >= first) index_add(block, row.words);
                    return true;
                },
                error);
            if (!ok) return false;
            if (block.prints.size() != end - first) {
                error = "the store changed while its groups were being found; try again";
                return false;
            }
            index_build(block);
            // Every fingerprint looked up in it.
            BlockLookups lookups{block, static_cast<std::uint32_t>(first), settings, threads, {}, {}, {}};
            slot = 0;
            bool changed = false;
            ok = store.each(
                [&](const StoredFile& row) {
                    if (row.status != Outcome::done) return true;
                    const std::size_t s = slot++;
                    if (s >= n || ids[s] != row.id) {
                        changed = true;
                        return false;
                    }
                    if (!informative[s]) return true;
                    lookups.slots.push_back(static_cast<std::uint32_t>(s));
                    lookups.words.push_back(row.words);
                    if (lookups.slots.size() == QUERY_CHUNK) lookups.run();
                    return true;
                },
                error);
            if (!ok) return false;
            if (changed || slot != n) {
                error = "the store changed while its groups were being found; try again";
                return false;
            }
            lookups.run();
            for (const auto& [a, b] : lookups.pairs) sets.join(a, b);
        }
        // As find_groups gives them: each sorted, by their first slot.
        std::vector<std::uint32_t> size(n, 0), group_of(n, UINT32_MAX);
        for (std::size_t s = 0; s < n; ++s) ++size[sets.find(static_cast<std::uint32_t>(s))];
        for (std::size_t s = 0; s < n; ++s) {
            const std::uint32_t root = sets.find(static_cast<std::uint32_t>(s));
            if (size[root] < 2) continue;
            if (group_of[root] == UINT32_MAX) {
                group_of[root] = static_cast<std::uint32_t>(groups.size());
                groups.emplace_back();
            }
            groups[group_of[root]].push_back(static_cast<std::uint32_t>(s));
        }
    }
    for (const std::vector<std::uint32_t>& g : groups) {
        std::vector<std::int64_t> rows;
        for (std::uint32_t s : g) rows.push_back(ids[s]);
        out.groups.push_back(std::move(rows));
    }
    return true;
}
