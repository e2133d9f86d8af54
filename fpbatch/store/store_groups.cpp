#include "store/store_groups.h"

#include <algorithm>
#include <condition_variable>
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

// The lookups of one read of the store against one block's index: the
// reader hands chunks of queries over, and threads kept for the whole read
// look them up meanwhile.
class BlockLookups {
public:
    BlockLookups(const PrintIndex& block, std::uint32_t first, const LookupSettings& settings, unsigned threads)
        : block_(block), first_(first), settings_(settings), found_(threads)
    {
        for (unsigned t = 0; t < threads; ++t) pool_.emplace_back([this, t] { work(t); });
    }
    ~BlockLookups()
    {
        if (!pool_.empty()) finish();
    }

    void add(std::uint32_t slot, const Fingerprint& words)
    {
        filling_.slots.push_back(slot);
        filling_.words.push_back(words);
        if (filling_.slots.size() == CHUNK) hand_over();
    }

    // Waits for every lookup: the pairs found, (query slot, found slot).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> finish()
    {
        hand_over();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        ready_.notify_all();
        for (std::thread& th : pool_) th.join();
        pool_.clear();
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
        for (const auto& list : found_) pairs.insert(pairs.end(), list.begin(), list.end());
        return pairs;
    }

private:
    static constexpr std::size_t CHUNK = 1024;
    struct Chunk {
        std::vector<std::uint32_t> slots;
        std::vector<Fingerprint> words;
    };

    void hand_over()
    {
        if (filling_.slots.empty()) return;
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return queue_.size() < 2 * pool_.size(); });
        queue_.push_back(std::move(filling_));
        filling_ = Chunk{};
        ready_.notify_one();
    }

    void work(std::size_t t)
    {
        LookupScratch scratch;
        for (;;) {
            Chunk chunk;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [&] { return !queue_.empty() || done_; });
                if (queue_.empty()) return;
                chunk = std::move(queue_.back());
                queue_.pop_back();
                room_.notify_one();
            }
            for (std::size_t k = 0; k < chunk.slots.size(); ++k) {
                const std::uint32_t q = chunk.slots[k];
                const std::uint32_t skip = q >= first_ && q - first_ < block_.prints.size() ? q - first_ : UINT32_MAX;
                for (const Match& m : index_lookup(block_, chunk.words[k], settings_, scratch, skip))
                    found_[t].push_back({q, first_ + m.slot});
            }
        }
    }

    const PrintIndex& block_;
    std::uint32_t first_;
    LookupSettings settings_;
    Chunk filling_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::vector<Chunk> queue_;
    bool done_ = false;
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> found_;  // by thread
    std::vector<std::thread> pool_;
};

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
    // The fingerprints of the whole store where it fits in one block, else
    // of the first block; each read of the store for one block's lookups
    // then also takes the next block's.
    PrintIndex all;
    std::int64_t stored = 0;
    if (!store.count(stored, error)) return false;
    const bool one_block = stored <= static_cast<std::int64_t>(block_rows);
    all.prints.reserve(std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(stored, 0)), block_rows));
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
            if (one_block || ids.size() <= block_rows) index_add(all, row.words);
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
        PrintIndex next = std::move(all);
        for (std::size_t first = 0; first < n; first += block_rows) {
            const std::size_t end = std::min(n, first + block_rows), after = std::min(n, end + block_rows);
            // The block's fingerprints, indexed.
            PrintIndex block = std::move(next);
            next = PrintIndex{};
            if (block.prints.size() != end - first) {
                error = "the store changed while its groups were being found; try again";
                return false;
            }
            index_build(block);
            next.prints.reserve(after - end);
            next.indexed.reserve(after - end);
            // Every fingerprint from the block on looked up in it: a pair
            // of fingerprints in two blocks is found by the lookup of the
            // later one in the earlier block (a lookup finds what finds
            // it, the hits and the comparison being the same both ways).
            BlockLookups lookups(block, static_cast<std::uint32_t>(first), settings, threads);
            bool changed = false;
            std::size_t slot = 0;
            ok = store.each(
                [&](const StoredFile& row) {
                    if (row.status != Outcome::done) return true;
                    const std::size_t s = slot++;
                    if (s >= n || ids[s] != row.id) {
                        changed = true;
                        return false;
                    }
                    if (s >= end && s < after) index_add(next, row.words);
                    if (s < first || !informative[s]) return true;
                    lookups.add(static_cast<std::uint32_t>(s), row.words);
                    return true;
                },
                error);
            if (!ok) return false;
            if (changed || slot != n) {
                error = "the store changed while its groups were being found; try again";
                return false;
            }
            for (const auto& [a, b] : lookups.finish()) sets.join(a, b);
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
