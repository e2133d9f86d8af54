#include "commands/store_commands.h"

#include "cli/arguments.h"

std::unique_ptr<FingerprintStore> open_command_store(const std::string& command, const std::string& location,
                                                     StoreAccess access)
{
    std::string error;
    std::unique_ptr<FingerprintStore> store = open_store(location, access, error);
    if (!store) error_message(command, error);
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
