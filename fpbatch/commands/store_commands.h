// What the store commands (index, import, match, dupes) share on the
// command line: the store named by --db, and "@12" for a stored row.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "library/store.h"
#include "library/stored_prints.h"

// Opens the store of --db for a command, or prints why not (the exit code
// is then EXIT_IO).
std::unique_ptr<FingerprintStore> open_command_store(const std::string& command, const std::string& location,
                                                     StoreAccess access);

// Opens the store of --db for reading and loads its fingerprints for
// lookups (match, dupes), or prints why not (the exit code is then EXIT_IO).
std::unique_ptr<FingerprintStore> open_command_prints(const std::string& command, const std::string& location,
                                                      StoredPrints& prints);

// "@12" names stored row 12; true and the id when arg has that form.
bool parse_row_reference(const std::string& arg, std::int64_t& id);
