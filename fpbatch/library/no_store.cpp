// The store where fpbatch is built without SQLite: every command that needs
// one says so.
#include "library/store.h"

bool store_available()
{
    return false;
}

std::unique_ptr<FingerprintStore> open_store(const std::string& location, StoreAccess, std::string& error)
{
    error = "store '" + location + "': this fpbatch was built without SQLite and has no fingerprint store";
    return nullptr;
}
