// The store as one SQLite database file.  Several fpbatch processes may
// write to it at once: it is kept in write-ahead-log mode (readers never
// wait for a writer) and every connection waits up to BUSY_TIMEOUT_MS for
// another's write transaction to end instead of failing.
#include "library/store.h"

#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

namespace {

// "fpst": marks the database as a fingerprint store of this program.
constexpr std::int32_t APPLICATION_ID = 0x66707374;
constexpr int BUSY_TIMEOUT_MS = 60000;

// The status column's values: the batch file's codes for done and failed,
// which the layout was made with (a store keeps them whatever the batch file
// does).
constexpr int STORED_DONE = 0;
constexpr int STORED_FAILED = 2;

const char* const SCHEMA_SQL =
    "CREATE TABLE files ("
    " id INTEGER PRIMARY KEY,"
    " path TEXT NOT NULL UNIQUE,"
    " size INTEGER NOT NULL,"
    " mtime_ns INTEGER NOT NULL,"
    " status INTEGER NOT NULL,"           // 0 done, 2 failed (the batch file's codes)
    " reason TEXT NOT NULL,"
    " rate_family INTEGER NOT NULL,"      // 44100, 48000, 0 unknown
    " fingerprinted_at INTEGER NOT NULL,"  // seconds since 1970
    " words BLOB"                         // 256 little-endian 32-bit words; NULL when failed
    ");";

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

bool read_row(sqlite3_stmt* stmt, StoredFile& row, std::string& error)
{
    row.id = sqlite3_column_int64(stmt, 0);
    const unsigned char* path = sqlite3_column_text(stmt, 1);
    row.path.assign(reinterpret_cast<const char*>(path ? path : reinterpret_cast<const unsigned char*>("")),
                    static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1)));
    row.size = sqlite3_column_int64(stmt, 2);
    row.mtime_ns = sqlite3_column_int64(stmt, 3);
    row.status = sqlite3_column_int(stmt, 4) == STORED_DONE ? Outcome::done : Outcome::failed;
    const unsigned char* reason = sqlite3_column_text(stmt, 5);
    row.reason.assign(reinterpret_cast<const char*>(reason ? reason : reinterpret_cast<const unsigned char*>("")),
                      static_cast<std::size_t>(sqlite3_column_bytes(stmt, 5)));
    row.rate_family = sqlite3_column_int(stmt, 6);
    row.fingerprinted_at = sqlite3_column_int64(stmt, 7);
    row.words.fill(0);
    if (sqlite3_column_type(stmt, 8) != SQLITE_NULL) {
        const void* blob = sqlite3_column_blob(stmt, 8);
        if (static_cast<std::size_t>(sqlite3_column_bytes(stmt, 8)) != WORDS_BLOB_SIZE || !blob) {
            error = "row " + std::to_string(row.id) + " is damaged (its fingerprint is not 1024 bytes)";
            return false;
        }
        blob_to_words(static_cast<const unsigned char*>(blob), row.words);
    } else if (row.status == Outcome::done) {
        error = "row " + std::to_string(row.id) + " is damaged (done, but no fingerprint)";
        return false;
    }
    return true;
}

class SqliteStore final : public FingerprintStore {
public:
    SqliteStore(sqlite3* db, std::string location) : db_(db), location_(std::move(location)) {}
    ~SqliteStore() override { sqlite3_close_v2(db_); }

    bool put(std::vector<StoredFile>& rows, std::string& error) override
    {
        if (rows.empty()) return true;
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
            if (!read_row(st.stmt, row, error)) return false;
            if (!visit(row)) return true;
            rc = SQLITE_OK;
        }
        if (rc == SQLITE_DONE) return true;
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
            return true;
        }
        error = problem(rc);
        return false;
    }

private:
    std::string problem(int rc) const { return "store '" + location_ + "': " + sqlite_problem(db_, rc); }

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
            return read_row(st.stmt, row, error);
        }
        if (rc == SQLITE_DONE) return true;
        error = problem(rc);
        return false;
    }

    sqlite3* db_;
    std::string location_;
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
    return "";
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
        rc = sqlite3_exec(db, SCHEMA_SQL, nullptr, nullptr, nullptr);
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

// Checks what the file is and readies the connection for access; why says
// what makes the file no store of ours.
int prepare_connection(sqlite3* db, StoreAccess access, std::string& why)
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
        why = "it cannot be written (read-only)";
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
    sqlite3* db = nullptr;
    // Reading opens the file for writing too where it may (query_only below
    // keeps it from changing anything): a connection that can write folds
    // the log back and removes it and the shared-memory file when it is the
    // last one to close; a read-only one would leave both behind.
    int flags = access == StoreAccess::read ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    int rc = sqlite3_open_v2(location.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (access == StoreAccess::read && rc != SQLITE_OK) {
        sqlite3_close_v2(db);
        db = nullptr;
        rc = sqlite3_open_v2(location.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    }
    auto fail = [&](const std::string& why) {
        error = where + why + "; nothing was changed";
        sqlite3_close_v2(db);
        return nullptr;
    };
    if (rc != SQLITE_OK) return fail(sqlite_problem(db, rc));
    sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
    sqlite3_extended_result_codes(db, 1);

    // While a new store is being made by several processes at once it is
    // not yet in write-ahead-log mode, and SQLite then answers some lock
    // conflicts at once instead of waiting (where waiting could deadlock):
    // the whole preparation is tried again until the busy timeout is over.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(BUSY_TIMEOUT_MS);
    std::string why;
    for (;;) {
        why.clear();
        rc = prepare_connection(db, access, why);
        const int code = rc & 0xff;
        if (!why.empty() || (code != SQLITE_BUSY && code != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= give_up) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!why.empty()) return fail(why);
    if (rc != SQLITE_OK) return fail(sqlite_problem(db, rc));
    return std::make_unique<SqliteStore>(db, location);
}
