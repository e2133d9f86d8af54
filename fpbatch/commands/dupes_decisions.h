// What a person decided of stored rows, for dupes: rows kept apart
// (--not-same), kept apart no longer (--same-again), and the decision file
// (--decisions FILE) the HTML page writes, one JSON object a line:
//   {"not_same":[12,15]}        rows 12 and 15 are different recordings
//   {"not_same":[3,4,9]}        every two of them are
//   {"same_again":[12,15]}      no longer kept apart
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/store.h"

// One decision: its rows (two or more), kept apart or no longer.
struct RowDecision {
    std::vector<std::int64_t> rows;
    bool not_same = true;
};

// Every pair of the rows, a below b, each once (a row given twice makes no
// pair with itself).
std::vector<NotSamePair> every_pair(const std::vector<std::int64_t>& rows);

// Reads the decision file at path (or standard input for "-"): blank lines
// are passed over; any other line must be one of the objects above.
// False, and why with the line's number, for the first line that is not.
bool read_decisions(const std::string& path, std::vector<RowDecision>& out, std::string& error);

// Records the decisions in the store at db (which must exist; an earlier
// layout is brought up to date), after checking that every row is there,
// and prints one line per pair recorded or removed.  Returns the exit code.
int record_decisions(const std::string& db, const std::vector<RowDecision>& decisions);
