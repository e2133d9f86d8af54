// fpbatch run: fingerprints any number of files through parallel workers.
#include <cstdio>
#include <vector>

#include "commands/command_inputs.h"

#include "cli/exit_codes.h"
#include "output/text.h"
#include "commands/commands.h"
#include "commands/output_files.h"
#include "commands/worker_options.h"
#include "output/json.h"
#include "match/bit_errors.h"
#include "platform/process.h"
#include "output/csv.h"
#include "run/file_list.h"
#include "run/progress.h"
#include "run/resume.h"
#include "run/runner.h"

// fpbatch run --help, before the options.
const char RUN_USAGE[] =
    "Usage: fpbatch run [OPTIONS] FILE|FOLDER|-...\n"
    "\n"
    "Fingerprints any number of audio files.  A folder stands for the audio\n"
    "files beneath it (by extension: .mp3, .flac, .wav, .ogg, .opus, .m4a, .wma\n"
    "and other audio formats), walked recursively in name order, leaving out\n"
    "names that begin with '.' and links to folders; '-' reads a list of names\n"
    "from standard input.  The files are split into batches\n"
    "of at most 50, each handed to its own fpworker process in a private\n"
    "temporary folder; up to N workers run at once.  Results are printed in the\n"
    "order the files were given, each as soon as it and all before it are known.\n"
    "A worker that dies or hangs costs only the files of its own batch: they\n"
    "are reported as failed, with the reason, and the run goes on.  Ctrl-C\n"
    "stops the workers and removes every temporary file.\n"
    "\n";

// What follows the options in fpbatch run --help.
const char RUN_NOTES[] =
    "\n"
    "The bar moves file by file, and every run ends with one line on standard\n"
    "error: files, failed, time and files per second.\n"
    "\n"
    "Table: index (from 0), status, the first four sub-fingerprints in\n"
    "hexadecimal, path, and for failures the reason in parentheses.\n"
    "\n"
    "JSON lines, one per file:\n"
    "  {\"index\":0,\"path\":\"a.mp3\",\"status\":\"done\",\"content\":true,\n"
    "   \"values\":[3735928559,...]}\n"
    "  {\"index\":1,\"path\":\"b.txt\",\"status\":\"failed\",\"reason\":\"...\",\"values\":null}\n"
    "status is \"done\" (values holds the 256 sub-fingerprints, unsigned 32-bit)\n"
    "or \"failed\" (reason says why: no such file, too short, ...).  content is\n"
    "false for a fingerprint of silence or constant audio, which matches any\n"
    "other such fingerprint; the table marks it \"(no content: ...)\".\n"
    "\n"
    "Exit codes: 0 every file fingerprinted, 1 some file failed, 2 wrong command\n"
    "line, 3 the worker or the temporary folder cannot be used, 130 interrupted.\n";

namespace {

// What the command line of one run comes to. parse_run_options fills it, and command_run then
// works from entries and positions, which must stay the same length and in the same order.
struct RunOptions {
    RunSettings settings;
    bool json = false;
    bool csv = false;
    bool show_progress = true;
    bool quiet = false;                 // no progress and no summary line
    JsonStyle style;
    std::vector<BatchEntry> entries;
    std::string resume;                 // --resume: an earlier run's JSON output
    // positions[i] belongs to entries[i]. With five files given and numbers 0 and 2 already
    // finished, entries holds three files and positions holds 1, 3, 4.
    std::vector<std::size_t> positions; // each entry's index in the whole input
    std::size_t resumed = 0;            // files left out as already finished
};

// run's options, into o and input.
CommandOptions options_of(RunOptions& o, InputOptions& input)
{
    // The options write straight into o and input, so both must outlive the returned table and its
    // parsing.
    return {"run", RUN_USAGE, {
        jobs_option(o.settings.jobs, "workers",
            "run up to N workers at once (default: the number of\n"
            "processors)"),
        {"json", 0, nullptr, "print one JSON object per line instead of a table", set_flag(o.json)},
        {"csv", 0, nullptr,
         "print CSV instead (RFC 4180, UTF-8, CRLF): a header\n"
         "row, then one row per file with the JSON's fields,\n"
         "index,path,status,reason,content,values (the 256\n"
         "values separated by spaces)\n"
         "(a text cell that begins with =, +, -, @, a tab or\n"
         "a CR gets a ' before it: spreadsheets run such cells)",
         set_flag(o.csv)},
        {"hex", 0, nullptr,
         "with --json or --csv: values as 8-digit hexadecimal\n"
         "(\"0a1b2c3d\") instead of decimal numbers",
         set_flag(o.style.hex)},
        files_from_option(
            "also read file names from LIST, one per line\n"
            "(\"-\": standard input); a folder in it is walked"),
        {"null", '0', nullptr,
         "names in lists are separated by NUL bytes, not lines\n"
         "(as 'find -print0' writes them)",
         set_flag(input.null_separated)},
        {"all-files", 0, nullptr, "folders give every file, not only audio files", set_flag(input.all_files)},
        {"resume", 0, "OUTPUT",
         "leave out the files that already have a line in\n"
         "OUTPUT, the --json output of an earlier, interrupted\n"
         "run of the same files (missing: nothing to leave\n"
         "out); the other files keep their index, so\n"
         "'run --json --resume out.jsonl ... >> out.jsonl'\n"
         "completes out.jsonl",
         value_into(o.resume)},
        worker_option(o.settings,
            "the worker program (default: fpworker beside fpbatch);\n"
            "its folder must be writable and hold Plugin/"),
        batch_size_option(o.settings,
            "files per batch, 1 to 50 (default: the files spread\n"
            "evenly, one batch per worker, at most 50 a batch)"),
        timeout_option(o.settings.timeout_ms,
            "stop a worker that has run for MS milliseconds\n"
            "(default: 2000 per file of its batch, plus 10000)"),
        {"no-progress", 0, nullptr,
         "no progress bar (it is drawn on standard error only\n"
         "when that is a terminal)",
         clear_flag(o.show_progress)},
        {"quiet", 'q', nullptr, "neither the progress bar nor the summary line", set_flag(o.quiet)},
    }, RUN_NOTES};
}

// Reads the command line into options; returns an exit code to end with, or
// -1 to go on.
int parse_run_options(const Args& args, RunOptions& o)
{
    std::vector<Item> items;
    // Set before parsing, so that --jobs replaces the default and not the other way round.
    o.settings.jobs = cpu_count();
    InputOptions input;
    // A code of 0 or more ends the command, 0 included; -1 alone means go on. The same test
    // follows the other calls of this kind.
    if (int code = parse_options(args, options_of(o, input), items); code >= 0) return code;
    // Combinations are checked after the whole line is parsed, so the order in which the options
    // were given does not matter.
    if (o.json && o.csv) return usage_error("run", "choose one of --json and --csv");
    if (o.style.hex && !o.json && !o.csv) return usage_error("run", "--hex only applies with --json or --csv");
    if (o.csv && !o.resume.empty()) return usage_error("run", "--resume reads --json output: it takes no --csv");

    // The names, in order, once every option that shapes them is known.
    if (int code = collect_inputs("run", items, input, o.entries); code >= 0) return code;
    // Ending here on an empty input means that entries found empty later, in command_run, can only
    // come from --resume.
    if (o.entries.empty()) return usage_error("run", "no audio files given");

    if (!o.resume.empty()) {
        FinishedFiles finished;
        std::vector<std::string> warnings;
        if (!read_finished_files(o.resume, finished, warnings)) {
            error_message("run", "cannot read '" + o.resume + "', the output to resume");
            return EXIT_IO;
        }
        // Warnings about the earlier output do not stop the run; they go to standard error, so
        // they cannot mix with results being appended to that output.
        for (const std::string& w : warnings) error_message("run", "warning: " + w);
        // The size is taken first because drop_finished shortens entries in place and returns the
        // positions of those left: 10 files with 7 left gives resumed = 3.
        const std::size_t before = o.entries.size();
        o.positions = drop_finished(o.entries, finished);
        o.resumed = before - o.entries.size();
    } else {
        // Without --resume each file's position is its own index. Filling the list anyway lets the
        // output code look positions up without asking whether this is a resumed run.
        for (std::size_t i = 0; i < o.entries.size(); ++i) o.positions.push_back(i);
    }
    return -1;
}

} // namespace

void with_run_options(const OptionsUse& use)
{
    // These objects exist to give the options something to refer to. They go away when this
    // function returns, so use must not keep the options beyond its call.
    RunOptions o;
    InputOptions input;
    use(options_of(o, input));
}

int command_run(const Args& args)
{
    RunOptions o;
    if (int code = parse_run_options(args, o); code >= 0) return code;
    // Everything was finished by the earlier run. This counts as success and returns before any
    // worker is looked for, so a missing worker does not matter here.
    if (o.entries.empty()) {
        error_message("run", (o.resumed == 1 ? std::string("the one file already has results")
                                              : "all " + std::to_string(o.resumed) + " files already have results") +
                                 " in '" + o.resume + "'; nothing to do");
        return EXIT_OK;
    }
    RunSettings& settings = o.settings;
    const std::vector<BatchEntry>& entries = o.entries;

    interrupt_watch();
    std::string worker_problem;
    // A worker that cannot be used does not end the command at once: the reason is kept and
    // becomes the result of each file in the loop below.
    const bool worker_ok = resolve_worker("run", settings, &worker_problem);

    ProgressBar bar = progress_start(o.show_progress && !o.quiet);
    bool output_ok = true;
    RunSummary summary;
    // files counts what is left to do in this run; the files left out by --resume are given
    // separately in resumed.
    summary.files = entries.size();
    summary.resumed = o.resumed;
    summary.resume_file = o.resume;
    const std::uint64_t start_ms = monotonic_ms();
    RunCallbacks callbacks;
    // Handles one result, whether it comes from run_files or from the loop for a missing worker.
    // index counts within entries, and returning false asks the caller to stop because the output
    // is gone.
    callbacks.on_ready = [&](std::size_t index, const FileResult& r) {
        ++summary.finished;
        if (r.outcome == Outcome::failed) ++summary.failed;
        if (r.outcome == Outcome::done && !has_content(r.values)) ++summary.no_content;
        if (!output_ok) return false;
        // The bar may be on the same terminal as the results, so it is removed before a line is
        // printed.
        progress_clear(bar);
        // Results carry the position in the whole input, not the index in this run. If files 0 and
        // 1 were finished earlier, the first result here has index 0 and position 2.
        const std::size_t position = o.positions[index];
        if (o.csv) {
            // The header depends on index, not position, so it is printed before the first row of
            // this run. The plain assignment loses nothing, since output_ok is known to be true at
            // this point.
            if (index == 0) output_ok = print_csv_line(result_csv_names());
            output_ok = output_ok && print_csv_line(result_csv_cells(position, r, o.style.hex));
        } else {
            if (index == 0 && !o.json) output_ok = print_line(table_header());
            // JSON gets no header line, so the output of a resumed run can be appended to the
            // earlier one.
            output_ok = output_ok && print_line(o.json ? json_result(position, r, o.style) : table_row(position, r));
        }
        // Flushing after each result lets a reader see it at once and shows a closed output now
        // instead of at exit. It also leaves complete lines in the file for --resume if the run is
        // cut short.
        output_ok = output_ok && std::fflush(stdout) == 0;
        if (!output_ok) --summary.finished;  // its line did not get out
        return output_ok;
    };
    callbacks.on_progress = [&](const RunProgress& p) { progress_update(bar, p); };

    std::vector<FileResult> results;
    RunEnd end = RunEnd::completed;
    if (worker_ok) {
        // Each result is counted and printed in on_ready and results is not read afterwards, so
        // there is no need to hold the fingerprints of a long run in memory.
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
            // Using the same callback keeps the counting, positions and output format equal to
            // those of a normal run; end stays completed.
            if (!callbacks.on_ready(i, r)) break;
        }
    }
    // The bar has to go before anything else is written to standard error, or the message would
    // land on its line.
    progress_clear(bar);

    if (end == RunEnd::no_temp) {
        error_message("run", NO_TEMP_MESSAGE);
        return EXIT_IO;
    }
    summary.elapsed_ms = monotonic_ms() - start_ms;
    summary.output_closed = !output_ok;
    // A closed output takes precedence, so the summary gives one cause and not both.
    // interrupt_requested also covers the path without a worker, where end is never set to
    // interrupted.
    summary.interrupted = output_ok && (end == RunEnd::interrupted || interrupt_requested());
    // One line ends every run, on standard error; the interrupted ones too.
    if (!o.quiet || summary.interrupted || summary.output_closed) error_message("run", summary_line(summary));
    // The order ranks the causes: an interrupted run or closed output first, then an unusable
    // worker, and last the failed files. Without a worker the files count as failed too, so
    // testing failed earlier would hide the real cause.
    if (summary.interrupted || summary.output_closed) return EXIT_INTERRUPTED;
    if (!worker_ok) return EXIT_IO;
    return summary.failed ? EXIT_SOME_FAILED : EXIT_OK;
}
