// fpbatch list: what a store holds, row by row.
#include <cstdio>
#include <vector>

#include "cli/command_line.h"
#include "cli/exit_codes.h"
#include "output/text.h"
#include "commands/commands.h"
#include "commands/output_files.h"
#include "commands/store_commands.h"
#include "platform/host.h"
#include "output/stored_fields.h"
#include "run/paths.h"

// fpbatch list --help.
extern const char LIST_HELP[] =
    "Usage: fpbatch list --db STORE [OPTIONS] [PATTERN...]\n"
    "\n"
    "Prints the rows of a store in row order: row, status, size, analysis\n"
    "family, when the file was fingerprinted, and path (a failure with its\n"
    "reason).  With patterns, only the rows whose path matches one of them:\n"
    "* stands for any run of characters ('/' included), ? for one character,\n"
    "letters match in either case ('*/Jazz/*.flac').\n"
    "\n"
    "Options:\n"
    "  --db STORE           the store (required)\n"
    "  --json               one JSON object per row, with every field the store\n"
    "                       holds and the 256 values as 8-digit hexadecimal:\n"
    "                       {\"row\":1,\"path\":...,\"status\":\"done\",\"size\":...,\n"
    "                        \"mtime_ns\":...,\"family\":44100,\n"
    "                        \"fingerprinted_at\":...,\"content\":true,\n"
    "                        \"values\":[\"0123abcd\",...]}\n"
    "                       (reason only for a failure; null where unknown)\n"
    "  --csv                the same fields as CSV (RFC 4180, UTF-8): a header\n"
    "                       row, then one row per stored file\n"
    "                       (a text cell that begins with =, +, -, @, a tab or\n"
    "                       a CR gets a ' before it: spreadsheets run such cells)\n"
    "  --missing            only rows whose file is no longer there\n"
    "  --failed             only rows of files that could not be fingerprinted\n"
    "  --pg-timeout S       a store on a PostgreSQL server gives up a statement that\n"
    "                       waits S seconds for a lock another session holds, or\n"
    "                       for its answer (default 60; 0: no limit)\n"
    "  -h, --help           this text\n"
    "\n"
    "Exit codes: 0 listed, 2 wrong command line, 3 the store cannot be used.\n";

namespace {

// A row for people: row, status, size, family, date, path, reason.
std::string table_line(const StoredFile& row)
{
    char buf[128];
    const std::string size = row.size < 0 ? "-" : std::to_string(row.size);
    const std::string family = row.rate_family ? std::to_string(row.rate_family) : "-";
    std::snprintf(buf, sizeof buf, "@%-7lld  %-6s  %12s  %-6s  %-19s  ", static_cast<long long>(row.id),
                  outcome_word(row.status), size.c_str(), family.c_str(), utc_time_text(row.fingerprinted_at).c_str());
    std::string line = buf;
    line += visible_text(row.path);
    if (!row.reason.empty()) line.append("  (").append(visible_text(row.reason)).append(")");
    return line;
}

} // namespace

int command_list(const Args& args)
{
    std::vector<Item> items;
    bool help = false;
    const std::vector<OptionSpec> specs = {
        {"db", 0, true}, {"json", 0, false}, {"csv", 0, false}, {"missing", 0, false}, {"failed", 0, false},
        PG_TIMEOUT_OPTION,
    };
    if (!parse_items("list", args, specs, items, help)) return EXIT_USAGE;
    if (help) return print_help(LIST_HELP), EXIT_OK;
    std::string db;
    bool json = false, csv = false, missing = false, failed = false;
    std::vector<std::string> patterns;
    for (const Item& it : items) {
        int code = -1;
        if (take_store_option("list", it, code)) {
            if (code >= 0) return code;
        } else if (it.name == "db") db = it.value;
        else if (it.name == "json") json = true;
        else if (it.name == "csv") csv = true;
        else if (it.name == "missing") missing = true;
        else if (it.name == "failed") failed = true;
        else patterns.push_back(it.value);
    }
    if (db.empty()) return usage_error("list", "name the store with --db STORE");
    if (json && csv) return usage_error("list", "choose one of --json and --csv");

    std::unique_ptr<FingerprintStore> store = open_command_store("list", db, StoreAccess::read);
    if (!store) return EXIT_IO;
    std::string error;
    bool ok = true, header = csv;
    std::size_t listed = 0;
    if (!json && !csv)
        ok = print_line("row       status          bytes  family  fingerprinted (UTC)  path");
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
                ok = print_line(stored_row_fields(row, true).json());
            } else if (csv) {
                const Fields f = stored_row_fields(row, true);
                if (header) ok = print_csv_line(f.names()), header = false;
                ok = ok && print_csv_line(f.cells());
            } else {
                ok = print_line(table_line(row));
            }
            return ok;
        },
        error);
    if (!read && ok) {
        error_message("list", error);
        return EXIT_IO;
    }
    if (!ok || std::fflush(stdout) != 0) return EXIT_INTERRUPTED;
    error_message("list", std::to_string(listed) + " rows");
    return EXIT_OK;
}
