// The store where fpbatch is built without SQLite: every command that needs
// one says so.
#include "library/sqlite_store.h"

bool store_available()
{
    return false;
}

std::unique_ptr<FingerprintStore> open_sqlite_store(const std::string& location, StoreAccess, std::string& error)
{
    error = "store '" + location + "': this fpbatch was built without SQLite and has no fingerprint store";
    return nullptr;
}
