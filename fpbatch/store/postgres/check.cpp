// store check and store stats of a store on a PostgreSQL server: the
// tables checked as opening checks them, this role's grants, the indexes'
// state, the server's version; and what the tables hold and take on disk.
#include "store/postgres/engine.h"

namespace postgres_engine {

namespace {

// SQL NULL reads as 0, so a caller that must tell unknown from zero tests PQgetisnull itself, as
// stats does for last_vacuum. Expects a result in text format, which is what exec_params asks for.
std::int64_t number(const PGresult* r, int t, int c)
{
    return PQgetisnull(r, t, c) ? 0 : std::strtoll(PQgetvalue(r, t, c), nullptr, 10);
}

} // namespace

// False means a query failed, with error saying why. What the check finds wrong with the store
// goes in write_problem and problems, and the answer is then still true.
bool PostgresStore::check(ServerCheck& check, std::string& error)
{
    // Starts from an empty report: problems is only appended to below, so a reused struct would
    // otherwise keep old findings.
    check = ServerCheck{};
    check.layout = layout_;
    check.library = library_;
    Result server(exec_params(session_,
                              "SELECT pg_catalog.current_setting('server_version'), pg_catalog.pg_is_in_recovery(), "
                              "CURRENT_USER::pg_catalog.text",
                              {}));
    if (server.status() != PGRES_TUPLES_OK || PQntuples(server.r) != 1) {
        error = where_ + result_problem(server);
        return false;
    }
    check.server_version = PQgetvalue(server.r, 0, 0);
    check.standby = PQgetvalue(server.r, 0, 1)[0] == 't';
    check.role = shown_name(PQgetvalue(server.r, 0, 2));
    // Rights are looked at only when the session can write at all, so one reason is kept: a
    // standby is reported as such, not as a missing grant.
    check.write_problem = read_only_problem(session_);
    if (check.write_problem.empty()) check.write_problem = write_right_problem(session_);

    {
        // Counting reads the whole table, so fpbatch's own timeout is lifted for it. The braces
        // end the guard's transaction before the index query, which runs under the normal timeout
        // again.
        const NoStatementTimeout as_long_as_it_takes(session_);
        // Layout 1 has no word_keys to count, so its query gives a constant 0 in the same place
        // and the reading below stays the same. count(word_keys) skips rows where it is NULL.
        Result counts(exec_params(session_,
                                  layout_ >= 2 ? "SELECT pg_catalog.count(*), pg_catalog.count(*) FILTER (WHERE status = 0), "
                                                 "pg_catalog.count(*) FILTER (WHERE status = 2), "
                                                 "pg_catalog.count(word_keys) FROM {files}"
                                               : "SELECT pg_catalog.count(*), pg_catalog.count(*) FILTER (WHERE status = 0), "
                                                 "pg_catalog.count(*) FILTER (WHERE status = 2), 0 FROM {files}",
                                  {}));
        if (counts.status() != PGRES_TUPLES_OK || PQntuples(counts.r) != 1) {
            error = where_ + result_problem(counts);
            return false;
        }
        // Rows of another status count in rows alone: 10 rows, 7 of status 0 and 1 of status 2,
        // give rows 10, done 7, failed 1.
        check.rows = number(counts.r, 0, 0);
        check.done = number(counts.r, 0, 1);
        check.failed = number(counts.r, 0, 2);
        check.keyed = number(counts.r, 0, 3);
    }
    // Every index of the table usable: a CREATE INDEX CONCURRENTLY that
    // did not finish, or a REINDEX that failed, leaves one invalid, which
    // the server keeps writing (or not) and never reads.
    Result indexes(exec_params(session_,
                               "SELECT c.relname::pg_catalog.text, i.indisvalid AND i.indisready "
                               "FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class c ON c.oid = i.indexrelid "
                               "WHERE i.indrelid = $1::pg_catalog.text::pg_catalog.regclass ORDER BY 1",
                               {session_.files}));
    if (indexes.status() != PGRES_TUPLES_OK) {
        error = where_ + result_problem(indexes);
        return false;
    }
    std::vector<std::string> names;
    for (int t = 0; t < PQntuples(indexes.r); ++t) {
        // Invalid indexes are listed too, so one is reported as invalid and not as missing as
        // well.
        names.push_back(PQgetvalue(indexes.r, t, 0));
        if (PQgetvalue(indexes.r, t, 1)[0] != 't')
            check.problems.push_back("its index " + shown_name(PQgetvalue(indexes.r, t, 0)) +
                                     " is invalid (a CREATE INDEX or REINDEX that did not finish): REINDEX INDEX it as "
                                     "the tables' owner");
    }
    // Indexes are matched by name alone, and only from layout 2 on.
    if (layout_ >= 2)
        for (const char* wanted : {"fpbatch_files_word_keys", "fpbatch_files_family"})
            if (std::find(names.begin(), names.end(), wanted) == names.end())
                check.problems.push_back(std::string("its index ") + wanted +
                                         " is missing: lookups read every row (restore the store from a dump, or make "
                                         "the index again as store-format.md gives it)");
    return true;
}

bool PostgresStore::stats(ServerStats& stats, std::string& error)
{
    stats = ServerStats{};
    // The two counts read every row. The guard lives until the method returns, so its COMMIT comes
    // after the figures are read.
    const NoStatementTimeout as_long_as_it_takes(session_);
    // Subselects make this one row even for an empty table. The row and library counts are exact,
    // while the tuple figures are the server's estimates. pg_table_size leaves indexes out, so the
    // table and index sizes do not overlap.
    Result r(exec_params(session_,
                         "SELECT (SELECT pg_catalog.count(*) FROM {files}), "
                         "(SELECT pg_catalog.count(DISTINCT library) FROM {files}), "
                         "pg_catalog.pg_table_size($1::pg_catalog.text::pg_catalog.regclass), "
                         "pg_catalog.pg_indexes_size($1::pg_catalog.text::pg_catalog.regclass), "
                         "(SELECT s.n_live_tup FROM pg_catalog.pg_stat_all_tables s "
                         "WHERE s.relid = $1::pg_catalog.text::pg_catalog.regclass), "
                         "(SELECT s.n_dead_tup FROM pg_catalog.pg_stat_all_tables s "
                         "WHERE s.relid = $1::pg_catalog.text::pg_catalog.regclass), "
                         "(SELECT GREATEST(s.last_vacuum, s.last_autovacuum)::pg_catalog.text "
                         "FROM pg_catalog.pg_stat_all_tables s WHERE s.relid = $1::pg_catalog.text::pg_catalog.regclass)",
                         {session_.files}));
    if (r.status() != PGRES_TUPLES_OK || PQntuples(r.r) != 1) {
        error = where_ + result_problem(r);
        return false;
    }
    stats.rows = number(r.r, 0, 0);
    stats.libraries = number(r.r, 0, 1);
    stats.table_bytes = number(r.r, 0, 2);
    stats.index_bytes = number(r.r, 0, 3);
    stats.dead_rows = number(r.r, 0, 5);
    // GREATEST skips NULLs, so this is empty only when the server records neither a manual nor an
    // automatic vacuum.
    stats.last_vacuum = PQgetisnull(r.r, 0, 6) ? "" : PQgetvalue(r.r, 0, 6);
    return true;
}

} // namespace postgres_engine

using namespace postgres_engine;

// When the store does not open, check is left untouched. The cast relies on open giving a
// PostgresStore; its session is closed when store goes out of scope.
bool check_postgres_store(const std::string& location, ServerCheck& check, std::string& error)
{
    std::unique_ptr<FingerprintStore> store = open(location, StoreAccess::read, nullptr, error);
    return store && static_cast<PostgresStore&>(*store).check(check, error);
}

bool postgres_store_stats(const std::string& location, ServerStats& stats, std::string& error)
{
    std::unique_ptr<FingerprintStore> store = open(location, StoreAccess::read, nullptr, error);
    return store && static_cast<PostgresStore&>(*store).stats(stats, error);
}
