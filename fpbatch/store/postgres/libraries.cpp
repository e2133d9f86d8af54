// The libraries of a store on a PostgreSQL server: their names and counts,
// and forgetting the rows of one beneath a folder, in batches.
#include "store/postgres/engine.h"

namespace postgres_engine {

namespace {

// The rows of library $1 beneath a folder ("" for all of them), as a
// condition on path bound to $2 to $5 (see beneath_bounds).
std::string beneath_condition(const std::string& folder)
{
    return folder.empty() ? "library = $1" : "library = $1 AND ((path >= $2 AND path < $3) OR (path >= $4 AND path < $5))";
}

void add_beneath(Params& p, const std::string& library, const std::string& folder)
{
    p.add_text(library);
    if (folder.empty()) return;
    for (const std::string& bound : beneath_bounds(folder)) p.add_bytea(bound);
}

} // namespace

bool PostgresStore::libraries(std::vector<StoreLibrary>& out, std::string& error)
{
    out.clear();
    const NoStatementTimeout as_long_as_it_takes(session_);
    Result r(run(in_schema(session_, "SELECT library, pg_catalog.count(*), "
                                     "pg_catalog.count(*) FILTER (WHERE status = 2), "
                                     "pg_catalog.count(*) FILTER (WHERE missing), "
                                     "pg_catalog.max(fingerprinted_at) FROM {files} GROUP BY library"),
                 Params{}));
    if (r.status() != PGRES_TUPLES_OK || PQnfields(r.r) != 5) {
        error = where_ + result_problem(r);
        return false;
    }
    for (int t = 0; t < PQntuples(r.r); ++t) {
        for (int c = 1; c < 5; ++c)
            if (PQgetisnull(r.r, t, c) || PQgetlength(r.r, t, c) != 8) {
                error = where_ + "the server answered something fpbatch does not read";
                return false;
            }
        StoreLibrary one;
        one.name.assign(PQgetvalue(r.r, t, 0), static_cast<std::size_t>(PQgetlength(r.r, t, 0)));
        one.rows = big_endian(PQgetvalue(r.r, t, 1), 8);
        one.failed = big_endian(PQgetvalue(r.r, t, 2), 8);
        one.missing = big_endian(PQgetvalue(r.r, t, 3), 8);
        one.last_fingerprinted = big_endian(PQgetvalue(r.r, t, 4), 8);
        out.push_back(std::move(one));
    }
    std::sort(out.begin(), out.end(), [](const StoreLibrary& a, const StoreLibrary& b) { return a.name < b.name; });
    return true;
}

bool PostgresStore::library_names(std::vector<std::string>& names, std::string& error)
{
    names.clear();
    // One step of the index on (library, path) per library, not a read of
    // every row: each name is the least one above the one before.
    Result r(run(in_schema(session_,
                           "WITH RECURSIVE l(name) AS ((SELECT library FROM {files} ORDER BY library LIMIT 1) "
                           "UNION ALL SELECT (SELECT f.library FROM {files} f WHERE f.library > l.name "
                           "ORDER BY f.library LIMIT 1) FROM l WHERE l.name IS NOT NULL) "
                           "SELECT name FROM l WHERE name IS NOT NULL"),
                 Params{}));
    if (r.status() != PGRES_TUPLES_OK || PQnfields(r.r) != 1) {
        error = where_ + result_problem(r);
        return false;
    }
    for (int t = 0; t < PQntuples(r.r); ++t)
        names.emplace_back(PQgetvalue(r.r, t, 0), static_cast<std::size_t>(PQgetlength(r.r, t, 0)));
    std::sort(names.begin(), names.end());
    return true;
}

bool PostgresStore::count_beneath(const std::string& folder, std::int64_t& rows, std::string& error)
{
    Params p;
    add_beneath(p, library_, folder);
    const NoStatementTimeout as_long_as_it_takes(session_);
    Result r(run(in_schema(session_, "SELECT pg_catalog.count(*) FROM {files} WHERE ") + beneath_condition(folder), p));
    if (!r.ok() || PQntuples(r.r) != 1 || PQgetlength(r.r, 0, 0) != 8) {
        error = where_ + result_problem(r);
        return false;
    }
    rows = big_endian(PQgetvalue(r.r, 0, 0), 8);
    return true;
}

bool PostgresStore::forget_beneath(const std::string& folder, std::size_t limit, std::int64_t& removed,
                                   std::string& error)
{
    removed = 0;
    if (limit == 0) return true;
    Params p;
    add_beneath(p, library_, folder);
    p.add_int8(static_cast<std::int64_t>(limit));
    const std::string n = folder.empty() ? "$2" : "$6";
    // One statement, its own transaction; in the order of the index on
    // (library, path), so that a batch reads the index from where the
    // folder's rows begin, not the table from its start.
    // The rows' pairs kept apart go with them.
    Result r(run(in_schema(session_, "WITH gone AS (DELETE FROM {files} WHERE id IN (SELECT id FROM {files} WHERE ") +
                     beneath_condition(folder) + " ORDER BY library, path LIMIT " + n +
                     ") RETURNING id), unpaired AS (DELETE FROM " + session_.not_same +
                     " WHERE a IN (SELECT id FROM gone) OR b IN (SELECT id FROM gone)) SELECT pg_catalog.count(*) FROM gone",
                 p));
    if (!r.ok() || PQntuples(r.r) != 1 || PQgetlength(r.r, 0, 0) != 8) {
        error = where_ + result_problem(r) + "; nothing of this batch was removed";
        return false;
    }
    removed = big_endian(PQgetvalue(r.r, 0, 0), 8);
    return true;
}

} // namespace postgres_engine
