// The pairs of rows kept apart (fpbatch_not_same, layout 3 on).
#include "store/postgres/engine.h"

namespace postgres_engine {

// Adding a pair already stored, or deleting one that is not there, is no failure, so a call can be
// repeated.
bool PostgresStore::set_not_same(const std::vector<NotSamePair>& pairs, bool not_same, std::string& error)
{
    // Tested before the layout, so an empty list succeeds on an older store too.
    if (pairs.empty()) return true;
    if (layout_ < 3) {
        error = where_ + "its layout holds no pairs kept apart (open it for writing to bring it up to date)";
        return false;
    }
    // The server joins the two arrays again by position: pairs (3, 7) and (3, 9) go as {3, 3} and
    // {7, 9}.
    std::vector<std::int64_t> a, b;
    for (const NotSamePair& p : pairs) a.push_back(p.a), b.push_back(p.b);
    Params p;
    p.add_int8_array(a);
    p.add_int8_array(b);
    // One statement: all of them or none.
    Result r(run(in_schema(session_, not_same ? "INSERT INTO {not_same} (a, b) SELECT * FROM ROWS FROM "
                                                "(pg_catalog.unnest($1), pg_catalog.unnest($2)) ON CONFLICT DO NOTHING"
                                              : "DELETE FROM {not_same} WHERE (a, b) IN "
                                                "(SELECT * FROM ROWS FROM (pg_catalog.unnest($1), pg_catalog.unnest($2)))"),
                 p));
    if (!r.ok()) {
        error = where_ + result_problem(r) + "; nothing was changed";
        return false;
    }
    return true;
}

bool PostgresStore::not_same_pairs(std::vector<NotSamePair>& out, std::string& error)
{
    out.clear();
    if (layout_ < 3) return true;  // read as it is: the table came with layout 3
    Result r(run(in_schema(session_, "SELECT a, b FROM {not_same} ORDER BY a, b"), Params{}));
    if (!r.ok()) {
        error = where_ + result_problem(r);
        // Insufficient privilege: rights are granted table by table, so a role that reads the
        // other tables may lack this one.
        if (r.sqlstate() == "42501")
            error += " (GRANT SELECT ON " + session_.not_same + " TO this role, as the tables' owner, lets it read them)";
        return false;
    }
    for (int t = 0; t < PQntuples(r.r); ++t) {
        // A binary bigint is 8 bytes and a NULL has length 0, so this refuses both a wrong type
        // and a NULL before big_endian reads 8 bytes. The pairs already read stay in out.
        if (PQgetlength(r.r, t, 0) != 8 || PQgetlength(r.r, t, 1) != 8) {
            error = where_ + "a pair kept apart that is not two row ids";
            return false;
        }
        out.push_back({big_endian(PQgetvalue(r.r, t, 0), 8), big_endian(PQgetvalue(r.r, t, 1), 8)});
    }
    return true;
}

} // namespace postgres_engine
