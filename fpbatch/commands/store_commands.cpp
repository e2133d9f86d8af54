/*
 * Gives the store commands their common steps: reading shared options, opening a store, loading
 * its fingerprints and naming libraries in output. Functions that check an argument return -1 to
 * go on, or an exit code once they have printed why not; those that open a store return null after
 * printing the reason. open_command_prints opens through open_library_store, which falls back on
 * open_command_store when no library is set. The server timeout is set while options are parsed,
 * so parsing has to come before a store is opened.
 */
#include "commands/store_commands.h"

#include <algorithm>

#include "cli/exit_codes.h"
#include "store/store.h"
#include "store/store_location.h"

Option pg_timeout_option()
{
    return {"pg-timeout", 0, "S",
            "a store on a PostgreSQL server gives up a statement that\n"
            "waits S seconds for a lock another session holds, or\n"
            "for its answer (default 60; 0: no limit)",
            call([](const std::string& command, const std::string& value) {
                // The upper limit of 2147483 seconds is 2147483000 milliseconds, just under the
                // 2147483647 that a 32-bit int holds; one second more would not fit. The range
                // also makes the cast to int lossless.
                long seconds = 0;
                // Up to what the server's settings hold (milliseconds in an int).
                if (!parse_number(value, 0, 2147483, seconds))
                    return usage_error(command,
                                       "--pg-timeout needs a number of seconds (0 for no limit), not '" + value + "'");
                set_server_timeout(static_cast<int>(seconds));
                return -1;
            })};
}

void warn_of_password(const std::string& command, const std::string& location)
{
    // Lasts as long as the process, so a copy between two servers warns about the first such URI
    // only.
    static bool warned = false;
    if (warned || !is_postgres_location(location) || !postgres_location_has_password(location)) return;
    warned = true;
    error_message(command, "warning: the password in the URI of '" + shown_postgres_location(location) +
                               "' can be read by anyone on this machine in the list of processes while fpbatch runs; "
                               "keep it in ~/.pgpass (or the file PGPASSFILE names) or in PGPASSWORD instead");
}

std::unique_ptr<FingerprintStore> open_command_store(const std::string& command, const std::string& location,
                                                     StoreAccess access)
{
    std::string error;
    // The password warning follows only a successful open; a failed one prints just its error.
    std::unique_ptr<FingerprintStore> store = open_store(location, access, error);
    if (!store) error_message(command, error);
    else warn_of_password(command, location);
    return store;
}

std::unique_ptr<FingerprintStore> open_command_prints(const std::string& command, const std::string& location,
                                                      StoredPrints& prints, const std::string* library)
{
    std::unique_ptr<FingerprintStore> store = open_library_store(command, location, StoreAccess::read, library);
    std::string error;
    // A failed load also closes the store, so a null result covers both failures and callers must
    // test it before using prints.
    if (store && !load_stored_prints(*store, prints, error)) {
        error_message(command, error);
        store.reset();
    }
    return store;
}

bool parse_row_reference(const std::string& arg, std::int64_t& id)
{
    long n = 0;
    // "@12" gives 12, while "12", "@" and "@0" are refused and leave id as it was. The upper limit
    // fits a long of 32 bits.
    if (arg.size() < 2 || arg[0] != '@' || !parse_number(arg.substr(1), 1, 999999999, n)) return false;
    id = n;
    return true;
}

int check_library_name(const std::string& command, const std::string& name)
{
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
    // count as a control character, but as 195 it passes.
    const bool printable = std::none_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
    if (name.empty() || name.size() > 255 || !printable)
        return usage_error(command, "--library takes a name of 1 to 255 bytes without control characters");
    return -1;
}

Option library_option(std::string& library, bool& named, const char* help)
{
    return {"library", 0, "NAME", help, call([&library, &named](const std::string& command, const std::string& value) {
                // library and named change only once the name has passed, and both must outlive
                // the option, which refers to them.
                if (int code = check_library_name(command, value); code >= 0) return code;
                library = value;
                named = true;
                return -1;
            })};
}

int check_library_location(const std::string& command, const std::string& location, bool named)
{
    if (!named || is_postgres_location(location)) return -1;
    return usage_error(command, "--library names a machine's rows in a store on a PostgreSQL server; an SQLite "
                                "file keeps the files of one machine by their paths (leave --library out)");
}

std::unique_ptr<FingerprintStore> open_library_store(const std::string& command, const std::string& location,
                                                     StoreAccess access, const std::string* library)
{
    // Null means no limit to one library. An empty name is not null and is passed on like any
    // other.
    if (!library) return open_command_store(command, location, access);
    std::string error;
    std::unique_ptr<FingerprintStore> store = open_store_for_library(location, access, *library, error);
    if (!store) error_message(command, error);
    else warn_of_password(command, location);
    return store;
}

bool shown_libraries(const std::string& command, FingerprintStore& store, std::vector<std::string>& names)
{
    std::string error;
    if (!store.library_names(names, error)) {
        error_message(command, error);
        return false;
    }
    // One library gives an empty list and a true result, so callers must tell failure by the
    // result and not by the list.
    if (names.size() < 2) names.clear();
    return true;
}

std::string library_cell(const std::string& name) { return name.empty() ? "-" : name; }

std::string library_phrase(const std::string& name)
{
    return name.empty() ? "the unnamed library" : "library '" + name + "'";
}

std::size_t library_width(const std::vector<std::string>& names)
{
    // Starts at the length of the heading "library". Sizes are in bytes, and the unnamed library
    // counts as the one character of its "-"; with "a" and "storage-east" the width is 12.
    std::size_t width = 7;
    for (const std::string& n : names) width = std::max(width, library_cell(n).size());
    return width;
}
