// The options that say how workers run, read the same way by every command
// that runs them: --worker PATH (with --timeout MS and -j, --jobs N of
// cli/options.h) everywhere, and --batch-size N for the commands that run
// many files (run, index); and the worker they name, checked before a run.
#pragma once

#include <string>
#include <vector>

#include "cli/options.h"
#include "run/runner.h"

// --worker PATH into settings.worker.
Option worker_option(RunSettings& settings, const char* help);

// --batch-size N, 1 to 50 files a batch, into settings.batch_size.
Option batch_size_option(RunSettings& settings, const char* help);

// Picks the worker (settings' path, else the one beside fpbatch) and checks
// it; prints a warning about a missing plugin.  Returns false (message
// printed, and put into problem when given) when it cannot be used.
// A worker whose folder is not writable runs as a private copy.
bool resolve_worker(const std::string& command, RunSettings& settings, std::string* problem = nullptr);
