// The options that say how workers run, read the same way by every command
// that runs them: --worker PATH and --timeout MS everywhere, and -j/--jobs N
// and --batch-size N for the commands that run many files (run, index).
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

// When the item is one of those options, reads its value into settings and
// returns true; code is then -1, or EXIT_USAGE after printing why the value
// is wrong.  False for any other item.
bool take_worker_option(const std::string& command, const Item& item, RunSettings& settings, int& code);
