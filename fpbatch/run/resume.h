// Resuming a run: the files already in the JSON output of an earlier run are
// not run again.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "run/batch_records.h"

// Paths with a result line in an earlier run's output, with how many lines
// each has.
struct FinishedFiles {
    std::map<std::string, std::size_t> counts;
    std::size_t lines = 0;  // result lines read
};

// Reads the JSON lines of an earlier 'run --json'; a file that does not exist
// yet counts as empty.  Lines that are not complete result objects (such as
// a last line cut short when the run was killed) are left out and named in
// warnings, as is each line longer than MAX_PRINT_LINE_BYTES (passed over
// without being held, so an endless input takes no more memory).  False
// when the file exists but cannot be read.
bool read_finished_files(const std::string& path, FinishedFiles& finished, std::vector<std::string>& warnings);

// Removes from entries the ones that already have a result (each result line
// takes away one entry with its path, the first one); returns the positions
// in the original list of the entries kept.
std::vector<std::size_t> drop_finished(std::vector<BatchEntry>& entries, FinishedFiles finished);
