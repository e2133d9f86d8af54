// fpbatch compare: the bit error rate between two fingerprints.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "run/batch_records.h"

#include "cli/exit_codes.h"
#include "output/text.h"
#include "commands/commands.h"
#include "commands/output_files.h"
#include "commands/store_commands.h"
#include "commands/worker_options.h"
#include "output/json.h"
#include "match/bit_errors.h"
#include "platform/process.h"
#include "run/paths.h"
#include "output/pictures.h"
#include "run/runner.h"

// fpbatch compare --help, before the options.
const char COMPARE_USAGE[] =
    "Usage: fpbatch compare [OPTIONS] A B\n"
    "\n"
    "Compares two fingerprints and prints their bit error rate: the share of\n"
    "the 256 x 32 bits that differ.  It is also computed with B shifted by up\n"
    "to 32 sub-fingerprints either way (one is about 11.6 ms of audio), and the\n"
    "best shift is shown when it is not 0: offset +4 means B's audio comes 4\n"
    "sub-fingerprints (about 47 ms) later than A's.  Two files of the same\n"
    "recording give a rate near 0, unrelated audio near 0.5.\n"
    "\n"
    "A and B are each an audio file, fingerprinted with fpworker, a record\n"
    "of a batch file written as BATCH:INDEX (INDEX from 0, as 'show' prints),\n"
    "or a row of a store written as @ROW (as match and dupes print them; give\n"
    "the store with --db).  Files of the two analysis families (11025, 22050\n"
    "or 44100 Hz; 8000 to 48000 Hz otherwise) compare nearly as well as files\n"
    "of one, and a stereo file's fingerprint is taken from its right channel\n"
    "(see docs/thresholds.md).\n"
    "\n";

// What follows the options in fpbatch compare --help.
const char COMPARE_NOTES[] =
    "\n"
    "Verdict, from the rate at the best offset: below 0.25 \"same recording\",\n"
    "below 0.35 \"possibly the same recording\", otherwise \"different\n"
    "recordings\".  (No two unrelated pieces of real music measured came\n"
    "below 0.375; 'fpbatch help match' says how copies came out.)  A fingerprint of silence or of constant audio (nearly all\n"
    "its words the same) matches every other one, so then the verdict is \"no\n"
    "content to compare\".\n"
    "Stretches of silence or of unchanging sound (16 sub-fingerprints or more\n"
    "that stay within 2 bits of the first) are left out of the rates; where\n"
    "fewer than 64 sub-fingerprints with sound on both sides face each other\n"
    "at every offset, the verdict is \"too little sound to compare\".\n"
    "\n"
    "Exit codes: 0 compared, 1 a fingerprint could not be obtained, 2 wrong\n"
    "command line or no such record, 3 a batch file cannot be read or the\n"
    "worker cannot be used, 130 interrupted.\n";

namespace {

// An argument of 'compare': "BATCH:INDEX" (a record of a batch file;
// INDEX counts from 0), "@ROW" (a stored row) or the path of an audio file.
struct CompareSource {
    // At most one of is_record and is_row is set. With neither, path is taken for an audio file,
    // which is also where an argument that only resembles a reference ends up.
    bool is_record = false;
    bool is_row = false;
    std::string path;    // the audio file, or the batch file
    // Means something only with is_record, as row does only with is_row.
    std::size_t index = 0;
    std::int64_t row = 0;
};

// Parses an argument.  A path that exists as it is counts as an audio file;
// otherwise "X:N" with X an existing file and N decimal names a record.
CompareSource parse_compare_source(const std::string& arg)
{
    CompareSource s;
    s.path = arg;
    std::error_code ec;
    // Existence is tested first, so a real file called "@12" or "mix:3" is audio and not a
    // reference. With the error code passed in, a lookup that fails counts as "does not exist"
    // instead of throwing.
    if (std::filesystem::exists(to_fs_path(arg), ec)) return s;
    if (parse_row_reference(arg, s.row)) {
        s.is_row = true;
        return s;
    }
    // The last colon splits, so the batch path may hold colons itself: "C:\x.bin:3" gives the
    // batch "C:\x.bin" and index 3.
    std::size_t colon = arg.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == arg.size()) return s;
    std::string digits = arg.substr(colon + 1);
    // Signs and spaces are refused along with letters. Nine digits reach 999999999 at most, which
    // fits an unsigned long of 32 bits, so strtoul below cannot overflow.
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return s;
    std::string batch = arg.substr(0, colon);
    if (!std::filesystem::exists(to_fs_path(batch), ec)) return s;
    s.is_record = true;
    s.path = batch;
    s.index = static_cast<std::size_t>(std::strtoul(digits.c_str(), nullptr, 10));
    return s;
}

// Why there is nothing to compare: the exit code, the operand at fault (0
// for A, 1 for B, -1 for neither) and the message.
struct CompareFailure {
    // Callers test for 0 or more, so a default-made CompareFailure means success.
    int code = -1;  // -1: no failure
    int operand = -1;
    // Empty when the message has been printed already, as by resolve_worker; command_compare then
    // prints nothing more.
    std::string message;
    // Used only in the JSON object.
    std::string reason;  // for a fingerprint that could not be made: why
};

// Builds a failure whose reason falls back to the message, so only a caller with a shorter cause,
// or with no message left to print, passes both.
CompareFailure failure(int code, int operand, const std::string& message, const std::string& reason = "")
{
    return CompareFailure{code, operand, message, reason.empty() ? message : reason};
}

// Puts the fingerprint of a batch record into print.
CompareFailure record_print(const CompareSource& s, int k, const std::string& operand, Fingerprint& print)
{
    Batch batch;
    if (const char* problem = load_problem(load_batch_file(system_form(s.path).c_str(), batch)))
        return failure(EXIT_IO, k, "'" + s.path + "' " + problem);
    if (s.index >= batch.count) {
        // Copied because the batch is released before the message is built. A count of 0 is
        // refused on loading, so count - 1 does not wrap: 20 records are "numbered 0 to 19".
        std::size_t count = batch.count;
        release_batch(batch);
        return failure(EXIT_USAGE, k,
                       "'" + s.path + "' has " + std::to_string(count) + " records, numbered 0 to " +
                           std::to_string(count - 1));
    }
    // rec refers into the batch, so the status and the fingerprint are both taken out before
    // release_batch.
    const BatchRecord& rec = batch.records[s.index];
    std::int32_t status = record_status(rec);
    print = record_fingerprint(rec);
    release_batch(batch);
    // print has been written by now even for a failed record; the code returned here keeps
    // command_compare from using it.
    if (status != STATUS_DONE)
        return failure(EXIT_SOME_FAILED, k,
                       "record " + operand + " has no fingerprint (status " +
                           outcome_word(outcome_of_status(status)) + ", " + std::to_string(status) + ")");
    return CompareFailure{};
}

// Puts the fingerprint of stored row s.row into print, and the row's path
// into path.
CompareFailure row_print(FingerprintStore& store, const CompareSource& s, int k, const std::string& operand,
                         Fingerprint& print, std::string& path)
{
    StoredFile row;
    bool found = false;
    std::string error;
    // A store that cannot be read is an I/O failure, while a row number it does not hold is a
    // mistake on the command line.
    if (!store.find_id(s.row, row, found, error)) return failure(EXIT_IO, k, error);
    if (!found) return failure(EXIT_USAGE, k, "the store has no row " + operand);
    path = row.path;
    if (row.status != Outcome::done)
        return failure(EXIT_SOME_FAILED, k, "row " + operand + " has no fingerprint: stored as failed: " + row.reason,
                       row.reason);
    print = row.words;
    return CompareFailure{};
}

// Fingerprints the audio sources among the two with one worker run.
CompareFailure audio_prints(const CompareSource (&sources)[2], RunSettings settings, Fingerprint (&prints)[2])
{
    std::vector<BatchEntry> audio;
    for (const CompareSource& s : sources)
        if (!s.is_record && !s.is_row) audio.push_back({s.path, false});
    // Two operands that are records or rows need no worker, so this returns before the worker is
    // looked for, and its absence does not matter then.
    if (audio.empty()) return CompareFailure{};

    interrupt_watch();
    std::string problem;
    // resolve_worker has printed the message, so it is left empty here and the problem is passed
    // on as the reason for JSON. settings is this function's own copy, so the changes to it end
    // here.
    if (!resolve_worker("compare", settings, &problem)) return failure(EXIT_IO, -1, "", problem);
    settings.jobs = 1;
    std::vector<FileResult> results;
    RunEnd end = run_files(audio, settings, RunCallbacks{}, results);
    if (end == RunEnd::no_temp) return failure(EXIT_IO, -1, NO_TEMP_MESSAGE);
    if (end == RunEnd::interrupted) return failure(EXIT_INTERRUPTED, -1, "interrupted");
    // results holds the audio sources alone, in operand order, so it is counted apart from k: with
    // A a record and B a file, B's result is results[0].
    std::size_t next = 0;
    for (int k = 0; k < 2; ++k) {
        if (sources[k].is_record || sources[k].is_row) continue;
        const FileResult& r = results[next++];
        if (r.outcome != Outcome::done)
            return failure(EXIT_SOME_FAILED, k, "'" + r.path + "' could not be fingerprinted: " + r.reason, r.reason);
        prints[k] = r.values;
    }
    return CompareFailure{};
}

// compare's options.
CommandOptions options_of(bool& json, std::string& image, ImageFormat& image_format, std::string& db,
                          RunSettings& settings)
{
    // The image handler captures by reference and the other options are bound to the caller's
    // variables, so those must outlive the returned table. Both callers declare them as locals
    // before building it.
    return {"compare", COMPARE_USAGE, {
        {"db", 0, "STORE", "the store that @ROW operands name rows of", value_into(db)},
        {"json", 0, nullptr,
         "print one JSON object:\n"
         "{\"a\":...,\"b\":...,\"a_content\":true,\"b_content\":true,\n"
         " \"rate\":...,\"differing\":...,\"compared\":...,\n"
         " \"best_offset\":...,\"best_offset_ms\":...,\"best_rate\":...,\n"
         " \"best_differing\":...,\"best_compared\":...,\n"
         " \"verdict\":...,\"status\":\"compared\"}\n"
         "or, when a fingerprint cannot be had,\n"
         "{\"a\":...,\"b\":...,\"status\":\"failed\",\"failed\":\"a\",\n"
         " \"reason\":...}  (failed: \"a\", \"b\" or null)",
         set_flag(json)},
        {"image", 0, "FILE",
         "also draw the comparison into FILE, a new .png or\n"
         ".svg file: both fingerprints as bit maps (a row per\n"
         "sub-fingerprint, time downwards), the bits that\n"
         "differ at the best offset, and the bit error rate\n"
         "by offset and along time (PNG needs a build with\n"
         "libpng; the Windows build writes SVG)",
         call([&](const std::string& command, const std::string& value) {
             // The name goes into image first, as image_option is given that variable along with
             // image_format. What it returns is passed on to the option parser.
             image = value;
             return image_option(command, image, image_format);
         })},
        worker_option(settings, "the worker program (default: fpworker beside fpbatch)"),
        timeout_option(settings.timeout_ms, "stop the worker after MS milliseconds"),
        pg_timeout_option(),
    }, COMPARE_NOTES};
}

} // namespace

// The locals only give the option table something to bind to. They are gone once use returns, so
// use must not keep the table.
void with_compare_options(const OptionsUse& use)
{
    bool json = false;
    std::string image, db;
    ImageFormat image_format = ImageFormat::png;
    RunSettings settings;
    use(options_of(json, image, image_format, db, settings));
}

// Reads records and rows first and fingerprints audio last, so a wrong reference is reported
// before a worker is started. The comparison is printed next, and the picture is drawn after it.
int command_compare(const Args& args)
{
    bool json = false;
    std::string image;
    ImageFormat image_format = ImageFormat::png;
    std::string db;
    RunSettings settings;
    std::vector<Item> items;
    // A negative code means go on; 0 or more ends the command with that code.
    if (int code = parse_options(args, options_of(json, image, image_format, db, settings), items); code >= 0)
        return code;
    std::vector<std::string> operands;
    for (const Item& it : items) operands.push_back(it.value);
    if (operands.size() != 2) return usage_error("compare", "name exactly two fingerprints, A and B");

    // Records are read from their batch files; audio files go through one
    // worker run together.
    const CompareSource sources[2] = {parse_compare_source(operands[0]), parse_compare_source(operands[1])};
    std::unique_ptr<FingerprintStore> store;
    // The store is opened only when a row is named, for reading, and one handle serves both
    // operands.
    if (sources[0].is_row || sources[1].is_row) {
        // The first operand that is a row is the one the message names: for a file and "@7" that
        // is "@7".
        const std::string& row = operands[sources[0].is_row ? 0 : 1];
        if (db.empty()) return usage_error("compare", "'" + row + "' names a stored row: name the store with --db STORE");
        store = open_command_store("compare", db, StoreAccess::read);
        if (!store) return EXIT_IO;
    }
    Fingerprint prints[2];
    std::string labels[2] = {operands[0], operands[1]};
    CompareFailure failed;
    // Stops at the first failure, so when both operands are at fault only A's is reported.
    for (int k = 0; k < 2 && failed.code < 0; ++k) {
        if (sources[k].is_record) failed = record_print(sources[k], k, operands[k], prints[k]);
        std::string path;
        if (sources[k].is_row) {
            failed = row_print(*store, sources[k], k, operands[k], prints[k], path);
            // path stays empty when the row was not found, and the label is then the operand as
            // typed.
            if (!path.empty()) labels[k] = operands[k] + " (" + path + ")";
        }
    }
    if (failed.code < 0) failed = audio_prints(sources, settings, prints);
    if (failed.code >= 0) {
        // The message goes to standard error as for every command; with
        // --json the output says it too, so that a script reading it gets
        // one object either way.
        if (!failed.message.empty()) {
            if (failed.code == EXIT_USAGE) usage_error("compare", failed.message);
            else error_message("compare", failed.message);
        }
        if (json) {
            // Operand -1 becomes null, 0 becomes "a" and 1 becomes "b".
            print_line(json_comparison_failure(operands[0], operands[1],
                                               failed.operand < 0 ? nullptr : failed.operand ? "b" : "a",
                                               failed.reason));
            std::fflush(stdout);
        }
        return failed.code;
    }

    const Comparison c = compare_prints(prints[0], prints[1]);
    if (json) {
        // JSON repeats the operands as typed, so a script can match them to its arguments. The
        // text and the picture use the labels, where a row reads "@12 (path)".
        print_line(json_comparison(operands[0], operands[1], c));
    } else {
        for (const std::string& line : comparison_lines(labels[0], labels[1], c)) print_line(line);
    }
    // The result has been printed by now, so a picture that cannot be made or written costs the
    // exit code but not the comparison.
    if (!image.empty()) {
        std::string file;
        if (!comparison_picture(image_format, labels[0], labels[1], prints[0], prints[1], file)) {
            error_message("compare", "the picture could not be made");
            return EXIT_IO;
        }
        if (int code = write_new_output("compare", image, file); code >= 0) return code;
    }
    // Output is buffered, so a write error such as a full disk may show only at this flush; it
    // becomes EXIT_IO.
    return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_IO;
}
