// The store as three tables in a PostgreSQL database:
//   fpbatch_store  name/value pairs: which program's tables these are, the
//                  layout's version, the library name rows are stored under
//   fpbatch_files  one row per (library, path), with the file's identity,
//                  status and words; paths and reasons as bytes (bytea), so
//                  any name is kept byte for byte
//   fpbatch_not_same  the pairs of rows kept apart (not_same.cpp)
// Every statement sends its values as parameters in binary form and reads
// results in binary form: nothing from a path or a reason ever becomes SQL.
// The tables live in the first schema of the session's search_path that
// holds them, else in the one a new table would go in (public, as a rule);
// the session's search_path is then pinned to pg_catalog and pg_temp, and
// every table and function is named with its schema, so that no function
// or operator of another schema runs, whatever search_path the database,
// the role or the URI give.  Before any row is read, the tables are
// checked to be exactly fpbatch's: no trigger, rule, row-level security,
// default, constraint or index of another program's (anything that would
// run code as whoever writes or reads them), and an owner this role trusts.
// A lock another session holds, or a server that does not answer, ends a
// statement after a timeout (set_server_timeout), and an interrupt cancels
// the statements under way (cancel_postgres_statements).
// Several processes on several machines may write at once: rows are upserted
// on (library, path), each put in one transaction sent as one pipeline of
// unnamed statements; a deadlock between two writers or a serialization
// failure is tried again.
#include "store/postgres/engine.h"

#include <string_view>
#include <unordered_set>

namespace postgres_engine {

std::int64_t big_endian(const char* p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned char>(p[i]);
    if (bytes < 8 && (v >> (8 * bytes - 1)) & 1) v |= ~std::uint64_t{0} << (8 * bytes);
    return static_cast<std::int64_t>(v);
}

bool PostgresStore::set_missing(const std::vector<std::int64_t>& ids, bool missing, std::string& error)
{
    if (ids.empty()) return true;
    Params p;
    p.add_bytes(BOOL_OID, missing ? "\1" : "\0", 1);
    p.add_int8_array(ids);
    Result r(run_untimed(in_schema(session_, "UPDATE {files} SET missing = $1 WHERE id = ANY($2)"), p));
    if (!r.ok()) {
        error = where_ + result_problem(r) + "; nothing was changed";
        return false;
    }
    return true;
}

bool PostgresStore::find_path(const std::string& path, StoredFile& row, bool& found, std::string& error)
{
    Params p;
    p.add_text(library_);
    p.add_bytea(path);
    return find_one(in_schema(session_, select_row(layout_)) + "WHERE library = $1 AND path = $2", p, row, found, error);
}

bool PostgresStore::find_id(std::int64_t id, StoredFile& row, bool& found, std::string& error)
{
    Params p;
    p.add_int8(id);
    return find_one(in_schema(session_, select_row(layout_)) + "WHERE id = $1", p, row, found, error);
}

bool PostgresStore::each(const std::function<bool(const StoredFile& row)>& visit, std::string& error)
{
    const std::string sql = in_schema(session_, select_row(layout_)) + (scoped_ ? "WHERE library = $1 " : "") + "ORDER BY id";
    Params p;
    if (scoped_) p.add_text(library_);
    const NoStatementTimeout as_long_as_it_takes(session_);
    const Bound b(p);
    if (!PQsendQueryParams(conn_, sql.c_str(), b.count(), p.types.data(), b.values.data(), b.lengths.data(),
                           b.formats.data(), 1) ||
        !PQsetSingleRowMode(conn_)) {
        error = where_ + connection_problem();
        drain();
        return false;
    }
    bool ok = true, stopped = false;
    for (;;) {
        Result r(PQgetResult(conn_));
        if (!r.r) break;
        if (r.status() == PGRES_SINGLE_TUPLE) {
            if (!ok || stopped) continue;
            StoredFile row;
            if (!read_row(r.r, 0, row, error)) {
                ok = false;
                continue;
            }
            if (!visit(row)) stopped = true;
        } else if (r.status() != PGRES_TUPLES_OK && ok) {
            error = where_ + result_problem(r);
            ok = false;
        }
    }
    return ok;
}

bool PostgresStore::remove(const std::vector<std::int64_t>& ids, std::string& error)
{
    Params p;
    p.add_int8_array(ids);
    // The rows' pairs kept apart go with them, in the same statement.
    Result r(run_untimed(in_schema(session_, "WITH gone AS (DELETE FROM {files} WHERE id = ANY($1) RETURNING id) "
                                             "DELETE FROM {not_same} WHERE a IN (SELECT id FROM gone) OR b IN (SELECT id FROM gone)"),
                         p));
    if (!r.ok()) {
        error = where_ + result_problem(r) + "; nothing was removed";
        return false;
    }
    return true;
}

bool PostgresStore::count(std::int64_t& rows, std::string& error)
{
    Params p;
    if (scoped_) p.add_text(library_);
    Result r(run_untimed(in_schema(session_, scoped_ ? "SELECT pg_catalog.count(*) FROM {files} WHERE library = $1"
                                                     : "SELECT pg_catalog.count(*) FROM {files}"),
                         p));
    if (!r.ok() || PQntuples(r.r) != 1 || PQgetlength(r.r, 0, 0) != 8) {
        error = where_ + result_problem(r);
        return false;
    }
    rows = big_endian(PQgetvalue(r.r, 0, 0), 8);
    return true;
}

bool PostgresStore::find_one(const std::string& sql, const Params& p, StoredFile& row, bool& found, std::string& error)
{
    Result r(run(sql, p));
    if (r.status() != PGRES_TUPLES_OK) {
        error = where_ + result_problem(r);
        return false;
    }
    found = PQntuples(r.r) > 0;
    return !found || read_row(r.r, 0, row, error);
}

bool PostgresStore::read_row(const PGresult* r, int t, StoredFile& row, std::string& error) const
{
    static const int SIZES[ROW_FIELDS] = {8, -1, 8, 8, 2, -1, 4, 8, -1, 8, -1, 8, 4, 4, 1, -1, -1, -1, -1, 4, 8};
    if (PQnfields(r) != ROW_FIELDS) {
        error = where_ + "the server answered something fpbatch does not read";
        return false;
    }
    for (int c = 0; c < ROW_FIELDS; ++c) {
        const bool null_allowed = c == 8;
        if ((PQgetisnull(r, t, c) && !null_allowed) || (SIZES[c] > 0 && !PQgetisnull(r, t, c) && PQgetlength(r, t, c) != SIZES[c])) {
            error = where_ + "a row is damaged or not fpbatch's (its " + PQfname(r, c) + " is not what fpbatch writes)";
            return false;
        }
    }
    row.id = big_endian(PQgetvalue(r, t, 0), 8);
    ReadValues v;
    v.path = std::string_view(PQgetvalue(r, t, 1), static_cast<std::size_t>(PQgetlength(r, t, 1)));
    v.status = big_endian(PQgetvalue(r, t, 4), 2);
    v.has_words = !PQgetisnull(r, t, 8);
    v.duration_ms = big_endian(PQgetvalue(r, t, 9), 8);
    v.codec = std::string_view(PQgetvalue(r, t, 10), static_cast<std::size_t>(PQgetlength(r, t, 10)));
    v.bit_rate = big_endian(PQgetvalue(r, t, 11), 8);
    v.channels = big_endian(PQgetvalue(r, t, 12), 4);
    v.sample_rate = big_endian(PQgetvalue(r, t, 13), 4);
    v.missing = PQgetvalue(r, t, 14)[0] != 0 ? 1 : 0;
    v.artist = std::string_view(PQgetvalue(r, t, 16), static_cast<std::size_t>(PQgetlength(r, t, 16)));
    v.title = std::string_view(PQgetvalue(r, t, 17), static_cast<std::size_t>(PQgetlength(r, t, 17)));
    v.album = std::string_view(PQgetvalue(r, t, 18), static_cast<std::size_t>(PQgetlength(r, t, 18)));
    v.track = big_endian(PQgetvalue(r, t, 19), 4);
    v.decodable_ms = big_endian(PQgetvalue(r, t, 20), 8);
    const std::string damaged = where_ + "row " + std::to_string(row.id) + " is damaged or not fpbatch's (";
    const std::string fault = read_row_fault(v);
    if (!fault.empty()) {
        error = damaged + fault + ")";
        return false;
    }
    row.path.assign(v.path);
    row.size = big_endian(PQgetvalue(r, t, 2), 8);
    row.mtime_ns = big_endian(PQgetvalue(r, t, 3), 8);
    row.status = v.status == STORED_DONE ? Outcome::done : Outcome::failed;
    row.reason.assign(PQgetvalue(r, t, 5), static_cast<std::size_t>(PQgetlength(r, t, 5)));
    row.rate_family = static_cast<int>(big_endian(PQgetvalue(r, t, 6), 4));
    row.fingerprinted_at = big_endian(PQgetvalue(r, t, 7), 8);
    row.words = Fingerprint{};
    if (v.has_words) {
        if (static_cast<std::size_t>(PQgetlength(r, t, 8)) != WORDS_BYTES) {
            error = damaged + "its fingerprint is not " + std::to_string(WORDS_BYTES) + " bytes)";
            return false;
        }
        if (row.status == Outcome::done) {
            const unsigned char* blob = reinterpret_cast<const unsigned char*>(PQgetvalue(r, t, 8));
            for (std::size_t i = 0; i < VALUES_PER_RECORD; ++i) {
                std::uint32_t w = 0;
                for (int b = 0; b < 4; ++b) w |= static_cast<std::uint32_t>(blob[i * 4 + static_cast<std::size_t>(b)]) << (8 * b);
                row.words[i] = w;
            }
        }
    }
    row.facts.duration_ms = v.duration_ms;
    row.facts.codec.assign(v.codec);
    row.facts.bit_rate = v.bit_rate;
    row.facts.channels = static_cast<int>(v.channels);
    row.facts.sample_rate = static_cast<int>(v.sample_rate);
    row.facts.artist.assign(v.artist);
    row.facts.title.assign(v.title);
    row.facts.album.assign(v.album);
    row.facts.track = static_cast<int>(v.track);
    row.facts.decodable_ms = v.decodable_ms;
    row.missing = v.missing == 1;
    row.library.assign(PQgetvalue(r, t, 15), static_cast<std::size_t>(PQgetlength(r, t, 15)));
    return true;
}

std::unique_ptr<FingerprintStore> open(const std::string& location, StoreAccess access, const std::string* library_name,
                                       std::string& error)
{
    const std::string shown = shown_postgres_location(location);
    const std::string where = "store '" + shown + "': ";
    // The URI's own settings come after these and win over them.
    const char* keys[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
    const char* values[] = {"10", "fpbatch", location.c_str(), nullptr};
    Session s;
    s.conn = PQconnectdbParams(keys, values, 1);
    if (!s.conn) {
        error = where + "out of memory";
        return nullptr;
    }
    if (PQstatus(s.conn) != CONNECTION_OK) {
        error = where + "cannot connect (" + one_line(PQerrorMessage(s.conn)) + ")";
        PQfinish(s.conn);
        return nullptr;
    }
    cancel_on_interrupt(s.conn);
    PQsetNoticeProcessor(s.conn, [](void*, const char*) {}, nullptr);
    auto refused = [&](const std::string& why) {
        error = where + why;
        close_session(s);
        return nullptr;
    };
    std::string why = set_up_session(s);
    if (!why.empty()) return refused(why);
    if (access != StoreAccess::read) {
        why = read_only_problem(s);
        if (!why.empty()) return refused(why);
    }
    bool exists = false;
    if (!relation_exists(s, "fpbatch_store", exists, why)) return refused(why);
    if (!exists && access != StoreAccess::write)
        return refused("the database holds no fingerprint store (make one with 'fpbatch index' or 'fpbatch import')");
    if (access != StoreAccess::read) {
        why = make_or_upgrade_tables(s);
        if (!why.empty()) return refused(why);
    }
    std::string library;
    int layout = 0;
    why = schema_problem(s, library, layout);
    if (why.empty() && access != StoreAccess::read) why = write_right_problem(s);
    if (!why.empty()) return refused(why);
    const bool scoped = library_name != nullptr;
    if (scoped && !library_name->empty()) library = *library_name;
    return std::make_unique<PostgresStore>(s, shown, library, layout, scoped);
}

} // namespace postgres_engine

using namespace postgres_engine;

std::unique_ptr<FingerprintStore> open_postgres_store(const std::string& location, StoreAccess access,
                                                      std::string& error)
{
    return open(location, access, nullptr, error);
}

std::unique_ptr<FingerprintStore> open_postgres_library(const std::string& location, StoreAccess access,
                                                        const std::string& library, std::string& error)
{
    return open(location, access, &library, error);
}
