// The comparison of one query with every stored fingerprint a store reads
// out (find_similar with search.exhaustive): the reader hands the done rows
// in as it reads them, and threads compare them meanwhile, a chunk at a
// time, so that the words are read once and compared while the next are
// read.  The threads also leave out the rows that cannot match
// (is_uninformative) and count those of the other family, as
// SimilarFound says.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "store/store.h"

class FullScan {
public:
    // threads: comparing threads (0: one per processor).
    FullScan(const Fingerprint& query, const SimilarSearch& search, unsigned threads = 0);
    ~FullScan();
    FullScan(const FullScan&) = delete;
    FullScan& operator=(const FullScan&) = delete;

    // A row to compare: its words, VALUES_PER_RECORD of them.
    void add(std::int64_t id, int family, const std::uint32_t* words);

    // A row whose words (VALUES_PER_RECORD little-endian 32-bit values, as
    // the SQLite store keeps them) are at blob.
    void add_little_endian(std::int64_t id, int family, const unsigned char* blob);

    // Waits for every comparison: the rows below search.max_rate, ordered as
    // SimilarFound::rows says, and the count of the other family's.
    void finish(SimilarFound& found);

private:
    struct Chunk {
        std::vector<std::int64_t> ids;
        std::vector<int> families;
        std::vector<std::uint32_t> words;  // VALUES_PER_RECORD a row
    };
    void work(std::size_t t);
    void hand_over();

    Fingerprint query_;
    double max_rate_;
    int max_offset_;
    int family_;
    Chunk filling_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::vector<Chunk> queue_;
    bool done_ = false;
    std::vector<std::vector<SimilarRow>> found_;  // by thread
    std::vector<std::size_t> other_family_;       // by thread
    std::vector<std::thread> pool_;
};
