// What the store commands (index, import, match, dupes) share on the
// command line: the store named by --db, --pg-timeout for one on a server,
// and "@12" for a stored row.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cli/options.h"
#include "store/store.h"
#include "store/stored_prints.h"

// --pg-timeout S, which every command that opens a store takes: sets how
// long a server's statements of the stores opened from then on may wait
// (set_server_timeout).
Option pg_timeout_option();

// Once a process: a warning on standard error (one line) when location is
// a PostgreSQL URI that holds a password, which the process list shows to
// anyone on the machine while the command runs.
void warn_of_password(const std::string& command, const std::string& location);

// Opens the store of --db for a command, or prints why not (the exit code
// is then EXIT_IO); warns of a password in its URI.
std::unique_ptr<FingerprintStore> open_command_store(const std::string& command, const std::string& location,
                                                     StoreAccess access);

// Opens the store of --db for reading and loads its fingerprints for
// lookups (match, dupes), or prints why not (the exit code is then EXIT_IO).
std::unique_ptr<FingerprintStore> open_command_prints(const std::string& command, const std::string& location,
                                                      StoredPrints& prints);

// "@12" names stored row 12; true and the id when arg has that form.
bool parse_row_reference(const std::string& arg, std::int64_t& id);
