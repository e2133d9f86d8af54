// The store as one SQLite database file.  Several fpbatch processes may
// write to it at once: it is kept in write-ahead-log mode (readers never
// wait for a writer) and every connection waits up to BUSY_TIMEOUT_MS for
// another's write transaction to end instead of failing.
//
// Nothing in the file is trusted before it is checked: the schema must be
// exactly fpbatch's (sqlite_schema.h), the connection runs no trigger or
// view, and every value read from a row is bounded and checked.
#include "library/store.h"

#include <sqlite3.h>

#include "library/sqlite_schema.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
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
constexpr int STORED_DONE = 0;
constexpr int STORED_FAILED = 2;

// Steps that bring a store of version N - 1 to version N, applied in order
// inside one transaction.  Version 1 is the first; a later layout adds its
// step here and raises STORE_SCHEMA_VERSION.
struct Upgrade {
    int to_version;
    const char* sql;
};
const Upgrade UPGRADES[] = {
    {1, nullptr},
};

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

const char* const SELECT_COLUMNS =
    "SELECT id, path, size, mtime_ns, status, reason, rate_family, fingerprinted_at, words FROM files ";

// Reads one row, checking every value against what fpbatch writes: the
// types, a path of at most STORE_MAX_PATH_BYTES, a status of done or failed,
// and a fingerprint of exactly WORDS_BLOB_SIZE bytes where it is done.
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
    const std::size_t path_bytes = static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1));
    if (path_bytes == 0 || path_bytes > STORE_MAX_PATH_BYTES) {
        error = damaged + "its path is empty or longer than " + std::to_string(STORE_MAX_PATH_BYTES) + " bytes)";
        return false;
    }
    const unsigned char* path = sqlite3_column_text(stmt, 1);
    if (!path) {
        error = damaged + "its path cannot be read)";
        return false;
    }
    row.path.assign(reinterpret_cast<const char*>(path), path_bytes);
    row.size = sqlite3_column_int64(stmt, 2);
    row.mtime_ns = sqlite3_column_int64(stmt, 3);
    const int status = sqlite3_column_int(stmt, 4);
    if (status != STORED_DONE && status != STORED_FAILED) {
        error = damaged + "its status is " + std::to_string(status) + ")";
        return false;
    }
    row.status = status == STORED_DONE ? Outcome::done : Outcome::failed;
    const unsigned char* reason = sqlite3_column_text(stmt, 5);
    row.reason.assign(reinterpret_cast<const char*>(reason ? reason : reinterpret_cast<const unsigned char*>("")),
                      static_cast<std::size_t>(sqlite3_column_bytes(stmt, 5)));
    row.rate_family = sqlite3_column_int(stmt, 6);
    row.fingerprinted_at = sqlite3_column_int64(stmt, 7);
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
    } else if (row.status == Outcome::done) {
        error = damaged + "done, but no fingerprint)";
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

// Whether there is a write-ahead log with content beside the store: writes
// not yet folded back into the file.
bool has_log_content(const std::string& location)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(location + "-wal", ec);
    return !ec && size > 0;
}

class SqliteStore final : public FingerprintStore {
public:
    SqliteStore(sqlite3* db, std::string location) : db_(db), location_(std::move(location)) {}
    // A store read as it is on disk, without the locks and the log (see
    // open_immutable): each read checks afterwards that the file is still
    // as it was when it was opened.
    SqliteStore(sqlite3* db, std::string location, FileState as_opened)
        : db_(db), location_(std::move(location)), immutable_(true), as_opened_(as_opened)
    {
    }
    ~SqliteStore() override { sqlite3_close_v2(db_); }

    bool put(std::vector<StoredFile>& rows, std::string& error) override
    {
        if (rows.empty()) return true;
        for (const StoredFile& r : rows)
            if (r.path.empty() || r.path.size() > STORE_MAX_PATH_BYTES) {
                error = "store '" + location_ + "': a path is empty or longer than " +
                        std::to_string(STORE_MAX_PATH_BYTES) + " bytes; nothing was changed";
                return false;
            }
        if (!begin_write(error)) return false;
        Statement st;
        int rc = sqlite3_prepare_v2(
            db_,
            "INSERT INTO files (path, size, mtime_ns, status, reason, rate_family, fingerprinted_at, words)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?)"
            " ON CONFLICT (path) DO UPDATE SET size = excluded.size, mtime_ns = excluded.mtime_ns,"
            " status = excluded.status, reason = excluded.reason, rate_family = excluded.rate_family,"
            " fingerprinted_at = excluded.fingerprinted_at, words = excluded.words"
            " RETURNING id",
            -1, &st.stmt, nullptr);
        unsigned char blob[WORDS_BLOB_SIZE];
        for (std::size_t i = 0; rc == SQLITE_OK && i < rows.size(); ++i) {
            StoredFile& r = rows[i];
            sqlite3_reset(st.stmt);
            sqlite3_bind_text(st.stmt, 1, r.path.data(), static_cast<int>(r.path.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(st.stmt, 2, r.size);
            sqlite3_bind_int64(st.stmt, 3, r.mtime_ns);
            const bool done = r.status == Outcome::done;
            sqlite3_bind_int(st.stmt, 4, done ? STORED_DONE : STORED_FAILED);
            sqlite3_bind_text(st.stmt, 5, r.reason.data(), static_cast<int>(r.reason.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(st.stmt, 6, r.rate_family);
            sqlite3_bind_int64(st.stmt, 7, r.fingerprinted_at);
            if (done) {
                words_to_blob(r.words, blob);
                sqlite3_bind_blob(st.stmt, 8, blob, static_cast<int>(WORDS_BLOB_SIZE), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_null(st.stmt, 8);
            }
            rc = sqlite3_step(st.stmt);
            if (rc == SQLITE_ROW) {
                r.id = sqlite3_column_int64(st.stmt, 0);
                rc = sqlite3_step(st.stmt);
            }
            if (rc == SQLITE_DONE) rc = SQLITE_OK;
        }
        return end_write(rc, error);
    }

    bool find_path(const std::string& path, StoredFile& row, bool& found, std::string& error) override
    {
        Statement st;
        int rc = sqlite3_prepare_v2(db_, (std::string(SELECT_COLUMNS) + "WHERE path = ?").c_str(), -1,
                                    &st.stmt, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_text(st.stmt, 1, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
        return find_one(st, rc, row, found, error);
    }

    bool find_id(std::int64_t id, StoredFile& row, bool& found, std::string& error) override
    {
        Statement st;
        int rc = sqlite3_prepare_v2(db_, (std::string(SELECT_COLUMNS) + "WHERE id = ?").c_str(), -1, &st.stmt,
                                    nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_bind_int64(st.stmt, 1, id);
        return find_one(st, rc, row, found, error);
    }

    bool each(const std::function<bool(const StoredFile& row)>& visit, std::string& error) override
    {
        Statement st;
        int rc = sqlite3_prepare_v2(db_, (std::string(SELECT_COLUMNS) + "ORDER BY id").c_str(), -1, &st.stmt,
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
        int rc = sqlite3_prepare_v2(db_, "DELETE FROM files WHERE id = ?", -1, &st.stmt, nullptr);
        for (std::size_t i = 0; rc == SQLITE_OK && i < ids.size(); ++i) {
            sqlite3_reset(st.stmt);
            sqlite3_bind_int64(st.stmt, 1, ids[i]);
            rc = sqlite3_step(st.stmt);
            if (rc == SQLITE_DONE) rc = SQLITE_OK;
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

private:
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

    sqlite3* db_;
    std::string location_;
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
    // The layout of version 1, the only one there is so far; a later
    // version checks each version's layout before its upgrade.
    if (rc == SQLITE_OK && kind.application_id == APPLICATION_ID && kind.version >= 1 &&
        kind.version <= STORE_SCHEMA_VERSION)
        kind.schema = store_schema_problem(db, rc);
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
        rc = sqlite3_exec(db, STORE_TABLE_SQL, nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, ("PRAGMA application_id = " + std::to_string(APPLICATION_ID) +
                                   "; PRAGMA user_version = " + std::to_string(STORE_SCHEMA_VERSION))
                                      .c_str(),
                              nullptr, nullptr, nullptr);
    } else if (rc == SQLITE_OK && kind.version < STORE_SCHEMA_VERSION) {
        for (const Upgrade& u : UPGRADES) {
            if (u.to_version <= kind.version || !u.sql || rc != SQLITE_OK) continue;
            rc = sqlite3_exec(db, u.sql, nullptr, nullptr, nullptr);
        }
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, ("PRAGMA user_version = " + std::to_string(STORE_SCHEMA_VERSION)).c_str(),
                              nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return rc;
}

// The folder a store file is in, for access checks.
std::string folder_of_store(const std::string& location)
{
    std::filesystem::path parent = std::filesystem::path(location).parent_path();
    return parent.empty() ? "." : parent.string();
}

// Why this user cannot write the store at location, as the system says;
// empty when nothing keeps it from it.  Writing needs the file and, for the
// log and shared-memory files SQLite makes beside it, its folder.
std::string write_problem(const std::string& location)
{
#ifndef _WIN32
    const std::string folder = folder_of_store(location);
    if (access(location.c_str(), W_OK) != 0 && errno != ENOENT)
        return errno == EROFS ? "it cannot be written (it is on a read-only file system)"
                              : "it cannot be written (read-only for this user)";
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
int prepare_connection(sqlite3* db, const std::string& location, StoreAccess access, std::string& why)
{
    StoreKind kind;
    int rc = read_kind(db, kind);
    if (rc != SQLITE_OK) return rc;
    why = kind_problem(kind);
    if (!why.empty()) return SQLITE_ERROR;

    if (access == StoreAccess::read) {
        if (kind.application_id == 0) {
            why = "it is an empty database, not a fingerprint store";
            return SQLITE_ERROR;
        }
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
    return sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
}

} // namespace

bool store_available()
{
    return true;
}

namespace {

// Opens the file with flags (or as the URI uri) and readies the connection
// as prepare_connection does, trying again while the lock is busy.  Sets
// error and returns null on failure.
sqlite3* open_connection(const std::string& location, const std::string& uri, int flags, StoreAccess access,
                         std::string& why, int& rc)
{
    sqlite3* db = nullptr;
    rc = sqlite3_open_v2(uri.empty() ? location.c_str() : uri.c_str(), &db,
                         flags | SQLITE_OPEN_NOMUTEX | (uri.empty() ? 0 : SQLITE_OPEN_URI), nullptr);
    if (rc == SQLITE_OK) rc = harden_connection(db);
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
        rc = prepare_connection(db, location, access, why);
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

std::unique_ptr<FingerprintStore> open_store(const std::string& location, StoreAccess access,
                                             std::string& error)
{
    const std::string where = "store '" + location + "': ";
    std::error_code ec;
    const bool exists = std::filesystem::exists(location, ec);
    if (access == StoreAccess::read && !exists) {
        error = where + "there is no such file (make one with 'fpbatch index' or 'fpbatch import')";
        return nullptr;
    }
    if (exists && !std::filesystem::is_regular_file(location, ec)) {
        error = where + "it is not a regular file; nothing was changed";
        return nullptr;
    }
    std::string why;
    int rc = SQLITE_OK;
    if (access == StoreAccess::write) {
        sqlite3* db = open_connection(location, "", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, access, why, rc);
        if (db) return std::make_unique<SqliteStore>(db, location);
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
    sqlite3* db = open_connection(location, "", SQLITE_OPEN_READWRITE, access, why, rc);
    if (db) return std::make_unique<SqliteStore>(db, location);
    const int code = rc & 0xff;
    if ((code == SQLITE_CANTOPEN || code == SQLITE_READONLY) && may_read_as_on_disk(location)) {
        const FileState before = file_state(location);
        std::string why_immutable;
        db = open_connection(location, file_uri(location) + "?mode=ro&immutable=1", SQLITE_OPEN_READONLY, access,
                             why_immutable, rc);
        if (db) {
            auto store = std::make_unique<SqliteStore>(db, location, before);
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
