// fpbatch forget: chosen rows out of a store; store forget: the rows of a
// library or of a folder, in batches; store libraries: what each library
// of a store holds.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/options.h"
#include "commands/commands.h"
#include "commands/store_commands.h"
#include "output/json.h"
#include "output/text.h"
#include "platform/process.h"
#include "output/stored_fields.h"
#include "run/file_identity.h"
#include "store/store_location.h"

// fpbatch forget --help, before the options.
const char FORGET_USAGE[] =
    "Usage: fpbatch forget --db STORE [--library NAME] [--yes] @ROW|PATH...\n"
    "\n"
    "Removes chosen rows from a store: @ROW names a row (as list, match and\n"
    "dupes print them), PATH the row of a stored path (absolute, or taken from\n"
    "the current folder as index stores it).  Without --yes it lists the rows\n"
    "that would go and changes nothing; with --yes they go, all in one\n"
    "transaction.  The files themselves are not touched.  A name that is no\n"
    "row stops the command before anything is removed; for a folder it says\n"
    "how many rows lie beneath it ('fpbatch store forget --prefix' removes\n"
    "those).\n"
    "\n"
    "index --prune keeps the rows beneath a folder that holds none of its\n"
    "stored files any more (a disk that is not mounted looks the same): when\n"
    "the files are truly gone, forget them here or with store forget.\n"
    "\n";

// What follows the options in fpbatch forget --help.
const char FORGET_NOTES[] =
    "\n"
    "Exit codes: 0 listed (removed with --yes), 2 wrong command line or no\n"
    "such row, 3 the store cannot be used or written (nothing was removed).\n";

namespace {

// The folder store forget and forget take: as given when absolute on some
// system (a path of another machine's library: a drive, or a leading
// separator), else as index stores it.
std::string folder_as_stored(const std::string& name)
{
    // Tested by the text alone, not by the rules of this system: "C:\Music" is kept as given on
    // Linux too, while "music/a.flac" goes through stored_path. An empty name is defined here, as
    // name[0] then reads the ending NUL.
    const bool absolute = name[0] == '/' || name[0] == '\\' ||
                          (name.size() >= 2 && name[1] == ':' &&
                           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')));
    return absolute ? name : stored_path(name);
}

// "@12  /music/a.flac", with its library where there are several.
std::string row_line(const StoredFile& row, const std::vector<std::string>& libraries)
{
    char buf[32];
    // The number is padded on the right to 7 places, so the paths of rows up to @9999999 line up.
    // The longest 64-bit number takes 20 characters, which with "@", two spaces and the NUL makes
    // 24 of the 32 bytes.
    std::snprintf(buf, sizeof buf, "@%-7lld  ", static_cast<long long>(row.id));
    std::string line = buf;
    if (!libraries.empty()) {
        // Padded before visible_text, so the width is counted on the cell as library_cell gives
        // it.
        std::string cell = library_cell(row.library);
        cell.resize(library_width(libraries), ' ');
        line += visible_text(cell) + "  ";
    }
    return line + visible_text(row.path);
}

} // namespace

namespace {

// forget's options; its operands are the rows to forget.
CommandOptions options_of(std::string& db, std::string& library, bool& library_named, bool& yes)
{
    return {"forget", FORGET_USAGE, {
        {"db", 0, "STORE", "the store (required)", value_into(db)},
        library_option(library, library_named,
                       "in a store on a PostgreSQL server, PATH is a path of\n"
                       "this library (default: the store's own)"),
        {"yes", 0, nullptr, "remove the rows (without it, only list them)", set_flag(yes)},
        pg_timeout_option(),
    }, FORGET_NOTES};
}

} // namespace

void with_forget_options(const OptionsUse& use)
{
    std::string db, library;
    bool library_named = false, yes = false;
    use(options_of(db, library, library_named, yes));
}

// Works in two passes: first each name is resolved to a row, then the rows are listed and, with
// --yes, removed. An unknown name or a store error in the first pass returns before remove is
// reached, which is what makes "nothing was forgotten" true.
int command_forget(const Args& args)
{
    std::string db, library;
    bool library_named = false, yes = false;
    std::vector<Item> items;
    // A code of 0 or more is the exit code to end with; a negative one lets the command go on.
    if (int code = parse_options(args, options_of(db, library, library_named, yes), items); code >= 0) return code;
    std::vector<std::string> names;
    for (const Item& it : items) names.push_back(it.value);
    if (db.empty()) return usage_error("forget", "name the store with --db STORE");
    if (names.empty()) return usage_error("forget", "name the rows to forget: @ROW or a stored PATH");
    if (int code = check_library_location("forget", db, library_named); code >= 0) return code;

    // Update access is asked for with --yes alone; a mere listing opens the store for reading.
    std::unique_ptr<FingerprintStore> store =
        open_library_store("forget", db, yes ? StoreAccess::update : StoreAccess::read, library_named ? &library : nullptr);
    if (!store) return EXIT_IO;
    std::vector<std::string> libraries;
    if (!shown_libraries("forget", *store, libraries)) return EXIT_IO;
    std::string error;
    std::vector<StoredFile> rows;
    std::vector<std::int64_t> ids;
    for (const std::string& name : names) {
        if (name.empty()) return usage_error("forget", "an empty name is no row");
        StoredFile row;
        bool found = false;
        std::int64_t id = 0;
        const bool by_id = parse_row_reference(name, id);
        // path stays empty for an @ROW name; the messages below then use the name as typed.
        const std::string path = by_id ? std::string() : folder_as_stored(name);
        // A false return means that the store failed; a row that does not exist is a successful
        // call with found left false. The two end with different exit codes.
        if (!(by_id ? store->find_id(id, row, found, error) : store->find_path(path, row, found, error))) {
            error_message("forget", error);
            return EXIT_IO;
        }
        if (!found) {
            std::int64_t beneath = 0;
            // Counted for paths only, so beneath stays 0 for an @ROW and it gets the plain message
            // below.
            if (!by_id && !store->count_beneath(path, beneath, error)) {
                error_message("forget", error);
                return EXIT_IO;
            }
            if (beneath)
                return usage_error("forget", "no row has the path '" + visible_text(path) + "', but " +
                                                 count_text(static_cast<std::size_t>(beneath), "row lies", "rows lie") +
                                                 " beneath it: 'fpbatch store forget --db STORE --prefix PATH' "
                                                 "forgets a folder's rows (nothing was forgotten)");
            return usage_error("forget", (by_id ? "the store has no row " + name
                                                : "no row has the path '" + visible_text(path) + "'") +
                                             " (nothing was forgotten)");
        }
        // Compared by row number, not by name, since "@12" and the path of row 12 are the same
        // row. Given both, ids holds 12 once and the count says one row.
        if (std::find(ids.begin(), ids.end(), row.id) != ids.end()) continue;  // named twice
        // The number is taken before the row is moved away on the next line.
        ids.push_back(row.id);
        rows.push_back(std::move(row));
    }
    bool ok = true;
    // After the first line that cannot be printed, ok stays false and the rest are not tried.
    for (const StoredFile& row : rows) ok = ok && print_line(row_line(row, libraries));
    // Has to come before remove: with --yes too, a list that could not be written out ends the
    // command with the store unchanged.
    if (!ok || std::fflush(stdout) != 0) return EXIT_INTERRUPTED;
    const std::string counted = count_text(rows.size(), "row", "rows");
    if (!yes) {
        error_message("forget", counted + " would be forgotten; nothing was changed (--yes forgets them)");
        return EXIT_OK;
    }
    // All the rows go in one call, so a failure has no partial count to tell, unlike the batches
    // of store_forget.
    if (!store->remove(ids, error)) {
        error_message("forget", error);
        return EXIT_IO;
    }
    error_message("forget", "forgot " + counted);
    return EXIT_OK;
}

int store_libraries(const std::string& db, bool json)
{
    std::unique_ptr<FingerprintStore> store = open_command_store("store", db, StoreAccess::read);
    if (!store) return EXIT_IO;
    std::vector<StoreLibrary> libraries;
    std::string error;
    if (!store->libraries(libraries, error)) {
        error_message("store", error);
        return EXIT_IO;
    }
    std::vector<std::string> names;
    for (const StoreLibrary& l : libraries) names.push_back(l.name);
    // The width is taken over all the names before the first line is printed, so that heading and
    // rows share it.
    const std::size_t width = library_width(names);
    bool ok = true;
    std::int64_t rows = 0;
    if (!json) {
        std::string head = "library";
        head.resize(width, ' ');
        // The heading follows the row format below: "rows" ends after 13 characters (2 spaces and
        // %11lld), "failed" and "missing" after 10 more each (2 spaces and %8lld).
        ok = print_line(head + "         rows    failed   missing  last fingerprinted (UTC)");
    }
    for (const StoreLibrary& l : libraries) {
        // Added up ahead of the JSON branch, whose continue would skip it, so the total is right
        // in both forms.
        rows += l.rows;
        if (json) {
            Fields o;
            o.string("library", l.name)
                .integer("rows", l.rows)
                .integer("failed", l.failed)
                .integer("missing", l.missing)
                .integer("last_fingerprinted", l.last_fingerprinted);
            ok = ok && print_line(o.json());
            continue;
        }
        std::string cell = library_cell(l.name);
        cell.resize(width, ' ');
        char buf[96];
        std::snprintf(buf, sizeof buf, "  %11lld  %8lld  %8lld  ", static_cast<long long>(l.rows),
                      static_cast<long long>(l.failed), static_cast<long long>(l.missing));
        ok = ok && print_line(visible_text(cell) + buf + utc_time_text(l.last_fingerprinted));
    }
    if (!ok || std::fflush(stdout) != 0) return EXIT_INTERRUPTED;
    error_message("store", count_text(libraries.size(), "library", "libraries") + ", " +
                               count_text(static_cast<std::size_t>(rows), "row", "rows") + " in '" +
                               shown_location(db) + "'");
    return EXIT_OK;
}

// Counts and prints what would go, then with yes removes it batch by batch until a batch removes
// nothing. A null library or prefix means that the option was not given; without a prefix, folder
// is empty and the message names no folder. Batches already done stay done after an error or
// Ctrl-C, so a second run carries on with what is left.
int store_forget(const std::string& db, const std::string* library, const std::string* prefix, bool yes,
                 bool progress)
{
    const std::string folder = prefix ? folder_as_stored(*prefix) : std::string();
    std::unique_ptr<FingerprintStore> store =
        open_library_store("store", db, yes ? StoreAccess::update : StoreAccess::read, library);
    if (!store) return EXIT_IO;
    std::vector<std::string> names;
    std::string error;
    // The names serve the wording alone: where there are several libraries and none was named, the
    // line below says that the store's own is meant.
    if (!store->library_names(names, error)) {
        error_message("store", error);
        return EXIT_IO;
    }
    // A count taken before the removal, used for the messages and to stop early at 0. The loop
    // does not rely on it, so rows that another command adds or removes meanwhile can make
    // forgotten differ from it.
    std::int64_t total = 0;
    if (!store->count_beneath(folder, total, error)) {
        error_message("store", error);
        return EXIT_IO;
    }
    std::string what = count_text(static_cast<std::size_t>(total), "row", "rows");
    if (library) what += " of " + library_phrase(*library);
    else if (names.size() > 1) what += " of the store's own library";
    if (prefix) what += " beneath '" + folder + "'";
    // The scope is written out before anything is removed; if that fails, the command ends with
    // the store unchanged.
    if (!print_line(visible_text(what)) || std::fflush(stdout) != 0) return EXIT_INTERRUPTED;
    if (!total) {
        error_message("store", "nothing to forget");
        return EXIT_OK;
    }
    if (!yes) {
        error_message("store", "nothing was changed; --yes forgets them");
        return EXIT_OK;
    }
    // Started just before the removal, so that from here Ctrl-C is noticed by the loop and ends
    // with a count of what was forgotten.
    interrupt_watch();
    std::int64_t forgotten = 0, removed = 0;
    bool interrupted = false;
    // A short batch does not end the loop, an empty one does: if batches took 1000 rows, 2500 rows
    // would need four calls, removing 1000, 1000, 500 and 0.
    do {
        if (interrupt_requested()) {
            interrupted = true;
            break;
        }
        if (!store->forget_beneath(folder, FORGET_BATCH_ROWS, removed, error)) {
            if (progress) std::fprintf(stderr, "\n");
            // A batch that fails once Ctrl-C was pressed counts as interrupted, not as a store
            // error, since the interrupt may be what cancelled it.
            if (interrupt_requested()) {
                interrupted = true;
                break;
            }
            error_message("store", error);
            error_message("store", "forgot " + std::to_string(forgotten) + " of " + std::to_string(total) +
                                       " rows before that; run the same command again to go on");
            return EXIT_IO;
        }
        forgotten += removed;
        // The carriage return redraws the same line for each batch; the newline after the loop
        // ends it, so that the next message starts on a line of its own.
        if (progress)
            std::fprintf(stderr, "\rfpbatch store: forgot %lld of %lld rows", static_cast<long long>(forgotten),
                         static_cast<long long>(total));
    } while (removed);
    if (progress) std::fprintf(stderr, "\n");
    if (interrupted) {
        error_message("store", "interrupted: forgot " + std::to_string(forgotten) + " of " + std::to_string(total) +
                                   " rows; run the same command again to go on");
        return EXIT_INTERRUPTED;
    }
    // Tells the sum of what the batches reported, not the total counted beforehand.
    error_message("store", "forgot " + count_text(static_cast<std::size_t>(forgotten), "row", "rows"));
    return EXIT_OK;
}
