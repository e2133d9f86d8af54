// What several commands share: picking the worker, and the words for a batch
// file that cannot be loaded or a run that could not start.
#pragma once

#include <string>

#include "batch/batch_file.h"
#include "runner.h"

// Picks the worker (settings' path, else the one beside fpbatch) and checks
// it; prints a warning about a missing plugin.  Returns false (message
// printed, and put into problem when given) when it cannot be used.
// A worker whose folder is not writable runs as a private copy.
bool resolve_worker(const std::string& command, RunSettings& settings, std::string* problem = nullptr);

// What is wrong with a batch file that did not load ("cannot be opened",
// ...); null for LoadResult::loaded.
const char* load_problem(LoadResult result);

// The message for RunEnd::no_temp.
inline constexpr const char* NO_TEMP_MESSAGE =
    "cannot create a temporary folder; check TMPDIR (or TEMP on Windows)";
