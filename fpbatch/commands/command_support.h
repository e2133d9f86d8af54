// What several commands share: picking the worker, and the words for a batch
// file that cannot be loaded or a run that could not start.
#pragma once

#include <string>
#include <vector>

#include "cli/arguments.h"
#include "batch/batch_file.h"
#include "run/file_list.h"
#include "run/runner.h"

// Picks the worker (settings' path, else the one beside fpbatch) and checks
// it; prints a warning about a missing plugin.  Returns false (message
// printed, and put into problem when given) when it cannot be used.
// A worker whose folder is not writable runs as a private copy.
bool resolve_worker(const std::string& command, RunSettings& settings, std::string* problem = nullptr);

// Adds the files the command line names, in order: each unnamed item as
// add_input does, each --files-from list (and a bare '-') as read_file_list
// does, then prints what reading them ran into as warnings.  Returns -1, or
// the exit code after printing why the names cannot be read (standard input
// named twice, a list that cannot be read).
int collect_inputs(const std::string& command, const std::vector<Item>& items, const InputOptions& input,
                   std::vector<BatchEntry>& entries);

// What is wrong with a batch file that did not load ("cannot be opened",
// ...); null for LoadResult::loaded.
const char* load_problem(LoadResult result);

// The message for RunEnd::no_temp.
inline constexpr const char* NO_TEMP_MESSAGE =
    "cannot create a temporary folder; check TMPDIR (or TEMP on Windows)";
