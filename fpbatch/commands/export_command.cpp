// fpbatch export: a store as the JSON lines of 'run --json'.
#include <cstdio>
#include <vector>

#include "cli/exit_codes.h"
#include "commands/commands.h"
#include "commands/store_commands.h"
#include "report/stored_fields.h"

// fpbatch export --help.
extern const char EXPORT_HELP[] =
    "Usage: fpbatch export --db STORE [--hex] [--library NAME]\n"
    "\n"
    "Prints every row of a store as a line of 'fpbatch run --json' output, in\n"
    "row order: index (from 0), path, status, reason, content and values, and\n"
    "what else the store holds of the file (row, size, mtime_ns, family,\n"
    "fingerprinted_at; null where unknown), and its library where the store\n"
    "holds several (\"library\" after \"row\").  'fpbatch import' reads the\n"
    "lines back into a store with the same rows:\n"
    "\n"
    "  fpbatch export --db old.fps > prints.jsonl\n"
    "  fpbatch import --db new.fps prints.jsonl\n"
    "\n"
    "Options:\n"
    "  --db STORE           the store (required)\n"
    "  --hex                values as 8-digit hexadecimal strings\n"
    "  --library NAME       only the rows of this library (a store on a server)\n"
    "  --pg-timeout S       a store on a PostgreSQL server gives up a statement that\n"
    "                       waits S seconds for a lock another session holds, or\n"
    "                       for its answer (default 60; 0: no limit)\n"
    "  -h, --help           this text\n"
    "\n"
    "Exit codes: 0 exported, 2 wrong command line, 3 the store cannot be used,\n"
    "130 standard output was closed.\n";

int command_export(const Args& args)
{
    std::vector<Item> items;
    bool help = false;
    if (!parse_items("export", args, {{"db", 0, true}, {"hex", 0, false}, LIBRARY_OPTION, PG_TIMEOUT_OPTION}, items, help)) return EXIT_USAGE;
    if (help) return print_help(EXPORT_HELP), EXIT_OK;
    std::string db, library;
    bool hex = false, library_named = false;
    for (const Item& it : items) {
        int code = -1;
        if (take_store_option("export", it, code) || take_library_option("export", it, library, code)) {
            if (code >= 0) return code;
            library_named = library_named || it.name == LIBRARY_OPTION.name;
        } else if (it.name == "db") db = it.value;
        else if (it.name == "hex") hex = true;
        else return usage_error("export", "takes no files: it prints the whole store ('" + it.value + "')");
    }
    if (db.empty()) return usage_error("export", "name the store with --db STORE");

    if (int code = check_library_location("export", db, library_named); code >= 0) return code;

    std::unique_ptr<FingerprintStore> store =
        open_library_store("export", db, StoreAccess::read, library_named ? &library : nullptr);
    if (!store) return EXIT_IO;
    std::vector<std::string> libraries;
    if (!shown_libraries("export", *store, libraries)) return EXIT_IO;
    std::string error;
    bool ok = true;
    long long index = 0;
    const bool read = store->each(
        [&](const StoredFile& row) {
            Fields line;
            line.integer("index", index++).append(stored_row_fields(row, hex, !libraries.empty()));
            ok = print_line(line.json());
            return ok;
        },
        error);
    if (!read && ok) {
        error_message("export", error);
        return EXIT_IO;
    }
    if (!ok || std::fflush(stdout) != 0) return EXIT_INTERRUPTED;
    error_message("export", std::to_string(index) + " rows");
    return EXIT_OK;
}
