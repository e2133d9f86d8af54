#include "commands/store_commands.h"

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
    std::unique_ptr<FingerprintStore> store = open_store(location, access, error);
    if (!store) error_message(command, error);
    else warn_of_password(command, location);
    return store;
}

std::unique_ptr<FingerprintStore> open_command_prints(const std::string& command, const std::string& location,
                                                      StoredPrints& prints)
{
    std::unique_ptr<FingerprintStore> store = open_command_store(command, location, StoreAccess::read);
    std::string error;
    if (store && !load_stored_prints(*store, prints, error)) {
        error_message(command, error);
        store.reset();
    }
    return store;
}

bool parse_row_reference(const std::string& arg, std::int64_t& id)
{
    long n = 0;
    if (arg.size() < 2 || arg[0] != '@' || !parse_number(arg.substr(1), 1, 999999999, n)) return false;
    id = n;
    return true;
}
