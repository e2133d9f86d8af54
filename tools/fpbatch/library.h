// What the store commands (index, import, match, dupes) share: how a file
// is named and recognised in the store, the store's fingerprints loaded into
// a lookup index, and the words for offsets and rows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lookup.h"
#include "store.h"

// Opens the store of --db for a command, or prints why not (the exit code
// is then EXIT_IO).
std::unique_ptr<FingerprintStore> open_command_store(const std::string& command, const std::string& location,
                                                     StoreAccess access);

// The name a file is stored under: its absolute, lexically normal path, so
// that the same file is one row whichever folder a command runs in.
std::string stored_path(const std::string& path);

// Size and modification time of a file, which tell whether it changed since
// it was fingerprinted.  False when it cannot be looked at.
struct FileIdentity {
    std::int64_t size = -1;
    std::int64_t mtime_ns = -1;
};
bool file_identity(const std::string& path, FileIdentity& out);

// Seconds since 1970, now.
std::int64_t unix_now();

// The store's fingerprints ready for lookups: slot i of index is row
// rows[i] of the store.  Failed rows are left out.
struct LoadedLibrary {
    PrintIndex index;
    std::vector<std::int64_t> ids;     // row id by slot
    std::vector<std::string> paths;    // path by slot
    std::vector<int> families;         // rate family by slot
    std::size_t uninformative = 0;     // stored but never matched
};
bool load_library(FingerprintStore& store, LoadedLibrary& library, std::string& error);

// The slot of a row id; false when the row is not loaded.
bool slot_of_row(const LoadedLibrary& library, std::int64_t id, std::uint32_t& slot);

// An offset in sub-fingerprints as milliseconds of audio, for the analysis
// family (44100, 48000; 0 when unknown counts as 44100).
long offset_ms(int offset, int rate_family);

// "@12" names stored row 12; true and the id when arg has that form.
bool parse_row_reference(const std::string& arg, std::int64_t& id);
