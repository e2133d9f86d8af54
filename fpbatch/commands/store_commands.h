// What the store commands (index, import, match, dupes) share on the
// command line: the store named by --db, --pg-timeout for one on a server,
// and "@12" for a stored row.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
// lookups (match, dupes), or prints why not (the exit code is then EXIT_IO);
// with library set, those of that library (open_library_store).
std::unique_ptr<FingerprintStore> open_command_prints(const std::string& command, const std::string& location,
                                                      StoredPrints& prints, const std::string* library = nullptr);

// "@12" names stored row 12; true and the id when arg has that form.
bool parse_row_reference(const std::string& arg, std::int64_t& id);

// -1 when name may name a library (1 to 255 bytes, no control character);
// else the usage message and EXIT_USAGE.
int check_library_name(const std::string& command, const std::string& name);

// --library NAME, the rows of one library of a store on a server: checks
// the name (1 to 255 bytes, no control character; else the usage message
// and EXIT_USAGE), sets library and named.
Option library_option(std::string& library, bool& named, const char* help);

// EXIT_USAGE after saying why, when --library is named for a store that
// is an SQLite file (which keeps one machine's files by their paths); -1
// otherwise.
int check_library_location(const std::string& command, const std::string& location, bool named);

// Opens the store of --db as open_command_store does; with library set,
// only the rows of that library (open_store_for_library): each visits them
// alone, find_path and put are theirs.
std::unique_ptr<FingerprintStore> open_library_store(const std::string& command, const std::string& location,
                                                     StoreAccess access, const std::string* library);

// The libraries of a store as its rows name them in output: none (empty)
// when it holds one, so that every output is as for a store of one
// library; else their names.  False after printing why not.
bool shown_libraries(const std::string& command, FingerprintStore& store, std::vector<std::string>& names);

// A library's name in a table: "-" for the unnamed one.
std::string library_cell(const std::string& name);

// A library in a sentence: "library 'alpha'", "the unnamed library".
std::string library_phrase(const std::string& name);

// The widest library_cell of names (at least that of "library").
std::size_t library_width(const std::vector<std::string>& names);

// store libraries --db STORE [--json]: each library with its counts.
int store_libraries(const std::string& db, bool json);

// store forget --db STORE [--library NAME] [--prefix PATH] [--yes]: the
// count first, then with yes the rows in batches of FORGET_BATCH_ROWS, each
// its own transaction (progress on standard error with progress).
int store_forget(const std::string& db, const std::string* library, const std::string* prefix, bool yes,
                 bool progress);
