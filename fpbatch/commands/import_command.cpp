// fpbatch import: stores the fingerprints of 'run --json' output.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "cli/exit_codes.h"
#include "commands/commands.h"
#include "commands/store_commands.h"
#include "json/prints_jsonl.h"
#include "run/file_identity.h"
#include "run/paths.h"

// fpbatch import --help.
extern const char IMPORT_HELP[] =
    "Usage: fpbatch import --db STORE PRINTS.jsonl|-...\n"
    "\n"
    "Stores the fingerprints of the JSON lines 'fpbatch run --json' prints\n"
    "(or 'show --json'), done and failed files alike.  Relative paths are\n"
    "taken from the current folder.  A file not modified since PRINTS.jsonl\n"
    "was written keeps its size and time, so 'index' passes it over later.\n"
    "\n"
    "Options:\n"
    "  --db STORE           the store (required; made when missing)\n"
    "  -h, --help           this text\n"
    "\n"
    "Exit codes: 0 stored, 1 some lines were not results and were left out,\n"
    "2 wrong command line, 3 a file or the store cannot be read or written.\n";

namespace {

constexpr std::size_t COMMIT_LINES = 1000;

// The lines of f (without their ends), read a block at a time.
class LineReader {
public:
    explicit LineReader(std::FILE* f) : f_(f), block_(1 << 16) {}

    // False at the end of the input.
    bool next(std::string& line)
    {
        line.clear();
        bool any = false;
        for (;;) {
            if (at_ == end_) {
                at_ = 0;
                end_ = std::fread(block_.data(), 1, block_.size(), f_);
                if (end_ == 0) break;
            }
            any = true;
            const char* from = block_.data() + at_;
            const void* nl = std::memchr(from, '\n', end_ - at_);
            if (nl) {
                const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(nl) - from);
                line.append(from, n);
                at_ += n + 1;
                break;
            }
            line.append(from, end_ - at_);
            at_ = end_;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return any;
    }

private:
    std::FILE* f_;
    std::vector<char> block_;
    std::size_t at_ = 0, end_ = 0;
};

} // namespace

int command_import(const Args& args)
{
    std::vector<Item> items;
    bool help = false;
    if (!parse_items("import", args, {{"db", 0, true}}, items, help)) return EXIT_USAGE;
    if (help) return print_help(IMPORT_HELP), EXIT_OK;
    std::string db;
    std::vector<std::string> inputs;
    for (const Item& it : items) {
        if (it.name == "db") db = it.value;
        else inputs.push_back(it.value);
    }
    if (db.empty()) return usage_error("import", "name the store with --db STORE");
    if (inputs.empty()) return usage_error("import", "name the JSON lines to import (the output of 'run --json'), or '-'");

    std::unique_ptr<FingerprintStore> store = open_command_store("import", db, StoreAccess::write);
    if (!store) return EXIT_IO;

    std::size_t stored = 0, bad = 0, passed_over = 0;
    std::vector<StoredFile> pending;
    std::string error;
    auto commit = [&]() {
        if (pending.empty()) return true;
        if (!store->put(pending, error)) return false;
        stored += pending.size();
        pending.clear();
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
        LineReader lines{f};
        std::string line;
        std::size_t number = 0;
        bool ok = true;
        while (ok && lines.next(line)) {
            ++number;
            if (line.find_first_not_of(" \t") == std::string::npos) continue;
            ParsedPrint p;
            std::string why;
            if (!parse_print_line(line, p, why)) {
                error_message("import", input + ":" + std::to_string(number) + ": " + why + "; line left out");
                ++bad;
                continue;
            }
            if (p.status != Outcome::done && p.status != Outcome::failed) {
                ++passed_over;
                continue;
            }
            StoredFile row;
            row.path = stored_path(p.path);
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
            pending.push_back(row);
            if (pending.size() >= COMMIT_LINES) ok = commit();
        }
        if (ok && std::ferror(f)) {
            error = "reading '" + input + "' failed";
            ok = false;
        }
        if (!is_stdin) std::fclose(f);
        if (!ok || !commit()) {
            error_message("import", error);
            error_message("import", std::to_string(stored) + " files were stored before that");
            return EXIT_IO;
        }
    }
    std::string summary = "stored " + std::to_string(stored) + " files";
    if (passed_over) summary += ", passed over " + std::to_string(passed_over) + " skipped or pending ones";
    if (bad) summary += ", left out " + std::to_string(bad) + " lines that are not results";
    print_line(summary);
    return bad ? EXIT_SOME_FAILED : EXIT_OK;
}
