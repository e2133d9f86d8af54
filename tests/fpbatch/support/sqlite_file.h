// Reading an SQLite store file directly, as another program would, for
// tests that check what the store left on disk, and for changing one as
// another program could.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace sqlite_file {

// The first column of the first row of sql, as an integer; -1 when the
// file cannot be opened or the statement gives nothing.
inline std::int64_t integer(const std::string& path, const char* sql)
{
    sqlite3* db = nullptr;
    std::int64_t out = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            out = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// What PRAGMA integrity_check says of the file ("ok" when sound).
inline std::string integrity(const std::string& path)
{
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return result;
}

// The file's tables and indexes, each as type|name|sql|, by name: two
// stores of one layout give the same text.
inline std::string schema(const std::string& path)
{
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT type, name, ifnull(sql, '') FROM sqlite_schema ORDER BY name", -1, &st,
                               nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                for (int c = 0; c < 3; ++c) out += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, c))) + "|";
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// Runs sql on the file as another program would; what SQLite says when it
// fails, empty when it does not.
inline std::string run(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    std::string problem;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        problem = "cannot open";
    } else {
        char* message = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
            problem = message ? message : "failed";
        sqlite3_free(message);
    }
    sqlite3_close(db);
    return problem;
}

// The SQL that exchanges the pages two objects of a store (tables or
// indexes) keep their contents in, the schema's text left as it is.
inline std::string swap_pages_sql(const std::string& a, const std::string& b)
{
    const std::string names = "('" + a + "', '" + b + "')";
    return "PRAGMA writable_schema = ON; CREATE TEMP TABLE roots AS SELECT name, rootpage FROM sqlite_master WHERE name IN " +
           names + "; UPDATE sqlite_master SET rootpage = (SELECT rootpage FROM temp.roots WHERE roots.name <> "
           "sqlite_master.name) WHERE name IN " + names + "; DROP TABLE temp.roots;";
}

} // namespace sqlite_file
