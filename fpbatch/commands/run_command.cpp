// fpbatch run: fingerprints any number of files through parallel workers.
#include <cstdio>
#include <vector>

#include "commands/command_support.h"
#include "commands/worker_options.h"
#include "cli/commands.h"
#include "run/file_list.h"
#include "library/compare.h"
#include "cli/format.h"
#include "cli/help.h"
#include "json/json.h"
#include "platform/process.h"
#include "run/progress.h"
#include "run/resume.h"
#include "run/runner.h"

namespace {

struct RunOptions {
    RunSettings settings;
    bool json = false;
    bool show_progress = true;
    bool quiet = false;                 // no progress and no summary line
    JsonStyle style;
    std::vector<BatchEntry> entries;
    std::string resume;                 // --resume: an earlier run's JSON output
    std::vector<std::size_t> positions; // each entry's index in the whole input
    std::size_t resumed = 0;            // files left out as already finished
};

// Reads the command line into options; returns an exit code to end with, or
// -1 to go on.
int parse_run_options(const Args& args, RunOptions& o)
{
    std::vector<Item> items;
    bool help = false;
    std::vector<OptionSpec> specs = {
        {"json", 0, false},        {"hex", 0, false},        {"files-from", 0, true},
        {"no-progress", 0, false}, {"null", '0', false},     {"all-files", 0, false},
        {"resume", 0, true},       {"quiet", 'q', false},
    };
    add_worker_option_specs(specs, WorkerOptions::many_files);
    if (!parse_items("run", args, specs, items, help)) return EXIT_USAGE;
    if (help) return print_help("run"), EXIT_OK;

    o.settings.jobs = cpu_count();
    InputOptions input;
    for (const Item& it : items) {
        int code = -1;
        if (take_worker_option("run", it, o.settings, code)) {
            if (code >= 0) return code;
        } else if (it.name == "json") {
            o.json = true;
        } else if (it.name == "hex") {
            o.style.hex = true;
        } else if (it.name == "no-progress") {
            o.show_progress = false;
        } else if (it.name == "null") {
            input.null_separated = true;
        } else if (it.name == "all-files") {
            input.all_files = true;
        } else if (it.name == "quiet") {
            o.quiet = true;
        } else if (it.name == "resume") {
            o.resume = it.value;
        }
    }
    if (o.style.hex && !o.json) return usage_error("run", "--hex only applies with --json");

    // The names, in order, once every option that shapes them is known.
    if (int code = collect_inputs("run", items, input, o.entries); code >= 0) return code;
    if (o.entries.empty()) return usage_error("run", "no audio files given");

    if (!o.resume.empty()) {
        FinishedFiles finished;
        std::string warning;
        if (!read_finished_files(o.resume, finished, warning)) {
            error_message("run", "cannot read '" + o.resume + "', the output to resume");
            return EXIT_IO;
        }
        if (!warning.empty()) error_message("run", "warning: " + warning);
        const std::size_t before = o.entries.size();
        o.positions = drop_finished(o.entries, finished);
        o.resumed = before - o.entries.size();
    } else {
        for (std::size_t i = 0; i < o.entries.size(); ++i) o.positions.push_back(i);
    }
    return -1;
}

} // namespace

int command_run(const Args& args)
{
    RunOptions o;
    if (int code = parse_run_options(args, o); code >= 0) return code;
    if (o.entries.empty()) {
        error_message("run", "all " + std::to_string(o.resumed) + " files already have results in '" +
                                 o.resume + "'; nothing to do");
        return EXIT_OK;
    }
    RunSettings& settings = o.settings;
    const std::vector<BatchEntry>& entries = o.entries;

    interrupt_watch();
    std::string worker_problem;
    const bool worker_ok = resolve_worker("run", settings, &worker_problem);

    ProgressBar bar = progress_start(o.show_progress && !o.quiet);
    bool output_ok = true;
    RunSummary summary;
    summary.files = entries.size();
    summary.resumed = o.resumed;
    summary.resume_file = o.resume;
    const std::uint64_t start_ms = monotonic_ms();
    RunCallbacks callbacks;
    callbacks.on_ready = [&](std::size_t index, const FileResult& r) {
        ++summary.finished;
        if (r.outcome == Outcome::failed) ++summary.failed;
        if (r.outcome == Outcome::done && !has_content(r.values)) ++summary.no_content;
        if (!output_ok) return false;
        progress_clear(bar);
        const std::size_t position = o.positions[index];
        if (index == 0 && !o.json) output_ok = print_line(table_header());
        output_ok = output_ok && print_line(o.json ? json_result(position, r, o.style) : table_row(position, r));
        output_ok = output_ok && std::fflush(stdout) == 0;
        if (!output_ok) --summary.finished;  // its line did not get out
        return output_ok;
    };
    callbacks.on_progress = [&](const RunProgress& p) { progress_update(bar, p); };

    std::vector<FileResult> results;
    RunEnd end = RunEnd::completed;
    if (worker_ok) {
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
            if (!callbacks.on_ready(i, r)) break;
        }
    }
    progress_clear(bar);

    if (end == RunEnd::no_temp) {
        error_message("run", NO_TEMP_MESSAGE);
        return EXIT_IO;
    }
    summary.elapsed_ms = monotonic_ms() - start_ms;
    summary.output_closed = !output_ok;
    summary.interrupted = output_ok && (end == RunEnd::interrupted || interrupt_requested());
    // One line ends every run, on standard error; the interrupted ones too.
    if (!o.quiet || summary.interrupted || summary.output_closed) error_message("run", summary_line(summary));
    if (summary.interrupted || summary.output_closed) return EXIT_INTERRUPTED;
    if (!worker_ok) return EXIT_IO;
    return summary.failed ? EXIT_SOME_FAILED : EXIT_OK;
}
