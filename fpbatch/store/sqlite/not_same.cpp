// The pairs of rows kept apart (table not_same, version 4 on).
#include "store/sqlite/engine.h"

namespace sqlite_engine {

// Adds or removes the given pairs in one transaction, so a failure part way leaves none of them
// applied. Storing a pair already there, or removing one that is not, changes nothing and is no
// error. a and b are bound as given, while not_same_pairs takes a row with a >= b for damage.
bool SqliteStore::set_not_same(const std::vector<NotSamePair>& pairs, bool not_same, std::string& error)
{
    if (pairs.empty()) return true;
    if (!begin_write(error)) return false;
    Statement st;
    int rc = sqlite3_prepare_v2(db_,
                                not_same ? "INSERT OR IGNORE INTO not_same (a, b) VALUES (?1, ?2)"
                                         : "DELETE FROM not_same WHERE a = ?1 AND b = ?2",
                                -1, &st.stmt, nullptr);
    for (std::size_t i = 0; rc == SQLITE_OK && i < pairs.size(); ++i) {
        sqlite3_reset(st.stmt);
        sqlite3_bind_int64(st.stmt, 1, pairs[i].a);
        sqlite3_bind_int64(st.stmt, 2, pairs[i].b);
        rc = sqlite3_step(st.stmt);
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    return end_write(rc, error);
}

bool SqliteStore::not_same_pairs(std::vector<NotSamePair>& out, std::string& error)
{
    out.clear();
    if (version_ < 4) return true;  // read as it is: the table came with version 4
    Statement st;
    int rc = sqlite3_prepare_v2(db_, "SELECT a, b FROM not_same ORDER BY a, b", -1, &st.stmt, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
        // The types are looked at first because sqlite3_column_int64 would turn a text into a
        // number without reporting an error.
        if (sqlite3_column_type(st.stmt, 0) != SQLITE_INTEGER || sqlite3_column_type(st.stmt, 1) != SQLITE_INTEGER)
            return damaged(error = "it is damaged (a pair kept apart that is not two row ids)");
        const NotSamePair p{sqlite3_column_int64(st.stmt, 0), sqlite3_column_int64(st.stmt, 1)};
        // Holding a below b gives a pair one form: (3, 8) passes, (8, 3) and (5, 5) are refused.
        if (p.a >= p.b) return damaged(error = "it is damaged (a pair kept apart that is not two row ids)");
        out.push_back(p);
        rc = SQLITE_OK;
    }
    if (rc == SQLITE_DONE) return still_as_opened(error);
    error = problem(rc);
    return false;
}

} // namespace sqlite_engine
