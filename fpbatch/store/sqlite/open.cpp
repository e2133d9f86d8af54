// The store as one SQLite database file.  Several fpbatch processes may
// write to it at once: it is kept in write-ahead-log mode (readers never
// wait for a writer) and every connection waits for another's write
// transaction to end instead of failing: as long as it goes on writing, and
// up to busy_timeout_ms() after it last wrote.
//
// Nothing in the file is trusted before it is checked: the schema must be
// exactly fpbatch's (schema.h), the connection runs no trigger or
// view, and every value read from a row is bounded and checked.
#include "store/sqlite/engine.h"

#include <atomic>

namespace {

std::atomic<int> busy_timeout{60000};
std::atomic<std::size_t> chunk_rows{STORE_MERGE_ROWS};

} // namespace

void set_store_busy_timeout(int milliseconds) { busy_timeout = milliseconds < 0 ? 0 : milliseconds; }

void set_store_merge_rows(std::size_t rows) { chunk_rows = rows ? rows : 1; }

namespace sqlite_engine {

int busy_timeout_ms() { return busy_timeout; }

std::size_t merge_chunk_rows() { return chunk_rows; }

namespace {

// The size and time of a file of the store: its write-ahead log, which a
// write transaction makes grow as it writes pages out, or the store file,
// which a checkpoint after it writes the log's pages into.
FileState written_state(const std::string& path)
{
    FileState f;
    std::error_code ec;
    const std::filesystem::path log = fs_path(path);
    const std::uintmax_t size = std::filesystem::file_size(log, ec);
    if (ec) return f;
    const auto time = std::filesystem::last_write_time(log, ec);
    if (ec) return f;
    f.known = true;
    f.size = size;
    f.mtime_ns = static_cast<std::int64_t>(time.time_since_epoch().count());
    return f;
}

} // namespace

void SqliteStore::start()
{
    shown_ = std::chrono::steady_clock::now();
    sqlite3_busy_handler(db_, busy_wait, this);
}

int SqliteStore::busy_wait(void* store, int count)
{
    SqliteStore& s = *static_cast<SqliteStore*>(store);
    const auto now = std::chrono::steady_clock::now();
    const FileState log = written_state(s.location_ + "-wal"), file = written_state(s.location_);
    if (count == 0 || !(log == s.waiting_.log) || !(file == s.waiting_.file)) {
        s.waiting_.since = now;
        s.waiting_.log = log;
        s.waiting_.file = file;
    }
    if (now - s.waiting_.since >= std::chrono::milliseconds(busy_timeout_ms())) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(count < 10 ? 1 : 10));
    return 1;
}

int SqliteStore::show_progress()
{
    const auto now = std::chrono::steady_clock::now();
    // Often enough that a writer waiting busy_timeout_ms() sees it.
    const int every = std::min(MERGE_VISIBLE_MS, busy_timeout_ms() / 4);
    if (now - shown_ < std::chrono::milliseconds(every)) return SQLITE_OK;
    shown_ = now;
    const int rc = sqlite3_db_cacheflush(db_);
    return rc == SQLITE_BUSY ? SQLITE_OK : rc;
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

std::filesystem::path fs_path(const std::string& location)
{
#ifdef _WIN32
    return std::filesystem::path(std::u8string(location.begin(), location.end()));
#else
    return std::filesystem::path(location);
#endif
}

bool has_log_content(const std::string& location)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(fs_path(location + "-wal"), ec);
    return !ec && size > 0;
}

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

bool SqliteStore::damaged(std::string& error) const
{
    error = "store '" + location_ + "': " + error;
    return false;
}

bool SqliteStore::still_as_opened(std::string& error) const
{
    if (!immutable_ || (file_state(location_) == as_opened_ && !has_log_content(location_))) return true;
    error = "store '" + location_ + "': it was written by another program while it was read (this user "
            "cannot take the store's locks, so it reads the file as it is on disk); nothing was changed, "
            "try again";
    return false;
}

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
        rc = sqlite3_exec(db, (std::string(STORE_TABLE_SQL) + "; " + index_objects_sql() + " " + not_same_objects_sql()).c_str(),
                          nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, ("PRAGMA application_id = " + std::to_string(APPLICATION_ID) +
                                   "; PRAGMA user_version = " + std::to_string(STORE_SCHEMA_VERSION))
                                      .c_str(),
                              nullptr, nullptr, nullptr);
    } else if (rc == SQLITE_OK && kind.version < STORE_SCHEMA_VERSION) {
        if (kind.version == 1) rc = sqlite3_exec(db, upgrade_from_version_1().c_str(), nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK && kind.version <= 2)
            rc = sqlite3_exec(db, upgrade_from_version_2().c_str(), nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK && kind.version <= 3)
            rc = sqlite3_exec(db, not_same_objects_sql().c_str(), nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK && kind.version <= 4)
            rc = sqlite3_exec(db, upgrade_from_version_4().c_str(), nullptr, nullptr, nullptr);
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
std::string folder_of_store(const std::string& location)
{
    std::filesystem::path parent = std::filesystem::path(location).parent_path();
    return parent.empty() ? "." : parent.string();
}
#endif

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
    // The log is cut back when it starts anew (journal_size_limit), so
    // that a long transaction makes it grow as it writes, which a writer
    // waiting for it sees (busy_wait), rather than writing over it.
    rc = sqlite3_exec(db,
                      "PRAGMA synchronous = NORMAL; PRAGMA cache_size = -131072; PRAGMA wal_autocheckpoint = 16384;"
                      " PRAGMA journal_size_limit = 0",
                      nullptr, nullptr, nullptr);
    // A write checks what reads check, and what its merges would walk.
    if (rc == SQLITE_OK) rc = check_contents(db, location, STORE_SCHEMA_VERSION, access, checks, why, index_damage);
    return rc;
}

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
    sqlite3_busy_timeout(db, busy_timeout_ms());
    sqlite3_extended_result_codes(db, 1);

    // While a new store is being made by several processes at once it is
    // not yet in write-ahead-log mode, and SQLite then answers some lock
    // conflicts at once instead of waiting (where waiting could deadlock):
    // the whole preparation is tried again until the busy timeout is over.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_timeout_ms());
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

bool may_read_as_on_disk(const std::string& location)
{
#ifndef _WIN32
    return access(folder_of_store(location).c_str(), W_OK) != 0 && !has_log_content(location);
#else
    (void)location;
    return false;
#endif
}

} // namespace sqlite_engine

using namespace sqlite_engine;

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

bool sqlite_store_stats(const std::string& path, FileStats& stats, std::string& error)
{
    std::unique_ptr<SqliteStore> store = open_sqlite(path, StoreAccess::read, OpenChecks::all, error);
    return store && store->stats(stats, error);
}

bool repair_sqlite_store(const std::string& path, StoreRepair& repair, std::string& error)
{
    std::unique_ptr<SqliteStore> store = open_sqlite(path, StoreAccess::update, OpenChecks::rows, error);
    return store && store->rebuild_index(repair, error);
}
