/*
 * Finds the pairs of stored fingerprints that lie close together while holding the words of about
 * two blocks of rows, not of the whole store. A first read gives every done row a slot, in id
 * order, and keeps its facts; then each block costs one more read, which looks up the rows from
 * that block on in the block's index and gathers the next block's words. The reading thread feeds
 * BlockLookups, whose threads do the lookups. Slots tie everything together, so a read that meets
 * other ids than the first one did gives up. The later steps, rating a pair and filling in the
 * words of finished groups, fetch rows again by id.
 */
#include "store/store_groups.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "match/lookup.h"

namespace {

// The lookups of one read of the store against one block's index: the
// reader hands chunks of queries over, and threads kept for the whole read
// look them up meanwhile.
class BlockLookups {
public:
    // Keeps a reference to block, which must be built already and outlive this object. found_ gets
    // its full size before a thread starts, so each thread appends to its own list without a lock.
    BlockLookups(const PrintIndex& block, std::uint32_t first, const LookupSettings& settings, unsigned threads)
        : block_(block), first_(first), settings_(settings), found_(threads)
    {
        for (unsigned t = 0; t < threads; ++t) pool_.emplace_back([this, t] { work(t); });
    }
    // On an early return from a read the threads still run, and destroying a joinable std::thread
    // ends the program. After finish(pairs) the pool is empty and nothing is left to do.
    ~BlockLookups()
    {
        if (!pool_.empty()) finish();
    }

    // For the reading thread alone: filling_ is touched without the lock.
    void add(std::uint32_t slot, const Fingerprint& words)
    {
        filling_.slots.push_back(slot);
        filling_.words.push_back(words);
        if (filling_.slots.size() == CHUNK) hand_over();
    }

    // Waits for every lookup and adds the pairs found to pairs.
    void finish(std::vector<RatedPair>& pairs)
    {
        // Joining the threads first is what makes it sound to read found_ without the lock.
        finish();
        for (const auto& list : found_) pairs.insert(pairs.end(), list.begin(), list.end());
        found_.clear();
    }

private:
    // Queries per chunk, so that the lock is taken once for many lookups: 2500 queries make two
    // chunks of 1024, and finish hands over the last 452.
    static constexpr std::size_t CHUNK = 1024;
    struct Chunk {
        std::vector<std::uint32_t> slots;
        std::vector<Fingerprint> words;
    };

    void finish()
    {
        // The unfilled rest goes in before done_ is set; the other way round the threads could
        // leave with it still queued.
        hand_over();
        {
            // done_ changes under the lock, so a thread between testing its condition and going to
            // sleep can't miss the wake-up.
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        ready_.notify_all();
        for (std::thread& th : pool_) th.join();
        pool_.clear();
    }

    void hand_over()
    {
        if (filling_.slots.empty()) return;
        std::unique_lock<std::mutex> lock(mutex_);
        // Holds the reader back when lookups are slower than reading, which bounds the memory:
        // with 4 threads at most 8 chunks wait, 8192 queries. An empty pool would wait here
        // forever.
        room_.wait(lock, [&] { return queue_.size() < 2 * pool_.size(); });
        queue_.push_back(std::move(filling_));
        // A moved-from chunk has unspecified contents, so it is set to empty before the next add.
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
                // Tested after the wait, so chunks still queued when done_ is set are looked up
                // before the thread ends.
                if (queue_.empty()) return;
                // Taking the newest chunk is cheap for a vector, and the order doesn't matter
                // because the pairs are sorted at the end.
                chunk = std::move(queue_.back());
                queue_.pop_back();
                room_.notify_one();
            }
            for (std::size_t k = 0; k < chunk.slots.size(); ++k) {
                const std::uint32_t q = chunk.slots[k];
                // The block's slots below the query only: each pair once,
                // from its later fingerprint's lookup.
                const std::uint32_t local = q - first_;
                // The query's own slot within the block, or UINT32_MAX when it lies outside. With
                // first_ 1000 and a block of 1000, query 1500 gives 500, while 2500 gives 1500,
                // which is past the block. The test q >= first_ guards against the unsigned
                // subtraction wrapping.
                const std::uint32_t skip = q >= first_ && local < block_.prints.size() ? local : UINT32_MAX;
                // For query 1500 in that block the candidates 500 to 999 are passed over; for
                // query 2500 none are.
                auto pass_over = [&](std::uint32_t c) { return first_ + c >= q; };
                // Matches carry slots of the block; adding first_ makes them slots of the store,
                // and the pair's first slot is then below its second.
                for (const Match& m : index_lookup_passing_over(block_, chunk.words[k], settings_, scratch, skip, pass_over))
                    found_[t].push_back({first_ + m.slot, q, error_rate(m.errors)});
            }
        }
    }

    const PrintIndex& block_;
    std::uint32_t first_;
    LookupSettings settings_;
    Chunk filling_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    // Guarded by mutex_, as done_ is.
    std::vector<Chunk> queue_;
    bool done_ = false;
    std::vector<std::vector<RatedPair>> found_;  // by thread
    std::vector<std::thread> pool_;
};

const char STORE_CHANGED[] = "the store changed while its copies were being found; try again";

// A done row's place in prints, all but its words.
void add_row(StoredPrints& prints, const StoredFile& row, bool with_paths)
{
    const bool informative = !is_uninformative(row.words);
    // An uninformative row keeps its slot, so that slots stay in step with the done rows, but the
    // flag keeps it from being looked up.
    prints.index.indexed.push_back(informative ? 1 : 0);
    if (!informative) ++prints.uninformative;
    add_row_facts(prints, row, with_paths);
}

bool read_row(FingerprintStore& store, std::int64_t id, StoredFile& row, bool& found, std::string& error)
{
    found = false;
    if (!store.find_id(id, row, found, error)) return false;
    // A row removed meanwhile is no failure: the caller gets true, found false and blank words.
    if (!found) row.words = Fingerprint{};
    return true;
}

bool read_words(FingerprintStore& store, std::int64_t id, Fingerprint& words, std::string& error)
{
    StoredFile row;
    bool found = false;
    if (!read_row(store, id, row, found, error)) return false;
    words = row.words;
    return true;
}

} // namespace

bool find_store_pairs(FingerprintStore& store, double threshold, unsigned threads, bool with_paths,
                      StoredPrints& prints, std::vector<RatedPair>& pairs, std::string& error,
                      std::size_t block_rows)
{
    // Both outputs start empty; after a false return they may be partly filled and are not to be
    // used.
    prints = StoredPrints{};
    pairs.clear();
    // At least one thread, or the hand-over of chunks would never find room; at least one row a
    // block, or the loop over blocks would not advance.
    threads = std::max(1u, threads);
    block_rows = std::max<std::size_t>(block_rows, 1);
    // The done rows but for their words (slots in id order), and the first
    // block's fingerprints; each read of the store for one block's lookups
    // then also takes the next block's.
    PrintIndex next;
    // Counts failed rows too, so it serves only as an estimate for reserving.
    std::int64_t stored = 0;
    if (!store.count(stored, error)) return false;
    // Room for every row at once: vectors grown by doubling would hold up
    // to twice that, and both buffers while they move.
    const std::size_t expected = static_cast<std::size_t>(std::clamp<std::int64_t>(stored, 0, MAX_INDEX_SLOTS));
    prints.index.indexed.reserve(expected);
    prints.ids.reserve(expected);
    if (with_paths) prints.paths.reserve(expected);
    prints.families.reserve(expected);
    prints.facts.reserve(expected);
    prints.missing.reserve(expected);
    prints.library.reserve(expected);
    prints.sizes.reserve(expected);
    prints.mtimes.reserve(expected);
    next.prints.reserve(std::min(expected, block_rows));
    next.indexed.reserve(std::min(expected, block_rows));
    bool too_many = false;
    bool ok = store.each(
        [&](const StoredFile& row) {
            if (row.status != Outcome::done) return true;
            if (prints.ids.size() >= static_cast<std::size_t>(MAX_INDEX_SLOTS)) {
                too_many = true;
                return false;
            }
            add_row(prints, row, with_paths);
            // add_row has counted this row already, so <= takes exactly the first block_rows done
            // rows.
            if (prints.ids.size() <= block_rows) index_add(next, row.words);
            return true;
        },
        error);
    if (ok && too_many) {
        error = "the store holds more than " + std::to_string(MAX_INDEX_SLOTS) + " fingerprints, more than a lookup can take";
        ok = false;
    }
    if (!ok) return false;

    const std::size_t n = prints.ids.size();
    LookupSettings settings;
    settings.max_rate = threshold;
    settings.max_postings = GROUP_POSTINGS_PER_QUERY;
    settings.max_verified = GROUP_VERIFIED;
    // With 2500 done rows and blocks of 1000 there are three passes, for 0 to 999, 1000 to 1999
    // and 2000 to 2499, and so four reads in all with the first.
    for (std::size_t first = 0; first < n; first += block_rows) {
        const std::size_t end = std::min(n, first + block_rows), after = std::min(n, end + block_rows);
        // The words gathered by the read before this one become the block, and next starts empty
        // for this read to fill.
        PrintIndex block = std::move(next);
        next = PrintIndex{};
        if (block.prints.size() != end - first) {
            error = STORE_CHANGED;
            return false;
        }
        index_build(block);
        next.prints.reserve(after - end);
        next.indexed.reserve(after - end);
        // Declared after block, so on every way out its threads are joined before the index they
        // read is destroyed.
        BlockLookups lookups(block, static_cast<std::uint32_t>(first), settings, threads);
        bool changed = false;
        std::size_t slot = 0;
        ok = store.each(
            [&](const StoredFile& row) {
                if (row.status != Outcome::done) return true;
                const std::size_t s = slot++;
                // A done row added or removed since the first read shifts the slots, and the facts
                // kept in prints would then belong to other rows.
                if (s >= n || prints.ids[s] != row.id) {
                    changed = true;
                    return false;
                }
                // Comes before the test for uninformative rows: those need their place in the next
                // block as well, or the slots after them would be off by one.
                if (s >= end && s < after) index_add(next, row.words);
                // Rows before this block met its rows already, in the passes for their own blocks.
                if (s < first || !prints.index.indexed[s]) return true;
                lookups.add(static_cast<std::uint32_t>(s), row.words);
                return true;
            },
            error);
        if (!ok) return false;
        // The count catches done rows gone from the end, which no comparison of ids would meet.
        if (changed || slot != n) {
            error = STORE_CHANGED;
            return false;
        }
        lookups.finish(pairs);
    }
    // Threads finish in any order; sorting by both slots makes the result independent of it.
    std::sort(pairs.begin(), pairs.end(),
              [](const RatedPair& x, const RatedPair& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
    return true;
}

// The returned function keeps references to store, prints and error, which must outlive it. A
// failed read sets error and gives 1.0, as do all later calls, so the caller has to look at error
// when done. The shared head keeps the last a's words, also across copies of the function: rating
// (5, 7) and then (5, 9) reads row 5 once.
PairRate store_pair_rate(FingerprintStore& store, const StoredPrints& prints, std::string& error)
{
    // group_copies asks for one head's rates one after another.
    auto head = std::make_shared<std::pair<std::uint32_t, Fingerprint>>(UINT32_MAX, Fingerprint{});
    return [&store, &prints, &error, head](std::uint32_t a, std::uint32_t b) {
        if (!error.empty()) return 1.0;
        if (head->first != a) {
            if (!read_words(store, prints.ids[a], head->second, error)) return 1.0;
            // Set only after the read succeeded, so head never names a slot whose words it doesn't
            // hold.
            head->first = a;
        }
        Fingerprint words;
        if (!read_words(store, prints.ids[b], words, error)) return 1.0;
        return error_rate(best_alignment(head->second, words));
    };
}

// Copies the rows the groups use, now with their words, into out and renumbers the groups to out's
// slots. After false, earlier groups may be renumbered already, so neither groups nor out is to be
// used.
bool groups_with_words(FingerprintStore& store, const StoredPrints& prints, std::vector<CopyGroup>& groups,
                       StoredPrints& out, std::string& error)
{
    out = StoredPrints{};
    out.library_names = prints.library_names;
    out.uninformative = prints.uninformative;
    std::vector<std::uint32_t> taken;
    auto take = [&](std::uint32_t s) {
        const std::uint32_t slot = static_cast<std::uint32_t>(out.ids.size());
        StoredFile row;
        bool found = false;
        // UINT32_MAX stands for a failed read here, not for a slot.
        if (!read_row(store, prints.ids[s], row, found, error)) return UINT32_MAX;
        out.index.prints.push_back(row.words);
        out.index.indexed.push_back(prints.index.indexed[s]);
        out.ids.push_back(prints.ids[s]);
        // The path just read wins; for a row gone since, the one kept in prints is used if paths
        // were kept.
        out.paths.push_back(found || s >= prints.paths.size() ? row.path : prints.paths[s]);
        out.families.push_back(prints.families[s]);
        out.facts.push_back(prints.facts[s]);
        out.missing.push_back(prints.missing[s]);
        out.library.push_back(prints.library[s]);
        out.sizes.push_back(prints.sizes[s]);
        out.mtimes.push_back(prints.mtimes[s]);
        taken.push_back(s);
        return slot;
    };
    if (!prints.ids.empty() && take(0) == UINT32_MAX) return false;
    for (CopyGroup& g : groups) {
        // A group's members first, then the throughs (members of it too).
        std::vector<std::uint32_t> of(g.members.size());
        for (std::size_t k = 0; k < g.members.size(); ++k) {
            const std::uint32_t s = g.members[k].slot;
            // Slot 0 was taken ahead of the groups, so a member that is slot 0 reuses it and isn't
            // copied twice.
            of[k] = !taken.empty() && taken[0] == s ? 0 : take(s);
            if (of[k] == UINT32_MAX) return false;
        }
        for (std::size_t k = 0; k < g.members.size(); ++k) {
            std::uint32_t& through = g.members[k].through;
            if (through != UINT32_MAX)
                for (std::size_t j = 0; j < g.members.size(); ++j)
                    if (g.members[j].slot == through) {
                        // Leaving the loop at once matters: through now holds a new slot, which
                        // could equal another member's old one.
                        through = of[j];
                        break;
                    }
        }
        // The members' own slots change last, since the search above compares with the old ones.
        // For members 2 and 5, where 5 came through 2, the new slots are 1 and 2 if this is the
        // first group, and the through becomes 1.
        for (std::size_t k = 0; k < g.members.size(); ++k) g.members[k].slot = of[k];
    }
    return true;
}
