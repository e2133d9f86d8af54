// The options that say how workers run, read the same way by every command
// that runs them: --worker PATH and --timeout MS everywhere, and -j/--jobs N
// and --batch-size N for the commands that run many files (run, index); and
// the worker they name, checked before a run.
#pragma once

#include <string>
#include <vector>

#include "cli/arguments.h"
#include "run/runner.h"

enum class WorkerOptions {
    one_run,     // --worker, --timeout
    many_files,  // also -j/--jobs and --batch-size
};

// The specs of those options, added to a command's own.
void add_worker_option_specs(std::vector<OptionSpec>& specs, WorkerOptions which);

// Picks the worker (settings' path, else the one beside fpbatch) and checks
// it; prints a warning about a missing plugin.  Returns false (message
// printed, and put into problem when given) when it cannot be used.
// A worker whose folder is not writable runs as a private copy.
bool resolve_worker(const std::string& command, RunSettings& settings, std::string* problem = nullptr);

// When the item is one of those options, reads its value into settings and
// returns true; code is then -1, or EXIT_USAGE after printing why the value
// is wrong.  False for any other item.
bool take_worker_option(const std::string& command, const Item& item, RunSettings& settings, int& code);
