// The audio files a command is given: names on the command line and lists
// of names in files or on standard input.
#pragma once

#include <string>
#include <vector>

#include "outcome.h"

// Appends the names listed in the file list ("-": standard input), one per
// line; CR before a line end and empty lines are dropped.  False when the
// list cannot be read.
bool read_file_list(const std::string& list, std::vector<BatchEntry>& entries);
