// The store as one SQLite database file.  Several fpbatch processes may
// write to it at once: it is kept in write-ahead-log mode (readers never
// wait for a writer) and every connection waits up to BUSY_TIMEOUT_MS for
// another's write transaction to end instead of failing.
//
// Nothing in the file is trusted before it is checked: the schema must be
// exactly fpbatch's (schema.h), the connection runs no trigger or
// view, and every value read from a row is bounded and checked.
#include "store/sqlite/sqlite_store.h"

#include <sqlite3.h>

#include "store/sqlite/schema.h"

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

namespace {

// "fpst": marks the database as a fingerprint store of this program.
constexpr std::int32_t APPLICATION_ID = 0x66707374;
constexpr int BUSY_TIMEOUT_MS = 60000;

// The status column's values: the batch file's codes for done and failed,
// which the layout was made with (a store keeps them whatever the batch file
// does).

// The statements that bring a store of version 1 to version 2 (which added
// the facts of the audio and the missing mark): the table is made anew as
// version 2 made it, so that its layout reads exactly as in a store made at
// version 2, and the rows keep their ids.  Run inside the transaction of
// prepare_for_writing, before the step from version 2.
std::string upgrade_from_version_1()
{
    return std::string("ALTER TABLE files RENAME TO files_version_1; ") + STORE_TABLE_SQL_V2 +
           "; INSERT INTO files (id, path, size, mtime_ns, status, reason, rate_family, fingerprinted_at, words,"
           " duration_ms, codec, bit_rate, channels, sample_rate, missing)"
           " SELECT id, path, size, mtime_ns, status, reason, rate_family, fingerprinted_at, words, -1, '', -1, 0, 0, 0"
           " FROM files_version_1; DROP TABLE files_version_1;";
}

// The objects of the fingerprint index, as a new store gets them.
std::string index_objects_sql()
{
    return std::string(STORE_PENDING_SQL) + "; " + STORE_INDEXED_SQL + "; " + STORE_INDEXED_SEGMENT_SQL + "; " +
           STORE_FAMILY_INDEX_SQL + "; " + STORE_SEGMENTS_SQL + "; " + STORE_POSTINGS_SQL + ";";
}

// From version 2 to 3 (the fingerprint index): the table is made anew with
// the two columns of the index, every done row pending (the next merge puts
// its words into the postings), and the index's objects are made.
std::string upgrade_from_version_2()
{
    return std::string("ALTER TABLE files RENAME TO files_version_2; ") + STORE_TABLE_SQL +
           "; INSERT INTO files (id, path, size, mtime_ns, status, reason, rate_family, fingerprinted_at, words,"
           " duration_ms, codec, bit_rate, channels, sample_rate, missing, informative)"
           " SELECT id, path, size, mtime_ns, status, reason, rate_family, fingerprinted_at, words, duration_ms,"
           " codec, bit_rate, channels, sample_rate, missing,"
           " CASE WHEN status = 0 THEN fpbatch_informative(words) ELSE 0 END"
           " FROM files_version_2; DROP TABLE files_version_2; " +
           index_objects_sql() + " INSERT INTO pending (id) SELECT id FROM files WHERE informative = 1;";
}

std::string sqlite_problem(sqlite3* db, int rc)
{
    int code = rc & 0xff;
    if (code == SQLITE_FULL) return "the disk is full";
    if (code == SQLITE_READONLY) return "it cannot be written (read-only)";
    if (code == SQLITE_NOTADB) return "it is not an SQLite database";
    if (code == SQLITE_CORRUPT) return "it is damaged (not a valid SQLite database)";
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) return "another program keeps it locked";
    if (code == SQLITE_IOERR) return std::string("reading or writing it failed (") + sqlite3_errstr(rc) + ")";
    if (code == SQLITE_CANTOPEN) return "it cannot be opened (check the file and its folder's permissions)";
    if (code == SQLITE_TOOBIG) return "it is damaged or not fpbatch's (it holds a value larger than any fpbatch writes)";
    return db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
}

// A prepared statement, finalized on every path.
struct Statement {
    sqlite3_stmt* stmt = nullptr;
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(stmt); }
};

void words_to_blob(const Fingerprint& words, unsigned char* blob)
{
    for (std::size_t i = 0; i < words.size(); ++i)
        for (int b = 0; b < 4; ++b) blob[i * 4 + static_cast<std::size_t>(b)] = static_cast<unsigned char>(words[i] >> (8 * b));
}

void blob_to_words(const unsigned char* blob, Fingerprint& words)
{
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::uint32_t w = 0;
        for (int b = 0; b < 4; ++b) w |= static_cast<std::uint32_t>(blob[i * 4 + static_cast<std::size_t>(b)]) << (8 * b);
        words[i] = w;
    }
}

constexpr std::size_t WORDS_BLOB_SIZE = VALUES_PER_RECORD * 4;

// What every read selects, in read_row's order; a store of version 1 (read
// as it is, not brought up to date) has none of the facts, which read as
// unknown.
const char* select_columns(std::int64_t version)
{
    return version == 1
               ? "SELECT id, path, size, mtime_ns, status, reason, rate_family, fingerprinted_at, words,"
                 " -1, '', -1, 0, 0, 0 FROM files "
               : "SELECT id, path, size, mtime_ns, status, reason, rate_family, fingerprinted_at, words,"
                 " duration_ms, codec, bit_rate, channels, sample_rate, missing FROM files ";
}

// Reads one row, checking every value against what fpbatch writes: the
// types, the row contract (read_row_fault) and a fingerprint of exactly
// WORDS_BLOB_SIZE bytes where there is one.
bool read_row(sqlite3_stmt* stmt, StoredFile& row, std::string& error)
{
    row.id = sqlite3_column_int64(stmt, 0);
    const std::string damaged = "row " + std::to_string(row.id) + " is damaged or not fpbatch's (";
    static const int TYPES[] = {SQLITE_INTEGER, SQLITE_TEXT, SQLITE_INTEGER, SQLITE_INTEGER, SQLITE_INTEGER,
                                SQLITE_TEXT, SQLITE_INTEGER, SQLITE_INTEGER};
    for (int c = 0; c < 8; ++c)
        if (sqlite3_column_type(stmt, c) != TYPES[c]) {
            error = damaged + "its " + sqlite3_column_name(stmt, c) + " has the wrong type)";
            return false;
        }
    static const int FACT_TYPES[] = {SQLITE_INTEGER, SQLITE_TEXT, SQLITE_INTEGER, SQLITE_INTEGER, SQLITE_INTEGER,
                                     SQLITE_INTEGER};
    for (int c = 9; c < 15; ++c)
        if (sqlite3_column_type(stmt, c) != FACT_TYPES[c - 9]) {
            error = damaged + "its " + sqlite3_column_name(stmt, c) + " has the wrong type)";
            return false;
        }
    const std::size_t path_bytes = static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1));
    const unsigned char* path = sqlite3_column_text(stmt, 1);
    const unsigned char* codec = sqlite3_column_text(stmt, 10);
    const std::size_t codec_bytes = static_cast<std::size_t>(sqlite3_column_bytes(stmt, 10));
    if ((path_bytes && !path) || (codec_bytes && !codec)) {
        error = damaged + "its path or codec cannot be read)";
        return false;
    }
    ReadValues v;
    v.path = std::string_view(path_bytes ? reinterpret_cast<const char*>(path) : "", path_bytes);
    v.status = sqlite3_column_int64(stmt, 4);
    v.has_words = sqlite3_column_type(stmt, 8) != SQLITE_NULL;
    v.duration_ms = sqlite3_column_int64(stmt, 9);
    v.codec = std::string_view(codec_bytes ? reinterpret_cast<const char*>(codec) : "", codec_bytes);
    v.bit_rate = sqlite3_column_int64(stmt, 11);
    v.channels = sqlite3_column_int64(stmt, 12);
    v.sample_rate = sqlite3_column_int64(stmt, 13);
    v.missing = sqlite3_column_int64(stmt, 14);
    const std::string fault = read_row_fault(v);
    if (!fault.empty()) {
        error = damaged + fault + ")";
        return false;
    }
    row.path.assign(v.path);
    row.size = sqlite3_column_int64(stmt, 2);
    row.mtime_ns = sqlite3_column_int64(stmt, 3);
    row.status = v.status == STORED_DONE ? Outcome::done : Outcome::failed;
    const unsigned char* reason = sqlite3_column_text(stmt, 5);
    row.reason.assign(reinterpret_cast<const char*>(reason ? reason : reinterpret_cast<const unsigned char*>("")),
                      static_cast<std::size_t>(sqlite3_column_bytes(stmt, 5)));
    row.rate_family = sqlite3_column_int(stmt, 6);
    row.fingerprinted_at = sqlite3_column_int64(stmt, 7);
    AudioFacts& f = row.facts;
    f.duration_ms = v.duration_ms;
    f.codec.assign(v.codec);
    f.bit_rate = v.bit_rate;
    f.channels = static_cast<int>(v.channels);
    f.sample_rate = static_cast<int>(v.sample_rate);
    row.missing = v.missing == 1;
    row.words.fill(0);
    const int words_type = sqlite3_column_type(stmt, 8);
    if (words_type == SQLITE_BLOB) {
        const void* blob = sqlite3_column_blob(stmt, 8);
        if (static_cast<std::size_t>(sqlite3_column_bytes(stmt, 8)) != WORDS_BLOB_SIZE || !blob) {
            error = damaged + "its fingerprint is not " + std::to_string(WORDS_BLOB_SIZE) + " bytes)";
            return false;
        }
        blob_to_words(static_cast<const unsigned char*>(blob), row.words);
    } else if (words_type != SQLITE_NULL) {
        error = damaged + "its fingerprint is not a BLOB)";
        return false;
    }
    return true;
}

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

FileState file_state(const std::string& path)
{
    FileState f;
#ifndef _WIN32
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return f;
    f.known = true;
    f.device = static_cast<std::uint64_t>(st.st_dev);
    f.inode = static_cast<std::uint64_t>(st.st_ino);
    f.size = static_cast<std::uint64_t>(st.st_size);
    f.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#else
    (void)path;
#endif
    return f;
}

// A store's location as the standard library's file functions take it.
// Locations are UTF-8 on Windows, as SQLite takes them there too; POSIX
// names are bytes.
std::filesystem::path fs_path(const std::string& location)
{
#ifdef _WIN32
    return std::filesystem::path(std::u8string(location.begin(), location.end()));
#else
    return std::filesystem::path(location);
#endif
}

// Whether there is a write-ahead log with content beside the store: writes
// not yet folded back into the file.
bool has_log_content(const std::string& location)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(fs_path(location + "-wal"), ec);
    return !ec && size > 0;
}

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
// pending rows holds their postings in memory (12 bytes each, 256 a row).
constexpr std::size_t MERGE_CHUNK_ROWS = STORE_MERGE_ROWS;

// Segments of one level merged into one of the next level once there are
// this many: a store of n rows keeps about MERGE_FANOUT * log(n) segments.
constexpr std::int64_t MERGE_FANOUT = 32;

constexpr std::uint32_t BUCKETS = std::uint32_t{1} << BUCKET_BITS;

// The highest level a segment has.  A merge makes its segment one level
// above those it merges, and each merge is a transaction of its own, so no
// store comes near it; merges go no higher, and a level outside
// 0..MAX_SEGMENT_LEVEL is not one fpbatch made.
constexpr std::int64_t MAX_SEGMENT_LEVEL = std::int64_t{1} << 30;

// Segments a store holds at most besides one for each MERGE_CHUNK_ROWS of
// its indexed rows: a level keeps fewer than MERGE_FANOUT once its merges
// are done (a merge stopped midway leaves a few more), a store has a few
// levels, and only a backlog of pending rows makes more segments than that
// before they are merged, one a chunk.  Every merge reads the list of
// segments, so a store with more is refused.
constexpr std::int64_t SEGMENTS_BESIDE_ROWS = 1024;

// What to do about a store whose index is damaged, for its messages.
std::string repair_hint(const std::string& location)
{
    return "'fpbatch store repair --db " + location + "' rebuilds the index from the rows";
}

std::vector<unsigned char> posting_blob(const std::vector<Posting>& list)
{
    const std::size_t n = list.size();
    std::vector<unsigned char> blob(n * POSTING_BYTES);
    for (std::size_t k = 0; k < n; ++k) {
        blob[2 * k] = static_cast<unsigned char>(list[k].low);
        blob[2 * k + 1] = static_cast<unsigned char>(list[k].low >> 8);
        for (int b = 0; b < 4; ++b) blob[2 * n + 4 * k + static_cast<std::size_t>(b)] = static_cast<unsigned char>(list[k].id >> (8 * b));
        blob[6 * n + k] = list[k].position;
    }
    return blob;
}

// The low words of a blob of n postings, and one posting's row and position.
void blob_lows(const unsigned char* blob, std::size_t n, std::vector<std::uint16_t>& lows)
{
    lows.resize(n);
    for (std::size_t k = 0; k < n; ++k)
        lows[k] = static_cast<std::uint16_t>(blob[2 * k] | static_cast<unsigned>(blob[2 * k + 1]) << 8);
}

std::uint32_t blob_id(const unsigned char* blob, std::size_t n, std::size_t k)
{
    const unsigned char* p = blob + 2 * n + 4 * k;
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint8_t blob_position(const unsigned char* blob, std::size_t n, std::size_t k)
{
    return blob[6 * n + k];
}

// fpbatch_informative(words): 1 when a stored fingerprint can match (see
// is_uninformative), for the step that brings a store to version 3.
void informative_function(sqlite3_context* context, int, sqlite3_value** values)
{
    const void* blob = sqlite3_value_blob(values[0]);
    if (!blob || static_cast<std::size_t>(sqlite3_value_bytes(values[0])) != WORDS_BLOB_SIZE) {
        sqlite3_result_int(context, 0);
        return;
    }
    Fingerprint words;
    blob_to_words(static_cast<const unsigned char*>(blob), words);
    sqlite3_result_int(context, is_uninformative(words) ? 0 : 1);
}

int query_int(sqlite3* db, const char* sql, std::int64_t& out);
std::string segments_problem(sqlite3* db, int& rc);

// A word at a position mixed into 64 bits, for store check: the sum over a
// row's 256 is the same in whatever order its postings come, and another
// word or position changes it.
std::uint64_t posting_hash(std::uint8_t position, std::uint32_t word)
{
    std::uint64_t x = (std::uint64_t{position} << 32 | word) + 0x9e3779b97f4a7c15u;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
    return x ^ (x >> 31);
}

std::uint64_t words_hash(const Fingerprint& words)
{
    std::uint64_t h = 0;
    for (std::size_t p = 0; p < words.size(); ++p) h += posting_hash(static_cast<std::uint8_t>(p), words[p]);
    return h;
}

// What SQLite's integrity check (the statement) says, up to STORE_CHECK_PROBLEMS
// lines; empty when it says "ok".
int integrity_lines(sqlite3* db, const char* sql, std::vector<std::string>& lines)
{
    lines.clear();
    Statement st;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st.stmt, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
        rc = SQLITE_OK;
        const unsigned char* t = sqlite3_column_text(st.stmt, 0);
        const std::string line = t ? reinterpret_cast<const char*>(t) : "";
        if (line != "ok") lines.push_back(line);
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

class SqliteStore final : public FingerprintStore {
public:
    // version: the layout of the store as it was opened (STORE_SCHEMA_VERSION,
    // or an earlier one where it is only read).
    SqliteStore(sqlite3* db, std::string location, std::int64_t version)
        : db_(db), location_(std::move(location)), version_(version)
    {
    }
    // A store opened for reading whose index, as its opening saw it, does
    // not agree with its rows (empty when it does): every search from the
    // index says so instead of answering.
    SqliteStore(sqlite3* db, std::string location, std::int64_t version, std::string index_damage)
        : db_(db), location_(std::move(location)), version_(version), index_damage_(std::move(index_damage))
    {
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
    }
    ~SqliteStore() override { sqlite3_close_v2(db_); }

    bool put(std::vector<StoredFile>& rows, std::string& error) override
    {
        if (rows.empty()) return true;
        for (const StoredFile& r : rows)
            if (!row_storable(r)) {
                error = "store '" + location_ + "': " + ROW_REFUSED + "; nothing was changed";
                return false;
            }
        if (!begin_write(error)) return false;
        // Values 1 to 15 are the columns after id, in the table's order; a
        // row that takes over another binds its id as value 16.  Every row
        // written is pending: find_similar compares it exactly until a merge
        // puts it into the postings.
        Statement insert, take_over, free_path;
        int rc = sqlite3_prepare_v2(
            db_,
            "INSERT INTO files (path, size, mtime_ns, status, reason, rate_family, fingerprinted_at, words,"
            " duration_ms, codec, bit_rate, channels, sample_rate, missing, informative)"
            " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)"
            " ON CONFLICT (path) DO UPDATE SET size = excluded.size, mtime_ns = excluded.mtime_ns,"
            " status = excluded.status, reason = excluded.reason, rate_family = excluded.rate_family,"
            " fingerprinted_at = excluded.fingerprinted_at, words = excluded.words,"
            " duration_ms = excluded.duration_ms, codec = excluded.codec, bit_rate = excluded.bit_rate,"
            " channels = excluded.channels, sample_rate = excluded.sample_rate, missing = excluded.missing,"
            " informative = excluded.informative"
            " RETURNING id",
            -1, &insert.stmt, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_prepare_v2(
                db_,
                "UPDATE files SET path = ?1, size = ?2, mtime_ns = ?3, status = ?4, reason = ?5, rate_family = ?6,"
                " fingerprinted_at = ?7, words = ?8, duration_ms = ?9, codec = ?10, bit_rate = ?11, channels = ?12,"
                " sample_rate = ?13, missing = ?14, informative = ?15 WHERE id = ?16 RETURNING id",
                -1, &take_over.stmt, nullptr);
        // The row a moved file takes over holds its path from now on: another
        // row of that path (stored meanwhile) gives way.
        if (rc == SQLITE_OK)
            rc = sqlite3_prepare_v2(db_, "DELETE FROM files WHERE path = ?1 AND id <> ?2 RETURNING id", -1,
                                    &free_path.stmt, nullptr);
        // A row written leaves the index (the postings of its old words no
        // longer count) and, where it can match, waits for the next merge.
        Statement unindex, mark_pending;
        if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db_, "DELETE FROM indexed WHERE id = ?1", -1, &unindex.stmt, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_prepare_v2(db_, "INSERT OR IGNORE INTO pending (id) VALUES (?1)", -1, &mark_pending.stmt, nullptr);
        auto run_with_id = [](sqlite3_stmt* st, std::int64_t id) {
            sqlite3_reset(st);
            sqlite3_bind_int64(st, 1, id);
            const int step = sqlite3_step(st);
            return step == SQLITE_DONE ? SQLITE_OK : step;
        };
        unsigned char blob[WORDS_BLOB_SIZE];
        for (std::size_t i = 0; rc == SQLITE_OK && i < rows.size(); ++i) {
            StoredFile& r = rows[i];
            if (r.id != 0) {
                sqlite3_reset(free_path.stmt);
                sqlite3_bind_text(free_path.stmt, 1, r.path.data(), static_cast<int>(r.path.size()), SQLITE_TRANSIENT);
                sqlite3_bind_int64(free_path.stmt, 2, r.id);
                std::vector<std::int64_t> freed;
                while ((rc = sqlite3_step(free_path.stmt)) == SQLITE_ROW) freed.push_back(sqlite3_column_int64(free_path.stmt, 0));
                if (rc != SQLITE_DONE) break;
                rc = SQLITE_OK;
                for (std::size_t k = 0; rc == SQLITE_OK && k < freed.size(); ++k) rc = run_with_id(unindex.stmt, freed[k]);
                bool taken = false;
                if (rc == SQLITE_OK) rc = put_one(take_over.stmt, r, blob, taken);
                if (rc == SQLITE_OK && taken) rc = run_with_id(unindex.stmt, r.id);
                if (rc == SQLITE_OK && taken && r.status == Outcome::done && !is_uninformative(r.words))
                    rc = run_with_id(mark_pending.stmt, r.id);
                if (rc != SQLITE_OK || taken) continue;
            }
            bool stored = false;
            rc = put_one(insert.stmt, r, blob, stored);
            if (rc == SQLITE_OK && stored) rc = run_with_id(unindex.stmt, r.id);
            if (rc == SQLITE_OK && stored && r.status == Outcome::done && !is_uninformative(r.words))
                rc = run_with_id(mark_pending.stmt, r.id);
        }
        return end_write(rc, error);
    }

    bool set_missing(const std::vector<std::int64_t>& ids, bool missing, std::string& error) override
    {
        if (ids.empty()) return true;
        if (!begin_write(error)) return false;
        Statement st;
        int rc = sqlite3_prepare_v2(db_, "UPDATE files SET missing = ? WHERE id = ?", -1, &st.stmt, nullptr);
        for (std::size_t i = 0; rc == SQLITE_OK && i < ids.size(); ++i) {
            sqlite3_reset(st.stmt);
            sqlite3_bind_int(st.stmt, 1, missing ? 1 : 0);
            sqlite3_bind_int64(st.stmt, 2, ids[i]);
            rc = sqlite3_step(st.stmt);
            if (rc == SQLITE_DONE) rc = SQLITE_OK;
        }
        return end_write(rc, error);
    }

    bool find_path(const std::string& path, StoredFile& row, bool& found, std::string& error) override
    {
        Statement st;
        int rc = sqlite3_prepare_v2(db_, (std::string(select_columns(version_)) + "WHERE path = ?").c_str(), -1,
                                    &st.stmt, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_text(st.stmt, 1, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
        return find_one(st, rc, row, found, error);
    }

    bool find_id(std::int64_t id, StoredFile& row, bool& found, std::string& error) override
    {
        Statement st;
        int rc = sqlite3_prepare_v2(db_, (std::string(select_columns(version_)) + "WHERE id = ?").c_str(), -1, &st.stmt,
                                    nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_bind_int64(st.stmt, 1, id);
        return find_one(st, rc, row, found, error);
    }

    bool each(const std::function<bool(const StoredFile& row)>& visit, std::string& error) override
    {
        Statement st;
        int rc = sqlite3_prepare_v2(db_, (std::string(select_columns(version_)) + "ORDER BY id").c_str(), -1, &st.stmt,
                                    nullptr);
        StoredFile row;
        while (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
            if (!read_row(st.stmt, row, error)) return damaged(error);
            if (!visit(row)) return still_as_opened(error);
            rc = SQLITE_OK;
        }
        if (rc == SQLITE_DONE) return still_as_opened(error);
        error = problem(rc);
        return false;
    }

    bool remove(const std::vector<std::int64_t>& ids, std::string& error) override
    {
        if (ids.empty()) return true;
        if (!begin_write(error)) return false;
        Statement st;
        int rc = sqlite3_prepare_v2(db_, "DELETE FROM files WHERE id = ?1", -1, &st.stmt, nullptr);
        Statement unindex, unpend;
        if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db_, "DELETE FROM indexed WHERE id = ?1", -1, &unindex.stmt, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db_, "DELETE FROM pending WHERE id = ?1", -1, &unpend.stmt, nullptr);
        for (std::size_t i = 0; rc == SQLITE_OK && i < ids.size(); ++i) {
            for (sqlite3_stmt* one : {st.stmt, unindex.stmt, unpend.stmt}) {
                sqlite3_reset(one);
                sqlite3_bind_int64(one, 1, ids[i]);
                rc = sqlite3_step(one);
                if (rc != SQLITE_DONE) break;
                rc = SQLITE_OK;
            }
        }
        return end_write(rc, error);
    }

    bool count(std::int64_t& rows, std::string& error) override
    {
        Statement st;
        int rc = sqlite3_prepare_v2(db_, "SELECT count(*) FROM files", -1, &st.stmt, nullptr);
        if (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
            rows = sqlite3_column_int64(st.stmt, 0);
            return still_as_opened(error);
        }
        error = problem(rc);
        return false;
    }

    bool find_similar(const Fingerprint& query, const SimilarSearch& search, SimilarFound& found,
                      std::string& error) override
    {
        // A store of an earlier layout, read as it is, has no index: every
        // row is compared.
        if (search.exhaustive || version_ < 3) return FingerprintStore::find_similar(query, search, found, error);
        found = SimilarFound{};
        if (is_uninformative(query)) return true;
        if (!index_damage_.empty()) {
            error = disagreement(index_damage_);
            return false;
        }
        // One snapshot for all the reads: a merge committed meanwhile moves
        // rows from one segment to another.
        int rc = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
        bool fall_back = false;
        if (rc == SQLITE_OK) rc = similar_in_snapshot(query, search, found, fall_back, error);
        if (!sqlite3_get_autocommit(db_)) {
            const int end = sqlite3_exec(db_, rc == SQLITE_OK ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK) rc = end;
        }
        if (rc == SQLITE_OK && fall_back) return FingerprintStore::find_similar(query, search, found, error);
        if (rc == SQLITE_OK) return still_as_opened(error);
        if (error.empty()) error = problem(rc);
        return false;
    }

    bool optimize(IndexUpkeep upkeep, std::string& error) override
    {
        if (version_ < 3) return true;
        for (;;) {
            bool more = false;
            if (!merge_step(upkeep, more, error)) return false;
            if (!more) return true;
        }
    }

    // store check (check_sqlite_store), in one read transaction.
    bool check(StoreCheck& check, std::string& error)
    {
        check = StoreCheck{};
        check.version = version_;
        int rc = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) rc = check_in_snapshot(check);
        if (!sqlite3_get_autocommit(db_)) {
            const int end = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK) rc = end;
        }
        if (rc != SQLITE_OK) {
            error = problem(rc);
            return false;
        }
        return still_as_opened(error);
    }

    // store repair (repair_sqlite_store).
    bool rebuild_index(StoreRepair& repair, std::string& error)
    {
        repair = StoreRepair{};
        if (!begin_write(error)) return false;
        // The index of families is rebuilt from the rows first: it is the
        // index's, though it is kept on the table of rows.
        std::string refused;  // why the rows cannot be trusted
        int rc = sqlite3_exec(db_, "REINDEX files_informative_family", nullptr, nullptr, nullptr);
        std::vector<std::string> lines;
        if (rc == SQLITE_OK) rc = integrity_lines(db_, "PRAGMA integrity_check(files)", lines);
        if (rc == SQLITE_OK && !lines.empty())
            refused = "its table of rows is damaged (SQLite's integrity check: " + lines[0] + ")";
        if (rc == SQLITE_OK && refused.empty()) {
            Statement st;
            rc = sqlite3_prepare_v2(db_, (std::string(select_columns(version_)) + "ORDER BY id").c_str(), -1, &st.stmt,
                                    nullptr);
            StoredFile row;
            while (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
                rc = SQLITE_OK;
                if (!read_row(st.stmt, row, refused)) break;
                ++repair.rows;
            }
            if (rc == SQLITE_DONE) rc = SQLITE_OK;
        }
        if (rc == SQLITE_OK && refused.empty())
            rc = sqlite3_exec(db_,
                              "DELETE FROM postings; DELETE FROM segments; DELETE FROM indexed; DELETE FROM pending;"
                              " UPDATE files SET informative = CASE WHEN status = 0 THEN fpbatch_informative(words) ELSE 0"
                              " END WHERE informative IS NOT CASE WHEN status = 0 THEN fpbatch_informative(words)"
                              " ELSE 0 END;"
                              " INSERT INTO pending (id) SELECT id FROM files WHERE informative = 1;",
                              nullptr, nullptr, nullptr);
        // All of it whole now, or nothing of it stays.
        if (rc == SQLITE_OK && refused.empty()) rc = integrity_lines(db_, "PRAGMA integrity_check", lines);
        if (rc == SQLITE_OK && refused.empty() && !lines.empty())
            refused = "it is damaged beyond its index (SQLite's integrity check: " + lines[0] + ")";
        if (rc != SQLITE_OK || !refused.empty()) {
            if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            error = !refused.empty() ? "store '" + location_ + "': " + refused +
                                           "; store repair rebuilds the index from the rows and cannot mend the rows "
                                           "themselves: restore the store from a copy; nothing was changed"
                                     : problem(rc) + "; nothing was changed";
            return false;
        }
        if (!end_write(rc, error)) return false;
        if (!optimize(IndexUpkeep::full, error)) {
            error += " (every row that can match waits for a merge, compared one by one meanwhile; 'fpbatch store "
                     "optimize --db " + location_ + "' merges them)";
            return false;
        }
        rc = query_int(db_, "SELECT count(*) FROM indexed", repair.indexed);
        if (rc == SQLITE_OK) rc = query_int(db_, "SELECT count(*) FROM segments", repair.segments);
        if (rc != SQLITE_OK) {
            error = problem(rc);
            return false;
        }
        return true;
    }

private:
    // store check inside its read transaction: what it finds goes into
    // check.problems, an SQLite error that keeps it from reading on is
    // returned.
    int check_in_snapshot(StoreCheck& check)
    {
        auto note = [&](bool in_rows, const std::string& text) {
            if (in_rows) check.rows_damaged = true;
            if (check.problems.size() < STORE_CHECK_PROBLEMS) check.problems.push_back(text);
            else ++check.more_problems;
        };
        // SQLite's own check of the file: its pages, and each table against
        // its indexes.  Where the table of rows is whole (but for its index
        // of families, which store repair rebuilds), the rest is the index's.
        std::vector<std::string> lines;
        int rc = integrity_lines(db_, "PRAGMA integrity_check(20)", lines);
        if (rc != SQLITE_OK) return rc;
        if (!lines.empty()) {
            std::vector<std::string> of_rows;
            rc = integrity_lines(db_, "PRAGMA integrity_check(files)", of_rows);
            if (rc != SQLITE_OK) return rc;
            for (const std::string& line : of_rows)
                if (line.find("files_informative_family") == std::string::npos) check.rows_damaged = true;
            for (const std::string& line : lines) note(false, "SQLite's integrity check: " + line);
        }

        // The rows, as the commands read them; those that can match, with
        // what their postings must add up to.
        struct CanMatch {
            std::int64_t id;
            std::uint64_t hash;
            int family;
        };
        std::vector<CanMatch> can_match;  // by id
        {
            std::string sql = select_columns(version_);
            if (version_ >= 3) sql.replace(sql.find(" FROM files "), 12, ", informative FROM files ");
            Statement st;
            rc = sqlite3_prepare_v2(db_, (sql + "ORDER BY id").c_str(), -1, &st.stmt, nullptr);
            StoredFile row;
            while (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
                rc = SQLITE_OK;
                ++check.rows;
                std::string why;
                if (!read_row(st.stmt, row, why)) {
                    note(true, why);
                    continue;
                }
                ++(row.status == Outcome::done ? check.done : check.failed);
                const bool matches = row.status == Outcome::done && !is_uninformative(row.words);
                if (version_ >= 3 && sqlite3_column_int64(st.stmt, 15) != (matches ? 1 : 0))
                    note(false, "row " + std::to_string(row.id) +
                                    (matches ? " can match, yet is marked as one that cannot"
                                             : " cannot match, yet is marked as one that can"));
                if (!matches) continue;
                ++check.can_match;
                can_match.push_back({row.id, words_hash(row.words), row.rate_family});
            }
            if (rc != SQLITE_DONE) return rc;
            rc = SQLITE_OK;
        }
        if (version_ < 3) return SQLITE_OK;
        auto find_can_match = [&](std::int64_t id) -> const CanMatch* {
            const auto it = std::lower_bound(can_match.begin(), can_match.end(), id,
                                             [](const CanMatch& c, std::int64_t v) { return c.id < v; });
            return it != can_match.end() && it->id == id ? &*it : nullptr;
        };

        // The segments.
        std::vector<std::int64_t> segments;  // by id
        {
            Statement st;
            rc = sqlite3_prepare_v2(db_, "SELECT id, level, rows FROM segments ORDER BY id", -1, &st.stmt, nullptr);
            while (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
                rc = SQLITE_OK;
                const std::int64_t id = sqlite3_column_int64(st.stmt, 0), level = sqlite3_column_int64(st.stmt, 1);
                segments.push_back(id);
                if (sqlite3_column_type(st.stmt, 1) != SQLITE_INTEGER || level < 0 || level > MAX_SEGMENT_LEVEL)
                    note(false, "segment " + std::to_string(id) + " has level " +
                                    (sqlite3_column_type(st.stmt, 1) == SQLITE_INTEGER ? std::to_string(level) : "of another type") +
                                    ", which no fpbatch makes");
                else if (sqlite3_column_type(st.stmt, 2) != SQLITE_INTEGER)
                    note(false, "segment " + std::to_string(id) + " has a count of rows of another type");
            }
            if (rc != SQLITE_DONE) return rc;
            rc = SQLITE_OK;
            check.segments = static_cast<std::int64_t>(segments.size());
        }
        auto segment_there = [&](std::int64_t id) { return std::binary_search(segments.begin(), segments.end(), id); };

        // The rows in the index, with what their postings add up to.
        struct Indexed {
            std::int64_t id, segment;
            std::uint64_t hash = 0;
            std::uint32_t postings = 0;
        };
        std::vector<Indexed> indexed;  // by id
        {
            Statement st;
            rc = sqlite3_prepare_v2(db_, "SELECT id, segment, rate_family FROM indexed ORDER BY id", -1, &st.stmt, nullptr);
            while (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
                rc = SQLITE_OK;
                const std::int64_t id = sqlite3_column_int64(st.stmt, 0), segment = sqlite3_column_int64(st.stmt, 1);
                indexed.push_back({id, segment});
                const std::string row = "row " + std::to_string(id);
                const CanMatch* c = find_can_match(id);
                if (!segment_there(segment))
                    note(false, row + " is in segment " + std::to_string(segment) + ", which the index does not have");
                if (!c) note(false, "the index holds " + row + ", which is no row that can match");
                else if (sqlite3_column_int64(st.stmt, 2) != c->family)
                    note(false, "the index holds " + row + " as of another family than its row");
            }
            if (rc != SQLITE_DONE) return rc;
            rc = SQLITE_OK;
            check.indexed = static_cast<std::int64_t>(indexed.size());
        }
        if (check.segments > SEGMENTS_BESIDE_ROWS + check.indexed / static_cast<std::int64_t>(MERGE_CHUNK_ROWS))
            note(false, "the index holds " + std::to_string(check.segments) + " segments, more than its " +
                            std::to_string(check.indexed) + " rows explain");
        // Indexed rows by id: a table where the ids lie close together.
        std::vector<std::uint32_t> slot_table;  // 1 + the row's place in indexed, 0 for none
        const std::int64_t first_id = indexed.empty() ? 0 : indexed.front().id;
        if (!indexed.empty() && first_id >= 0 && indexed.back().id - first_id < 8 * static_cast<std::int64_t>(indexed.size()) + 65536) {
            slot_table.assign(static_cast<std::size_t>(indexed.back().id - first_id + 1), 0);
            for (std::size_t k = 0; k < indexed.size(); ++k)
                slot_table[static_cast<std::size_t>(indexed[k].id - first_id)] = static_cast<std::uint32_t>(k + 1);
        }
        auto find_indexed = [&](std::int64_t id) -> Indexed* {
            if (!slot_table.empty()) {
                if (id < first_id || id - first_id >= static_cast<std::int64_t>(slot_table.size())) return nullptr;
                const std::uint32_t slot = slot_table[static_cast<std::size_t>(id - first_id)];
                return slot ? &indexed[slot - 1] : nullptr;
            }
            const auto it = std::lower_bound(indexed.begin(), indexed.end(), id,
                                             [](const Indexed& x, std::int64_t v) { return x.id < v; });
            return it != indexed.end() && it->id == id ? &*it : nullptr;
        };

        // The postings of every bucket of every segment.
        {
            Statement st;
            rc = sqlite3_prepare_v2(db_, "SELECT bucket, segment, entries FROM postings ORDER BY bucket, segment", -1,
                                    &st.stmt, nullptr);
            while (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
                rc = SQLITE_OK;
                const std::int64_t bucket = sqlite3_column_int64(st.stmt, 0), segment = sqlite3_column_int64(st.stmt, 1);
                const std::string where = "the postings of bucket " + std::to_string(bucket) + " in segment " +
                                          std::to_string(segment);
                const unsigned char* blob = static_cast<const unsigned char*>(sqlite3_column_blob(st.stmt, 2));
                const std::size_t bytes = static_cast<std::size_t>(sqlite3_column_bytes(st.stmt, 2));
                if (sqlite3_column_type(st.stmt, 0) != SQLITE_INTEGER || bucket < 0 || bucket >= BUCKETS ||
                    sqlite3_column_type(st.stmt, 1) != SQLITE_INTEGER || sqlite3_column_type(st.stmt, 2) != SQLITE_BLOB ||
                    bytes % POSTING_BYTES != 0 || !blob) {
                    note(false, where + " are not postings fpbatch writes");
                    continue;
                }
                if (!segment_there(segment)) {
                    note(false, where + " are in a segment the index does not have");
                    continue;
                }
                const std::size_t n = bytes / POSTING_BYTES;
                Posting previous{};
                for (std::size_t k = 0; k < n; ++k) {
                    const Posting p{static_cast<std::uint16_t>(blob[2 * k] | static_cast<unsigned>(blob[2 * k + 1]) << 8),
                                    blob_id(blob, n, k), blob_position(blob, n, k)};
                    if (k && !(previous < p)) {
                        note(false, where + " are out of order");
                        break;
                    }
                    previous = p;
                    Indexed* x = find_indexed(p.id);
                    if (!x || x->segment != segment) continue;  // replaced or removed since: counts for nothing
                    ++x->postings;
                    x->hash += posting_hash(p.position, static_cast<std::uint32_t>(bucket) << 16 | p.low);
                }
            }
            if (rc != SQLITE_DONE) return rc;
            rc = SQLITE_OK;
        }

        // Every row that can match reached: waiting, or in its segment's
        // postings with each of its words once.
        std::vector<std::int64_t> pending;
        {
            Statement st;
            rc = sqlite3_prepare_v2(db_, "SELECT id FROM pending ORDER BY id", -1, &st.stmt, nullptr);
            while (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
                rc = SQLITE_OK;
                pending.push_back(sqlite3_column_int64(st.stmt, 0));
            }
            if (rc != SQLITE_DONE) return rc;
            rc = SQLITE_OK;
        }
        for (const CanMatch& c : can_match) {
            const std::string row = "row " + std::to_string(c.id);
            if (std::binary_search(pending.begin(), pending.end(), c.id)) {
                ++check.pending;
                continue;
            }
            const Indexed* x = find_indexed(c.id);
            if (!x) note(false, row + " can match, yet is neither in the index nor waiting to go in");
            else if (segment_there(x->segment) && (x->postings != VALUES_PER_RECORD || x->hash != c.hash))
                note(false, row + " is in segment " + std::to_string(x->segment) + ", yet its postings there do not "
                            "hold its words (" + std::to_string(x->postings) + " postings of 256)");
        }
        return SQLITE_OK;
    }

    // find_similar inside its read transaction.  fall_back: the candidates
    // are too many to number (more than MAX_INDEX_SLOTS rows), compare every
    // row instead.
    int similar_in_snapshot(const Fingerprint& query, const SimilarSearch& search, SimilarFound& found,
                            bool& fall_back, std::string& error)
    {
        auto other_family = [&](int family) { return search.family && family && family != search.family; };
        // The other family's informative rows, from the index of their
        // families: two ranges of it, below and above the query's family.
        if (search.family) {
            Statement st;
            int rc = sqlite3_prepare_v2(db_,
                                        "SELECT (SELECT count(*) FROM files WHERE informative = 1 AND rate_family > 0"
                                        " AND rate_family < ?1) + (SELECT count(*) FROM files WHERE informative = 1"
                                        " AND rate_family > ?1) - (SELECT count(*) FROM files WHERE id = ?2"
                                        " AND informative = 1 AND rate_family > 0 AND rate_family <> ?1)",
                                        -1, &st.stmt, nullptr);
            if (rc == SQLITE_OK) rc = sqlite3_bind_int(st.stmt, 1, search.family);
            if (rc == SQLITE_OK) rc = sqlite3_bind_int64(st.stmt, 2, search.skip_id);
            if (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
                found.other_family = static_cast<std::size_t>(sqlite3_column_int64(st.stmt, 0));
                rc = SQLITE_OK;
            }
            if (rc != SQLITE_OK) return rc;
        }
        // The pending rows, not yet in the postings: compared exactly.
        // CROSS JOIN keeps SQLite to this order (the few pending rows, each
        // looked up), never a walk of every informative row.
        {
            Statement st;
            int rc = sqlite3_prepare_v2(
                db_,
                "SELECT f.id, f.rate_family, f.words FROM pending p CROSS JOIN files f ON f.id = p.id"
                " WHERE f.informative = 1",
                -1, &st.stmt, nullptr);
            while (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
                rc = SQLITE_OK;
                SimilarRow r;
                r.id = sqlite3_column_int64(st.stmt, 0);
                r.rate_family = sqlite3_column_int(st.stmt, 1);
                if (r.id == search.skip_id || other_family(r.rate_family)) continue;
                Fingerprint words;
                if (!words_of(st.stmt, 2, r.id, words, error)) return SQLITE_CORRUPT;
                r.errors = best_alignment(query, words, search.max_offset);
                if (error_rate(r.errors) < search.max_rate) found.rows.push_back(r);
            }
            if (rc != SQLITE_DONE) return rc;
        }

        // The query's own row, where it is a stored one (match @ROW, a
        // stored file) of these words: the index must reach it, pending or
        // in a segment the store has, whose postings (read below anyway)
        // hold every word of it.  Else the index cannot be right, and says
        // so instead of finding nothing.
        std::int64_t own_segment = 0;  // 0: no such row to look for
        if (search.skip_id > 0) {
            Statement st;
            int rc = sqlite3_prepare_v2(db_,
                                        "SELECT f.words, f.informative, EXISTS (SELECT 1 FROM pending WHERE id = f.id),"
                                        " i.segment, EXISTS (SELECT 1 FROM segments WHERE id = i.segment)"
                                        " FROM files f LEFT JOIN indexed i ON i.id = f.id WHERE f.id = ?1",
                                        -1, &st.stmt, nullptr);
            if (rc == SQLITE_OK) rc = sqlite3_bind_int64(st.stmt, 1, search.skip_id);
            if (rc == SQLITE_OK) rc = sqlite3_step(st.stmt);
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) return rc;
            Fingerprint words;
            std::string ignored;
            const std::string row = "row " + std::to_string(search.skip_id);
            if (rc == SQLITE_ROW && words_of(st.stmt, 0, search.skip_id, words, ignored) && words == query &&
                sqlite3_column_int64(st.stmt, 2) == 0) {
                if (sqlite3_column_int64(st.stmt, 1) != 1) {
                    error = disagreement(row + " can match, yet is marked as one that cannot");
                    return SQLITE_CORRUPT;
                }
                if (sqlite3_column_type(st.stmt, 3) == SQLITE_NULL) {
                    error = disagreement(row + " can match, yet is neither in the index nor waiting to go in");
                    return SQLITE_CORRUPT;
                }
                own_segment = sqlite3_column_int64(st.stmt, 3);
                if (sqlite3_column_int64(st.stmt, 4) == 0 || own_segment == 0) {
                    error = disagreement(row + " is in segment " + std::to_string(own_segment) +
                                         ", which the index does not have");
                    return SQLITE_CORRUPT;
                }
            }
        }
        std::vector<bool> own_words(own_segment ? VALUES_PER_RECORD : 0, false);  // its postings seen, by position

        // The query's keys: each word, then with bit 0, 1, ... flipped
        // (run number word * KEYS + order).  The words by bucket, so that
        // each bucket's postings are read once.
        const int flips = std::clamp(search.flip_bits, 0, MAX_FLIP_BITS);
        constexpr int KEYS = MAX_FLIP_BITS + 1;
        std::vector<std::pair<std::uint32_t, int>> by_bucket;  // (bucket, query word)
        for (int i = 0; i < VALUES_PER_RECORD; ++i)
            by_bucket.push_back({query[static_cast<std::size_t>(i)] >> (32 - BUCKET_BITS), i});
        std::sort(by_bucket.begin(), by_bucket.end());
        std::vector<std::uint32_t> held(static_cast<std::size_t>(VALUES_PER_RECORD) * KEYS, 0);

        // Reads the postings of every bucket the query's words lie in, each
        // segment's: calls take(run, segment, blob, postings, from, to) for
        // the postings of each key in it.
        Statement read;
        int rc = sqlite3_prepare_v2(db_, "SELECT segment, entries FROM postings WHERE bucket = ?1", -1, &read.stmt,
                                    nullptr);
        if (rc != SQLITE_OK) return rc;
        std::vector<std::uint16_t> lows;
        std::vector<LookupScratch::Run> key_runs;
        auto each_key_run = [&](const std::function<void(std::size_t, std::int64_t, const unsigned char*, std::size_t,
                                                         std::uint32_t, std::uint32_t)>& take,
                                const std::function<void(std::size_t, std::size_t)>& bucket_done) -> int {
            for (std::size_t at = 0; at < by_bucket.size();) {
                std::size_t end = at;
                while (end < by_bucket.size() && by_bucket[end].first == by_bucket[at].first) ++end;
                sqlite3_reset(read.stmt);
                sqlite3_bind_int64(read.stmt, 1, by_bucket[at].first);
                int step;
                while ((step = sqlite3_step(read.stmt)) == SQLITE_ROW) {
                    const std::int64_t segment = sqlite3_column_int64(read.stmt, 0);
                    const unsigned char* blob = static_cast<const unsigned char*>(sqlite3_column_blob(read.stmt, 1));
                    const std::size_t bytes = static_cast<std::size_t>(sqlite3_column_bytes(read.stmt, 1));
                    if (bytes % POSTING_BYTES != 0 || (bytes && !blob)) {
                        error = "store '" + location_ + "': it is damaged or not fpbatch's (postings of bucket " +
                                std::to_string(by_bucket[at].first) + " have a wrong length)";
                        return SQLITE_CORRUPT;
                    }
                    const std::size_t n = bytes / POSTING_BYTES;
                    blob_lows(blob, n, lows);
                    // The runs of keys are found by halving: lows out of
                    // order would hide postings.
                    if (!std::is_sorted(lows.begin(), lows.end())) {
                        error = disagreement("the postings of bucket " + std::to_string(by_bucket[at].first) +
                                             " in segment " + std::to_string(segment) + " are out of order");
                        return SQLITE_CORRUPT;
                    }
                    for (std::size_t w = at; w < end; ++w) {
                        const int i = by_bucket[w].second;
                        const std::uint16_t q = static_cast<std::uint16_t>(query[static_cast<std::size_t>(i)]);
                        key_runs.clear();
                        add_key_runs(lows.data(), static_cast<std::uint32_t>(n), 0, q, flips, i, key_runs);
                        for (const LookupScratch::Run& r : key_runs) {
                            const int order = r.key == q ? 0 : 1 + __builtin_ctz(static_cast<unsigned>(r.key ^ q));
                            take(static_cast<std::size_t>(i) * KEYS + static_cast<std::size_t>(order), segment, blob, n,
                                 r.begin, r.begin + r.count);
                        }
                    }
                }
                if (step != SQLITE_DONE) return step;
                bucket_done(at, end);
                at = end;
            }
            return SQLITE_OK;
        };

        // First how many postings each key holds, in every segment: how
        // many of each to read then follows as for the in-memory index.
        // And the query's own row among the postings of its whole words in
        // its segment: sorted by row, then position.
        rc = each_key_run(
            [&](std::size_t run, std::int64_t segment, const unsigned char* blob, std::size_t n, std::uint32_t from,
                std::uint32_t to) {
                held[run] += to - from;
                if (segment != own_segment || run % KEYS != 0) return;
                const std::uint32_t id = static_cast<std::uint32_t>(search.skip_id);
                const std::uint8_t position = static_cast<std::uint8_t>(run / KEYS);
                while (from < to) {
                    const std::uint32_t mid = from + (to - from) / 2;
                    const std::uint32_t mid_id = blob_id(blob, n, mid);
                    if (mid_id < id || (mid_id == id && blob_position(blob, n, mid) < position)) from = mid + 1;
                    else to = mid;
                }
                if (from < n && blob_id(blob, n, from) == id && blob_position(blob, n, from) == position &&
                    static_cast<std::uint16_t>(blob[2 * from] | static_cast<unsigned>(blob[2 * from + 1]) << 8) ==
                        static_cast<std::uint16_t>(query[position]))
                    own_words[position] = true;
            },
            [](std::size_t, std::size_t) {});
        if (rc != SQLITE_OK) return rc;
        if (own_segment && std::find(own_words.begin(), own_words.end(), false) != own_words.end()) {
            error = disagreement("row " + std::to_string(search.skip_id) + " is in segment " +
                                 std::to_string(own_segment) + ", yet its postings there lack some of its words");
            return SQLITE_CORRUPT;
        }
        std::vector<std::uint32_t> counts;
        for (std::uint32_t h : held)
            if (h) counts.push_back(h);
        const std::uint32_t cap = postings_to_read(counts, search.max_postings);

        // Then the first cap postings of each key, by row, that count: where
        // its row's words are still those of its segment (the postings of
        // rows replaced or removed since stay until a merge drops them), and
        // of the query's family.  A row is looked up once.
        struct RowState {
            std::int64_t segment = 0;  // 0: not indexed
            int family = 0;
        };
        std::unordered_map<std::uint32_t, RowState> rows;
        Statement state, has_segment;
        rc = sqlite3_prepare_v2(db_, "SELECT segment, rate_family FROM indexed WHERE id = ?1", -1, &state.stmt, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_prepare_v2(db_, "SELECT 1 FROM segments WHERE id = ?1", -1, &has_segment.stmt, nullptr);
        Statement unreached;
        if (rc == SQLITE_OK)
            rc = sqlite3_prepare_v2(db_,
                                    "SELECT 1 FROM files WHERE id = ?1 AND informative = 1"
                                    " AND NOT EXISTS (SELECT 1 FROM pending WHERE id = ?1)",
                                    -1, &unreached.stmt, nullptr);
        if (rc != SQLITE_OK) return rc;
        std::uint32_t unreached_row = 0;  // a row that can match, in no segment and not waiting
        int lookup_rc = SQLITE_OK;
        // The segments a row met in another segment's postings is in: one
        // the store does not have keeps the row from every answer.
        std::unordered_map<std::int64_t, bool> segments_there;
        std::int64_t missing_segment = 0, row_in_missing = 0;
        auto segment_there = [&](std::int64_t segment) {
            auto it = segments_there.find(segment);
            if (it != segments_there.end()) return it->second;
            sqlite3_reset(has_segment.stmt);
            sqlite3_bind_int64(has_segment.stmt, 1, segment);
            const int step = sqlite3_step(has_segment.stmt);
            if (step != SQLITE_ROW && step != SQLITE_DONE) lookup_rc = step;
            return segments_there.emplace(segment, step != SQLITE_DONE).first->second;
        };
        auto row_state = [&](std::uint32_t id) -> const RowState& {
            auto it = rows.find(id);
            if (it != rows.end()) return it->second;
            RowState r;
            sqlite3_reset(state.stmt);
            sqlite3_bind_int64(state.stmt, 1, id);
            const int step = sqlite3_step(state.stmt);
            if (step == SQLITE_ROW) {
                r.segment = sqlite3_column_int64(state.stmt, 0);
                r.family = sqlite3_column_int(state.stmt, 1);
            } else if (step != SQLITE_DONE) {
                lookup_rc = step;
            } else if (!unreached_row) {
                // In no segment: a row replaced or removed since, which
                // is waiting for a merge, gone or one that cannot match.
                sqlite3_reset(unreached.stmt);
                sqlite3_bind_int64(unreached.stmt, 1, id);
                const int found = sqlite3_step(unreached.stmt);
                if (found == SQLITE_ROW) unreached_row = id;
                else if (found != SQLITE_DONE) lookup_rc = found;
            }
            return rows.emplace(id, r).first->second;
        };
        struct Entry {
            std::uint32_t id;
            std::uint8_t position;
            bool operator<(const Entry& o) const { return id != o.id ? id < o.id : position < o.position; }
        };
        std::vector<std::vector<Entry>> taken(held.size());  // by run, in the bucket being read
        std::vector<std::vector<Entry>> final_entries(held.size());
        rc = each_key_run(
            [&](std::size_t run, std::int64_t segment, const unsigned char* blob, std::size_t n, std::uint32_t from,
                std::uint32_t to) {
                // The first cap that count of this segment's: sorted by row.
                std::size_t got = 0;
                for (std::uint32_t k = from; k < to && got < cap; ++k) {
                    const std::uint32_t id = blob_id(blob, n, k);
                    const RowState& r = row_state(id);
                    if (r.segment != segment && r.segment != 0 && !missing_segment && !segment_there(r.segment))
                        missing_segment = r.segment, row_in_missing = id;
                    if (r.segment != segment || other_family(r.family)) continue;
                    taken[run].push_back({id, blob_position(blob, n, k)});
                    ++got;
                }
            },
            [&](std::size_t at, std::size_t end) {
                // Every segment of the bucket read: the first cap of all.
                for (std::size_t w = at; w < end; ++w)
                    for (int order = 0; order < KEYS; ++order) {
                        const std::size_t run = static_cast<std::size_t>(by_bucket[w].second) * KEYS + static_cast<std::size_t>(order);
                        std::vector<Entry>& list = taken[run];
                        if (list.empty()) continue;
                        std::sort(list.begin(), list.end());
                        if (list.size() > cap) list.resize(cap);
                        final_entries[run].swap(list);
                        list.clear();
                    }
            });
        if (rc == SQLITE_OK) rc = lookup_rc;
        if (rc != SQLITE_OK) return rc;
        if (missing_segment) {
            error = disagreement("row " + std::to_string(row_in_missing) + " is in segment " +
                                 std::to_string(missing_segment) + ", which the index does not have");
            return SQLITE_CORRUPT;
        }
        if (unreached_row) {
            error = disagreement("row " + std::to_string(unreached_row) +
                                 " can match, yet is neither in the index nor waiting to go in");
            return SQLITE_CORRUPT;
        }

        // Slots numbered in row order, as an in-memory index of the same
        // rows numbers them; then the runs in the order of their keys.
        std::vector<std::uint32_t> live;
        for (const auto& list : final_entries)
            for (const Entry& e : list) live.push_back(e.id);
        std::sort(live.begin(), live.end());
        live.erase(std::unique(live.begin(), live.end()), live.end());
        if (live.size() > static_cast<std::size_t>(MAX_INDEX_SLOTS)) {
            fall_back = true;
            return SQLITE_OK;
        }
        auto slot_of = [&](std::uint32_t id) {
            return static_cast<std::uint32_t>(std::lower_bound(live.begin(), live.end(), id) - live.begin());
        };
        std::vector<std::uint32_t> refs;
        LookupScratch scratch;
        for (std::size_t run = 0; run < held.size(); ++run) {
            if (final_entries[run].empty()) continue;
            LookupScratch::Run r;
            r.begin = static_cast<std::uint32_t>(refs.size());
            r.count = static_cast<std::uint32_t>(final_entries[run].size());
            r.word = static_cast<int>(run / KEYS);
            r.key = 0;
            // A key read to its end holds what was read; one cut at cap
            // holds what its segments hold, replaced and removed rows' too
            // (not told apart without reading them all).
            r.held = r.count < cap ? r.count : held[run];
            for (const Entry& e : final_entries[run]) refs.push_back(slot_of(e.id) << 8 | e.position);
            scratch.runs.push_back(r);
        }
        std::uint32_t skip_slot = UINT32_MAX;
        if (search.skip_id > 0 && search.skip_id <= UINT32_MAX) {
            const std::uint32_t s = slot_of(static_cast<std::uint32_t>(search.skip_id));
            if (s < live.size() && live[s] == search.skip_id) skip_slot = s;
        }
        LookupSettings settings;
        settings.flip_bits = flips;
        settings.max_rate = search.max_rate;
        settings.max_offset = search.max_offset;
        settings.max_postings = search.max_postings;
        settings.max_verified = search.max_verified;
        choose_candidates(refs.data(), live.size(), settings, scratch, skip_slot);
        found.bounds = scratch.bounds;

        // The chosen candidates, compared with their words.
        Statement st;
        rc = sqlite3_prepare_v2(db_, "SELECT words FROM files WHERE id = ?1", -1, &st.stmt, nullptr);
        for (const LookupScratch::Candidate& c : scratch.candidates) {
            if (rc != SQLITE_OK) break;
            const std::uint32_t id = live[c.slot];
            sqlite3_reset(st.stmt);
            sqlite3_bind_int64(st.stmt, 1, id);
            rc = sqlite3_step(st.stmt);
            if (rc == SQLITE_DONE) {  // indexed, yet not there: nothing to compare
                rc = SQLITE_OK;
                continue;
            }
            if (rc != SQLITE_ROW) break;
            rc = SQLITE_OK;
            Fingerprint words;
            if (!words_of(st.stmt, 0, id, words, error)) return SQLITE_CORRUPT;
            Match m;
            if (!verify_candidate(query, words, c, settings, m)) continue;
            found.rows.push_back({id, rows[id].family, m.errors});
        }
        if (rc != SQLITE_OK) return rc;
        std::sort(found.rows.begin(), found.rows.end(), similar_before);
        return SQLITE_OK;
    }

    // The error of a search that found the index at odds with the rows:
    // what it found, and how to mend it.
    std::string disagreement(const std::string& what) const
    {
        return "store '" + location_ + "': its fingerprint index does not agree with its rows (" + what +
               "), so matches could be missed; " + repair_hint(location_) +
               " ('fpbatch match --exhaustive' compares every row meanwhile)";
    }

    // The fingerprint in column of a row read for the index.
    bool words_of(sqlite3_stmt* stmt, int column, std::int64_t id, Fingerprint& words, std::string& error)
    {
        const void* blob = sqlite3_column_blob(stmt, column);
        if (!blob || static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)) != WORDS_BLOB_SIZE) {
            error = "store '" + location_ + "': row " + std::to_string(id) +
                    " is damaged or not fpbatch's (its fingerprint is not " + std::to_string(WORDS_BLOB_SIZE) +
                    " bytes)";
            return false;
        }
        blob_to_words(static_cast<const unsigned char*>(blob), words);
        return true;
    }

    // One merge, in one transaction: up to MERGE_CHUNK_ROWS pending rows
    // into a new segment of level 0; else, where a level holds
    // MERGE_FANOUT segments (or, for a full upkeep, more than one segment
    // is left, or one that holds postings of replaced rows), those segments
    // into one of the next level.  more: there may be more to do.
    bool merge_step(IndexUpkeep upkeep, bool& more, std::string& error)
    {
        more = false;
        if (!begin_write(error)) return false;
        damage_.clear();
        int rc = merge_pending(upkeep, more);
        if (rc == SQLITE_OK && !more) rc = merge_segments(upkeep, more);
        if (rc != SQLITE_OK) {
            error = damage_.empty() ? problem(rc)
                                    : "store '" + location_ + "': it is damaged or not fpbatch's (" + damage_ + "); " +
                                          repair_hint(location_);
            error += "; the merge was undone, the rows and the index are as they were";
            if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
        return end_write(rc, error);
    }

    int merge_pending(IndexUpkeep upkeep, bool& merged)
    {
        merged = false;
        if (upkeep == IndexUpkeep::chunks) {
            std::int64_t waiting = 0;
            const int rc = query_int(db_, "SELECT count(*) FROM pending", waiting);
            if (rc != SQLITE_OK || waiting < static_cast<std::int64_t>(MERGE_CHUNK_ROWS)) return rc;
        }
        Statement st;
        int rc = sqlite3_prepare_v2(db_,
                                    "SELECT p.id, f.informative, f.words, f.rate_family FROM pending p"
                                    " LEFT JOIN files f ON f.id = p.id WHERE p.id <= 4294967295 ORDER BY p.id LIMIT ?1",
                                    -1, &st.stmt, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_bind_int64(st.stmt, 1, static_cast<std::int64_t>(MERGE_CHUNK_ROWS));
        std::vector<std::int64_t> done;
        std::vector<std::pair<std::int64_t, int>> indexed;  // (row, family)
        std::vector<WordPosting> postings;  // in row order
        while (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
            rc = SQLITE_OK;
            const std::int64_t id = sqlite3_column_int64(st.stmt, 0);
            done.push_back(id);
            Fingerprint words;
            std::string ignored;
            // Removed, or written again as a row that cannot match: nothing
            // to index.
            if (sqlite3_column_type(st.stmt, 1) == SQLITE_NULL || sqlite3_column_int(st.stmt, 1) != 1 ||
                !words_of(st.stmt, 2, id, words, ignored) || is_uninformative(words))
                continue;
            indexed.push_back({id, sqlite3_column_int(st.stmt, 3)});
            for (std::size_t p = 0; p < words.size(); ++p)
                postings.push_back({words[p], static_cast<std::uint32_t>(id), static_cast<std::uint8_t>(p)});
        }
        if (rc != SQLITE_DONE) return rc;
        if (done.empty()) return SQLITE_OK;
        merged = true;
        Statement unpend, add;
        rc = sqlite3_prepare_v2(db_, "DELETE FROM pending WHERE id = ?1", -1, &unpend.stmt, nullptr);
        for (std::size_t k = 0; rc == SQLITE_OK && k < done.size(); ++k) {
            sqlite3_reset(unpend.stmt);
            sqlite3_bind_int64(unpend.stmt, 1, done[k]);
            rc = sqlite3_step(unpend.stmt);
            if (rc == SQLITE_DONE) rc = SQLITE_OK;
        }
        if (rc != SQLITE_OK || indexed.empty()) return rc;
        std::int64_t segment = 0;
        rc = new_segment(0, static_cast<std::int64_t>(indexed.size()), segment);
        if (rc == SQLITE_OK)
            rc = sqlite3_prepare_v2(db_, "INSERT INTO indexed (id, segment, rate_family) VALUES (?1, ?2, ?3)", -1,
                                    &add.stmt, nullptr);
        for (std::size_t k = 0; rc == SQLITE_OK && k < indexed.size(); ++k) {
            sqlite3_reset(add.stmt);
            sqlite3_bind_int64(add.stmt, 1, indexed[k].first);
            sqlite3_bind_int64(add.stmt, 2, segment);
            sqlite3_bind_int(add.stmt, 3, indexed[k].second);
            rc = sqlite3_step(add.stmt);
            if (rc == SQLITE_DONE) rc = SQLITE_OK;
        }
        if (rc != SQLITE_OK) return rc;
        // By word: they come by row and position, and stable passes of 8
        // bits (each writing to only 256 places at once, which stays in the
        // caches) keep that order among equal words.
        std::vector<WordPosting> sorted(postings.size());
        for (int shift = 0; shift < 32; shift += 8) {
            std::size_t next[257] = {};
            for (const WordPosting& w : postings) ++next[((w.word >> shift) & 0xffu) + 1];
            for (int k = 0; k < 256; ++k) next[k + 1] += next[k];
            for (const WordPosting& w : postings) sorted[next[(w.word >> shift) & 0xffu]++] = w;
            postings.swap(sorted);
        }
        std::vector<Posting> list;
        for (std::size_t at = 0; rc == SQLITE_OK && at < postings.size();) {
            std::size_t end = at;
            list.clear();
            const std::uint32_t bucket = postings[at].word >> 16;
            for (; end < postings.size() && postings[end].word >> 16 == bucket; ++end)
                list.push_back({static_cast<std::uint16_t>(postings[end].word), postings[end].id, postings[end].position});
            rc = write_postings(bucket, segment, list);
            at = end;
        }
        return rc;
    }

    int merge_segments(IndexUpkeep upkeep, bool& merged)
    {
        merged = false;
        // The segments, by level.
        std::vector<std::int64_t> ids, levels;
        {
            Statement st;
            int rc = sqlite3_prepare_v2(db_, "SELECT id, level FROM segments ORDER BY level, id", -1, &st.stmt, nullptr);
            while (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
                rc = SQLITE_OK;
                ids.push_back(sqlite3_column_int64(st.stmt, 0));
                levels.push_back(sqlite3_column_int64(st.stmt, 1));
            }
            if (rc != SQLITE_DONE) return rc;
        }
        // What was checked when the store was opened, again for what this
        // merge reads: the levels it adds to, the segments it walks.
        if (!levels.empty() && (levels.front() < 0 || levels.back() > MAX_SEGMENT_LEVEL ||
                                static_cast<std::int64_t>(ids.size()) > SEGMENTS_BESIDE_ROWS)) {
            int rc = SQLITE_OK;
            damage_ = segments_problem(db_, rc);
            if (rc != SQLITE_OK) return rc;
            if (!damage_.empty()) return SQLITE_CORRUPT;
        }
        std::vector<std::int64_t> chosen;
        std::int64_t level = 0;
        for (std::size_t at = 0; at < ids.size() && chosen.empty();) {
            std::size_t end = at;
            while (end < ids.size() && levels[end] == levels[at]) ++end;
            if (static_cast<std::int64_t>(end - at) >= MERGE_FANOUT) {
                chosen.assign(ids.begin() + static_cast<std::ptrdiff_t>(at),
                              ids.begin() + static_cast<std::ptrdiff_t>(at + MERGE_FANOUT));
                level = std::min(levels[at] + 1, MAX_SEGMENT_LEVEL);
            }
            at = end;
        }
        if (chosen.empty() && upkeep == IndexUpkeep::full && ids.size() > 1) {
            // All of them, at most 255 at a time (a row's segment among
            // them is a byte).
            chosen.assign(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(ids.size(), 255)));
            level = std::min(levels.back() + 1, MAX_SEGMENT_LEVEL);
        }
        if (chosen.empty() && upkeep == IndexUpkeep::full && ids.size() == 1) {
            // One segment: merged with itself when some of its rows were
            // replaced or removed since (fewer rows point to it than it was
            // made with).
            std::int64_t made = 0, now = 0;
            int rc = query_int(db_, ("SELECT rows FROM segments WHERE id = " + std::to_string(ids[0])).c_str(), made);
            if (rc == SQLITE_OK)
                rc = query_int(db_, ("SELECT count(*) FROM indexed WHERE segment = " + std::to_string(ids[0])).c_str(), now);
            if (rc != SQLITE_OK) return rc;
            if (now == made) return SQLITE_OK;
            chosen = ids;
            level = levels[0];
        }
        if (chosen.empty()) return SQLITE_OK;
        merged = true;

        // Which rows each chosen segment still holds: a posting stays only
        // where its row is still indexed in its segment.
        RowOwners owners;
        {
            std::vector<std::pair<std::uint32_t, std::uint8_t>> rows;
            Statement st;
            int rc = sqlite3_prepare_v2(db_, "SELECT id FROM indexed WHERE segment = ?1", -1, &st.stmt, nullptr);
            for (std::size_t k = 0; rc == SQLITE_OK && k < chosen.size(); ++k) {
                sqlite3_reset(st.stmt);
                sqlite3_bind_int64(st.stmt, 1, chosen[k]);
                while ((rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
                    const std::int64_t id = sqlite3_column_int64(st.stmt, 0);
                    if (id < 1 || id > UINT32_MAX) {
                        damage_ = "its index holds row " + std::to_string(id) + ", beyond the rows an index holds";
                        return SQLITE_CORRUPT;
                    }
                    rows.push_back({static_cast<std::uint32_t>(id), static_cast<std::uint8_t>(k + 1)});
                }
                if (rc != SQLITE_DONE) return rc;
                rc = SQLITE_OK;
            }
            if (rc != SQLITE_OK) return rc;
            owners.assign(std::move(rows));
        }
        std::int64_t segment = 0;
        int rc = new_segment(level, static_cast<std::int64_t>(owners.members), segment);
        if (rc != SQLITE_OK) return rc;
        std::string in = "(";
        for (std::size_t k = 0; k < chosen.size(); ++k) in += (k ? ", " : "") + std::to_string(chosen[k]);
        in += ")";
        // The buckets the chosen segments hold postings in, from the index
        // of the postings alone: a merge reads and writes what they hold,
        // not every bucket for every segment.
        std::vector<std::uint32_t> buckets;
        {
            Statement st;
            rc = sqlite3_prepare_v2(db_, ("SELECT DISTINCT bucket FROM postings WHERE segment IN " + in + " ORDER BY bucket").c_str(),
                                    -1, &st.stmt, nullptr);
            while (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
                rc = SQLITE_OK;
                const std::int64_t b = sqlite3_column_int64(st.stmt, 0);
                if (sqlite3_column_type(st.stmt, 0) != SQLITE_INTEGER || b < 0 || b >= BUCKETS) {
                    damage_ = "its index holds postings in a bucket that no word is in";
                    return SQLITE_CORRUPT;
                }
                buckets.push_back(static_cast<std::uint32_t>(b));
            }
            if (rc != SQLITE_DONE) return rc;
            rc = SQLITE_OK;
        }
        Statement read, drop;
        rc = sqlite3_prepare_v2(db_, ("SELECT segment, entries FROM postings WHERE bucket = ?1 AND segment IN " + in).c_str(),
                                -1, &read.stmt, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_prepare_v2(db_, ("DELETE FROM postings WHERE bucket = ?1 AND segment IN " + in).c_str(), -1,
                                    &drop.stmt, nullptr);
        std::vector<Posting> list;
        for (std::size_t at = 0; rc == SQLITE_OK && at < buckets.size(); ++at) {
            const std::uint32_t b = buckets[at];
            list.clear();
            sqlite3_reset(read.stmt);
            sqlite3_bind_int64(read.stmt, 1, b);
            while ((rc = sqlite3_step(read.stmt)) == SQLITE_ROW) {
                const std::int64_t segment_id = sqlite3_column_int64(read.stmt, 0);
                const std::uint8_t from = static_cast<std::uint8_t>(
                    std::find(chosen.begin(), chosen.end(), segment_id) - chosen.begin() + 1);
                const std::size_t before = list.size();
                const unsigned char* blob = static_cast<const unsigned char*>(sqlite3_column_blob(read.stmt, 1));
                const std::size_t bytes = static_cast<std::size_t>(sqlite3_column_bytes(read.stmt, 1));
                if (bytes % POSTING_BYTES != 0 || (bytes && !blob)) return SQLITE_CORRUPT;
                const std::size_t n = bytes / POSTING_BYTES;
                Posting previous{};
                for (std::size_t k = 0; k < n; ++k) {
                    const Posting p{static_cast<std::uint16_t>(blob[2 * k] | static_cast<unsigned>(blob[2 * k + 1]) << 8),
                                    blob_id(blob, n, k), blob_position(blob, n, k)};
                    if (k && !(previous < p)) {
                        damage_ = "the postings of bucket " + std::to_string(b) + " in segment " +
                                  std::to_string(segment_id) + " are out of order";
                        return SQLITE_CORRUPT;
                    }
                    previous = p;
                    if (owners.of(p.id) == from) list.push_back(p);
                }
                // Each blob is sorted: merged with those before.
                std::inplace_merge(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(before), list.end());
            }
            if (rc != SQLITE_DONE) break;
            sqlite3_reset(drop.stmt);
            sqlite3_bind_int64(drop.stmt, 1, b);
            rc = sqlite3_step(drop.stmt);
            if (rc != SQLITE_DONE) break;
            rc = write_postings(b, segment, list);
        }
        if (rc != SQLITE_OK) return rc;
        rc = sqlite3_exec(db_, ("UPDATE indexed SET segment = " + std::to_string(segment) + " WHERE segment IN " + in +
                                "; DELETE FROM segments WHERE id IN " + in)
                                   .c_str(),
                          nullptr, nullptr, nullptr);
        return rc;
    }

    int new_segment(std::int64_t level, std::int64_t rows, std::int64_t& id)
    {
        Statement st;
        int rc = sqlite3_prepare_v2(db_, "INSERT INTO segments (level, rows) VALUES (?1, ?2) RETURNING id", -1, &st.stmt,
                                    nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_bind_int64(st.stmt, 1, level);
        if (rc == SQLITE_OK) rc = sqlite3_bind_int64(st.stmt, 2, rows);
        if (rc == SQLITE_OK) rc = sqlite3_step(st.stmt);
        if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_ERROR : rc;
        id = sqlite3_column_int64(st.stmt, 0);
        rc = sqlite3_step(st.stmt);
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    }

    int write_postings(std::uint32_t bucket, std::int64_t segment, const std::vector<Posting>& list)
    {
        if (list.empty()) return SQLITE_OK;
        if (!insert_postings_.stmt) {
            int rc = sqlite3_prepare_v2(db_, "INSERT INTO postings (bucket, segment, entries) VALUES (?1, ?2, ?3)", -1,
                                        &insert_postings_.stmt, nullptr);
            if (rc != SQLITE_OK) return rc;
        }
        const std::vector<unsigned char> blob = posting_blob(list);
        sqlite3_reset(insert_postings_.stmt);
        sqlite3_bind_int64(insert_postings_.stmt, 1, bucket);
        sqlite3_bind_int64(insert_postings_.stmt, 2, segment);
        sqlite3_bind_blob(insert_postings_.stmt, 3, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        const int rc = sqlite3_step(insert_postings_.stmt);
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    }

    // Binds row r to stmt (values 1 to 15, and its id as 16 where stmt takes
    // one) and runs it; stored tells whether it stored a row, whose id then
    // goes into r.id.
    static int put_one(sqlite3_stmt* stmt, StoredFile& r, unsigned char* blob, bool& stored)
    {
        stored = false;
        sqlite3_reset(stmt);
        sqlite3_bind_text(stmt, 1, r.path.data(), static_cast<int>(r.path.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 2, r.size);
        sqlite3_bind_int64(stmt, 3, r.mtime_ns);
        const bool done = r.status == Outcome::done;
        sqlite3_bind_int(stmt, 4, done ? STORED_DONE : STORED_FAILED);
        const std::string_view reason = stored_reason(r.reason);
        sqlite3_bind_text(stmt, 5, reason.data(), static_cast<int>(reason.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(stmt, 6, r.rate_family);
        sqlite3_bind_int64(stmt, 7, r.fingerprinted_at);
        if (done) {
            words_to_blob(r.words, blob);
            sqlite3_bind_blob(stmt, 8, blob, static_cast<int>(WORDS_BLOB_SIZE), SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(stmt, 8);
        }
        const AudioFacts facts = stored_facts(r.facts);
        sqlite3_bind_int64(stmt, 9, facts.duration_ms);
        sqlite3_bind_text(stmt, 10, facts.codec.data(), static_cast<int>(facts.codec.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 11, facts.bit_rate);
        sqlite3_bind_int(stmt, 12, facts.channels);
        sqlite3_bind_int(stmt, 13, facts.sample_rate);
        sqlite3_bind_int(stmt, 14, r.missing ? 1 : 0);
        sqlite3_bind_int(stmt, 15, done && !is_uninformative(r.words) ? 1 : 0);
        if (sqlite3_bind_parameter_count(stmt) >= 16) sqlite3_bind_int64(stmt, 16, r.id);
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            r.id = sqlite3_column_int64(stmt, 0);
            stored = true;
            rc = sqlite3_step(stmt);
        }
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    }

    std::string problem(int rc) const { return "store '" + location_ + "': " + sqlite_problem(db_, rc); }

    bool damaged(std::string& error) const
    {
        error = "store '" + location_ + "': " + error;
        return false;
    }

    // For a store read as it is on disk: false when another program wrote
    // it meanwhile (what was read may mix two states of the file).
    bool still_as_opened(std::string& error) const
    {
        if (!immutable_ || (file_state(location_) == as_opened_ && !has_log_content(location_))) return true;
        error = "store '" + location_ + "': it was written by another program while it was read (this user "
                "cannot take the store's locks, so it reads the file as it is on disk); nothing was changed, "
                "try again";
        return false;
    }

    bool begin_write(std::string& error)
    {
        int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) return true;
        error = problem(rc) + "; nothing was changed";
        return false;
    }

    // Commits when rc is SQLITE_OK, else (or when the commit fails) rolls
    // back, so the store holds all of the transaction or none of it.
    bool end_write(int rc, std::string& error)
    {
        if (rc == SQLITE_OK) rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) return true;
        error = problem(rc) + "; none of this transaction was stored, the rest of the store is unchanged";
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }

    bool find_one(Statement& st, int rc, StoredFile& row, bool& found, std::string& error)
    {
        found = false;
        if (rc == SQLITE_OK) rc = sqlite3_step(st.stmt);
        if (rc == SQLITE_ROW) {
            found = true;
            return read_row(st.stmt, row, error) ? still_as_opened(error) : damaged(error);
        }
        if (rc == SQLITE_DONE) return still_as_opened(error);
        error = problem(rc);
        return false;
    }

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
int query_int(sqlite3* db, const char* sql, std::int64_t& out)
{
    Statement st;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st.stmt, nullptr);
    if (rc != SQLITE_OK) return rc;
    rc = sqlite3_step(st.stmt);
    if (rc == SQLITE_ROW) {
        out = sqlite3_column_int64(st.stmt, 0);
        return SQLITE_OK;
    }
    return rc == SQLITE_DONE ? SQLITE_ERROR : rc;
}

// Why the segments of a store's index (layout 3) cannot be ones fpbatch
// made: a level outside 0..MAX_SEGMENT_LEVEL, more segments than its
// indexed rows explain (SEGMENTS_BESIDE_ROWS), or indexed rows in segments
// beyond those it has.  Empty when they can be; rc receives an SQLite error
// that kept them from being read.  Costs a few lookups, and a count of the
// indexed rows only where the segments are many.
std::string segments_problem(sqlite3* db, int& rc)
{
    std::int64_t count = 0;
    rc = query_int(db, "SELECT count(*) FROM segments", count);
    if (rc != SQLITE_OK) return "";
    {
        Statement st;
        rc = sqlite3_prepare_v2(db,
                                "SELECT id, level, typeof(level) FROM segments WHERE typeof(level) <> 'integer'"
                                " OR level < 0 OR level > ?1 LIMIT 1",
                                -1, &st.stmt, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_bind_int64(st.stmt, 1, MAX_SEGMENT_LEVEL);
        if (rc == SQLITE_OK) rc = sqlite3_step(st.stmt);
        if (rc == SQLITE_ROW) {
            rc = SQLITE_OK;
            const bool integer = sqlite3_column_type(st.stmt, 1) == SQLITE_INTEGER;
            const char* type = reinterpret_cast<const char*>(sqlite3_column_text(st.stmt, 2));
            return "its index holds segment " + std::to_string(sqlite3_column_int64(st.stmt, 0)) + " of level " +
                   (integer ? std::to_string(sqlite3_column_int64(st.stmt, 1)) : "of type " + std::string(type ? type : "?")) +
                   ", which no fpbatch makes";
        }
        if (rc != SQLITE_DONE) return "";
        rc = SQLITE_OK;
    }
    if (count > SEGMENTS_BESIDE_ROWS) {
        std::int64_t indexed = 0;
        rc = query_int(db, "SELECT count(*) FROM indexed", indexed);
        if (rc != SQLITE_OK) return "";
        if (count > SEGMENTS_BESIDE_ROWS + indexed / static_cast<std::int64_t>(MERGE_CHUNK_ROWS))
            return "its index holds " + std::to_string(count) + " segments, more than its " + std::to_string(indexed) +
                   " indexed rows explain";
    }
    // Through the index of indexed rows by segment: the lowest and the
    // highest segment they are in, against the segments there are.
    std::int64_t lowest = 0, highest = 0, last = 0;
    rc = query_int(db, "SELECT ifnull(min(segment), 1) FROM indexed", lowest);
    if (rc == SQLITE_OK) rc = query_int(db, "SELECT ifnull(max(segment), 0) FROM indexed", highest);
    if (rc == SQLITE_OK) rc = query_int(db, "SELECT ifnull(max(id), 0) FROM segments", last);
    if (rc != SQLITE_OK) return "";
    if (lowest < 1 || highest > last)
        return "its index holds rows in segment " + std::to_string(lowest < 1 ? lowest : highest) +
               ", which it does not have";
    return "";
}

// How much of a store's contents opening it looks at.
enum class OpenChecks {
    all,   // its tables and their indexes, and for writing its segments
    rows,  // its table of rows only: for store check and store repair, which
           // look at the fingerprint index themselves
};

// The first row of sql (bound to the values), or none: false when the
// statement fails (rc).
bool first_row(sqlite3* db, const char* sql, std::initializer_list<std::int64_t> values, Statement& st, bool& found,
               int& rc)
{
    found = false;
    rc = sqlite3_prepare_v2(db, sql, -1, &st.stmt, nullptr);
    int k = 0;
    for (std::int64_t v : values)
        if (rc == SQLITE_OK) rc = sqlite3_bind_int64(st.stmt, ++k, v);
    if (rc == SQLITE_OK) rc = sqlite3_step(st.stmt);
    if (rc == SQLITE_ROW) found = true;
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) rc = SQLITE_OK;
    return rc == SQLITE_OK;
}

// Why a store's tables do not hold what their schema says, as far as a
// look at the first row of each table and at the first entry of each of
// their indexes shows: a table whose pages are another table's (its first
// row is not one fpbatch writes there), an index that names a row its
// table does not hold, a first row its index does not hold.  That costs a
// few lookups, not a read of the store (which 'store check' does).  The
// table of rows always; the index's tables (layout 3) where index is set,
// and in_index then tells a problem there (which store repair mends).
// Empty when nothing is wrong; rc receives an SQLite error.
std::string contents_problem(sqlite3* db, std::int64_t version, bool index, bool& in_index, int& rc)
{
    in_index = false;
    const std::string damaged = "it is damaged or not fpbatch's (";
    bool found = false;
    {
        Statement st;
        if (!first_row(db, (std::string(select_columns(version)) + "ORDER BY id LIMIT 1").c_str(), {}, st, found, rc))
            return "";
        if (found) {
            StoredFile row;
            std::string error;
            if (!read_row(st.stmt, row, error)) return error;
            Statement by_path;
            rc = sqlite3_prepare_v2(db, "SELECT id FROM files WHERE path = ?1", -1, &by_path.stmt, nullptr);
            if (rc == SQLITE_OK)
                rc = sqlite3_bind_text(by_path.stmt, 1, row.path.data(), static_cast<int>(row.path.size()), SQLITE_TRANSIENT);
            if (rc == SQLITE_OK) rc = sqlite3_step(by_path.stmt);
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) return "";
            const bool held = rc == SQLITE_ROW && sqlite3_column_int64(by_path.stmt, 0) == row.id;
            rc = SQLITE_OK;
            if (!held) return damaged + "its index of paths does not hold row " + std::to_string(row.id) + ")";
            if (index && version >= 3) {
                Statement marks, family;
                bool there = false;
                if (!first_row(db, "SELECT informative FROM files WHERE id = ?1", {row.id}, marks, there, rc)) return "";
                const bool informative = row.status == Outcome::done && !is_uninformative(row.words);
                if (!there || sqlite3_column_int64(marks.stmt, 0) != (informative ? 1 : 0)) {
                    in_index = true;
                    return "row " + std::to_string(row.id) + " is marked as one that can match where it cannot, or the "
                           "other way round";
                }
                if (informative &&
                    !first_row(db,
                               "SELECT 1 FROM files INDEXED BY files_informative_family WHERE informative = 1"
                               " AND rate_family = ?1 AND id = ?2",
                               {row.rate_family, row.id}, family, there, rc))
                    return "";
                if (informative && !there) {
                    in_index = true;
                    return "its index of families does not hold row " + std::to_string(row.id);
                }
            }
        }
    }
    {
        // The first path of the index of paths, against its row.
        Statement st, row;
        if (!first_row(db, "SELECT path, id FROM files INDEXED BY sqlite_autoindex_files_1 ORDER BY path LIMIT 1", {},
                       st, found, rc))
            return "";
        if (found) {
            const std::int64_t id = sqlite3_column_int64(st.stmt, 1);
            bool there = false;
            if (!first_row(db, "SELECT path FROM files NOT INDEXED WHERE id = ?1", {id}, row, there, rc)) return "";
            const void* indexed_path = sqlite3_column_blob(st.stmt, 0);
            const int bytes = sqlite3_column_bytes(st.stmt, 0);
            const void* stored_path = there ? sqlite3_column_blob(row.stmt, 0) : nullptr;
            if (!there || sqlite3_column_bytes(row.stmt, 0) != bytes ||
                (bytes > 0 && (!indexed_path || !stored_path ||
                               std::memcmp(stored_path, indexed_path, static_cast<std::size_t>(bytes)) != 0)))
                return damaged + "its index of paths names row " + std::to_string(id) + " with a path its table does not hold)";
        }
    }
    if (!index || version < 3) return "";
    in_index = true;
    {
        // The first informative row of the index of families, against its row.
        Statement st, row;
        if (!first_row(db,
                       "SELECT rate_family, id FROM files INDEXED BY files_informative_family WHERE informative = 1"
                       " ORDER BY rate_family, id LIMIT 1",
                       {}, st, found, rc))
            return "";
        if (found) {
            const std::int64_t id = sqlite3_column_int64(st.stmt, 1);
            bool there = false;
            if (!first_row(db, "SELECT rate_family FROM files NOT INDEXED WHERE id = ?1 AND informative = 1", {id}, row,
                           there, rc))
                return "";
            if (!there || sqlite3_column_int64(row.stmt, 0) != sqlite3_column_int64(st.stmt, 0))
                return "its index of families names row " + std::to_string(id) + " as its table does not";
        }
    }
    {
        // The first indexed row, both ways through the index by segment.
        Statement st, back;
        if (!first_row(db, "SELECT id, segment, rate_family FROM indexed ORDER BY id LIMIT 1", {}, st, found, rc))
            return "";
        if (found) {
            const std::int64_t id = sqlite3_column_int64(st.stmt, 0);
            if (sqlite3_column_type(st.stmt, 1) != SQLITE_INTEGER || sqlite3_column_type(st.stmt, 2) != SQLITE_INTEGER)
                return "the first row of its table 'indexed' is not one fpbatch writes";
            bool there = false;
            if (!first_row(db, "SELECT 1 FROM indexed INDEXED BY indexed_segment WHERE segment = ?1 AND id = ?2",
                           {sqlite3_column_int64(st.stmt, 1), id}, back, there, rc))
                return "";
            if (!there) return "its index 'indexed_segment' does not hold indexed row " + std::to_string(id);
        }
        Statement first, row;
        if (!first_row(db, "SELECT segment, id FROM indexed INDEXED BY indexed_segment ORDER BY segment, id LIMIT 1", {},
                       first, found, rc))
            return "";
        if (found) {
            const std::int64_t id = sqlite3_column_int64(first.stmt, 1);
            bool there = false;
            if (!first_row(db, "SELECT segment FROM indexed NOT INDEXED WHERE id = ?1", {id}, row, there, rc)) return "";
            if (!there || sqlite3_column_int64(row.stmt, 0) != sqlite3_column_int64(first.stmt, 0))
                return "its index 'indexed_segment' names indexed row " + std::to_string(id) + " as its table does not";
        }
    }
    {
        Statement st;
        if (!first_row(db, "SELECT level, rows FROM segments ORDER BY id LIMIT 1", {}, st, found, rc)) return "";
        if (found && (sqlite3_column_type(st.stmt, 0) != SQLITE_INTEGER || sqlite3_column_type(st.stmt, 1) != SQLITE_INTEGER))
            return "the first row of its table 'segments' is not one fpbatch writes";
    }
    {
        // The first postings, both ways through their index by bucket and
        // segment.
        Statement st, back;
        if (!first_row(db,
                       "SELECT rowid, bucket, segment, typeof(entries) = 'blob' AND length(entries) % 7 = 0"
                       " FROM postings ORDER BY rowid LIMIT 1",
                       {}, st, found, rc))
            return "";
        if (found) {
            const std::int64_t bucket = sqlite3_column_int64(st.stmt, 1);
            if (sqlite3_column_type(st.stmt, 1) != SQLITE_INTEGER || bucket < 0 || bucket >= BUCKETS ||
                sqlite3_column_type(st.stmt, 2) != SQLITE_INTEGER || sqlite3_column_int64(st.stmt, 3) != 1)
                return "the first row of its table 'postings' is not one fpbatch writes";
            bool there = false;
            if (!first_row(db, "SELECT rowid FROM postings WHERE bucket = ?1 AND segment = ?2",
                           {bucket, sqlite3_column_int64(st.stmt, 2)}, back, there, rc))
                return "";
            if (!there || sqlite3_column_int64(back.stmt, 0) != sqlite3_column_int64(st.stmt, 0))
                return "the index of its table 'postings' does not hold its first row";
        }
        Statement first, row;
        if (!first_row(db,
                       "SELECT bucket, segment, rowid FROM postings INDEXED BY sqlite_autoindex_postings_1"
                       " ORDER BY bucket, segment LIMIT 1",
                       {}, first, found, rc))
            return "";
        if (found) {
            bool there = false;
            if (!first_row(db, "SELECT bucket, segment FROM postings NOT INDEXED WHERE rowid = ?1",
                           {sqlite3_column_int64(first.stmt, 2)}, row, there, rc))
                return "";
            if (!there || sqlite3_column_int64(row.stmt, 0) != sqlite3_column_int64(first.stmt, 0) ||
                sqlite3_column_int64(row.stmt, 1) != sqlite3_column_int64(first.stmt, 1))
                return "the index of its table 'postings' names postings its table does not hold";
        }
    }
    std::int64_t none = 0;
    rc = query_int(db, "SELECT EXISTS (SELECT 1 FROM indexed) AND NOT EXISTS (SELECT 1 FROM postings)", none);
    if (rc != SQLITE_OK) return "";
    if (none) return "rows are in the index, yet it holds no postings";
    in_index = false;
    return "";
}

// Looks at the store's contents in one read transaction, as checks says:
// contents_problem, and for writing segments_problem (a write's merges walk
// them).  why says what is wrong, and how to mend the index; a read is
// refused only for its rows: what is wrong with the index alone goes into
// index_damage, and the store answers no search from the index.
int check_contents(sqlite3* db, const std::string& location, std::int64_t version, StoreAccess access,
                   OpenChecks checks, std::string& why, std::string& index_damage)
{
    int rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
    bool in_index = false;
    std::string problem = contents_problem(db, version, checks == OpenChecks::all, in_index, rc);
    if (problem.empty() && rc == SQLITE_OK && access != StoreAccess::read && checks == OpenChecks::all && version >= 3) {
        problem = segments_problem(db, rc);
        in_index = !problem.empty();
    }
    if (!problem.empty() && !in_index) why = problem;
    else if (!problem.empty() && access == StoreAccess::read) index_damage = problem;
    else if (!problem.empty()) why = "it is damaged or not fpbatch's (" + problem + "); " + repair_hint(location);
    const int end = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = end;
    if (rc == SQLITE_OK && !why.empty()) rc = SQLITE_ERROR;
    return rc;
}

struct StoreKind {
    std::int64_t application_id = 0;
    std::int64_t version = 0;
    std::int64_t objects = 0;  // tables, indexes, ... in the database
    std::string schema;        // what is wrong with a store's schema
};

int read_kind(sqlite3* db, StoreKind& kind)
{
    // All three from one snapshot: another process may be making the store
    // meanwhile, and its tables without its marks would look like another
    // program's database.
    const bool own_transaction = sqlite3_get_autocommit(db) != 0;
    int rc = own_transaction ? sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) : SQLITE_OK;
    if (rc == SQLITE_OK) rc = query_int(db, "PRAGMA application_id", kind.application_id);
    if (rc == SQLITE_OK) rc = query_int(db, "PRAGMA user_version", kind.version);
    if (rc == SQLITE_OK) rc = query_int(db, "SELECT count(*) FROM sqlite_schema", kind.objects);
    // The layout of the store's version, exactly: also that of an earlier
    // version before it is read or brought up to date.
    if (rc == SQLITE_OK && kind.application_id == APPLICATION_ID && kind.version >= 1 &&
        kind.version <= STORE_SCHEMA_VERSION)
        kind.schema = store_schema_problem(db, static_cast<int>(kind.version), rc);
    if (own_transaction && !sqlite3_get_autocommit(db)) {
        int end = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) rc = end;
    }
    return rc;
}

// Why a database that is readable cannot be used as a store; empty when it
// can (or when it is empty and may become one).
std::string kind_problem(const StoreKind& kind)
{
    if (kind.application_id != APPLICATION_ID && (kind.application_id != 0 || kind.objects != 0))
        return "it is another program's database, not a fingerprint store";
    if (kind.application_id == APPLICATION_ID && kind.version > STORE_SCHEMA_VERSION)
        return "it was written by a later fpbatch (store version " + std::to_string(kind.version) +
               "; this fpbatch knows versions up to " + std::to_string(STORE_SCHEMA_VERSION) +
               "): use that fpbatch or a later one";
    if (kind.application_id == APPLICATION_ID && kind.version < 1)
        return "it is damaged (store version " + std::to_string(kind.version) + ")";
    return kind.schema;
}

// Makes an empty database a store, or brings an older store up to date, in
// one transaction.  Looks again once it holds the write lock: another
// process may have done it meanwhile.
int prepare_for_writing(sqlite3* db, std::string& why)
{
    int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
    StoreKind kind;
    rc = read_kind(db, kind);
    if (rc == SQLITE_OK) {
        why = kind_problem(kind);
        if (!why.empty()) rc = SQLITE_ERROR;
    }
    if (rc == SQLITE_OK && kind.application_id == 0) {
        rc = sqlite3_exec(db, (std::string(STORE_TABLE_SQL) + "; " + index_objects_sql()).c_str(), nullptr, nullptr,
                          nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, ("PRAGMA application_id = " + std::to_string(APPLICATION_ID) +
                                   "; PRAGMA user_version = " + std::to_string(STORE_SCHEMA_VERSION))
                                      .c_str(),
                              nullptr, nullptr, nullptr);
    } else if (rc == SQLITE_OK && kind.version < STORE_SCHEMA_VERSION) {
        if (kind.version == 1) rc = sqlite3_exec(db, upgrade_from_version_1().c_str(), nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK && kind.version <= 2)
            rc = sqlite3_exec(db, upgrade_from_version_2().c_str(), nullptr, nullptr, nullptr);
        // What the steps made is held to the layout of a new store before
        // it is committed.
        if (rc == SQLITE_OK) {
            why = store_schema_problem(db, STORE_SCHEMA_VERSION, rc);
            if (!why.empty()) rc = SQLITE_ERROR;
        }
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, ("PRAGMA user_version = " + std::to_string(STORE_SCHEMA_VERSION)).c_str(),
                              nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return rc;
}

#ifndef _WIN32
// The folder a store file is in, for access checks.
std::string folder_of_store(const std::string& location)
{
    std::filesystem::path parent = std::filesystem::path(location).parent_path();
    return parent.empty() ? "." : parent.string();
}
#endif

// Why this user cannot write the store file at location itself, as the
// system says; empty when nothing keeps it from it (or there is no file).
std::string file_write_problem(const std::string& location)
{
#ifndef _WIN32
    if (access(location.c_str(), W_OK) != 0 && errno != ENOENT)
        return errno == EROFS ? "it cannot be written (it is on a read-only file system)"
                              : "it cannot be written (read-only for this user)";
#else
    (void)location;
#endif
    return "";
}

// Why this user cannot write the store at location, as the system says;
// empty when nothing keeps it from it.  Writing needs the file and, for the
// log and shared-memory files SQLite makes beside it, its folder.
std::string write_problem(const std::string& location)
{
#ifndef _WIN32
    const std::string folder = folder_of_store(location);
    if (std::string problem = file_write_problem(location); !problem.empty()) return problem;
    if (access(folder.c_str(), W_OK) != 0)
        return errno == EROFS ? "it cannot be written (it is on a read-only file system)"
                              : "it cannot be written (this user may not write in its folder, where a store "
                                "being written keeps its log files)";
#else
    (void)location;
#endif
    return "";
}

// A file name as an SQLite URI ("file:..."), every byte but letters,
// digits, "-._~/" escaped.
std::string file_uri(const std::string& path)
{
    std::string uri = path.size() > 1 && path[0] == '/' && path[1] == '/' ? "file://" : "file:";
    static const char HEX[] = "0123456789ABCDEF";
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/')
            uri += static_cast<char>(c);
        else
            uri += std::string("%") + HEX[c >> 4] + HEX[c & 15];
    }
    return uri;
}

// Checks what the file is and readies the connection for access; why says
// what makes the file no store of ours.
int prepare_connection(sqlite3* db, const std::string& location, StoreAccess access, OpenChecks checks,
                       std::string& why, std::string& index_damage, std::int64_t& version)
{
    StoreKind kind;
    int rc = read_kind(db, kind);
    if (rc != SQLITE_OK) return rc;
    why = kind_problem(kind);
    if (!why.empty()) return SQLITE_ERROR;
    version = access == StoreAccess::read ? kind.version : STORE_SCHEMA_VERSION;

    if (access != StoreAccess::write && kind.application_id == 0) {
        why = "it is an empty database, not a fingerprint store (a store is made by 'fpbatch index' or 'fpbatch "
              "import')";
        return SQLITE_ERROR;
    }
    if (access == StoreAccess::read) {
        rc = check_contents(db, location, kind.version, access, checks, why, index_damage);
        if (rc != SQLITE_OK) return rc;
        return sqlite3_exec(db, "PRAGMA query_only = 1", nullptr, nullptr, nullptr);
    }
    if (sqlite3_db_readonly(db, "main") == 1) {
        why = write_problem(location);
        if (why.empty()) why = "it cannot be written (read-only)";
        return SQLITE_READONLY;
    }
    if (kind.application_id == 0 || kind.version < STORE_SCHEMA_VERSION) {
        rc = prepare_for_writing(db, why);
        if (rc != SQLITE_OK) return rc;
    }
    // Write-ahead log: readers and one writer at a time never block each
    // other, and a crash or a full disk leaves the last committed state.
    // Kept in the file, so this only changes anything the first time.
    std::int64_t ignored = 0;
    rc = query_int(db, "PRAGMA journal_mode = WAL", ignored);
    if (rc != SQLITE_OK) return rc;
    // A writer's merges read and write the postings of every bucket: a
    // larger page cache than SQLite's 2 MB keeps them from being read again
    // from the file.
    rc = sqlite3_exec(db, "PRAGMA synchronous = NORMAL; PRAGMA cache_size = -131072; PRAGMA wal_autocheckpoint = 16384",
                      nullptr, nullptr, nullptr);
    // A write checks what reads check, and what its merges would walk.
    if (rc == SQLITE_OK) rc = check_contents(db, location, STORE_SCHEMA_VERSION, access, checks, why, index_damage);
    return rc;
}

// Opens the file with flags (or as the URI uri) and readies the connection
// as prepare_connection does, trying again while the lock is busy.  Sets
// error and returns null on failure.
sqlite3* open_connection(const std::string& location, const std::string& uri, int flags, StoreAccess access,
                         OpenChecks checks, std::string& why, std::string& index_damage, int& rc,
                         std::int64_t& version)
{
    sqlite3* db = nullptr;
    rc = sqlite3_open_v2(uri.empty() ? location.c_str() : uri.c_str(), &db,
                         flags | SQLITE_OPEN_NOMUTEX | (uri.empty() ? 0 : SQLITE_OPEN_URI), nullptr);
    if (rc == SQLITE_OK) rc = harden_connection(db);
    // For the step that brings a store to version 3; SQLITE_DIRECTONLY: a
    // statement kept in the file (a view, a trigger) cannot call it.
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function(db, "fpbatch_informative", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                     nullptr, informative_function, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        why = sqlite_problem(db, rc);
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
    sqlite3_extended_result_codes(db, 1);

    // While a new store is being made by several processes at once it is
    // not yet in write-ahead-log mode, and SQLite then answers some lock
    // conflicts at once instead of waiting (where waiting could deadlock):
    // the whole preparation is tried again until the busy timeout is over.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(BUSY_TIMEOUT_MS);
    for (;;) {
        why.clear();
        index_damage.clear();
        rc = prepare_connection(db, location, access, checks, why, index_damage, version);
        const int code = rc & 0xff;
        if (!why.empty() || (code != SQLITE_BUSY && code != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= give_up) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (why.empty() && rc != SQLITE_OK) why = sqlite_problem(db, rc);
    if (!why.empty()) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    return db;
}

// Whether a store that this user can read but whose log files cannot be
// made or used (no write access to its folder, a read-only mount) may be
// read as it is on disk, with SQLite's "immutable" open, which takes no
// locks and ignores the log.  That is safe only when everything committed
// is in the file itself: there is no log with content beside it (a
// writer's log is folded back and removed when its last connection closes).
// A writer that starts meanwhile (someone who may write the folder) is
// caught after each read: the file or its log changed (still_as_opened).
bool may_read_as_on_disk(const std::string& location)
{
#ifndef _WIN32
    return access(folder_of_store(location).c_str(), W_OK) != 0 && !has_log_content(location);
#else
    (void)location;
    return false;
#endif
}

} // namespace

namespace {

// Opens the store at location as open_sqlite_store says, looking at as
// much of its contents as checks says.
std::unique_ptr<SqliteStore> open_sqlite(const std::string& location, StoreAccess access, OpenChecks checks,
                                         std::string& error)
{
    const std::string where = "store '" + location + "': ";
    std::error_code ec;
    const bool exists = std::filesystem::exists(fs_path(location), ec);
    if (access != StoreAccess::write && !exists) {
        error = where + "there is no such file (make one with 'fpbatch index' or 'fpbatch import')";
        return nullptr;
    }
    if (exists && !std::filesystem::is_regular_file(fs_path(location), ec)) {
        error = where + "it is not a regular file; nothing was changed";
        return nullptr;
    }
    std::string why, index_damage;
    int rc = SQLITE_OK;
    std::int64_t version = STORE_SCHEMA_VERSION;
    if (access != StoreAccess::read) {
        // A file this user may not write is refused before SQLite opens it:
        // SQLite would open it read-only and leave empty log files beside it.
        if (std::string because = file_write_problem(location); exists && !because.empty()) {
            error = where + because + "; nothing was changed";
            return nullptr;
        }
        // Only a write may make the file: an update of one that went away
        // meanwhile fails to open it.
        const int create = access == StoreAccess::write ? SQLITE_OPEN_CREATE : 0;
        sqlite3* db = open_connection(location, "", SQLITE_OPEN_READWRITE | create, access, checks, why, index_damage,
                                      rc, version);
        if (db) return std::make_unique<SqliteStore>(db, location, version);
        const int code = rc & 0xff;
        if (code == SQLITE_CANTOPEN || code == SQLITE_READONLY) {
            const std::string because = write_problem(location);
            if (!because.empty()) why = because;
        }
        error = where + why + "; nothing was changed";
        return nullptr;
    }
    // Reading opens the file for writing too where it may (query_only
    // keeps it from changing anything): a connection that can write folds
    // the log back and removes it and the shared-memory file when it is the
    // last one to close; a read-only one would leave both behind.  SQLite
    // opens a file this user may not write read-only by itself; it then
    // uses the log files beside it where they exist and can be read.
    sqlite3* db = open_connection(location, "", SQLITE_OPEN_READWRITE, access, checks, why, index_damage, rc, version);
    if (db) return std::make_unique<SqliteStore>(db, location, version, index_damage);
    const int code = rc & 0xff;
    if ((code == SQLITE_CANTOPEN || code == SQLITE_READONLY) && may_read_as_on_disk(location)) {
        const FileState before = file_state(location);
        std::string why_immutable;
        db = open_connection(location, file_uri(location) + "?mode=ro&immutable=1", SQLITE_OPEN_READONLY, access,
                             checks, why_immutable, index_damage, rc, version);
        if (db) {
            auto store = std::make_unique<SqliteStore>(db, location, version, index_damage, before);
            std::string changed;
            std::int64_t rows = 0;
            if (store->count(rows, changed)) return store;
            why = changed.substr(where.size());
        } else {
            why = why_immutable;
        }
    } else if ((code == SQLITE_CANTOPEN || code == SQLITE_READONLY) && !write_problem(location).empty()) {
        why = "it cannot be read: its log files beside it cannot be made or used by this user (another user's "
              "fpbatch may be writing it; try again when it is done)";
    }
    error = where + why + "; nothing was changed";
    return nullptr;
}

} // namespace

std::unique_ptr<FingerprintStore> open_sqlite_store(const std::string& location, StoreAccess access,
                                                    std::string& error)
{
    return open_sqlite(location, access, OpenChecks::all, error);
}

bool check_sqlite_store(const std::string& path, StoreCheck& check, std::string& error)
{
    std::unique_ptr<SqliteStore> store = open_sqlite(path, StoreAccess::read, OpenChecks::rows, error);
    return store && store->check(check, error);
}

bool repair_sqlite_store(const std::string& path, StoreRepair& repair, std::string& error)
{
    std::unique_ptr<SqliteStore> store = open_sqlite(path, StoreAccess::update, OpenChecks::rows, error);
    return store && store->rebuild_index(repair, error);
}
