// fpbatch import: stores the fingerprints of 'run --json' output.
#include <cstdio>
#include <filesystem>
#include <vector>

#include "cli/exit_codes.h"
#include "output/text.h"
#include "commands/commands.h"
#include "commands/store_commands.h"
#include "import/prints_jsonl.h"
#include "store/store.h"
#include "store/store_location.h"
#include "output/stored_fields.h"
#include "run/file_identity.h"
#include "run/line_reader.h"
#include "run/paths.h"

// fpbatch import --help, before the options.
const char IMPORT_USAGE[] =
    "Usage: fpbatch import --db STORE PRINTS.jsonl|-...\n"
    "\n"
    "Stores the fingerprints of the JSON lines 'fpbatch run --json' prints\n"
    "(or 'show --json'), done and failed files alike.  Relative paths are\n"
    "taken from the current folder.  A line with an empty path, a NUL byte in\n"
    "its path or (outside Windows) a Windows path is left out, as is a line of\n"
    "more than 1 MiB.  A file not modified since PRINTS.jsonl was written\n"
    "keeps its size and time, so 'index' passes it over later.  The lines of\n"
    "'fpbatch export' also carry what the store held besides (size,\n"
    "modification time, analysis family, when it was fingerprinted, the facts\n"
    "of the audio): these are stored as they are, so exporting and importing\n"
    "a store gives the same rows; a value no row can hold (a family of 12345,\n"
    "a negative size) is left out of its row, with a warning naming its line.\n"
    "A byte-order mark at the start of PRINTS.jsonl and CRLF line ends are\n"
    "accepted.\n"
    "\n";

// What follows the options in fpbatch import --help.
const char IMPORT_NOTES[] =
    "\n"
    "Exit codes: 0 stored, 1 some lines were left out (each is named),\n"
    "2 wrong command line, 3 a file or the store cannot be read or written.\n";

namespace {

constexpr std::size_t COMMIT_LINES = 1000;

// The longest reason stored from a line: far longer than any fpbatch gives
// (a sentence and perhaps a path), and short enough that no row comes near
// the store's limit, which would fail the rows committed with it.
constexpr std::size_t MAX_IMPORTED_REASON_BYTES = 16384;

// import's options.
CommandOptions options_of(std::string& db)
{
    return {"import", IMPORT_USAGE, {
        {"db", 0, "STORE", "the store (required; made for the first file stored)", value_into(db)},
        pg_timeout_option(),
    }, IMPORT_NOTES};
}

} // namespace

void with_import_options(const OptionsUse& use)
{
    std::string db;
    use(options_of(db));
}

int command_import(const Args& args)
{
    std::string db;
    std::vector<Item> items;
    if (int code = parse_options(args, options_of(db), items); code >= 0) return code;
    std::vector<std::string> inputs;
    for (const Item& it : items) inputs.push_back(it.value);
    if (db.empty()) return usage_error("import", "name the store with --db STORE");
    if (inputs.empty()) return usage_error("import", "name the JSON lines to import (the output of 'run --json'), or '-'");

    // A store file is opened (and made when missing) for the first row to
    // store, so an import of nothing but rejected lines makes no store.  A
    // server's store is opened first, so that a server that cannot be
    // reached, or refuses, is told before anything is read.
    std::unique_ptr<FingerprintStore> store;
    if (is_postgres_location(db) && !(store = open_command_store("import", db, StoreAccess::write))) return EXIT_IO;
    std::size_t stored = 0, bad = 0, passed_over = 0, unknown_fields = 0;
    std::size_t unmerged = 0;  // stored since the last merge into the index
    std::vector<StoredFile> pending;
    std::string error;
    auto commit = [&]() {
        if (pending.empty()) return true;
        if (!store && !(store = open_command_store("import", db, StoreAccess::write))) return false;
        if (!store->put(pending, error)) return false;
        stored += pending.size();
        unmerged += pending.size();
        pending.clear();
        // What was stored goes into the store's index as the import goes
        // on, not all at its end.
        if (unmerged >= STORE_MERGE_ROWS) {
            if (!store->optimize(IndexUpkeep::chunks, error)) return false;
            unmerged = 0;
        }
        return true;
    };
    for (const std::string& input : inputs) {
        const bool is_stdin = input == "-";
        std::FILE* f = is_stdin ? stdin : open_for_reading(input);
        if (!f) {
            error_message("import", "cannot read '" + input + "'");
            return EXIT_IO;
        }
        // A file not changed since the prints were written keeps its size
        // and time, so 'index' later passes it over; otherwise (or from
        // standard input) they are unknown and 'index' fingerprints it again.
        FileIdentity listing;
        const bool dated = !is_stdin && file_identity(input, listing);
        LineReader lines{f, MAX_PRINT_LINE_BYTES};
        std::string line;
        bool ok = true;
        auto left_out = [&](const std::string& why) {
            error_message("import", input + ":" + std::to_string(lines.number()) + ": " + why + "; line left out");
            ++bad;
        };
        std::vector<std::string> problems;
        for (LineReader::Got got; ok && (got = lines.next(line)) != LineReader::Got::end;) {
            if (got == LineReader::Got::too_long) {
                left_out("a line of more than " + std::to_string(MAX_PRINT_LINE_BYTES) +
                         " bytes, longer than any result");
                continue;
            }
            // A byte-order mark, as editors on Windows start UTF-8 files.
            if (lines.number() == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
            if (line.find_first_not_of(" \t") == std::string::npos) continue;
            ParsedPrint p;
            std::string why;
            if (!parse_print_line(line, p, why)) {
                left_out(why);
                continue;
            }
            if (p.status != Outcome::done && p.status != Outcome::failed) {
                ++passed_over;
                continue;
            }
            if (std::string problem = foreign_path_problem(p.path); !problem.empty()) {
                left_out(problem);
                continue;
            }
            StoredFile row;
            row.path = stored_path(p.path);
            if (row.path.size() > STORE_MAX_PATH_BYTES) {
                left_out("a path of more than " + std::to_string(STORE_MAX_PATH_BYTES) + " bytes");
                continue;
            }
            if (p.reason.size() > MAX_IMPORTED_REASON_BYTES) {
                left_out("a reason of more than " + std::to_string(MAX_IMPORTED_REASON_BYTES) + " bytes");
                continue;
            }
            row.status = p.status;
            row.reason = p.reason;
            row.words = p.status == Outcome::done ? p.values : Fingerprint{};
            row.fingerprinted_at = unix_now();
            FileIdentity now;
            if (dated && file_identity(row.path, now) && now.mtime_ns <= listing.mtime_ns) {
                row.size = now.size;
                row.mtime_ns = now.mtime_ns;
                row.fingerprinted_at = listing.mtime_ns / 1000000000;
            }
            // What 'export' wrote of a stored row (size, time, family, ...)
            // is taken as it is: the same row again.  A value no row can
            // have is left out, and the row stored without it.
            problems.clear();
            take_stored_fields(p.others, row, &problems);
            for (const std::string& problem : problems)
                error_message("import", input + ":" + std::to_string(lines.number()) + ": warning: " + problem +
                                            "; the row is stored without it");
            unknown_fields += problems.size();
            pending.push_back(row);
            if (pending.size() >= COMMIT_LINES) ok = commit();
        }
        if (ok && lines.failed()) {
            error = "reading '" + input + "' failed";
            ok = false;
        }
        if (!is_stdin) std::fclose(f);
        if (ok) ok = commit();
        if (!ok) {
            if (error.empty()) return EXIT_IO;  // the store could not be opened; open_command_store said why
            error_message("import", error);
            if (store) error_message("import", count_text(stored, "file was", "files were") + " stored before that");
            return EXIT_IO;
        }
    }
    // The rows stored go into the store's index (they are found meanwhile
    // too, compared one by one).
    if (store && !store->optimize(IndexUpkeep::pending, error)) {
        error_message("import", error + " (the rows are stored; 'fpbatch store optimize' indexes them)");
        return EXIT_IO;
    }
    std::string summary = "stored " + count_text(stored, "file", "files");
    if (passed_over) summary += ", passed over " + std::to_string(passed_over) + " skipped or pending ones";
    if (unknown_fields)
        summary += ", without " + count_text(unknown_fields, "field", "fields") + " that no row can hold";
    if (bad)
        summary += ", left out " + std::to_string(bad) + (bad == 1 ? " line" : " lines") + " that could not be imported";
    std::error_code ec;
    if (!store && !std::filesystem::exists(to_fs_path(db), ec)) summary += "; no store was made";
    print_line(summary);
    return bad ? EXIT_SOME_FAILED : EXIT_OK;
}
