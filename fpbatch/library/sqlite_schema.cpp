/*
 * Decides whether an open SQLite database has the store's layout, and restricts what its
 * connection may run. The schema rows are first copied into memory, then matched against the one
 * permitted table and its automatic index; the first mismatch becomes the message. In
 * open_connection the restrictions go on first, so the schema is already read under them.
 */
#include "library/sqlite_schema.h"

#include <string>
#include <vector>

const char* const STORE_TABLE_SQL =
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
    ")";

namespace {

struct SchemaEntry {
    std::string type, name, table;
    bool has_sql = false;
    std::string sql;
};

// SQL NULL comes back as an empty string. The byte count is asked for after the text, so it
// measures the UTF-8 form just fetched.
std::string text_of(sqlite3_stmt* st, int column)
{
    const unsigned char* t = sqlite3_column_text(st, column);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(st, column)))
             : std::string();
}

// A name from the file as it may be shown: printable ASCII, the rest '?'.
std::string shown(const std::string& name)
{
    // Cut to 64 bytes, so a name from the file can neither flood a message nor put control
    // characters in it.
    std::string out;
    for (char c : name.substr(0, 64)) out += c >= 0x20 && c < 0x7f ? c : '?';
    return out;
}

}  // namespace

std::string store_schema_problem(sqlite3* db, int& rc)
{
    rc = SQLITE_OK;
    std::vector<SchemaEntry> entries;
    sqlite3_stmt* st = nullptr;
    rc = sqlite3_prepare_v2(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema", -1, &st, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        // Braces evaluate left to right, so column 3's type is read before text_of may convert the
        // value. has_sql keeps a NULL statement apart from an empty one.
        SchemaEntry e{text_of(st, 0), text_of(st, 1), text_of(st, 2), sqlite3_column_type(st, 3) != SQLITE_NULL,
                      text_of(st, 3)};
        entries.push_back(std::move(e));
        rc = SQLITE_OK;
    }
    sqlite3_finalize(st);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
    // An empty result here means the schema was not read; callers must check rc before taking it
    // as a match.
    if (rc != SQLITE_OK) return "";

    const std::string damaged = "it is damaged or not fpbatch's (";
    bool table = false, index = false;
    for (const SchemaEntry& e : entries) {
        if (e.type == "table" && e.name == "files" && e.table == "files") {
            // SQLite keeps the statement a table was created with and builds
            // the table from it: the same text is the same columns, types,
            // constraints and nothing generated.
            if (!e.has_sql || e.sql != STORE_TABLE_SQL)
                return damaged + "its table 'files' is not the one fpbatch makes)";
            table = true;
        } else if (e.type == "index" && e.name == "sqlite_autoindex_files_1" && e.table == "files" && !e.has_sql) {
            // SQLite stores NULL as the statement of an index it makes for a UNIQUE constraint,
            // hence the has_sql test.
            index = true;  // the unique paths
        } else if (e.type == "view" || e.type == "trigger") {
            return damaged + "it holds a " + e.type + " '" + shown(e.name) + "', which no fingerprint store has)";
        } else {
            return damaged + "it holds the " + shown(e.type) + " '" + shown(e.name) +
                   "', which no fingerprint store has)";
        }
    }
    if (!table || !index) return damaged + "its table or its index of paths is missing)";
    return "";
}

int harden_connection(sqlite3* db)
{
    int rc = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    // Returns the previous limit, not an error code, so rc is left alone.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, STORE_MAX_ROW_BYTES);
    return rc;
}
