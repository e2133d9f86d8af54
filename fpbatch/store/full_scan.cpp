/*
 * Compares one query with a stream of rows on several threads. The reader's thread gathers rows in
 * filling_ and hands full chunks to a bounded queue under mutex_; the threads take chunks from it
 * and keep matches in lists of their own, which finish merges and sorts after joining them. Rows
 * must come from one thread, as filling_ has no lock, and none may follow finish.
 */
#include "store/full_scan.h"

#include <algorithm>

#include "match/full_compare.h"

namespace {

// Rows compared together by one thread: large enough that handing them
// over costs little, small enough that the chunks waiting stay small.
constexpr std::size_t CHUNK_ROWS = 4096;

} // namespace

FullScan::FullScan(const Fingerprint& query, const SimilarSearch& search, unsigned threads)
    : query_(query), max_rate_(search.max_rate), max_offset_(search.max_offset), family_(search.family)
{
    // hardware_concurrency may return 0 when the number is unknown, hence the minimum of one.
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    found_.resize(threads);
    other_family_.resize(threads);
    // Started last, because each thread writes to its own element of found_ and other_family_
    // without a lock, so these vectors must not be resized afterwards.
    for (std::size_t t = 0; t < threads; ++t) pool_.emplace_back([this, t] { work(t); });
}

FullScan::~FullScan()
{
    // Reached with threads still running when finish was not called; destroying a joinable
    // std::thread would end the program.
    if (!pool_.empty()) {
        SimilarFound ignored;
        finish(ignored);
    }
}

void FullScan::add(std::int64_t id, int family, const std::uint32_t* words)
{
    filling_.ids.push_back(id);
    filling_.families.push_back(family);
    filling_.words.insert(filling_.words.end(), words, words + VALUES_PER_RECORD);
    if (filling_.ids.size() == CHUNK_ROWS) hand_over();
}

void FullScan::add_little_endian(std::int64_t id, int family, const unsigned char* blob)
{
    filling_.ids.push_back(id);
    filling_.families.push_back(family);
    const std::size_t at = filling_.words.size();
    filling_.words.resize(at + VALUES_PER_RECORD);
    std::uint32_t* out = filling_.words.data() + at;
    // Built byte by byte, so neither the machine's byte order nor the blob's alignment matters:
    // bytes 78 56 34 12 (hex) become 0x12345678.
    for (std::size_t i = 0; i < VALUES_PER_RECORD; ++i)
        out[i] = static_cast<std::uint32_t>(blob[4 * i]) | static_cast<std::uint32_t>(blob[4 * i + 1]) << 8 |
                 static_cast<std::uint32_t>(blob[4 * i + 2]) << 16 | static_cast<std::uint32_t>(blob[4 * i + 3]) << 24;
    if (filling_.ids.size() == CHUNK_ROWS) hand_over();
}

void FullScan::hand_over()
{
    if (filling_.ids.empty()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    // At most two chunks waiting a thread: the reader waits for room.
    room_.wait(lock, [&] { return queue_.size() < 2 * pool_.size(); });
    queue_.push_back(std::move(filling_));
    filling_ = Chunk{};
    filling_.ids.reserve(CHUNK_ROWS);
    filling_.families.reserve(CHUNK_ROWS);
    filling_.words.reserve(CHUNK_ROWS * VALUES_PER_RECORD);
    ready_.notify_one();
}

void FullScan::work(std::size_t t)
{
    for (;;) {
        Chunk chunk;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [&] { return !queue_.empty() || done_; });
            // done_ alone does not end a thread: the queue is emptied first, so every chunk handed
            // over is compared.
            if (queue_.empty()) return;
            // Taking the newest chunk is cheap on a vector, and the order does not matter because
            // finish sorts.
            chunk = std::move(queue_.back());
            queue_.pop_back();
            room_.notify_one();
        }
        Fingerprint words;
        for (std::size_t k = 0; k < chunk.ids.size(); ++k) {
            const std::uint32_t* at = chunk.words.data() + k * VALUES_PER_RECORD;
            std::copy(at, at + VALUES_PER_RECORD, words.begin());
            if (is_uninformative(words)) continue;
            // A family of 0, in the search or in the row, rules nothing out.
            if (family_ && chunk.families[k] && chunk.families[k] != family_) {
                ++other_family_[t];
                continue;
            }
            SimilarRow r;
            if (!best_alignment_below(query_, words, max_offset_, max_rate_, r.errors))
                continue;
            r.id = chunk.ids[k];
            r.rate_family = chunk.families[k];
            found_[t].push_back(r);
        }
    }
}

void FullScan::finish(SimilarFound& found)
{
    hand_over();
    {
        // Set under the lock, so that a thread between testing the condition and going to sleep
        // cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    ready_.notify_all();
    for (std::thread& th : pool_) th.join();
    pool_.clear();
    found.rows.clear();
    for (const auto& list : found_) found.rows.insert(found.rows.end(), list.begin(), list.end());
    std::sort(found.rows.begin(), found.rows.end(), similar_before);
    found.other_family = 0;
    for (std::size_t n : other_family_) found.other_family += n;
}
