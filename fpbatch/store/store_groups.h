// The groups of stored files that hold the same recording (dupes), found
// without holding every stored fingerprint at once: the store is read in
// blocks of rows, each block's fingerprints indexed in memory, and every
// stored fingerprint from that block on looked up in it as find_groups
// looks it up in an index of all of them.  A store that fits in one block is grouped by
// find_groups itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "store/store.h"

// Rows whose fingerprints one block holds, at most: about 2.5 KB each with
// their postings (and 2 KB more while they are sorted), so a block takes
// about 600 MB at most.
inline constexpr std::size_t GROUP_BLOCK_ROWS = 131072;

struct StoreGroups {
    // Row ids: each group sorted, the groups by their first row.
    std::vector<std::vector<std::int64_t>> groups;
    std::size_t prints = 0;         // done rows
    std::size_t uninformative = 0;  // of them, those that match nothing
    std::int64_t first_row = 0;     // the first done row, 0 for none
};

// Groups with a rate below threshold, as find_groups gives them, on up to
// threads threads, holding the fingerprints of at most block_rows done rows
// at once.
bool find_store_groups(FingerprintStore& store, double threshold, unsigned threads, StoreGroups& out,
                       std::string& error, std::size_t block_rows = GROUP_BLOCK_ROWS);
