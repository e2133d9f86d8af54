#include "commands/worker_options.h"

#include "batch/batch_file.h"
#include "cli/exit_codes.h"
#include "run/paths.h"
#include "run/worker.h"

void add_worker_option_specs(std::vector<OptionSpec>& specs, WorkerOptions which)
{
    specs.push_back({"worker", 0, true});
    specs.push_back({"timeout", 0, true});
    if (which == WorkerOptions::many_files) {
        specs.push_back({"jobs", 'j', true});
        specs.push_back({"batch-size", 0, true});
    }
}

bool take_worker_option(const std::string& command, const Item& item, RunSettings& settings, int& code)
{
    code = -1;
    long n = 0;
    if (item.name == "worker") {
        settings.worker = item.value;
    } else if (item.name == "timeout") {
        if (!parse_timeout(command, item.value, settings.timeout_ms)) code = EXIT_USAGE;
    } else if (item.name == "jobs") {
        if (!parse_number(item.value, 1, 1024, n))
            code = usage_error(command, "-j needs a number of workers from 1 to 1024, not '" + item.value + "'");
        else
            settings.jobs = static_cast<unsigned>(n);
    } else if (item.name == "batch-size") {
        if (!parse_number(item.value, 1, MAX_RECORDS, n))
            code = usage_error(command, "--batch-size needs a number from 1 to 50, not '" + item.value + "'");
        else
            settings.batch_size = static_cast<int>(n);
    } else {
        return false;
    }
    return true;
}

bool resolve_worker(const std::string& command, RunSettings& settings, std::string* problem)
{
    std::string& worker = settings.worker;
    // From here on the worker's path is in the system's encoding (it is
    // started, and its folder looked at, through the narrow functions).
    if (worker.empty()) worker = default_worker_path();
    else worker = system_form(worker);
    std::string warning;
    bool writable = true;
    std::string error = check_worker(worker, warning, &writable);
    settings.private_copy = !writable;
    if (problem) *problem = error;
    if (!error.empty()) {
        error_message(command, error);
        return false;
    }
    if (!warning.empty()) error_message(command, "warning: " + warning);
    return true;
}
