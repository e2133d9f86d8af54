// The pairs of stored files that may hold the same recording (dupes),
// found without holding every stored fingerprint at once: the store is
// read in blocks of rows, each block's fingerprints indexed in memory, and
// every stored fingerprint from that block on looked up in it, comparing
// the block's earlier slots only.  A pair in two blocks is so found by the
// lookup of its later fingerprint in the earlier one's block, which finds
// what candidate_pairs' lookup of the earlier one finds (hits alike both
// ways); where a lookup's bounds cut it short, each block's lookup has
// bounds of its own.  The pairs go to group_copies (match/grouping.h) as
// candidate_pairs' do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "match/grouping.h"
#include "store/store.h"
#include "store/stored_prints.h"

// Rows whose fingerprints one block holds, at most: about 2.5 KB each with
// their postings (and 2 KB more while they are sorted), so a block takes
// about 600 MB at most.
inline constexpr std::size_t GROUP_BLOCK_ROWS = 131072;

// The pairs with a rate below threshold, as candidate_pairs gives them over
// every done row in memory, on up to threads threads, holding the
// fingerprints of at most block_rows rows at once.  prints receives every
// done row as load_stored_prints loads it but for the words:
// prints.index.indexed says which can match, prints.index.prints is empty,
// and so is prints.paths unless with_paths (copy_ranks needs them only for
// PreferRule::beneath, and the groups' rows bring their own).
bool find_store_pairs(FingerprintStore& store, double threshold, unsigned threads, bool with_paths,
                      StoredPrints& prints, std::vector<RatedPair>& pairs, std::string& error,
                      std::size_t block_rows = GROUP_BLOCK_ROWS);

// rate_of for group_copies over the slots of prints from find_store_pairs:
// both rows' words read from the store (the last head's kept).  A row gone
// meanwhile rates 1.0; error, when not empty, says what failed.
PairRate store_pair_rate(FingerprintStore& store, const StoredPrints& prints, std::string& error);

// The slots of groups, and slot 0 where prints holds any, as a StoredPrints
// of their own with their rows' words read from the store (a row gone
// meanwhile keeps its place, its words all zero, its path prints' if
// any); groups' slots (and
// throughs) changed to those of out.  The libraries and the count of
// uninformative rows are those of prints.
bool groups_with_words(FingerprintStore& store, const StoredPrints& prints, std::vector<CopyGroup>& groups,
                       StoredPrints& out, std::string& error);
