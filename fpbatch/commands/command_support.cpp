/*
 * Does the groundwork for a run: gathers the named files, settles on a usable worker and words a
 * batch file's load failure. collect_inputs and resolve_worker print their own messages, so a
 * caller only has to stop on a result other than -1, or on false. load_problem prints nothing and
 * leaves the sentence around its words to the caller.
 */
#include "commands/command_support.h"

#include "cli/arguments.h"
#include "cli/commands.h"
#include "run/paths.h"
#include "run/worker.h"

int collect_inputs(const std::string& command, const std::vector<Item>& items, const InputOptions& input,
                   std::vector<BatchEntry>& entries)
{
    InputProblems problems;
    bool read_stdin = false;
    for (const Item& it : items) {
        const bool is_list = it.name == "files-from" || (it.name.empty() && it.value == "-");
        if (!is_list) {
            if (it.name.empty()) add_input(it.value, input, entries, problems);
            continue;
        }
        if (it.value == "-") {
            if (read_stdin) return usage_error(command, "standard input ('-') can be read only once");
            read_stdin = true;
        }
        if (!read_file_list(it.value, input, entries, problems)) {
            error_message(command, "cannot read the file list '" + it.value + "'");
            return EXIT_IO;
        }
    }
    for (const std::string& w : problems.warnings) error_message(command, "warning: " + w);
    return -1;
}

bool resolve_worker(const std::string& command, RunSettings& settings, std::string* problem)
{
    // A reference into settings, so the path chosen or converted here is the one the caller goes
    // on with.
    std::string& worker = settings.worker;
    // From here on the worker's path is in the system's encoding (it is
    // started, and its folder looked at, through the narrow functions).
    if (worker.empty()) worker = default_worker_path();
    else worker = system_form(worker);
    std::string warning;
    // Starts as true: private_copy is set only when check_worker clears this.
    bool writable = true;
    std::string error = check_worker(worker, warning, &writable);
    settings.private_copy = !writable;
    // Written on success too, as an empty string.
    if (problem) *problem = error;
    if (!error.empty()) {
        error_message(command, error);
        return false;
    }
    if (!warning.empty()) error_message(command, "warning: " + warning);
    return true;
}

const char* load_problem(LoadResult r)
{
    switch (r) {
    case LoadResult::loaded: return nullptr;
    case LoadResult::not_opened: return "cannot be opened";
    case LoadResult::too_short: return "is too short to be a batch file";
    case LoadResult::bad_count: return "is not a batch file (its record count is 0 or above 50)";
    case LoadResult::truncated: return "is not a batch file (it holds fewer records than it announces)";
    case LoadResult::no_memory: return "is too large to load";
    }
    // Reached only by a value that none of the cases names.
    return "cannot be read";
}
