/*
 * Builds two command-line options that fill in a RunSettings, then settles and checks the worker a
 * run will start. resolve_worker belongs after the options are read, because it rewrites
 * settings.worker in place.
 */
#include "commands/worker_options.h"

#include "batch/batch_file.h"
#include "cli/exit_codes.h"
#include "run/paths.h"
#include "run/worker.h"

Option worker_option(RunSettings& settings, const char* help)
{
    return {"worker", 0, "PATH", help, value_into(settings.worker)};
}

Option batch_size_option(RunSettings& settings, const char* help)
{
    // The handler keeps a reference to settings, so settings must outlive the Option.
    return {"batch-size", 0, "N", help, call([&settings](const std::string& command, const std::string& value) {
                long n = 0;
                if (!parse_number(value, 1, MAX_RECORDS, n))
                    return usage_error(command, "--batch-size needs a number from 1 to 50, not '" + value + "'");
                settings.batch_size = static_cast<int>(n);
                return -1;
            })};
}

bool resolve_worker(const std::string& command, RunSettings& settings, std::string* problem)
{
    std::string& worker = settings.worker;
    // From here on the worker's path is in the system's encoding (it is
    // started, and its folder looked at, through the narrow functions).
    if (worker.empty()) worker = default_worker_path();
    else worker = system_form(worker);
    std::string warning;
    // Stays true if check_worker does not set it, which leaves private_copy off.
    bool writable = true;
    std::string error = check_worker(worker, warning, &writable);
    settings.private_copy = !writable;
    // Also written on success, when it becomes empty.
    if (problem) *problem = error;
    if (!error.empty()) {
        error_message(command, error);
        return false;
    }
    if (!warning.empty()) error_message(command, "warning: " + warning);
    return true;
}
