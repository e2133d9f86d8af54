// The parts of the SQLite store its sources share (open.cpp, rows.cpp,
// segments.cpp, check.cpp, search.cpp, not_same.cpp and schema.cpp): the store class, the
// layout of the fingerprint index's postings (segments.cpp) and the
// helpers each needs.  Only store/sqlite/ includes it.
#pragma once

#include "store/sqlite/schema.h"
#include "store/sqlite/sqlite_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sqlite_engine {

// "fpst": marks the database as a fingerprint store of this program.
constexpr std::int32_t APPLICATION_ID = 0x66707374;

// How long a connection waits for another's write transaction while that
// one writes nothing (set_store_busy_timeout; 60 s unless set).
int busy_timeout_ms();

// The status column's values: the batch file's codes for done and failed,
// which the layout was made with (a store keeps them whatever the batch file
// does).

// The statements that bring a store of version 1 to version 2 (which added
// the facts of the audio and the missing mark): the table is made anew as
// version 2 made it, so that its layout reads exactly as in a store made at
// version 2, and the rows keep their ids.  Run inside the transaction of
// prepare_for_writing, before the step from version 2.
std::string upgrade_from_version_1();

// The objects of the fingerprint index, as a new store gets them.
std::string index_objects_sql();

// From version 2 to 3 (the fingerprint index): the table is made anew with
// the two columns of the index, every done row pending (the next merge puts
// its words into the postings), and the index's objects are made.
std::string upgrade_from_version_2();

// The table of the pairs kept apart and its index, as a new store gets them
// and as the step from version 3 to 4 makes them (no row changes).
std::string not_same_objects_sql();

// From version 4: the tags and decodable length of each row (none and
// unknown for the rows stored before), added in place.
std::string upgrade_from_version_4();

std::string sqlite_problem(sqlite3* db, int rc);

// A prepared statement, finalized on every path.
struct Statement {
    sqlite3_stmt* stmt = nullptr;
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(stmt); }
};

void words_to_blob(const Fingerprint& words, unsigned char* blob);

void blob_to_words(const unsigned char* blob, Fingerprint& words);

constexpr std::size_t WORDS_BLOB_SIZE = VALUES_PER_RECORD * 4;

// What every read selects, in read_row's order; a store of version 1 (read
// as it is, not brought up to date) has none of the facts, which read as
// unknown.
const char* select_columns(std::int64_t version);

// Reads one row, checking every value against what fpbatch writes: the
// types, the row contract (read_row_fault) and a fingerprint of exactly
// WORDS_BLOB_SIZE bytes where there is one.
bool read_row(sqlite3_stmt* stmt, StoredFile& row, std::string& error);

// What a file looks like on disk, to tell whether it changed meanwhile.
struct FileState {
    bool known = false;
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const FileState& o) const
    {
        return known == o.known && device == o.device && inode == o.inode && size == o.size && mtime_ns == o.mtime_ns;
    }
};

FileState file_state(const std::string& path);

// A store's location as the standard library's file functions take it.
// Locations are UTF-8 on Windows, as SQLite takes them there too; POSIX
// names are bytes.
std::filesystem::path fs_path(const std::string& location);

// Whether there is a write-ahead log with content beside the store: writes
// not yet folded back into the file.
bool has_log_content(const std::string& location);

// The postings of one bucket in one segment, as the postings table holds
// them (entries): n entries of 7 bytes, as three arrays: the low 16 bits of
// each word (2 bytes, little-endian, ascending), the row id (4 bytes,
// little-endian) and the position of the word in its row (1 byte).  Sorted
// by low word, then row id, then position, as the in-memory index sorts.
constexpr std::size_t POSTING_BYTES = 7;

// One posting, as a merge handles it.
struct Posting {
    std::uint16_t low;
    std::uint32_t id;
    std::uint8_t position;
    bool operator<(const Posting& o) const
    {
        if (low != o.low) return low < o.low;
        if (id != o.id) return id < o.id;
        return position < o.position;
    }
};

// The rows of the segments one merge merges: for each row id, the number
// of its segment among them (from 1; 0 for a row in none of them).  A
// table by id where the ids lie close together, as they do in a store
// fpbatch wrote; else the rows sorted by id, looked up by halving: either
// way no larger than the rows themselves, whatever ids a store holds.
struct RowOwners {
    std::size_t members = 0;
    std::vector<std::uint8_t> table;  // table[id - first]
    std::uint32_t first = 0;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> sorted;  // when there is no table

    void assign(std::vector<std::pair<std::uint32_t, std::uint8_t>> rows)
    {
        members = rows.size();
        table.clear();
        sorted.clear();
        if (rows.empty()) return;
        std::uint32_t last = 0;
        first = UINT32_MAX;
        for (const auto& r : rows) first = std::min(first, r.first), last = std::max(last, r.first);
        const std::uint64_t spread = std::uint64_t{last} - first + 1;
        if (spread <= 8 * std::uint64_t{rows.size()} + 65536) {
            table.assign(static_cast<std::size_t>(spread), 0);
            for (const auto& r : rows) table[r.first - first] = r.second;
        } else {
            sorted = std::move(rows);
            std::sort(sorted.begin(), sorted.end());
        }
    }

    std::uint8_t of(std::uint32_t id) const
    {
        if (!table.empty()) return id >= first && id - first < table.size() ? table[id - first] : 0;
        const auto it = std::lower_bound(sorted.begin(), sorted.end(), std::pair<std::uint32_t, std::uint8_t>{id, 0});
        return it != sorted.end() && it->first == id ? it->second : 0;
    }
};

// A posting with its whole word, as the merge of pending rows sorts them.
struct WordPosting {
    std::uint32_t word;
    std::uint32_t id;
    std::uint8_t position;
};

// Rows whose postings go into one segment of level 0, at most: the merge of
// pending rows holds their postings in memory (12 bytes each, 256 a row)
// (set_store_merge_rows; STORE_MERGE_ROWS unless set).
std::size_t merge_chunk_rows();

// Segments of one level merged into one of the next level once there are
// this many: a store of n rows keeps about MERGE_FANOUT * log(n) segments.
constexpr std::int64_t MERGE_FANOUT = 32;

// Segments of level 0 a command that wrote rows leaves at most
// (IndexUpkeep::pending): more are merged into one of level 1, so that a
// lookup after a long import or index reads a few segments, not one for
// each chunk of its rows.
constexpr std::int64_t LEVEL0_LEFT = 4;

// How often a merge writes the pages it changed so far into the log, at
// most (milliseconds; and four times within busy_timeout_ms()): another
// writer waiting for the store sees the log change and goes on waiting
// (busy_wait), as it would not for a transaction that has stopped.
constexpr int MERGE_VISIBLE_MS = 500;

constexpr std::uint32_t BUCKETS = std::uint32_t{1} << BUCKET_BITS;

// The highest level a segment has.  A merge makes its segment one level
// above those it merges, and each merge is a transaction of its own, so no
// store comes near it; merges go no higher, and a level outside
// 0..MAX_SEGMENT_LEVEL is not one fpbatch made.
constexpr std::int64_t MAX_SEGMENT_LEVEL = std::int64_t{1} << 30;

// Segments a store holds at most besides one for each merge_chunk_rows() of
// its indexed rows: a level keeps fewer than MERGE_FANOUT once its merges
// are done (a merge stopped midway leaves a few more), a store has a few
// levels, and only a backlog of pending rows makes more segments than that
// before they are merged, one a chunk.  Every merge reads the list of
// segments, so a store with more is refused.
constexpr std::int64_t SEGMENTS_BESIDE_ROWS = 1024;

// What to do about a store whose index is damaged, for its messages.
std::string repair_hint(const std::string& location);

std::vector<unsigned char> posting_blob(const std::vector<Posting>& list);

// The low words of a blob of n postings, and one posting's row and position.
void blob_lows(const unsigned char* blob, std::size_t n, std::vector<std::uint16_t>& lows);

std::uint32_t blob_id(const unsigned char* blob, std::size_t n, std::size_t k);

std::uint8_t blob_position(const unsigned char* blob, std::size_t n, std::size_t k);

// Posting k of a blob of n postings, whole.
Posting blob_posting(const unsigned char* blob, std::size_t n, std::size_t k);

// fpbatch_informative(words): 1 when a stored fingerprint can match (see
// is_uninformative), for the step that brings a store to version 3.
void informative_function(sqlite3_context* context, int, sqlite3_value** values);

int query_int(sqlite3* db, const char* sql, std::int64_t& out);

std::string segments_problem(sqlite3* db, int& rc);

// A word at a position mixed into 64 bits, for store check: the sum over a
// row's 256 is the same in whatever order its postings come, and another
// word or position changes it.
std::uint64_t posting_hash(std::uint8_t position, std::uint32_t word);

std::uint64_t words_hash(const Fingerprint& words);

// What SQLite's integrity check (the statement) says, up to STORE_CHECK_PROBLEMS
// lines; empty when it says "ok".
int integrity_lines(sqlite3* db, const char* sql, std::vector<std::string>& lines);

class SqliteStore final : public FingerprintStore {
public:
    // version: the layout of the store as it was opened (STORE_SCHEMA_VERSION,
    // or an earlier one where it is only read).
    SqliteStore(sqlite3* db, std::string location, std::int64_t version)
        : db_(db), location_(std::move(location)), version_(version)
    {
        start();
    }
    // A store opened for reading whose index, as its opening saw it, does
    // not agree with its rows (empty when it does): every search from the
    // index says so instead of answering.
    SqliteStore(sqlite3* db, std::string location, std::int64_t version, std::string index_damage)
        : db_(db), location_(std::move(location)), version_(version), index_damage_(std::move(index_damage))
    {
        start();
    }
    // A store read as it is on disk, without the locks and the log (see
    // open_immutable): each read checks afterwards that the file is still
    // as it was when it was opened.
    SqliteStore(sqlite3* db, std::string location, std::int64_t version, std::string index_damage, FileState as_opened)
        : db_(db),
          location_(std::move(location)),
          version_(version),
          index_damage_(std::move(index_damage)),
          immutable_(true),
          as_opened_(as_opened)
    {
        start();
    }
    ~SqliteStore() override { sqlite3_close_v2(db_); }

    bool put(std::vector<StoredFile>& rows, std::string& error) override;

    bool set_missing(const std::vector<std::int64_t>& ids, bool missing, std::string& error) override;

    bool find_path(const std::string& path, StoredFile& row, bool& found, std::string& error) override;

    bool find_id(std::int64_t id, StoredFile& row, bool& found, std::string& error) override;

    bool each(const std::function<bool(const StoredFile& row)>& visit, std::string& error) override;

    bool remove(const std::vector<std::int64_t>& ids, std::string& error) override;

    bool count(std::int64_t& rows, std::string& error) override;

    bool libraries(std::vector<StoreLibrary>& out, std::string& error) override;

    bool library_names(std::vector<std::string>& names, std::string& error) override;

    bool count_beneath(const std::string& folder, std::int64_t& rows, std::string& error) override;

    bool forget_beneath(const std::string& folder, std::size_t limit, std::int64_t& removed,
                        std::string& error) override;

    bool find_similar(const Fingerprint& query, const SimilarSearch& search, SimilarFound& found,
                      std::string& error) override;

    bool set_not_same(const std::vector<NotSamePair>& pairs, bool not_same, std::string& error) override;

    bool not_same_pairs(std::vector<NotSamePair>& out, std::string& error) override;

    bool optimize(IndexUpkeep upkeep, std::string& error) override;
    bool index_state(IndexState& state, std::string& error) override;

    // store check (check_sqlite_store), in one read transaction.
    bool check(StoreCheck& check, std::string& error);

    // store repair (repair_sqlite_store).
    bool rebuild_index(StoreRepair& repair, std::string& error);

    // store stats (sqlite_store_stats), in one read transaction.
    bool stats(FileStats& stats, std::string& error);

private:
    // store check inside its read transaction: what it finds goes into
    // check.problems, an SQLite error that keeps it from reading on is
    // returned.
    int check_in_snapshot(StoreCheck& check);

    // find_similar inside its read transaction.  fall_back: the candidates
    // are too many to number (more than MAX_INDEX_SLOTS rows), compare every
    // row instead.
    int similar_in_snapshot(const Fingerprint& query, const SimilarSearch& search, SimilarFound& found,
                            bool& fall_back, std::string& error);

    // find_similar with search.exhaustive: every informative row's words
    // read once, in one read transaction, and compared meanwhile on every
    // processor.
    bool scan_similar(const Fingerprint& query, const SimilarSearch& search, SimilarFound& found,
                      std::string& error);

    // The error of a search that found the index at odds with the rows:
    // what it found, and how to mend it.
    std::string disagreement(const std::string& what) const;

    // The fingerprint in column of a row read for the index.
    bool words_of(sqlite3_stmt* stmt, int column, std::int64_t id, Fingerprint& words, std::string& error);

    // One merge, in one transaction: up to merge_chunk_rows() pending rows
    // into a new segment of level 0; else, where a level holds
    // MERGE_FANOUT segments (or, for a full upkeep, more than one segment
    // is left, or one that holds postings of replaced rows), those segments
    // into one of the next level.  more: there may be more to do.
    bool merge_step(IndexUpkeep upkeep, bool& more, std::string& error);

    int merge_pending(IndexUpkeep upkeep, bool& merged);

    int merge_segments(IndexUpkeep upkeep, bool& merged);

    int new_segment(std::int64_t level, std::int64_t rows, std::int64_t& id);

    int write_postings(std::uint32_t bucket, std::int64_t segment, const std::vector<Posting>& list);

    // Binds row r to stmt (values 1 to 15, and its id as 16 where stmt takes
    // one) and runs it; stored tells whether it stored a row, whose id then
    // goes into r.id.
    static int put_one(sqlite3_stmt* stmt, StoredFile& r, unsigned char* blob, bool& stored);

    std::string problem(int rc) const { return "store '" + location_ + "': " + sqlite_problem(db_, rc); }

    bool damaged(std::string& error) const;

    // For a store read as it is on disk: false when another program wrote
    // it meanwhile (what was read may mix two states of the file).
    bool still_as_opened(std::string& error) const;

    bool begin_write(std::string& error);

    // Commits when rc is SQLITE_OK, else (or when the commit fails) rolls
    // back, so the store holds all of the transaction or none of it.
    bool end_write(int rc, std::string& error);

    bool find_one(Statement& st, int rc, StoredFile& row, bool& found, std::string& error);

    // Removes the rows with these ids inside a write transaction: each with
    // its row in indexed (the index's postings of it are dead from then
    // on), its place in pending and its pairs in not_same.
    int remove_rows(const std::vector<std::int64_t>& ids);

    // The busy handler of the connection: waits while the write transaction
    // in the way goes on writing, up to busy_timeout_ms() after it last
    // wrote (its log, or the store file as a checkpoint after it fills it,
    // changed).
    static int busy_wait(void* store, int count);

    // Writes the pages a merge changed so far into the log, at most every
    // MERGE_VISIBLE_MS, for the writers waiting for it.
    int show_progress();

    void start();

    struct Waiting {
        std::chrono::steady_clock::time_point since;  // the log or the file last changed
        FileState log, file;
    } waiting_;
    std::chrono::steady_clock::time_point shown_;  // the last show_progress that wrote

    Statement insert_postings_;  // prepared at the first merge
    std::string damage_;          // what a merge found that fpbatch does not write
    sqlite3* db_;
    std::string location_;
    std::int64_t version_ = STORE_SCHEMA_VERSION;
    std::string index_damage_;  // what opening found wrong with the index alone
    bool immutable_ = false;
    FileState as_opened_;
};

// Reads one integer from a query ("PRAGMA user_version").
int query_int(sqlite3* db, const char* sql, std::int64_t& out);

// Why the segments of a store's index (layout 3) cannot be ones fpbatch
// made: a level outside 0..MAX_SEGMENT_LEVEL, more segments than its
// indexed rows explain (SEGMENTS_BESIDE_ROWS), or indexed rows in segments
// beyond those it has.  Empty when they can be; rc receives an SQLite error
// that kept them from being read.  Costs a few lookups, and a count of the
// indexed rows only where the segments are many.
std::string segments_problem(sqlite3* db, int& rc);

// How much of a store's contents opening it looks at.
enum class OpenChecks {
    all,   // its tables and their indexes, and for writing its segments
    rows,  // its table of rows only: for store check and store repair, which
           // look at the fingerprint index themselves
};

// The first row of sql (bound to the values), or none: false when the
// statement fails (rc).
bool first_row(sqlite3* db, const char* sql, std::initializer_list<std::int64_t> values, Statement& st, bool& found,
               int& rc);

// Why a store's tables do not hold what their schema says, as far as a
// look at the first row of each table and at the first entry of each of
// their indexes shows: a table whose pages are another table's (its first
// row is not one fpbatch writes there), an index that names a row its
// table does not hold, a first row its index does not hold.  That costs a
// few lookups, not a read of the store (which 'store check' does).  The
// table of rows always; the index's tables (layout 3) where index is set,
// and in_index then tells a problem there (which store repair mends).
// Empty when nothing is wrong; rc receives an SQLite error.
std::string contents_problem(sqlite3* db, std::int64_t version, bool index, bool& in_index, int& rc);

// Looks at the store's contents in one read transaction, as checks says:
// contents_problem, and for writing segments_problem (a write's merges walk
// them).  why says what is wrong, and how to mend the index; a read is
// refused only for its rows: what is wrong with the index alone goes into
// index_damage, and the store answers no search from the index.
int check_contents(sqlite3* db, const std::string& location, std::int64_t version, StoreAccess access,
                   OpenChecks checks, std::string& why, std::string& index_damage);

struct StoreKind {
    std::int64_t application_id = 0;
    std::int64_t version = 0;
    std::int64_t objects = 0;  // tables, indexes, ... in the database
    std::string schema;        // what is wrong with a store's schema
};

int read_kind(sqlite3* db, StoreKind& kind);

// Why a database that is readable cannot be used as a store; empty when it
// can (or when it is empty and may become one).
std::string kind_problem(const StoreKind& kind);

// Makes an empty database a store, or brings an older store up to date, in
// one transaction.  Looks again once it holds the write lock: another
// process may have done it meanwhile.
int prepare_for_writing(sqlite3* db, std::string& why);

#ifndef _WIN32
// The folder a store file is in, for access checks.
std::string folder_of_store(const std::string& location);
#endif

// Why this user cannot write the store file at location itself, as the
// system says; empty when nothing keeps it from it (or there is no file).
std::string file_write_problem(const std::string& location);

// Why this user cannot write the store at location, as the system says;
// empty when nothing keeps it from it.  Writing needs the file and, for the
// log and shared-memory files SQLite makes beside it, its folder.
std::string write_problem(const std::string& location);

// A file name as an SQLite URI ("file:..."), every byte but letters,
// digits, "-._~/" escaped.
std::string file_uri(const std::string& path);

// Checks what the file is and readies the connection for access; why says
// what makes the file no store of ours.
int prepare_connection(sqlite3* db, const std::string& location, StoreAccess access, OpenChecks checks,
                       std::string& why, std::string& index_damage, std::int64_t& version);

// Opens the file with flags (or as the URI uri) and readies the connection
// as prepare_connection does, trying again while the lock is busy.  Sets
// error and returns null on failure.
sqlite3* open_connection(const std::string& location, const std::string& uri, int flags, StoreAccess access,
                         OpenChecks checks, std::string& why, std::string& index_damage, int& rc,
                         std::int64_t& version);

// Whether a store that this user can read but whose log files cannot be
// made or used (no write access to its folder, a read-only mount) may be
// read as it is on disk, with SQLite's "immutable" open, which takes no
// locks and ignores the log.  That is safe only when everything committed
// is in the file itself: there is no log with content beside it (a
// writer's log is folded back and removed when its last connection closes).
// A writer that starts meanwhile (someone who may write the folder) is
// caught after each read: the file or its log changed (still_as_opened).
bool may_read_as_on_disk(const std::string& location);

} // namespace sqlite_engine
