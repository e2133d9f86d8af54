// Finding the stored fingerprints that hold the same recording as a query,
// without comparing the query with every one of them: an inverted index
// from sub-fingerprint values to (fingerprint, position).  A stored
// fingerprint becomes a candidate only when some word of the query, or the
// query word with one or two of its low bits flipped, equals one of its
// words at a position within MAX_OFFSET of the query's; the bit error rate at the best
// offset (best_alignment, as 'compare' computes it) then decides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "match/bit_errors.h"
#include "match/fingerprint.h"

// A fingerprint with fewer distinct words than this (silence, a steady tone,
// a few values over and over) says nothing about the recording: it is kept,
// but never indexed and never matched.  So is one without content in the
// sense of has_content (nearly all one word), which run and show flag.
inline constexpr int MIN_DISTINCT_WORDS = 16;

// How much one lookup reads, whatever the store holds.  A word held by many
// indexed fingerprints (a value common to many recordings, or a store of
// many copies of one) is not passed over: its hits count for less (see
// RARE_POSTINGS), and of its postings only the first (the lowest slots) are
// read, at most MAX_POSTINGS_PER_KEY, and fewer when the query's words
// together hold more than MAX_POSTINGS_PER_QUERY.  The query's other words
// still find every copy they hold.
inline constexpr std::size_t MAX_POSTINGS_PER_KEY = 4096;
inline constexpr std::size_t MAX_POSTINGS_PER_QUERY = std::size_t{1} << 16;

// A hit through a word held at most this many times is a full vote; one
// through a word held n times more often counts RARE_POSTINGS / n of one.
inline constexpr std::size_t RARE_POSTINGS = 16;

// Candidates compared at every offset per lookup, those with the most votes
// first (then the lowest slots): the others are counted as unverified.
inline constexpr std::size_t MAX_VERIFIED = 1024;

// The bounds of each of find_groups' lookups, one per indexed fingerprint:
// lower, since a member of a large group needs to find only some of the
// others to join it.
inline constexpr std::size_t GROUP_POSTINGS_PER_QUERY = std::size_t{1} << 14;
inline constexpr std::size_t GROUP_VERIFIED = 256;

// True when the fingerprint has too few distinct words to be matched, or no
// content (has_content false).
bool is_uninformative(const Fingerprint& words);

// Postings are grouped by the high BUCKET_BITS of their word; the bits
// below may be flipped at no extra cost (see LookupSettings).
inline constexpr int BUCKET_BITS = 16;
inline constexpr int MAX_FLIP_BITS = 32 - BUCKET_BITS;
inline constexpr int DEFAULT_FLIP_BITS = MAX_FLIP_BITS;
// Keys of one query word at most: itself, one bit flipped, two flipped.
inline constexpr int MAX_WORD_KEYS = 1 + MAX_FLIP_BITS + MAX_FLIP_BITS * (MAX_FLIP_BITS - 1) / 2;

// A candidate is compared at every offset only when its bit error rate at
// the offset most of its hits agree on (or their second choice, or one
// next to either) is below max_rate + CANDIDATE_MARGIN, and below
// CANDIDATE_RATE: an unrelated
// fingerprint lies near 0.5 there, a copy near its own rate.
inline constexpr double CANDIDATE_RATE = 0.45;
inline constexpr double CANDIDATE_MARGIN = 0.05;

struct LookupSettings {
    // Each query word is looked up as it is and with any one of its lowest
    // flip_bits bits flipped (0 to MAX_FLIP_BITS): more keys find copies
    // with more bit errors (bench_store's Recall measures it; its figures
    // for the default are in docs/benchmarks.md, "dupes").
    int flip_bits = DEFAULT_FLIP_BITS;
    // And with any two of them flipped (the in-memory index only): 137 keys
    // a word instead of 17, for copies with more bit errors (at 0.20 about
    // two and a half times the hits).
    bool flip_pairs = true;
    double max_rate = POSSIBLY_SAME_RATE;  // report candidates whose rate is below this
    int max_offset = MAX_OFFSET;
    std::size_t max_postings = MAX_POSTINGS_PER_QUERY;
    std::size_t max_verified = MAX_VERIFIED;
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
    // A bucket of more than LINEAR_BUCKET postings also has a table of
    // where each value of its low word's top sub_bits[b] bits starts
    // (sub_start from sub_at[b], 2^sub_bits[b] + 1 entries), so that a key
    // is found in a short run whatever the bucket holds.
    std::vector<std::uint8_t> sub_bits;     // by bucket: 0 for none
    std::vector<std::uint32_t> sub_at;      // by bucket
    std::vector<std::uint32_t> sub_start;
};

// Buckets larger than this get a table of their keys; smaller ones are
// read from start to end.
inline constexpr std::uint32_t LINEAR_BUCKET = 2048;

inline constexpr int MAX_INDEX_SLOTS = 1 << 24;

// Adds a fingerprint; returns its slot (at most MAX_INDEX_SLOTS of them).
std::uint32_t index_add(PrintIndex& index, const Fingerprint& words);

// Builds the postings of every fingerprint added so far.
void index_build(PrintIndex& index);

// What one lookup left out to stay bounded.
struct LookupBounds {
    std::size_t candidates = 0;  // fingerprints with a hit
    std::size_t unverified = 0;  // candidates beyond settings.max_verified, not compared
    std::size_t unread = 0;      // postings of common words not read
};

// A candidate's second offset when its hits give none.
inline constexpr int NO_OFFSET = INT32_MIN;

// Scratch space for lookups, one per thread.
struct LookupScratch {
    std::vector<std::uint32_t> seen;  // by slot: the query number that last saw it
    std::vector<std::uint32_t> where; // by slot: its place among the candidates
    std::uint32_t query = 0;
    struct Candidate {
        std::uint32_t slot;
        std::uint64_t votes;
        int offset;  // where the most votes of its hits put it
        int second;  // the offset of the most votes more than one away from it, or NO_OFFSET
    };
    std::vector<Candidate> candidates;
    std::vector<std::uint64_t> histogram;  // votes by chosen candidate and offset
    struct Run {  // postings of one key: entries begin .. begin + count
        std::uint32_t begin, count;
        int word;           // the query word looked up
        std::uint16_t key;  // the low 16 bits of the stored word (the query word's, or one bit flipped)
        // Postings the key holds: count, or more where only the first of
        // them were taken (see postings_to_read).
        std::uint32_t held = 0;
    };
    std::vector<Run> runs;
    std::vector<std::uint32_t> counts;
    LookupBounds bounds;  // of the last lookup
};

// What every index shares, the in-memory one (index_lookup) and the one a
// store keeps (the SQLite store's find_similar): given the runs of postings
// of a query's keys in scratch.runs, each run refs[begin .. begin + count)
// (slot << 8 | position, sorted by slot) and the runs of each query word in
// the order of their keys (the word, then with bit 0, 1, ... flipped; see
// add_key_runs), chooses the candidates to compare: the votes of their hits
// (RARE_POSTINGS), the offset most hits agree on, the caps of settings
// (max_postings, max_verified).  Slots are below slots; skip_slot gets no
// votes.  Leaves the chosen ones in scratch.candidates and what was left
// out in scratch.bounds.
void choose_candidates(const std::uint32_t* refs, std::size_t slots, const LookupSettings& settings,
                       LookupScratch& scratch, std::uint32_t skip_slot);

// How many postings of each key a lookup reads, the first of each (the
// lowest slots): no key more than MAX_POSTINGS_PER_KEY, all together at
// most budget, the same share for every key that holds more.  counts: the
// postings each key holds (reordered).  An index that reads postings
// lazily takes only this many of each key, and gives the run's held count.
std::uint32_t postings_to_read(std::vector<std::uint32_t>& counts, std::size_t budget);

// Whether candidate c (stored holding its words) matches: its rate at the
// offset its votes chose or at their second choice, or one next to either,
// is near enough (CANDIDATE_RATE, CANDIDATE_MARGIN), and its rate at the
// best offset is below settings.max_rate.  Sets m when it does.
bool verify_candidate(const Fingerprint& query, const Fingerprint& stored, const LookupScratch::Candidate& c,
                      const LookupSettings& settings, Match& m);

// Appends to runs the runs of query word number word (its low 16 bits q
// and those with one of the lowest flips bits flipped, or with pairs also
// two of them) in low[0 .. count),
// the low words of one bucket sorted ascending, in the order of their keys;
// the runs' entries are numbered from offset.
void add_key_runs(const std::uint16_t* low, std::uint32_t count, std::uint32_t offset, std::uint16_t q, int flips,
                  int word, std::vector<LookupScratch::Run>& runs, bool pairs = false);

// Where the key q ^ x comes among the keys of query word q (the order of
// add_key_runs): 0 for q itself, then 1 + b for bit b flipped, then the
// pairs of bits; below MAX_WORD_KEYS.
int lookup_key_order(std::uint16_t x);

// The indexed fingerprints matching query (rate below settings.max_rate),
// best first: lowest rate, then lowest slot.  Leaves out skip_slot (pass
// the query's own slot, or UINT32_MAX).  Nothing when the query itself is
// uninformative.  A copy is found when one of its words equals a query word
// (or one with one low bit flipped) within max_offset positions; copies
// whose errors leave no word so near (a mono downmix against its stereo
// original lies near 0.29 with none) are found only by scan_lookup.
// scratch.bounds tells what was left out.
std::vector<Match> index_lookup(const PrintIndex& index, const Fingerprint& query,
                                const LookupSettings& settings, LookupScratch& scratch,
                                std::uint32_t skip_slot = UINT32_MAX);

// index_lookup without comparing the candidates pass_over(slot) is true for
// (they are chosen, and counted in scratch.bounds, as the others are).
std::vector<Match> index_lookup_passing_over(const PrintIndex& index, const Fingerprint& query,
                                             const LookupSettings& settings, LookupScratch& scratch,
                                             std::uint32_t skip_slot,
                                             const std::function<bool(std::uint32_t)>& pass_over);

// Every indexed fingerprint whose rate with the query at the best offset is
// below max_rate, by comparing the query with each of them (at threads
// threads): exact whatever the errors, and linear in the store.  Ordered as
// index_lookup orders.
std::vector<Match> scan_lookup(const PrintIndex& index, const Fingerprint& query,
                               double max_rate, std::uint32_t skip_slot = UINT32_MAX,
                               int max_offset = MAX_OFFSET, unsigned threads = 1);

// Indexes of at most this many informative fingerprints are grouped by
// find_groups as find_groups_exact groups them: every pair compared costs
// about a second on a few processors for this many, and finds the copies
// the index cannot reach.
inline constexpr std::size_t GROUP_FULL_SCAN_PRINTS = 1024;

// Whether index holds so few informative fingerprints (at most
// GROUP_FULL_SCAN_PRINTS) that its groups come from comparing every pair.
bool groups_compare_every_pair(const PrintIndex& index);

// Groups of slots holding the same recording: connected sets of
// fingerprints each matching another of its group with a rate below
// threshold (as index_lookup finds them; as find_groups_exact finds them
// where the index holds at most GROUP_FULL_SCAN_PRINTS informative ones).  Each group is sorted, groups by
// their first slot; fingerprints that match nothing are in no group.  A
// candidate already in the query's group is not compared again, so a large
// group costs about one lookup per member.  Uses up to threads threads; the
// groups do not depend on how many.
std::vector<std::vector<std::uint32_t>> find_groups(const PrintIndex& index, double threshold,
                                                    unsigned threads, int flip_bits = DEFAULT_FLIP_BITS);

// The same groups from comparing every two informative fingerprints (but
// those already in one group) at every offset, as scan_lookup does: exact
// at any rate, so a copy that keeps no word nearly whole is grouped too,
// but the time grows with the square of the store.
std::vector<std::vector<std::uint32_t>> find_groups_exact(const PrintIndex& index, double threshold,
                                                          unsigned threads);
