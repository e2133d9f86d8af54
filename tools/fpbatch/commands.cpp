/*
 * Carries out fpbatch's make, show, run and compare commands and turns each outcome into an exit
 * code. A command hands its option table to parse_items, gets back the options and operands in
 * command-line order, answers --help first, and then walks the items to fill its settings. run and
 * compare share resolve_worker and pass their audio files to run_files; show and compare read
 * batch files with load_batch_file and must release each one that loaded. Messages go to standard
 * error and results to standard output, which is flushed before a command that prints results
 * reports success.
 */
#include "commands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compare.h"
#include "format.h"
#include "outcome.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "progress.h"
#include "runner.h"

namespace {

// --- Argument parsing ----------------------------------------------------

struct OptionSpec {
    // A command's table lists just its own options; -h and --help are left out because parse_items
    // recognises them before it looks at the table.
    const char* name;  // long name without "--"
    char short_name;   // 0 when none
    // With true, parse_items insists on a value, given as --name=value, as the next argument or,
    // for a short name, attached as in -j4. With false, an attached value is an error.
    bool has_value;
};

// One command-line item in order: an option (name set) or an operand.
struct Item {
    // Empty for an operand, which is how the commands tell a file name from an option. For an
    // option it is the long name, even if the short one was typed: "-j4" gives name "jobs" and
    // value "4".
    std::string name;
    std::string value;
};

// Writes to standard error so that messages never mix with the table or JSON lines a script reads
// from standard output. Warnings go through here too, with the word "warning" put in by the
// caller.
void error_message(const std::string& command, const std::string& text)
{
    std::fprintf(stderr, "fpbatch %s: %s\n", command.c_str(), text.c_str());
}

// Returns EXIT_USAGE so that a command can print the message and leave in one statement.
// parse_items ignores the result and returns false, which its callers turn into the same code.
int usage_error(const std::string& command, const std::string& text)
{
    error_message(command, text);
    std::fprintf(stderr, "Try 'fpbatch %s --help'.\n", command.c_str());
    return EXIT_USAGE;
}

// Splits args into items; "--" ends the options.  Returns false (message
// printed) on an unknown option or a missing value.  help is set by -h and
// --help.
bool parse_items(const std::string& command, const Args& args, const std::vector<OptionSpec>& specs,
                 std::vector<Item>& items, bool& help)
{
    help = false;
    // Once set by "--" it stays set, so every later argument is an operand: "-- -a.mp3 --json"
    // gives two file names and no option.
    bool operands_only = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" and an empty argument are shorter than two characters and count as operands,
        // which also makes reading a[1] below valid.
        if (operands_only || a.size() < 2 || a[0] != '-') {
            items.push_back({"", a});
            continue;
        }
        if (a == "--") {
            operands_only = true;
            continue;
        }
        // Parsing goes on after a help request, so an unknown option later on the line still ends
        // in a usage error and no help is shown.
        if (a == "-h" || a == "--help") {
            help = true;
            continue;
        }
        const OptionSpec* spec = nullptr;
        std::string value;
        bool has_inline = false;
        // Long form: the text is cut at the first "=", so "--worker=/a=b" gives the name "worker"
        // and the value "/a=b". Names must match in full; abbreviations are not accepted.
        if (a[1] == '-') {
            std::string name = a.substr(2);
            std::size_t eq = name.find('=');
            if (eq != std::string::npos) {
                value = name.substr(eq + 1);
                name.resize(eq);
                has_inline = true;
            }
            for (const OptionSpec& s : specs)
                if (name == s.name) spec = &s;
            if (!spec) {
                usage_error(command, "unknown option '" + a + "'");
                return false;
            }
            // Without this check "--json=0" would be taken for a plain --json and switch JSON on.
            if (has_inline && !spec->has_value) {
                usage_error(command, "option '--" + name + "' takes no value");
                return false;
            }
        } else {
            // A short_name of 0 means the option has none; such entries are passed over.
            for (const OptionSpec& s : specs)
                if (s.short_name && a[1] == s.short_name) spec = &s;
            // Short flags cannot be bundled: letters after one that takes no value make the whole
            // argument unknown. After one that takes a value, the rest is that value, so "-j4"
            // gives "4" but "-j=4" gives "=4", which parse_number then refuses.
            if (!spec || (!spec->has_value && a.size() > 2)) {
                usage_error(command, "unknown option '" + a + "'");
                return false;
            }
            if (a.size() > 2) {
                value = a.substr(2);
                has_inline = true;
            }
        }
        // has_inline and not an empty value decides here, so "--worker=" counts as given, with an
        // empty value, and does not swallow the next argument.
        if (spec->has_value && !has_inline) {
            if (i + 1 >= args.size()) {
                usage_error(command, std::string("option '--") + spec->name + "' needs a value");
                return false;
            }
            // The next argument is taken whatever it looks like, which is what lets "--files-from
            // -" name standard input. It also means that "--worker --json" makes "--json" the
            // worker path. The increment keeps the loop from seeing the value again as an item.
            value = args[++i];
        }
        // Repeated options are all kept, in order. The commands apply them one after another, so
        // for a single setting such as --timeout the last one wins, while --skip and --files-from
        // add up.
        items.push_back({spec->name, value});
    }
    return true;
}

// Parses a whole decimal number in [low, high]; false otherwise.
bool parse_number(const std::string& text, long low, long high, long& out)
{
    // Digits only, so signs, blanks and units are refused. At most 9 digits means at most
    // 999999999, which fits even a 32-bit long, so strtol cannot overflow. Leading zeros are
    // accepted within that length: "007" is 7.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // out is written before the range check, so it may hold an unsuitable number when the result
    // is false; callers must not use it then.
    out = std::strtol(text.c_str(), nullptr, 10);
    return out >= low && out <= high;
}

// Writes a line to standard output; false once the output is gone.
bool print_line(const std::string& line)
{
    // Standard output may be buffered, so success here does not prove that the line got out;
    // callers also check fflush before they report success.
    return std::fputs(line.c_str(), stdout) >= 0 && std::fputc('\n', stdout) != EOF;
}

// --- Help ----------------------------------------------------------------

const char* const OVERVIEW_HELP =
    "fpbatch: acoustic fingerprints of audio files, computed by fpworker.\n"
    "\n"
    "Usage:\n"
    "  fpbatch run [-j N] [--json] FILE...       fingerprint any number of files\n"
    "  fpbatch make BATCH FILE... [--skip FILE]  write a batch file for fpworker\n"
    "  fpbatch show [--json] BATCH               print the records of a batch file\n"
    "  fpbatch compare A B                       compare two fingerprints\n"
    "  fpbatch help [COMMAND]                    this text, or a command's help\n"
    "\n"
    "Every command also takes --help.  Put -- before file names that begin\n"
    "with '-'.\n"
    "\n"
    "Exit codes:\n"
    "  0    success\n"
    "  1    some file could not be fingerprinted (run, compare)\n"
    "  2    the command line is wrong\n"
    "  3    a file or folder cannot be read, written or created, or the worker\n"
    "       cannot be used\n"
    "  130  interrupted (Ctrl-C), or standard output was closed\n";

// These texts spell out limits and defaults that the code holds elsewhere, such as 50 files per
// batch. Whoever changes an option table, a limit or an exit code has to change the matching text
// by hand.
const char* const RUN_HELP =
    "Usage: fpbatch run [OPTIONS] FILE...\n"
    "\n"
    "Fingerprints any number of audio files.  The files are split into batches\n"
    "of at most 50, each handed to its own fpworker process in a private\n"
    "temporary folder; up to N workers run at once.  Results are printed in the\n"
    "order the files were given, each as soon as it and all before it are known.\n"
    "A worker that dies or hangs costs only the files of its own batch: they\n"
    "are reported as failed, with the reason, and the run goes on.  Ctrl-C\n"
    "stops the workers and removes every temporary file.\n"
    "\n"
    "Options:\n"
    "  -j, --jobs N         run up to N workers at once (default: the number of\n"
    "                       processors)\n"
    "  --json               print one JSON object per line instead of a table\n"
    "  --hex                with --json: values as 8-digit hexadecimal strings\n"
    "                       (\"0a1b2c3d\") instead of decimal numbers\n"
    "  --files-from LIST    also read file names from LIST, one per line\n"
    "                       (\"-\": standard input)\n"
    "  --worker PATH        the worker program (default: fpworker beside fpbatch);\n"
    "                       its folder must be writable and hold Plugin/\n"
    "  --batch-size N       files per batch, 1 to 50 (default: the files spread\n"
    "                       evenly, one batch per worker, at most 50 a batch)\n"
    "  --timeout MS         stop a worker that has run for MS milliseconds\n"
    "                       (default: 2000 per file of its batch, plus 10000)\n"
    "  --no-progress        no progress bar (it is drawn on standard error only\n"
    "                       when that is a terminal)\n"
    "  -h, --help           this text\n"
    "\n"
    "Table: index (from 0), status, the first four sub-fingerprints in\n"
    "hexadecimal, path, and for failures the reason in parentheses.\n"
    "\n"
    "JSON lines, one per file:\n"
    "  {\"index\":0,\"path\":\"a.mp3\",\"status\":\"done\",\"values\":[3735928559,...]}\n"
    "  {\"index\":1,\"path\":\"b.txt\",\"status\":\"failed\",\"reason\":\"...\",\"values\":null}\n"
    "status is \"done\" (values holds the 256 sub-fingerprints, unsigned 32-bit)\n"
    "or \"failed\" (reason says why).\n"
    "\n"
    "Exit codes: 0 every file fingerprinted, 1 some file failed, 2 wrong command\n"
    "line, 3 the worker or the temporary folder cannot be used, 130 interrupted.\n";

const char* const MAKE_HELP =
    "Usage: fpbatch make [OPTIONS] BATCH FILE... [--skip FILE]...\n"
    "\n"
    "Writes the batch file BATCH for fpworker, one record per FILE in the order\n"
    "given.  Paths are stored exactly as given, so a relative path is resolved\n"
    "in the folder where the worker is started.  Every record gets status -1,\n"
    "which asks the worker to process it; a file named with --skip gets status\n"
    "1 and is passed over.  An existing BATCH is replaced.\n"
    "\n"
    "A batch holds at most 50 files, each path at most 259 bytes; beyond that\n"
    "nothing is written.  Use 'fpbatch run' for more files.\n"
    "\n"
    "Options:\n"
    "  --skip FILE          add FILE as a record to be passed over\n"
    "  -h, --help           this text\n"
    "\n"
    "Exit codes: 0 written, 2 wrong command line or too many or too long\n"
    "paths, 3 BATCH cannot be written.\n";

const char* const SHOW_HELP =
    "Usage: fpbatch show [OPTIONS] BATCH\n"
    "\n"
    "Prints the records of a batch file: index (from 0), status, the first four\n"
    "sub-fingerprints in hexadecimal, and path.  Statuses: done (0), failed (2),\n"
    "skipped (1 or 3), pending (any other value: not processed yet).\n"
    "\n"
    "Options:\n"
    "  --json               one JSON object per line and record:\n"
    "                       {\"index\":0,\"path\":\"a.mp3\",\"status\":\"done\",\"code\":0,\n"
    "                        \"values\":[...]}  with code the raw status and values\n"
    "                       all 256 values as the record holds them\n"
    "  --hex                with --json: values as 8-digit hexadecimal strings\n"
    "                       instead of decimal numbers\n"
    "  -h, --help           this text\n"
    "\n"
    "Exit codes: 0 printed, 2 wrong command line, 3 BATCH cannot be read or is\n"
    "not a batch file.\n";

const char* const COMPARE_HELP =
    "Usage: fpbatch compare [OPTIONS] A B\n"
    "\n"
    "Compares two fingerprints and prints their bit error rate: the share of\n"
    "the 256 x 32 bits that differ.  It is also computed with B shifted by up\n"
    "to 32 sub-fingerprints either way (one is about 12 ms of audio), and the\n"
    "best shift is shown: offset +4 means B's audio comes 4 sub-fingerprints\n"
    "later than A's.  Two files of the same recording give a rate near 0,\n"
    "unrelated audio near 0.5.\n"
    "\n"
    "A and B are each an audio file, fingerprinted with fpworker, or a record\n"
    "of a batch file written as BATCH:INDEX (INDEX from 0, as 'show' prints).\n"
    "\n"
    "Options:\n"
    "  --json               print one JSON object:\n"
    "                       {\"a\":...,\"b\":...,\"rate\":...,\"differing\":...,\n"
    "                        \"compared\":...,\"best_offset\":...,\"best_rate\":...,\n"
    "                        \"best_differing\":...,\"best_compared\":...,\n"
    "                        \"verdict\":...}\n"
    "  --worker PATH        the worker program (default: fpworker beside fpbatch)\n"
    "  --timeout MS         stop the worker after MS milliseconds\n"
    "  -h, --help           this text\n"
    "\n"
    "Verdict: rate below 0.15 \"same recording\", below 0.35 \"possibly the same\n"
    "recording\", otherwise \"different recordings\".\n"
    "\n"
    "Exit codes: 0 compared, 1 a fingerprint could not be obtained, 2 wrong\n"
    "command line or no such record, 3 a batch file cannot be read or the\n"
    "worker cannot be used, 130 interrupted.\n";

// --- Shared by run and compare ---------------------------------------------

// Picks and checks the worker.  Returns false (message printed) when it
// cannot be used.
bool resolve_worker(const std::string& command, std::string& worker, std::string* problem = nullptr)
{
    // The default is written back through the reference, so the caller's settings hold the path
    // that was checked and can go straight to run_files.
    if (worker.empty()) worker = default_worker_path();
    std::string warning;
    std::string error = check_worker(worker, warning);
    // Set on success as well, to an empty string, so a caller need not clear it first. command_run
    // uses the text as the failure reason of every file.
    if (problem) *problem = error;
    if (!error.empty()) {
        error_message(command, error);
        return false;
    }
    // A warning does not stop the command: the worker counts as usable and the result is still
    // true.
    if (!warning.empty()) error_message(command, "warning: " + warning);
    return true;
}

// The texts are endings for a message that begins with the quoted path, as in "'x.fpb' cannot be
// opened". A null result means loaded, so callers can load, test and fetch the text in one if
// statement.
const char* load_problem(LoadResult r)
{
    // There is no default case, so a compiler can warn when LoadResult gains a value that is not
    // handled; the return after the switch covers such a value at run time.
    switch (r) {
    case LoadResult::loaded: return nullptr;
    case LoadResult::not_opened: return "cannot be opened";
    case LoadResult::too_short: return "is too short to be a batch file";
    case LoadResult::bad_count: return "is not a batch file (its record count is 0 or above 50)";
    case LoadResult::truncated: return "is not a batch file (it holds fewer records than it announces)";
    case LoadResult::no_memory: return "is too large to load";
    }
    return "cannot be read";
}

} // namespace

bool print_help(const std::string& command, std::FILE* out)
{
    const char* text = nullptr;
    // An empty command selects the overview. An unknown name leaves text null, and the function
    // returns false without printing, so that the caller can word the error.
    if (command.empty()) text = OVERVIEW_HELP;
    else if (command == "run") text = RUN_HELP;
    else if (command == "make") text = MAKE_HELP;
    else if (command == "show") text = SHOW_HELP;
    else if (command == "compare") text = COMPARE_HELP;
    if (!text) return false;
    std::fputs(text, out);
    return true;
}

// --- make ------------------------------------------------------------------

int command_make(const Args& args)
{
    std::vector<Item> items;
    bool help = false;
    if (!parse_items("make", args, {{"skip", 0, true}}, items, help)) return EXIT_USAGE;
    if (help) return print_help("make"), EXIT_OK;

    std::string batch_path;
    std::vector<BatchEntry> entries;
    for (const Item& it : items) {
        // The first operand is the batch file wherever it stands; everything else becomes a record
        // in command-line order. "make --skip a.mp3 out b.mp3" writes to "out" the records a.mp3,
        // passed over, and b.mp3.
        if (it.name.empty() && batch_path.empty()) batch_path = it.value;
        else entries.push_back({it.value, it.name == "skip"});
    }
    if (batch_path.empty()) return usage_error("make", "name the batch file to write, then the audio files");
    if (entries.empty()) return usage_error("make", "no audio files given; name at least one after " + batch_path);
    std::string error;
    // Limits are checked before the output file is touched, so a list that is too long or a path
    // that is too long leaves an existing batch file as it was.
    if (!check_batch_entries(entries, error)) return usage_error("make", error + "; nothing was written");

    // A missing file is only worth a warning, because relative paths are resolved where the worker
    // starts, which may be another folder or machine.
    for (const BatchEntry& e : entries)
        if (!file_exists(e.path.c_str()))
            error_message("make", "warning: '" + e.path + "' does not exist here (the worker will fail it "
                                  "unless it exists where the worker runs)");

    std::vector<BatchRecord> records = build_records(entries);
    // batch merely points into records, so records must stay alive and unchanged in size until the
    // save is done. Nothing is released here: the vector owns the memory.
    Batch batch{static_cast<std::uint32_t>(records.size()), records.data()};
    if (!save_batch_file(batch_path.c_str(), batch)) {
        // After a failed save, whatever stands at batch_path is deleted, so that no partly written
        // batch is left for a worker to pick up.
        delete_file(batch_path.c_str());
        error_message("make", "cannot write '" + batch_path + "'; check that its folder exists and is writable");
        return EXIT_IO;
    }
    return EXIT_OK;
}

// --- show ------------------------------------------------------------------

int command_show(const Args& args)
{
    std::vector<Item> items;
    bool help = false;
    if (!parse_items("show", args, {{"json", 0, false}, {"hex", 0, false}}, items, help)) return EXIT_USAGE;
    if (help) return print_help("show"), EXIT_OK;
    JsonStyle style;
    style.with_code = true;
    bool json = false;
    std::vector<std::string> operands;
    for (const Item& it : items) {
        if (it.name == "json") json = true;
        else if (it.name == "hex") style.hex = true;
        else operands.push_back(it.value);
    }
    if (operands.size() != 1) return usage_error("show", "name exactly one batch file");
    // Refused rather than ignored, since the table shows hexadecimal in any case. The test comes
    // after the loop so that --hex and --json may be given in either order.
    if (style.hex && !json) return usage_error("show", "--hex only applies with --json");

    Batch batch;
    // On failure the command returns without release_batch; from here on the batch is loaded, and
    // the path below must reach release_batch.
    if (const char* problem = load_problem(load_batch_file(operands[0].c_str(), batch))) {
        error_message("show", "'" + operands[0] + "' " + problem);
        return EXIT_IO;
    }
    // In JSON mode there is no header, so that every line is an object. A failed write clears ok,
    // which ends the loop early but still lets the batch be released.
    bool ok = json || print_line(table_header());
    for (std::uint32_t i = 0; i < batch.count && ok; ++i) {
        FileResult r;
        r.path = record_path(batch.records[i]);
        // The raw status is kept beside the outcome because several codes share one word: 1 and 3
        // both show as skipped. JSON prints it as "code", which with_code asks for.
        r.code = record_status(batch.records[i]);
        r.outcome = outcome_of_status(r.code);
        r.values = record_fingerprint(batch.records[i]);
        ok = print_line(json ? json_result(i, r, style) : table_row(i, r));
    }
    release_batch(batch);
    // The flush comes first in the condition so that it is tried even after a failed line. Output
    // that cannot be written gives EXIT_IO here, whereas command_run answers it with
    // EXIT_INTERRUPTED.
    return std::fflush(stdout) == 0 && ok ? EXIT_OK : EXIT_IO;
}

// --- run -------------------------------------------------------------------

namespace {

// Appends one entry per non-empty line and returns false when the list cannot be opened or read.
// Names are taken literally: blanks are kept, and a leading "-" does not make an option. After a
// read error the entries read so far stay in the vector, so the caller must give up.
bool read_list(const std::string& list, std::vector<BatchEntry>& entries)
{
    std::FILE* f = list == "-" ? stdin : std::fopen(list.c_str(), "r");
    if (!f) return false;
    std::string line;
    // An int, because EOF has to stay distinct from every byte value; in a char, byte 0xFF could
    // look like the end of the file.
    int c;
    auto flush = [&]() {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        // The "\r" of a CRLF list has been stripped by now, so "a.mp3\r\n" gives "a.mp3" and a
        // line holding just "\r" counts as empty.
        if (!line.empty()) entries.push_back({line, false});
        line.clear();
    };
    while ((c = std::fgetc(f)) != EOF) {
        if (c == '\n') flush();
        else line += static_cast<char>(c);
    }
    // Picks up a last line that has no newline; after a final newline, line is empty and nothing
    // is added.
    flush();
    // The error flag must be read before fclose, after which the stream may no longer be used.
    // Standard input is left open because this function did not open it.
    bool ok = !std::ferror(f);
    if (f != stdin) std::fclose(f);
    return ok;
}

} // namespace

int command_run(const Args& args)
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

    RunSettings settings;
    // Set before the options are walked, so that -j simply overwrites it.
    settings.jobs = cpu_count();
    bool json = false, show_progress = true;
    JsonStyle style;
    std::vector<BatchEntry> entries;
    for (const Item& it : items) {
        long n = 0;
        if (it.name.empty()) {
            // Operands and list files share one vector, so "a --files-from L b" yields a, then the
            // names in L, then b. The result index is the position in this order.
            entries.push_back({it.value, false});
        } else if (it.name == "jobs") {
            if (!parse_number(it.value, 1, 1024, n))
                return usage_error("run", "-j needs a number of workers from 1 to 1024, not '" + it.value + "'");
            settings.jobs = static_cast<unsigned>(n);
        } else if (it.name == "json") {
            json = true;
        } else if (it.name == "hex") {
            style.hex = true;
        } else if (it.name == "files-from") {
            if (!read_list(it.value, entries)) {
                error_message("run", "cannot read the file list '" + it.value + "'");
                return EXIT_IO;
            }
        } else if (it.name == "worker") {
            settings.worker = it.value;
        } else if (it.name == "batch-size") {
            // The bound is MAX_RECORDS but the message spells out 50, so the two have to change
            // together.
            if (!parse_number(it.value, 1, MAX_RECORDS, n))
                return usage_error("run", "--batch-size needs a number from 1 to 50, not '" + it.value + "'");
            settings.batch_size = static_cast<int>(n);
        } else if (it.name == "timeout") {
            if (!parse_number(it.value, 1, 100000000, n))
                return usage_error("run", "--timeout needs a number of milliseconds, not '" + it.value + "'");
            settings.timeout_ms = static_cast<std::uint32_t>(n);
        } else if (it.name == "no-progress") {
            show_progress = false;
        }
    }
    if (style.hex && !json) return usage_error("run", "--hex only applies with --json");
    if (entries.empty()) return usage_error("run", "no audio files given");

    // Called before the worker is checked and started, so that a Ctrl-C from here on can be seen
    // by interrupt_requested and answered with a message and EXIT_INTERRUPTED.
    interrupt_watch();
    std::string worker_problem;
    // Failure does not end the command yet: the files still get their result lines below, and
    // worker_ok selects the exit code at the end.
    const bool worker_ok = resolve_worker("run", settings.worker, &worker_problem);

    ProgressBar bar = progress_start(show_progress);
    bool output_ok = true;
    std::size_t failed = 0;
    RunCallbacks callbacks;
    // Prints one result. It must be called in index order from 0, because index 0 brings out the
    // table header. It captures locals by reference, so it must not be used after this function
    // returns. The result false asks the caller to stop.
    callbacks.on_ready = [&](std::size_t index, const FileResult& r) {
        // Counted before the output test, so that the number covers every failure reported,
        // printed or not.
        if (r.outcome == Outcome::failed) ++failed;
        if (!output_ok) return false;
        // The bar is taken off before a row is printed, since both may share one terminal; the
        // next progress_update can draw it again.
        progress_clear(bar);
        if (index == 0 && !json) output_ok = print_line(table_header());
        output_ok = output_ok && print_line(json ? json_result(index, r, style) : table_row(index, r));
        // Flushing each row lets a reader at the other end of a pipe see it at once, and makes a
        // closed output show up now instead of at the end of a long run.
        output_ok = output_ok && std::fflush(stdout) == 0;
        return output_ok;
    };
    callbacks.on_progress = [&](const RunProgress& p) { progress_update(bar, p); };

    std::vector<FileResult> results;
    RunEnd end = RunEnd::completed;
    if (worker_ok) {
        // Rows are printed as they arrive, so the results need not be held in memory; results is
        // not read afterwards.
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

    // The order of these tests decides which message and code win when several apply. A closed
    // output comes before an interrupt, and both come before failed files, since a run cut short
    // has no meaningful failure count.
    if (end == RunEnd::no_temp) {
        error_message("run", "cannot create a temporary folder; check TMPDIR (or TEMP on Windows)");
        return EXIT_IO;
    }
    if (!output_ok) {
        error_message("run", "standard output was closed: workers stopped, temporary files removed");
        return EXIT_INTERRUPTED;
    }
    // interrupt_requested is asked as well because end stays completed when there was no worker
    // and the loop above did the reporting.
    if (end == RunEnd::interrupted || interrupt_requested()) {
        error_message("run", "interrupted: workers stopped, temporary files removed");
        return EXIT_INTERRUPTED;
    }
    // All files have been reported as failed by now, yet the code is EXIT_IO and not
    // EXIT_SOME_FAILED: the cause is the worker, and resolve_worker has already printed it.
    if (!worker_ok) return EXIT_IO;
    if (failed) {
        error_message("run", std::to_string(failed) + " of " + std::to_string(entries.size()) +
                                 " files could not be fingerprinted");
        return EXIT_SOME_FAILED;
    }
    return EXIT_OK;
}

// --- compare -----------------------------------------------------------------

int command_compare(const Args& args)
{
    std::vector<Item> items;
    bool help = false;
    if (!parse_items("compare", args, {{"json", 0, false}, {"worker", 0, true}, {"timeout", 0, true}},
                     items, help))
        return EXIT_USAGE;
    if (help) return print_help("compare"), EXIT_OK;
    bool json = false;
    RunSettings settings;
    std::vector<std::string> operands;
    for (const Item& it : items) {
        long n = 0;
        if (it.name == "json") json = true;
        else if (it.name == "worker") settings.worker = it.value;
        else if (it.name == "timeout") {
            if (!parse_number(it.value, 1, 100000000, n))
                return usage_error("compare", "--timeout needs a number of milliseconds, not '" + it.value + "'");
            settings.timeout_ms = static_cast<std::uint32_t>(n);
        } else operands.push_back(it.value);
    }
    if (operands.size() != 2) return usage_error("compare", "name exactly two fingerprints, A and B");

    // Records are read from their batch files; audio files go through one
    // worker run together.
    CompareSource sources[2] = {parse_compare_source(operands[0]), parse_compare_source(operands[1])};
    // Filled by operand position, 0 for A and 1 for B, whichever source each comes from. The order
    // matters because the sign of the offset depends on it.
    Fingerprint prints[2];
    std::vector<BatchEntry> audio;
    // Records come first, so a bad batch file or index is reported before any worker is started.
    for (int k = 0; k < 2; ++k) {
        const CompareSource& s = sources[k];
        if (!s.is_record) {
            audio.push_back({s.path, false});
            continue;
        }
        Batch batch;
        if (const char* problem = load_problem(load_batch_file(s.path.c_str(), batch))) {
            error_message("compare", "'" + s.path + "' " + problem);
            return EXIT_IO;
        }
        if (s.index >= batch.count) {
            // The count is copied because the batch is released before the message is built. A
            // count of 0 is refused on loading as bad_count, so count - 1 does not wrap round.
            std::size_t count = batch.count;
            release_batch(batch);
            return usage_error("compare", "'" + s.path + "' has " + std::to_string(count) +
                                              " records, numbered 0 to " + std::to_string(count - 1));
        }
        const BatchRecord& rec = batch.records[s.index];
        // Status and fingerprint are both taken before release_batch, since rec refers into the
        // batch's records.
        std::int32_t status = record_status(rec);
        prints[k] = record_fingerprint(rec);
        release_batch(batch);
        // A record that is pending, failed or skipped also holds 256 values, but they are no
        // fingerprint to compare, so the status decides.
        if (status != STATUS_DONE) {
            error_message("compare", "record " + operands[k] + " has no fingerprint (status " +
                                         outcome_word(outcome_of_status(status)) + ", " +
                                         std::to_string(status) + ")");
            return EXIT_SOME_FAILED;
        }
    }
    if (!audio.empty()) {
        interrupt_watch();
        if (!resolve_worker("compare", settings.worker)) return EXIT_IO;
        // There are at most two files, so one worker at a time will do. keep_results is left at
        // its default here, unlike in command_run, because the fingerprints are read from results
        // afterwards.
        settings.jobs = 1;
        std::vector<FileResult> results;
        RunEnd end = run_files(audio, settings, RunCallbacks{}, results);
        if (end == RunEnd::no_temp) {
            error_message("compare", "cannot create a temporary folder; check TMPDIR (or TEMP on Windows)");
            return EXIT_IO;
        }
        if (end == RunEnd::interrupted) {
            error_message("compare", "interrupted");
            return EXIT_INTERRUPTED;
        }
        // results follows the order of audio, which holds only the operands that are not records,
        // so it needs a counter of its own. For "compare out:3 b.mp3", k = 0 is skipped and k = 1
        // takes results[0].
        std::size_t next = 0;
        for (int k = 0; k < 2; ++k) {
            if (sources[k].is_record) continue;
            const FileResult& r = results[next++];
            if (r.outcome != Outcome::done) {
                error_message("compare", "'" + r.path + "' could not be fingerprinted: " + r.reason);
                return EXIT_SOME_FAILED;
            }
            prints[k] = r.values;
        }
    }

    BitErrors direct = bit_errors_at(prints[0], prints[1], 0);
    BitErrors best = best_alignment(prints[0], prints[1]);
    // The verdict rests on the best shift and not on offset 0, so that two copies of a recording
    // that start slightly apart are still recognised.
    const char* verdict = rate_verdict(error_rate(best));
    char buf[512];
    if (json) {
        // Only the fixed-size tail is formatted into buf; it begins with a comma because it
        // continues the object opened in print_line. The operands are added as strings, so a long
        // path cannot be cut off, and json_string makes them valid JSON.
        std::snprintf(buf, sizeof buf,
                      ",\"rate\":%.6f,\"differing\":%llu,\"compared\":%llu,\"best_offset\":%d,"
                      "\"best_rate\":%.6f,\"best_differing\":%llu,\"best_compared\":%llu,\"verdict\":\"%s\"}",
                      error_rate(direct), static_cast<unsigned long long>(direct.differing),
                      static_cast<unsigned long long>(direct.compared), best.offset, error_rate(best),
                      static_cast<unsigned long long>(best.differing),
                      static_cast<unsigned long long>(best.compared), verdict);
        print_line("{\"a\":" + json_string(operands[0]) + ",\"b\":" + json_string(operands[1]) + buf);
    } else {
        print_line("A: " + operands[0]);
        print_line("B: " + operands[1]);
        std::snprintf(buf, sizeof buf, "bit error rate at offset 0:  %.4f  (%llu of %llu bits differ)",
                      error_rate(direct), static_cast<unsigned long long>(direct.differing),
                      static_cast<unsigned long long>(direct.compared));
        print_line(buf);
        // The offset appears twice, once signed and once as a distance with a word: -3 prints "-3"
        // and "3 sub-fingerprints earlier". An offset of 0 prints "+0" and "later".
        std::snprintf(buf, sizeof buf,
                      "bit error rate at offset %+d: %.4f  (%llu of %llu bits differ; B's audio %d "
                      "sub-fingerprints %s)",
                      best.offset, error_rate(best), static_cast<unsigned long long>(best.differing),
                      static_cast<unsigned long long>(best.compared), best.offset < 0 ? -best.offset : best.offset,
                      best.offset < 0 ? "earlier" : "later");
        print_line(buf);
        print_line(std::string("verdict: ") + verdict);
    }
    return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_IO;
}
