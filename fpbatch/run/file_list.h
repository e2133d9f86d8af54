// The audio files a command is given: names on the command line, folders
// (walked recursively), and lists of names in files or on standard input.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "run/batch_records.h"

struct InputOptions {
    bool null_separated = false;  // lists hold NUL-separated names (find -print0)
    bool all_files = false;       // folders give every file, not just audio files
};

// What reading the inputs ran into; the names that could be read are added
// all the same.
struct InputProblems {
    std::vector<std::string> warnings;  // for example a folder that cannot be read
};

// Adds one name: a folder is replaced by the files beneath it, in name order
// within each folder, leaving out names that begin with '.', links to
// folders and (unless all_files) files without an audio extension; anything
// else, existing or not, is added as it is.
void add_input(const std::string& name, const InputOptions& options, std::vector<BatchEntry>& entries,
               InputProblems& problems);

// The longest name read from a file list (bytes): the longest path POSIX
// systems take, and the longest a store holds.
inline constexpr std::size_t MAX_LIST_NAME_BYTES = 4096;

// Adds every name in the file list ("-": standard input) as add_input does.
// Names are one per line (a CR before the line end is dropped) or, with
// null_separated, separated by NUL bytes; empty names are dropped.  A name
// longer than MAX_LIST_NAME_BYTES is passed over without being held (so an
// endless list takes no more memory) and named with its line in problems.
// names, when not null, also receives each name as read.  False when the
// list cannot be read.
bool read_file_list(const std::string& list, const InputOptions& options, std::vector<BatchEntry>& entries,
                    InputProblems& problems, std::vector<std::string>* names = nullptr);

// True when the name ends in the extension of an audio format (".mp3",
// ".flac", ... in any case).
bool has_audio_extension(const std::string& name);
