// Which stored files and groups dupes looks at.  Two kinds of narrowing:
// files left out before grouping, as if the store did not hold them
// (--family, --min-size), so the groups and their kept copies are made of
// the others; and groups held or dropped after grouping, by where their
// members lie (FOLDER..., --against).
//
//   DupesSelection s;
//   s.family = 48000;
//   pairs = selected_pairs(prints, s, std::move(pairs));
//   groups = selected_groups(prints, s, group_copies(...));
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "match/grouping.h"
#include "store/stored_prints.h"

struct DupesSelection {
    // Groups with a member beneath one of these folders (stored paths, as
    // path_beneath takes them); empty: every group.
    std::vector<std::string> folders;
    // When set, the files beneath this folder against the others only: a
    // pair of two files beneath it is not used, and a group is held when it
    // has a member beneath it and one outside it.
    std::string against;
    // Files smaller than this, or of unknown size, are left out; 0: none.
    std::int64_t min_size = 0;
    // Only files of this analysis family (44100, 48000); 0: every file.
    int family = 0;
    // Pairs of slots a person kept apart (NotSamePair): never one group.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> apart;
};

// s.apart from the store's pairs kept apart: those of two loaded rows.
void keep_apart(const StoredPrints& prints, const std::vector<NotSamePair>& pairs, DupesSelection& s);

// Whether a selection narrows anything.
bool narrows(const DupesSelection& s);

// Whether slot's file takes part (its family and size).
bool slot_selected(const StoredPrints& prints, const DupesSelection& s, std::uint32_t slot);

// The pairs grouping may use: both files selected, not both beneath
// s.against, not kept apart.
std::vector<RatedPair> selected_pairs(const StoredPrints& prints, const DupesSelection& s,
                                      std::vector<RatedPair> pairs);

// The groups s.folders and s.against hold, in their order.
std::vector<CopyGroup> selected_groups(const StoredPrints& prints, const DupesSelection& s,
                                       std::vector<CopyGroup> groups);

// A number of bytes as a person writes it: digits, then nothing or one of
// k, M, G (powers of 1000: "700k" is 700000).  False when text is not one.
bool parse_byte_count(const std::string& text, std::int64_t& bytes);
