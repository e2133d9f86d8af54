// How dupes shows its groups: the facts the disk gives of each (identical
// copies, the space the others take), and the group as JSON, CSV rows or a
// table for people.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "commands/dupes_actions.h"
#include "match/grouping.h"
#include "output/fields.h"
#include "store/stored_prints.h"

// The group of slots with the facts the disk gives: which listed members
// hold exactly the kept copy's bytes (read only for members of its size),
// and the bytes the others take (a missing file takes none, nor one that is
// another member under another system's name).
ShownGroup shown_group(const CopyGroup& g, std::size_t shown, const StoredPrints& prints,
                       const std::vector<SpellingMap>& maps);

// What the copies not kept take, for people; "" when no size is known.
std::string spare_text(std::int64_t spare, std::size_t unknown, bool known);

// Whether any member's duration differs from the kept copy's.
bool group_lengths_differ(const ShownGroup& g, const StoredPrints& prints);

// The files whose fingerprints match nothing, for the summary: "1 silent or
// nearly constant fingerprint was left out (it matches nothing): 'a.wav'",
// the first few named, then "and N more".
std::string left_out_text(const StoredPrints& prints);

// Whether the rows name their libraries: the store holds several.
bool several_libraries(const StoredPrints& prints);

// Member k of a group against the kept copy, as JSON and CSV give it.
Fields member_fields(const ShownGroup& g, std::size_t k, const StoredPrints& prints);

// Group g (counted from 0) as one JSON line.
bool print_group_json(std::size_t g, const ShownGroup& group, std::size_t shown, const StoredPrints& prints);

// Member k of group g as a CSV row.
Fields csv_member(std::size_t g, const ShownGroup& group, std::size_t k, std::size_t more, const StoredPrints& prints);

bool print_group_csv(std::size_t g, const ShownGroup& group, std::size_t shown, const StoredPrints& prints);

// The width lines for people are fitted to: the terminal's, where standard
// output is one; 0 (never shortened) in a pipe or a file.
std::size_t text_fit();

// Group g for people: a blank line between groups, its size, a heading of
// its columns, then one line per member against the kept copy (its row,
// keep, rate or identical, verdict, the facts of its audio, its library
// where the store holds several, its path last) and the notes under a
// member.  Columns are as wide as their widest cell, so that a line with a
// path of 45 characters fits 120 columns; on a terminal narrower than a
// line, its path is shortened in the middle.  (The offset is in JSON, CSV
// and on the HTML page: copies that start alike have none.)
bool print_group_text(std::size_t g, const ShownGroup& group, std::size_t shown, const StoredPrints& prints,
                      bool sizes_known);
