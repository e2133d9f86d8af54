// The fingerprint store: one row per audio file with its fingerprint and
// what is needed to tell whether the file has changed since.  Commands use
// it only through FingerprintStore, so that another database (a server
// shared by several machines) can stand in for the embedded one.
//
//   std::string error;
//   auto store = open_store("library.fps", StoreAccess::write, error);
//   if (!store) { report(error); return; }
//   store->put(rows, error);
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "library/outcome.h"

// What the decoder plugin reports of a file as it is stored: the fingerprint
// covers only the start of the audio, so these tell whether two files that
// begin alike are the same file.
struct AudioFacts {
    std::int64_t duration_ms = -1;  // length of the audio, -1 when unknown
    std::string codec;              // short name ("flac", "mp3"), empty when unknown
    std::int64_t bit_rate = -1;     // bits per second, -1 when unknown
    int channels = 0;               // 0 when unknown
    int sample_rate = 0;            // Hz as stored, 0 when unknown
    bool operator==(const AudioFacts&) const = default;
};

// The longest codec name a row holds (bytes): [A-Za-z0-9_.-] only.
inline constexpr std::size_t STORE_MAX_CODEC_BYTES = 31;

// What one row holds.
struct StoredFile {
    std::int64_t id = 0;           // the row number, set by the store
    std::string path;              // as given to the command that stored it
    std::int64_t size = -1;        // bytes; -1 when unknown (imported)
    std::int64_t mtime_ns = -1;    // modification time, ns since 1970; -1 when unknown
    Outcome status = Outcome::done;  // done or failed
    std::string reason;            // why it failed
    int rate_family = 0;           // 44100 or 48000 (the analysis family), 0 when unknown
    std::int64_t fingerprinted_at = 0;  // seconds since 1970
    Fingerprint words{};           // the 256 sub-fingerprints (zeros when failed)
    AudioFacts facts;              // unknown when failed or imported
    bool missing = false;          // the file was gone when its folder was last indexed
};

// The longest path a row may hold (bytes): longer than any path a system
// fpbatch runs on gives.
inline constexpr std::size_t STORE_MAX_PATH_BYTES = 4096;

enum class StoreAccess {
    read,   // the store must exist; nothing is written
    write,  // created when missing; an older store is brought up to date
};

// Version of the layout this program writes.  A store of a later version is
// refused (nothing in it is touched); an earlier one is brought up to date
// when opened for writing, and read as it is otherwise.
// Version 2 added the facts of the audio (AudioFacts) and the missing mark.
inline constexpr int STORE_SCHEMA_VERSION = 2;

class FingerprintStore {
public:
    virtual ~FingerprintStore() = default;

    // Adds the rows, or replaces the rows of the same path, all in one
    // transaction: after a failure (full disk, read-only store) none of them
    // is stored and the store is as it was.  Sets the rows' ids.  A row
    // whose id is set takes over the row of that id, path and all (a file
    // that moved keeps its row), or is added when there is none.
    virtual bool put(std::vector<StoredFile>& rows, std::string& error) = 0;

    // Sets or clears the missing mark of the rows with these ids, in one
    // transaction.
    virtual bool set_missing(const std::vector<std::int64_t>& ids, bool missing, std::string& error) = 0;

    // The row of a path; found tells whether there is one.
    virtual bool find_path(const std::string& path, StoredFile& row, bool& found, std::string& error) = 0;

    // The row with an id.
    virtual bool find_id(std::int64_t id, StoredFile& row, bool& found, std::string& error) = 0;

    // Calls visit for every row in id order, until it returns false.
    virtual bool each(const std::function<bool(const StoredFile& row)>& visit, std::string& error) = 0;

    // Removes the rows with these ids, in one transaction.
    virtual bool remove(const std::vector<std::int64_t>& ids, std::string& error) = 0;

    // Number of rows.
    virtual bool count(std::int64_t& rows, std::string& error) = 0;
};

// Opens the store at location: a PostgreSQL server's database for a libpq
// connection URI (postgresql://... or postgres://..., see
// store_location.h), else the path of an SQLite database file.  Returns
// null and a message that says what is wrong and that nothing was changed:
// not a store, another program's database, a later version, missing (for
// read), not writable (for write), a server that cannot be reached.
std::unique_ptr<FingerprintStore> open_store(const std::string& location, StoreAccess access,
                                             std::string& error);
