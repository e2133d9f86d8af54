// Finding the stored fingerprints that hold the same recording as a query,
// without comparing the query with every one of them: an inverted index
// from sub-fingerprint values to (fingerprint, position).  A stored
// fingerprint becomes a candidate only when some word of the query, or the
// query word with one of its low bits flipped, equals one of its words at a
// position within MAX_OFFSET of the query's; the bit error rate at the best
// offset (best_alignment, as 'compare' computes it) then decides.
#pragma once

#include <cstdint>
#include <vector>

#include "library/bit_errors.h"
#include "library/fingerprint.h"

// A fingerprint with fewer distinct words than this (silence, a steady tone,
// a few values over and over) says nothing about the recording: it is kept,
// but never indexed and never matched.  So is one without content in the
// sense of has_content (nearly all one word), which run and show flag.
inline constexpr int MIN_DISTINCT_WORDS = 16;

// A word that more than this many indexed fingerprints hold at some position
// (a value common to many recordings, like 0) selects nothing and is passed
// over at lookup; the other words of the query still find its copies.
inline constexpr std::size_t MAX_POSTINGS_PER_KEY = 4096;

// True when the fingerprint has too few distinct words to be matched, or no
// content (has_content false).
bool is_uninformative(const Fingerprint& words);

// Postings are grouped by the high BUCKET_BITS of their word; the bits
// below may be flipped at no extra cost (see LookupSettings).
inline constexpr int BUCKET_BITS = 16;
inline constexpr int MAX_FLIP_BITS = 32 - BUCKET_BITS;
inline constexpr int DEFAULT_FLIP_BITS = MAX_FLIP_BITS;

// A candidate is compared at every offset only when its bit error rate at
// the offset where its word was found is below this: an unrelated
// fingerprint lies near 0.5 there, a copy near its own rate.
inline constexpr double CANDIDATE_RATE = 0.45;

struct LookupSettings {
    // Each query word is looked up as it is and with any one of its lowest
    // flip_bits bits flipped (0 to MAX_FLIP_BITS): more keys find copies
    // with more bit errors (bench_store's Recall measures it).  With 16,
    // copies with random bit errors at a rate of 0.15 are found 99.5 % of
    // the time (72 % with exact words only), at 0.175 89 %.
    int flip_bits = DEFAULT_FLIP_BITS;
    double max_rate = POSSIBLY_SAME_RATE;  // report candidates whose rate is below this
    int max_offset = MAX_OFFSET;
};

struct Match {
    std::uint32_t slot = 0;  // which indexed fingerprint (the order they were added in)
    BitErrors errors;        // query against it, at the best offset
};

// The index.  Fingerprints are added with index_add and numbered 0, 1, 2, ...
// ("slots") in that order; index_build makes them searchable.
struct PrintIndex {
    std::vector<Fingerprint> prints;     // by slot
    std::vector<std::uint8_t> indexed;   // by slot: 0 when uninformative
    // Postings sorted by word: refs[k] is slot << 8 | position, low[k] the
    // word's low 16 bits.  The postings of one bucket (the high BUCKET_BITS
    // of the word) lie together, so a query word and all its variants are
    // looked up by reading one short run of low words from start to end.
    std::vector<std::uint32_t> refs;
    std::vector<std::uint16_t> low;
    std::vector<std::uint32_t> bucket_start;  // 2^BUCKET_BITS + 1 entries
    std::vector<std::uint32_t> stop_words;    // sorted: held more than MAX_POSTINGS_PER_KEY times
};

inline constexpr int MAX_INDEX_SLOTS = 1 << 24;

// Adds a fingerprint; returns its slot (at most MAX_INDEX_SLOTS of them).
std::uint32_t index_add(PrintIndex& index, const Fingerprint& words);

// Builds the postings of every fingerprint added so far.
void index_build(PrintIndex& index);

// Scratch space for lookups, one per thread.
struct LookupScratch {
    std::vector<std::uint32_t> seen;  // by slot: the query number that last saw it
    std::uint32_t query = 0;
    std::vector<std::uint32_t> candidates;
    std::vector<int> candidate_offsets;  // where each candidate was found
};

// The indexed fingerprints matching query (rate below settings.max_rate),
// best first: lowest rate, then lowest slot.  Leaves out skip_slot (pass
// the query's own slot, or UINT32_MAX).  Nothing when the query itself is
// uninformative.
std::vector<Match> index_lookup(const PrintIndex& index, const Fingerprint& query,
                                const LookupSettings& settings, LookupScratch& scratch,
                                std::uint32_t skip_slot = UINT32_MAX);

// The same answer by comparing the query with every indexed fingerprint:
// the reference the index is tested against (and what it saves).
std::vector<Match> scan_lookup(const PrintIndex& index, const Fingerprint& query,
                               double max_rate, std::uint32_t skip_slot = UINT32_MAX,
                               int max_offset = MAX_OFFSET);

// Groups of slots holding the same recording: connected sets of
// fingerprints each matching another of its group with a rate below
// threshold.  Each group is sorted, groups by their first slot; fingerprints
// that match nothing are in no group.  Uses up to threads threads.
std::vector<std::vector<std::uint32_t>> find_groups(const PrintIndex& index, double threshold,
                                                    unsigned threads, int flip_bits = DEFAULT_FLIP_BITS);
