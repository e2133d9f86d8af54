// fpbatch run: fingerprints any number of files through parallel workers.
#include <cstdio>
#include <vector>

#include "command_support.h"
#include "commands.h"
#include "file_list.h"
#include "format.h"
#include "help.h"
#include "json.h"
#include "platform/process.h"
#include "progress.h"
#include "runner.h"

namespace {

// Everything the command line decides, with the defaults that hold when an option is absent.
struct RunOptions {
    RunSettings settings;
    bool json = false;
    bool show_progress = true;
    JsonStyle style;
    std::vector<BatchEntry> entries;
};

// Reads the command line into options; returns an exit code to end with, or
// -1 to go on.
int parse_run_options(const Args& args, RunOptions& o)
{
    std::vector<Item> items;
    bool help = false;
    const std::vector<OptionSpec> specs = {
        {"jobs", 'j', true},       {"json", 0, false},       {"hex", 0, false},
        {"files-from", 0, true},   {"worker", 0, true},      {"batch-size", 0, true},
        {"timeout", 0, true},      {"no-progress", 0, false},
    };
    if (!parse_items("run", args, specs, items, help)) return EXIT_USAGE;
    if (help) return print_help("run"), EXIT_OK;

    // Set before the loop so that -j replaces it.
    o.settings.jobs = cpu_count();
    for (const Item& it : items) {
        long n = 0;
        if (it.name.empty()) {
            // An item without a name is a plain argument, here an audio file. It joins the same
            // list that --files-from fills, so both can be used in one run.
            o.entries.push_back({it.value, false});
        } else if (it.name == "jobs") {
            if (!parse_number(it.value, 1, 1024, n))
                return usage_error("run", "-j needs a number of workers from 1 to 1024, not '" + it.value + "'");
            o.settings.jobs = static_cast<unsigned>(n);
        } else if (it.name == "json") {
            o.json = true;
        } else if (it.name == "hex") {
            o.style.hex = true;
        } else if (it.name == "files-from") {
            if (!read_file_list(it.value, o.entries)) {
                error_message("run", "cannot read the file list '" + it.value + "'");
                return EXIT_IO;
            }
        } else if (it.name == "worker") {
            o.settings.worker = it.value;
        } else if (it.name == "batch-size") {
            if (!parse_number(it.value, 1, MAX_RECORDS, n))
                return usage_error("run", "--batch-size needs a number from 1 to 50, not '" + it.value + "'");
            o.settings.batch_size = static_cast<int>(n);
        } else if (it.name == "timeout") {
            if (!parse_timeout("run", it.value, o.settings.timeout_ms)) return EXIT_USAGE;
        } else if (it.name == "no-progress") {
            o.show_progress = false;
        }
    }
    // Tested after the loop, so --hex may stand before --json.
    if (o.style.hex && !o.json) return usage_error("run", "--hex only applies with --json");
    if (o.entries.empty()) return usage_error("run", "no audio files given");
    return -1;
}

} // namespace

int command_run(const Args& args)
{
    RunOptions o;
    // Exit codes are zero or more, so -1 is free to mean that the run goes on. Help ends here too,
    // with EXIT_OK.
    if (int code = parse_run_options(args, o); code >= 0) return code;
    RunSettings& settings = o.settings;
    const std::vector<BatchEntry>& entries = o.entries;

    interrupt_watch();
    std::string worker_problem;
    // A missing worker does not end the command yet; the reason is kept and becomes the result of
    // each file below.
    const bool worker_ok = resolve_worker("run", settings.worker, &worker_problem);

    ProgressBar bar = progress_start(o.show_progress);
    bool output_ok = true;
    std::size_t failed = 0;
    RunCallbacks callbacks;
    // Called once per result, by run_files or by the loop for a missing worker. Returning false
    // tells the caller to stop, because the output can no longer be written.
    callbacks.on_ready = [&](std::size_t index, const FileResult& r) {
        // Counted before the output test, so a failure counts even when its line cannot be
        // printed.
        if (r.outcome == Outcome::failed) ++failed;
        if (!output_ok) return false;
        progress_clear(bar);
        // The header goes out with index 0, so it leads the table only if that result is delivered
        // first. JSON output has no header.
        if (index == 0 && !o.json) output_ok = print_line(table_header());
        output_ok = output_ok && print_line(o.json ? json_result(index, r, o.style) : table_row(index, r));
        // Flushing after each line shows a closed pipe at once, not when a buffer fills much
        // later, and lets a reader follow the run.
        output_ok = output_ok && std::fflush(stdout) == 0;
        return output_ok;
    };
    callbacks.on_progress = [&](const RunProgress& p) { progress_update(bar, p); };

    std::vector<FileResult> results;
    RunEnd end = RunEnd::completed;
    if (worker_ok) {
        // Each result is printed through on_ready as it arrives and nothing here reads the results
        // vector, so a long run need not hold them all.
        settings.keep_results = false;
        end = run_files(entries, settings, callbacks, results);
    } else {
        // No worker: every file fails with the reason, so scripts still get
        // one result per file.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            FileResult r;
            r.path = entries[i].path;
            r.outcome = Outcome::failed;
            r.reason = worker_problem;
            // Uses the same callback as a real run, so these results get the same format and are
            // counted as failed.
            if (!callbacks.on_ready(i, r)) break;
        }
    }
    progress_clear(bar);

    // The order of these tests decides the exit code when several apply: closed output, for
    // example, wins over an interrupt.
    if (end == RunEnd::no_temp) {
        error_message("run", NO_TEMP_MESSAGE);
        return EXIT_IO;
    }
    if (!output_ok) {
        error_message("run", "standard output was closed: workers stopped, temporary files removed");
        return EXIT_INTERRUPTED;
    }
    // The second test also catches an interrupt that run_files did not report, or one that came
    // while no worker was available.
    if (end == RunEnd::interrupted || interrupt_requested()) {
        error_message("run", "interrupted: workers stopped, temporary files removed");
        return EXIT_INTERRUPTED;
    }
    // Comes before the count of failures: without a worker every printed file has failed, and the
    // cause is the setup and not the audio.
    if (!worker_ok) return EXIT_IO;
    if (failed) {
        error_message("run", std::to_string(failed) + " of " + std::to_string(entries.size()) +
                                 " files could not be fingerprinted");
        return EXIT_SOME_FAILED;
    }
    return EXIT_OK;
}
