// fpbatch list: what a store holds, row by row.
#include <cstdio>
#include <vector>

#include "commands/audio_facts_text.h"
#include "cli/command_line.h"
#include "cli/exit_codes.h"
#include "output/text.h"
#include "commands/commands.h"
#include "commands/output_files.h"
#include "commands/store_commands.h"
#include "platform/host.h"
#include "output/stored_fields.h"
#include "run/paths.h"

// fpbatch list --help, before the options.
const char LIST_USAGE[] =
    "Usage: fpbatch list --db STORE [OPTIONS] [PATTERN...]\n"
    "\n"
    "Prints the rows of a store in row order: row, status, size, analysis\n"
    "family, when the file was fingerprinted, its library where the store\n"
    "holds several (- for the unnamed one), and path (a failure with its\n"
    "reason).  With patterns, only the rows whose path matches one of them:\n"
    "* stands for any run of characters ('/' included), ? for one character,\n"
    "letters match in either case ('*/Jazz/*.flac').\n"
    "\n";

// What follows the options in fpbatch list --help.
const char LIST_NOTES[] =
    "\n"
    "Exit codes: 0 listed, 2 wrong command line, 3 the store cannot be used.\n";

namespace {

// A row for people: row, status, size, family, date, library (where
// libraries names the store's), path, reason.
std::string table_line(const StoredFile& row, const std::vector<std::string>& libraries)
{
    char buf[128];
    const std::string size = row.size < 0 ? "-" : std::to_string(row.size);
    const std::string family = row.rate_family ? std::to_string(row.rate_family) : "-";
    std::snprintf(buf, sizeof buf, "@%-7lld  %-6s  %12s  %-6s  %-19s  ", static_cast<long long>(row.id),
                  outcome_word(row.status), size.c_str(), family.c_str(), utc_time_text(row.fingerprinted_at).c_str());
    std::string line = buf;
    if (!libraries.empty()) {
        std::string cell = library_cell(row.library);
        cell.resize(library_width(libraries), ' ');
        line += visible_text(cell) + "  ";
    }
    line += visible_text(row.path);
    if (!row.reason.empty()) line.append("  (").append(visible_text(row.reason)).append(")");
    if (const std::string damage = damage_text(row.facts); !damage.empty()) line.append("  (").append(damage).append(")");
    return line;
}

// list's options.
CommandOptions options_of(std::string& db, bool& json, bool& csv, bool& missing, bool& failed, std::string& library,
                          bool& library_named)
{
    return {"list", LIST_USAGE, {
        {"db", 0, "STORE", "the store (required)", value_into(db)},
        {"json", 0, nullptr,
         "one JSON object per row, with every field the store\n"
         "holds and the 256 values as 8-digit hexadecimal:\n"
         "{\"row\":1,\"path\":...,\"status\":\"done\",\"size\":...,\n"
         " \"mtime_ns\":...,\"family\":44100,\n"
         " \"fingerprinted_at\":...,\"content\":true,\n"
         " \"values\":[\"0123abcd\",...]}\n"
         "(reason only for a failure; null where unknown;\n"
         "\"library\" after \"row\" where the store holds\n"
         "several libraries)",
         set_flag(json)},
        {"csv", 0, nullptr,
         "the same fields as CSV (RFC 4180, UTF-8): a header\n"
         "row, then one row per stored file\n"
         "(a text cell that begins with =, +, -, @, a tab or\n"
         "a CR gets a ' before it: spreadsheets run such cells)",
         set_flag(csv)},
        {"missing", 0, nullptr, "only rows whose file is no longer there", set_flag(missing)},
        {"failed", 0, nullptr, "only rows of files that could not be fingerprinted", set_flag(failed)},
        library_option(library, library_named, "only the rows of this library (a store on a server)"),
        pg_timeout_option(),
    }, LIST_NOTES};
}

} // namespace

void with_list_options(const OptionsUse& use)
{
    std::string db, library;
    bool json = false, csv = false, missing = false, failed = false, library_named = false;
    use(options_of(db, json, csv, missing, failed, library, library_named));
}

int command_list(const Args& args)
{
    std::string db, library;
    bool json = false, csv = false, missing = false, failed = false, library_named = false;
    std::vector<Item> items;
    if (int code = parse_options(args, options_of(db, json, csv, missing, failed, library, library_named), items);
        code >= 0)
        return code;
    std::vector<std::string> patterns;
    for (const Item& it : items) patterns.push_back(it.value);
    if (db.empty()) return usage_error("list", "name the store with --db STORE");
    if (json && csv) return usage_error("list", "choose one of --json and --csv");

    if (int code = check_library_location("list", db, library_named); code >= 0) return code;

    std::unique_ptr<FingerprintStore> store =
        open_library_store("list", db, StoreAccess::read, library_named ? &library : nullptr);
    if (!store) return EXIT_IO;
    std::vector<std::string> libraries;
    if (!shown_libraries("list", *store, libraries)) return EXIT_IO;
    std::string error;
    bool ok = true, header = csv;
    std::size_t listed = 0;
    if (!json && !csv) {
        std::string head = "row       status          bytes  family  fingerprinted (UTC)  ";
        if (!libraries.empty()) {
            std::string cell = "library";
            cell.resize(library_width(libraries), ' ');
            head += cell + "  ";
        }
        ok = print_line(head + "path");
    }
    const bool read = store->each(
        [&](const StoredFile& row) {
            if (failed && row.status != Outcome::failed) return true;
            if (!patterns.empty()) {
                bool any = false;
                for (const std::string& p : patterns) any = any || wildcard_match(p, row.path);
                if (!any) return true;
            }
            if (missing && path_kind(system_form(row.path).c_str()) != PathKind::missing) return true;
            ++listed;
            if (json) {
                ok = print_line(stored_row_fields(row, true, !libraries.empty()).json());
            } else if (csv) {
                const Fields f = stored_row_fields(row, true, !libraries.empty());
                if (header) ok = print_csv_line(f.names()), header = false;
                ok = ok && print_csv_line(f.cells());
            } else {
                ok = print_line(table_line(row, libraries));
            }
            return ok;
        },
        error);
    if (!read && ok) {
        error_message("list", error);
        return EXIT_IO;
    }
    if (!ok || std::fflush(stdout) != 0) return EXIT_INTERRUPTED;
    error_message("list", count_text(listed, "row", "rows"));
    return EXIT_OK;
}
