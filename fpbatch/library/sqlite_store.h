// The store as one SQLite database file (the store of a --db location that
// is not a server's URI).
#pragma once

#include <memory>
#include <string>

#include "library/store.h"

// Opens the SQLite store at path, as open_store describes.
std::unique_ptr<FingerprintStore> open_sqlite_store(const std::string& path, StoreAccess access, std::string& error);
