// fpbatch export: a store as the JSON lines of 'run --json'.
#include <cstdio>
#include <vector>

#include "cli/exit_codes.h"
#include "commands/commands.h"
#include "commands/store_commands.h"
#include "output/stored_fields.h"
#include "output/text.h"

// fpbatch export --help, before the options.
const char EXPORT_USAGE[] =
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
    "\n";

// What follows the options in fpbatch export --help.
const char EXPORT_NOTES[] =
    "\n"
    "Exit codes: 0 exported, 2 wrong command line, 3 the store cannot be used,\n"
    "130 standard output was closed.\n";

namespace {

// export's options; it takes no operands.
CommandOptions options_of(std::string& db, bool& hex, std::string& library, bool& library_named)
{
    return {"export", EXPORT_USAGE, {
        {"db", 0, "STORE", "the store (required)", value_into(db)},
        {"hex", 0, nullptr, "values as 8-digit hexadecimal strings", set_flag(hex)},
        library_option(library, library_named, "only the rows of this library (a store on a server)"),
        pg_timeout_option(),
    }, EXPORT_NOTES, [](const std::string& command, const std::string& value) {
        // A bare name ends the parse with a usage error, so command_export never looks at the
        // items it collects.
        return usage_error(command, "takes no files: it prints the whole store ('" + value + "')");
    }};
}

} // namespace

// The table is bound to locals of this function, so use has to be done with it before it returns.
void with_export_options(const OptionsUse& use)
{
    std::string db, library;
    bool hex = false, library_named = false;
    use(options_of(db, hex, library, library_named));
}

int command_export(const Args& args)
{
    std::string db, library;
    bool hex = false, library_named = false;
    std::vector<Item> items;
    if (int code = parse_options(args, options_of(db, hex, library, library_named), items); code >= 0) return code;
    if (db.empty()) return usage_error("export", "name the store with --db STORE");

    if (int code = check_library_location("export", db, library_named); code >= 0) return code;

    // A null library says that --library was not given, which keeps an empty name given apart from
    // none.
    std::unique_ptr<FingerprintStore> store =
        open_library_store("export", db, StoreAccess::read, library_named ? &library : nullptr);
    if (!store) return EXIT_IO;
    std::vector<std::string> libraries;
    if (!shown_libraries("export", *store, libraries)) return EXIT_IO;
    std::string error;
    bool ok = true;
    long long index = 0;
    // Returning false from the callback asks the walk to stop, here once a line cannot be printed.
    // index is raised after use, so three rows print as 0, 1 and 2 and leave 3, the count told at
    // the end.
    const bool read = store->each(
        [&](const StoredFile& row) {
            Fields line;
            line.integer("index", index++).append(stored_row_fields(row, hex, !libraries.empty()));
            ok = print_line(line.json());
            return ok;
        },
        error);
    // A walk that fails while ok still holds is the store's failure; with ok false it was the
    // output that stopped it, which is no store error and ends below.
    if (!read && ok) {
        error_message("export", error);
        return EXIT_IO;
    }
    // Lines may still lie in stdio's buffer, so a closed output can show itself as late as this
    // flush.
    if (!ok || std::fflush(stdout) != 0) return EXIT_INTERRUPTED;
    // The count goes to standard error, so standard output holds nothing but JSON lines for import
    // to read.
    error_message("export", count_text(index, "row", "rows"));
    return EXIT_OK;
}
