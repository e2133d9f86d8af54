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

#include "match/bit_errors.h"
#include "match/lookup.h"
#include "match/outcome.h"
#include "store/rows.h"

// What find_similar looks for.
struct SimilarSearch {
    double max_rate = POSSIBLY_SAME_RATE;  // rows whose rate at the best offset is below this
    // The query's analysis family (44100, 48000): rows of the other family
    // are neither compared nor returned, only counted.  0 compares every row;
    // rows of no known family (imported) are always compared.
    int family = 0;
    std::int64_t skip_id = 0;  // a row left out (the query's own), 0 for none
    int max_offset = MAX_OFFSET;
    int flip_bits = DEFAULT_FLIP_BITS;            // as LookupSettings
    bool flip_pairs = true;                       // as LookupSettings (the SQLite store's index)
    std::size_t max_verified = MAX_VERIFIED;      // as LookupSettings
    std::size_t max_postings = MAX_POSTINGS_PER_QUERY;
    // Compare the query with every stored fingerprint instead of with the
    // candidates an index gives: exact at any rate (a copy that keeps no
    // word nearly whole is found too), and linear in the store.
    bool exhaustive = false;
};

struct SimilarRow {
    std::int64_t id = 0;
    int rate_family = 0;
    BitErrors errors;  // the query against the row, at the best offset
};

struct SimilarFound {
    // Rate below max_rate, best first: lowest rate (compared exactly), then
    // lowest id.
    std::vector<SimilarRow> rows;
    // Done, informative rows of the other family, left out (family set),
    // not counting skip_id.
    std::size_t other_family = 0;
    LookupBounds bounds;  // what the candidate search left out (zero when exhaustive)
};

// Two rows a person said hold different recordings (dupes --not-same): they
// are never in one group.  a < b, both row ids.
struct NotSamePair {
    std::int64_t a = 0, b = 0;
    bool operator==(const NotSamePair&) const = default;
};

// One library of a store and what its rows hold (fpbatch store libraries).
struct StoreLibrary {
    std::string name;              // as StoredFile::library
    std::int64_t rows = 0;
    std::int64_t failed = 0;       // rows of files that could not be fingerprinted
    std::int64_t missing = 0;      // rows marked missing
    std::int64_t last_fingerprinted = 0;  // the latest fingerprinted_at of its rows (s since 1970)
};

// Rows forget_beneath removes in one transaction unless told otherwise: a
// transaction holds the store's write lock (SQLite) or its rows' locks
// (PostgreSQL) for a fraction of a second.
inline constexpr std::size_t FORGET_BATCH_ROWS = 1000;

// Whether path lies beneath folder: folder, then a separator ('/' or
// '\\'), then more; a folder that ends in separators is taken without
// them ("/music/a/" is "/music/a"; "/" holds every path that begins with
// one).  A byte comparison: "/music/ab" is not beneath "/music/a".
bool path_beneath(const std::string& path, const std::string& folder);

// The paths beneath folder as two ranges of bytes, for an engine's query:
// from bounds[0] (included) to bounds[1] (not), and from bounds[2] to
// bounds[3]: the folder with '/' and with '\\' after it.
std::vector<std::string> beneath_bounds(const std::string& folder);

enum class StoreAccess {
    read,    // the store must exist; nothing is written
    write,   // created when missing; an older store is brought up to date
    update,  // as write, but the store must exist: a name with no store
             // behind it (a typo) is refused, not made a new store
};

// Version of the layout this program writes.  A store of a later version is
// refused (nothing in it is touched); an earlier one is brought up to date
// when opened for writing, and read as it is otherwise.
// Version 2 added the facts of the audio (AudioFacts) and the missing mark,
// version 3 the fingerprint index kept in the store, version 4 the pairs of
// rows kept apart (NotSamePair), version 5 the tags and the decodable end
// of each row (AudioFacts).
inline constexpr int STORE_SCHEMA_VERSION = 5;

// Stores of at most this many rows are searched by comparing the query
// with every row (search.exhaustive) in match: the index finds only the
// copies that keep a word nearly whole, the full comparison every row
// below the threshold at its best offset, and for this many rows it costs
// a fraction of a second (docs/thresholds.md, "What match finds"); a
// larger store keeps to the index.
inline constexpr std::int64_t FULL_SCAN_ROWS = 500000;

// Rows a writer stores between two merges of what it wrote
// (optimize(IndexUpkeep::chunks)): a long index or import keeps its
// pending rows, which find_similar compares one by one, about this few.
inline constexpr std::size_t STORE_MERGE_ROWS = 32768;

// What optimize brings up to date.
enum class IndexUpkeep {
    chunks,   // as pending, but only whole chunks of STORE_MERGE_ROWS pending
              // rows (the rest waits): while index and import go on
    pending,  // the rows written since the last merge go into the index (and
              // segments are merged as they pile up): at the end of index and import
    full,     // also every segment merged into one, without the postings of
              // rows replaced or removed since (fpbatch store optimize)
};

// What a store's own index holds: its segments, the rows it indexes, and
// the rows written since its last merge (compared one by one meanwhile).
struct IndexState {
    bool kept = false;  // the store keeps an index of its own
    std::int64_t segments = 0;
    std::int64_t indexed = 0;
    std::int64_t pending = 0;
};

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

    // The library put writes and find_path looks in (see
    // open_store_for_library); "" in an SQLite file.
    virtual std::string own_library() const { return ""; }

    // Every library of the store with its counts, by name; a library
    // without rows is none.  An SQLite file holds one, named "" (none when
    // it is empty).
    virtual bool libraries(std::vector<StoreLibrary>& out, std::string& error) = 0;

    // The names of the store's libraries, in order: as libraries gives
    // them, without counting their rows (an SQLite file answers at once).
    virtual bool library_names(std::vector<std::string>& names, std::string& error) = 0;

    // Number of rows of the store's own library (the one put writes: see
    // open_store_for_library) whose path is beneath folder (path_beneath),
    // or of all its rows for a folder "".
    virtual bool count_beneath(const std::string& folder, std::int64_t& rows, std::string& error) = 0;

    // Removes up to limit of the rows count_beneath counts, lowest ids
    // first, in one transaction (each call its own: a long forget holds no
    // lock for long, and an interruption keeps what was removed);
    // removed says how many went (0: none is left).  The store's index
    // forgets them with their rows.
    virtual bool forget_beneath(const std::string& folder, std::size_t limit, std::int64_t& removed,
                                std::string& error) = 0;

    // Records the pairs as different recordings (not_same), or removes them
    // (not not_same), in one transaction; a pair recorded already, or not
    // recorded, is passed over.  Each pair's a is below its b.  A row's
    // pairs go with it when it is removed (remove, forget_beneath, and a
    // row that gives its path way to a moved file in put).
    virtual bool set_not_same(const std::vector<NotSamePair>& pairs, bool not_same, std::string& error) = 0;

    // Every pair recorded, by a, then b (of the whole store, whichever
    // library its rows are of).  A store of an earlier layout, read as it
    // is, holds none.
    virtual bool not_same_pairs(std::vector<NotSamePair>& out, std::string& error) = 0;

    // The done rows matching query (see SimilarSearch); nothing when the
    // query is uninformative.  This implementation compares with every row
    // (through each, on every processor) whatever search.exhaustive says:
    // a store with an index of its own answers from its candidates.
    virtual bool find_similar(const Fingerprint& query, const SimilarSearch& search, SimilarFound& found,
                              std::string& error);

    // Brings the store's own index up to date, in transactions that each
    // leave the store whole (a kill between them loses no row and no
    // answer).  A store without an index of its own has nothing to do.
    virtual bool optimize(IndexUpkeep upkeep, std::string& error)
    {
        (void)upkeep;
        (void)error;
        return true;
    }

    // What the store's own index holds; kept false for a store
    // without one.
    virtual bool index_state(IndexState& state, std::string& error)
    {
        (void)error;
        state = IndexState{};
        return true;
    }
};

// Orders found rows as SimilarFound::rows says.
bool similar_before(const SimilarRow& a, const SimilarRow& b);

// Opens the store at location: a PostgreSQL server's database for a libpq
// connection URI (postgresql://... or postgres://..., see
// store_location.h), else the path of an SQLite database file.  Returns
// null and a message that says what is wrong and that nothing was changed:
// not a store, another program's database, a later version, missing (for
// read and update), not writable (for write and update), a server that
// cannot be reached.
std::unique_ptr<FingerprintStore> open_store(const std::string& location, StoreAccess access,
                                             std::string& error);

// The version of the SQLite library the stores in files are kept with
// ("3.40.1").
std::string sqlite_library_version();

// The version of the PostgreSQL client library (libpq) this build speaks to
// servers with ("15.18"); empty when the build has none.
std::string postgres_client_version();

// True when a PostgreSQL location holds a password (user:password@ or a
// password=... parameter), which anyone on the machine may read in the
// process list for as long as the command runs.
bool postgres_location_has_password(const std::string& location);

// How long a statement on a PostgreSQL server of the stores opened from now
// on may wait for a lock another session holds, and take for an answer,
// before the server gives it up (seconds; 0: no limit).  Not set, it is
// 60 s where neither the URI's options nor the server's settings give a
// lock_timeout or statement_timeout of their own.  Reading every row and
// the statements whose work grows with the store have no statement
// timeout of fpbatch's.
void set_server_timeout(int seconds);

// How long a store file's connections opened from now on wait for another
// connection's write transaction before giving up (milliseconds; 60,000
// unless set).  A transaction that goes on writing, as a long merge of the
// index does, is waited for as long as it writes: only one that writes
// nothing for this long is given up on.
void set_store_busy_timeout(int milliseconds);

// Pending rows that one merge of a store file's index puts into one segment
// of level 0 (STORE_MERGE_ROWS unless set; at least 1): small chunks make
// the merges of a large store out of a few rows, for tests.
void set_store_merge_rows(std::size_t rows);

// Cancels the statement every open PostgreSQL store is running, for an
// interrupt (Ctrl-C): async-signal-safe, so a signal handler may call it;
// the statement then fails, saying it was interrupted.
void cancel_server_statements();

// The store at location for index: on a PostgreSQL server, the rows of
// library (each machine of a shared catalogue may name its own; empty: the
// store's own library name, which every machine shares).  An SQLite file
// holds the files of one machine by their paths: a library named for one is
// refused (null and a message).
std::unique_ptr<FingerprintStore> open_store_for_library(const std::string& location, StoreAccess access,
                                                         const std::string& library, std::string& error);
