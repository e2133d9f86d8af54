#include "store/sqlite/schema.h"

#include "store/sqlite/engine.h"

#include <iterator>
#include <string>
#include <vector>

// The columns of version 3.  status: 0 done, 2 failed (the batch file's
// codes); rate_family 44100, 48000, 0 unknown; fingerprinted_at seconds
// since 1970; words 256 little-endian 32-bit words, NULL when failed;
// duration_ms -1 unknown; codec '' unknown; bit_rate bits per second, -1
// unknown; channels 0 unknown; sample_rate Hz as stored, 0 unknown;
// missing 1: the file was gone at the last index of its folder;
// informative 1: done and its fingerprint can match (is_uninformative
// false).
#define FILES_COLUMNS_V3                                                                                       \
    " id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL,"   \
    " status INTEGER NOT NULL, reason TEXT NOT NULL, rate_family INTEGER NOT NULL,"                           \
    " fingerprinted_at INTEGER NOT NULL, words BLOB, duration_ms INTEGER NOT NULL, codec TEXT NOT NULL,"      \
    " bit_rate INTEGER NOT NULL, channels INTEGER NOT NULL, sample_rate INTEGER NOT NULL,"                   \
    " missing INTEGER NOT NULL, informative INTEGER NOT NULL"

// Version 5 is version 4 (the table of version 3) with the columns of the file's tags (UTF-8, ''
// none; track 0 none) and where its audio really ends (decodable_ms, -1
// unknown), as SQLite keeps the statement once ALTER TABLE has added them:
// a new store is made with the same text.
const char* const STORE_TABLE_SQL_V3 = "CREATE TABLE files (" FILES_COLUMNS_V3 ")";
const char* const STORE_TABLE_SQL =
    "CREATE TABLE files (" FILES_COLUMNS_V3
    ", artist TEXT NOT NULL DEFAULT '', title TEXT NOT NULL DEFAULT '', album TEXT NOT NULL DEFAULT '',"
    " track INTEGER NOT NULL DEFAULT 0, decodable_ms INTEGER NOT NULL DEFAULT -1)";

const char* const STORE_PENDING_SQL =
    "CREATE TABLE pending ("
    " id INTEGER PRIMARY KEY"  // a row written since the last merge (files.id)
    ")";
const char* const STORE_INDEXED_SQL =
    "CREATE TABLE indexed ("
    " id INTEGER PRIMARY KEY,"          // files.id
    " segment INTEGER NOT NULL,"        // the segment holding its postings
    " rate_family INTEGER NOT NULL"     // as files.rate_family
    ")";
const char* const STORE_INDEXED_SEGMENT_SQL = "CREATE INDEX indexed_segment ON indexed (segment)";
const char* const STORE_FAMILY_INDEX_SQL =
    "CREATE INDEX files_informative_family ON files (rate_family) WHERE informative = 1";
const char* const STORE_SEGMENTS_SQL =
    "CREATE TABLE segments ("
    " id INTEGER PRIMARY KEY,"
    " level INTEGER NOT NULL,"  // 0 for the rows of one merge of pending rows, n + 1 for a merge of level n
    " rows INTEGER NOT NULL"    // rows whose postings it holds when it was made
    ")";
const char* const STORE_POSTINGS_SQL =
    "CREATE TABLE postings ("
    " bucket INTEGER NOT NULL,"   // the high 16 bits of the words
    " segment INTEGER NOT NULL,"  // segments.id
    " entries BLOB NOT NULL,"     // see segments.cpp, ENTRIES
    " PRIMARY KEY (bucket, segment)"
    ")";  // not WITHOUT ROWID: a table's row keeps up to about a page in place, an index's a quarter

const char* const STORE_NOT_SAME_SQL =
    "CREATE TABLE not_same ("
    " a INTEGER NOT NULL,"  // files.id, below b
    " b INTEGER NOT NULL,"  // files.id
    " PRIMARY KEY (a, b)"
    ")";
const char* const STORE_NOT_SAME_B_SQL = "CREATE INDEX not_same_b ON not_same (b)";

const char* const STORE_TABLE_SQL_V2 =
    "CREATE TABLE files ("
    " id INTEGER PRIMARY KEY,"
    " path TEXT NOT NULL UNIQUE,"
    " size INTEGER NOT NULL,"
    " mtime_ns INTEGER NOT NULL,"
    " status INTEGER NOT NULL,"           // 0 done, 2 failed (the batch file's codes)
    " reason TEXT NOT NULL,"
    " rate_family INTEGER NOT NULL,"      // 44100, 48000, 0 unknown
    " fingerprinted_at INTEGER NOT NULL,"  // seconds since 1970
    " words BLOB,"                        // 256 little-endian 32-bit words; NULL when failed
    " duration_ms INTEGER NOT NULL,"      // -1 unknown
    " codec TEXT NOT NULL,"               // '' unknown
    " bit_rate INTEGER NOT NULL,"         // bits per second, -1 unknown
    " channels INTEGER NOT NULL,"         // 0 unknown
    " sample_rate INTEGER NOT NULL,"      // Hz as stored, 0 unknown
    " missing INTEGER NOT NULL"           // 1: the file was gone at the last index of its folder
    ")";

const char* const STORE_TABLE_SQL_V1 =
    "CREATE TABLE files ("
    " id INTEGER PRIMARY KEY,"
    " path TEXT NOT NULL UNIQUE,"
    " size INTEGER NOT NULL,"
    " mtime_ns INTEGER NOT NULL,"
    " status INTEGER NOT NULL,"
    " reason TEXT NOT NULL,"
    " rate_family INTEGER NOT NULL,"
    " fingerprinted_at INTEGER NOT NULL,"
    " words BLOB"
    ")";

namespace {

struct SchemaEntry {
    std::string type, name, table;
    bool has_sql = false;
    std::string sql;
};

std::string text_of(sqlite3_stmt* st, int column)
{
    const unsigned char* t = sqlite3_column_text(st, column);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(st, column)))
             : std::string();
}

// A name from the file as it may be shown: printable ASCII, the rest '?'.
std::string shown(const std::string& name)
{
    std::string out;
    for (char c : name.substr(0, 64)) out += c >= 0x20 && c < 0x7f ? c : '?';
    return out;
}

}  // namespace

std::string store_schema_problem(sqlite3* db, int version, int& rc)
{
    const char* table_sql = version == 1   ? STORE_TABLE_SQL_V1
                            : version == 2 ? STORE_TABLE_SQL_V2
                            : version <= 4 ? STORE_TABLE_SQL_V3
                                           : STORE_TABLE_SQL;
    // The objects of the index, from version 3 on: type, name, table, statement.
    struct Expected {
        const char* type;
        const char* name;
        const char* table;
        const char* sql;
    };
    static const Expected INDEX_OBJECTS[] = {
        {"table", "pending", "pending", STORE_PENDING_SQL},
        {"table", "indexed", "indexed", STORE_INDEXED_SQL},
        {"index", "indexed_segment", "indexed", STORE_INDEXED_SEGMENT_SQL},
        {"index", "files_informative_family", "files", STORE_FAMILY_INDEX_SQL},
        {"table", "segments", "segments", STORE_SEGMENTS_SQL},
        {"table", "postings", "postings", STORE_POSTINGS_SQL},
        {"index", "sqlite_autoindex_postings_1", "postings", nullptr},  // its primary key
        // version 4 on
        {"table", "not_same", "not_same", STORE_NOT_SAME_SQL},
        {"index", "sqlite_autoindex_not_same_1", "not_same", nullptr},  // its primary key
        {"index", "not_same_b", "not_same", STORE_NOT_SAME_B_SQL},
    };
    constexpr std::size_t VERSION_3_OBJECTS = 7;
    const std::size_t expected = version >= 4 ? std::size(INDEX_OBJECTS) : version == 3 ? VERSION_3_OBJECTS : 0;
    std::size_t seen = 0;
    rc = SQLITE_OK;
    std::vector<SchemaEntry> entries;
    sqlite3_stmt* st = nullptr;
    rc = sqlite3_prepare_v2(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema", -1, &st, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        SchemaEntry e{text_of(st, 0), text_of(st, 1), text_of(st, 2), sqlite3_column_type(st, 3) != SQLITE_NULL,
                      text_of(st, 3)};
        entries.push_back(std::move(e));
        rc = SQLITE_OK;
    }
    sqlite3_finalize(st);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
    if (rc != SQLITE_OK) return "";

    const std::string damaged = "it is damaged or not fpbatch's (";
    bool table = false, index = false;
    for (const SchemaEntry& e : entries) {
        if (e.type == "table" && e.name == "files" && e.table == "files") {
            // SQLite keeps the statement a table was created with and builds
            // the table from it: the same text is the same columns, types,
            // constraints and nothing generated.
            if (!e.has_sql || e.sql != table_sql)
                return damaged + "its table 'files' is not the one fpbatch makes)";
            table = true;
        } else if (e.type == "index" && e.name == "sqlite_autoindex_files_1" && e.table == "files" && !e.has_sql) {
            index = true;  // the unique paths
        } else if (const Expected* x = [&]() -> const Expected* {
                       for (std::size_t k = 0; k < expected; ++k)
                           if (e.type == INDEX_OBJECTS[k].type && e.name == INDEX_OBJECTS[k].name) return &INDEX_OBJECTS[k];
                       return nullptr;
                   }()) {
            if (e.table != x->table || e.has_sql != (x->sql != nullptr) || (x->sql && e.sql != x->sql))
                return damaged + "its " + e.type + " '" + e.name + "' is not the one fpbatch makes)";
            ++seen;
        } else if (e.type == "view" || e.type == "trigger") {
            return damaged + "it holds a " + e.type + " '" + shown(e.name) + "', which no fingerprint store has)";
        } else {
            return damaged + "it holds the " + shown(e.type) + " '" + shown(e.name) +
                   "', which no fingerprint store has)";
        }
    }
    if (!table || !index) return damaged + "its table or its index of paths is missing)";
    if (seen != expected) return damaged + "a table or index of its fingerprint index is missing)";
    return "";
}

int harden_connection(sqlite3* db)
{
    int rc = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, STORE_MAX_ROW_BYTES);
    return rc;
}

namespace sqlite_engine {

std::string upgrade_from_version_1()
{
    return std::string("ALTER TABLE files RENAME TO files_version_1; ") + STORE_TABLE_SQL_V2 +
           "; INSERT INTO files (id, path, size, mtime_ns, status, reason, rate_family, fingerprinted_at, words,"
           " duration_ms, codec, bit_rate, channels, sample_rate, missing)"
           " SELECT id, path, size, mtime_ns, status, reason, rate_family, fingerprinted_at, words, -1, '', -1, 0, 0, 0"
           " FROM files_version_1; DROP TABLE files_version_1;";
}

std::string index_objects_sql()
{
    return std::string(STORE_PENDING_SQL) + "; " + STORE_INDEXED_SQL + "; " + STORE_INDEXED_SEGMENT_SQL + "; " +
           STORE_FAMILY_INDEX_SQL + "; " + STORE_SEGMENTS_SQL + "; " + STORE_POSTINGS_SQL + ";";
}

std::string not_same_objects_sql()
{
    return std::string(STORE_NOT_SAME_SQL) + "; " + STORE_NOT_SAME_B_SQL + ";";
}

std::string upgrade_from_version_2()
{
    return std::string("ALTER TABLE files RENAME TO files_version_2; ") + STORE_TABLE_SQL_V3 +
           "; INSERT INTO files (id, path, size, mtime_ns, status, reason, rate_family, fingerprinted_at, words,"
           " duration_ms, codec, bit_rate, channels, sample_rate, missing, informative)"
           " SELECT id, path, size, mtime_ns, status, reason, rate_family, fingerprinted_at, words, duration_ms,"
           " codec, bit_rate, channels, sample_rate, missing,"
           " CASE WHEN status = 0 THEN fpbatch_informative(words) ELSE 0 END"
           " FROM files_version_2; DROP TABLE files_version_2; " +
           index_objects_sql() + " INSERT INTO pending (id) SELECT id FROM files WHERE informative = 1;";
}

std::string upgrade_from_version_4()
{
    return "ALTER TABLE files ADD COLUMN artist TEXT NOT NULL DEFAULT ''; "
           "ALTER TABLE files ADD COLUMN title TEXT NOT NULL DEFAULT ''; "
           "ALTER TABLE files ADD COLUMN album TEXT NOT NULL DEFAULT ''; "
           "ALTER TABLE files ADD COLUMN track INTEGER NOT NULL DEFAULT 0; "
           "ALTER TABLE files ADD COLUMN decodable_ms INTEGER NOT NULL DEFAULT -1;";
}

} // namespace sqlite_engine
