// The store as two tables in a PostgreSQL database:
//   fpbatch_store  name/value pairs: which program's tables these are, the
//                  layout's version, the library name rows are stored under
//   fpbatch_files  one row per (library, path), with the file's identity,
//                  status and words; paths and reasons as bytes (bytea), so
//                  any name is kept byte for byte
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
// prepared statements; a deadlock between two writers or a serialization
// failure is tried again.
#include "store/postgres/engine.h"

namespace postgres_engine {

std::int64_t big_endian(const char* p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned char>(p[i]);
    if (bytes < 8 && (v >> (8 * bytes - 1)) & 1) v |= ~std::uint64_t{0} << (8 * bytes);
    return static_cast<std::int64_t>(v);
}

bool PostgresStore::put(std::vector<StoredFile>& rows, std::string& error)
{
    for (const StoredFile& row : rows) {
        if (!row_storable(row)) {
            error = where_ + ROW_REFUSED + "; nothing was stored";
            return false;
        }
    }
    // In the given order, so that new rows are numbered as they come;
    // two writers whose batches share paths may then deadlock, which
    // the server breaks by failing one of them: that one tries again.
    for (int attempt = 1;; ++attempt) {
        std::string why, sqlstate;
        if (put_once(rows, why, sqlstate)) return true;
        exec("ROLLBACK");
        const bool retry = sqlstate == "40P01" || sqlstate == "40001";
        if (!retry || attempt == PUT_ATTEMPTS) {
            error = where_ + why + "; nothing of this batch was stored";
            return false;
        }
    }
}

bool PostgresStore::set_missing(const std::vector<std::int64_t>& ids, bool missing, std::string& error)
{
    if (ids.empty()) return true;
    Params p;
    p.add_bytes(BOOL_OID, missing ? "\1" : "\0", 1);
    p.add_int8_array(ids);
    const NoStatementTimeout as_long_as_it_takes(session_);
    Result r(run(in_schema(session_, "UPDATE {files} SET missing = $1 WHERE id = ANY($2)"), p));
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
    const NoStatementTimeout as_long_as_it_takes(session_);
    Result r(run(in_schema(session_, "DELETE FROM {files} WHERE id = ANY($1)"), p));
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
    const NoStatementTimeout as_long_as_it_takes(session_);
    Result r(run(in_schema(session_, scoped_ ? "SELECT pg_catalog.count(*) FROM {files} WHERE library = $1"
                                             : "SELECT pg_catalog.count(*) FROM {files}"),
                 p));
    if (!r.ok() || PQntuples(r.r) != 1 || PQgetlength(r.r, 0, 0) != 8) {
        error = where_ + result_problem(r);
        return false;
    }
    rows = big_endian(PQgetvalue(r.r, 0, 0), 8);
    return true;
}

Params PostgresStore::row_params(const StoredFile& row) const
{
    const bool done = row.status == Outcome::done;
    unsigned char blob[WORDS_BYTES];
    for (std::size_t i = 0; i < VALUES_PER_RECORD; ++i)
        for (int b = 0; b < 4; ++b) blob[i * 4 + static_cast<std::size_t>(b)] = static_cast<unsigned char>(row.words[i] >> (8 * b));
    Params p;
    p.add_text(library_);
    p.add_bytea(row.path);
    p.add_int8(row.size);
    p.add_int8(row.mtime_ns);
    p.add_int2(done ? STORED_DONE : STORED_FAILED);
    const std::string_view reason = stored_reason(row.reason);
    p.add_bytes(BYTEA_OID, reason.data(), reason.size());
    p.add_int4(row.rate_family);
    p.add_int8(row.fingerprinted_at);
    if (done) p.add_bytes(BYTEA_OID, blob, WORDS_BYTES);
    else p.add_null(BYTEA_OID);
    const AudioFacts facts = stored_facts(row.facts);
    p.add_int8(facts.duration_ms);
    p.add_text(facts.codec);
    p.add_int8(facts.bit_rate);
    p.add_int4(facts.channels);
    p.add_int4(facts.sample_rate);
    p.add_bytes(BOOL_OID, row.missing ? "\1" : "\0", 1);
    p.add_int8(row.id);
    if (done && !is_uninformative(row.words)) p.add_int4_array(word_keys(row.words));
    else p.add_null(INT4_ARRAY_OID);
    p.add_bytea(facts.artist);
    p.add_bytea(facts.title);
    p.add_bytea(facts.album);
    p.add_int4(facts.track);
    p.add_int8(facts.decodable_ms);
    return p;
}

bool PostgresStore::put_once(std::vector<StoredFile>& rows, std::string& why, std::string& sqlstate)
{
    static const char* const COLUMN_LIST =
        "library, path, size, mtime_ns, status, reason, rate_family, fingerprinted_at, words, duration_ms, codec, "
        "bit_rate, channels, sample_rate, missing, artist, title, album, track, decodable_ms";
    // A row whose id is set takes over that row, path and all: another
    // row of its path (stored meanwhile) gives way first.
    static const char* const FREE_PATH = "DELETE FROM {files} WHERE library = $1 AND path = $2 AND id <> $16";
    static const std::string TAKE_OVER =
        "UPDATE {files} SET (" + std::string(COLUMN_LIST) +
        ", word_keys) = ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $18, $19, $20, $21, $22, "
        "$17) WHERE id = $16 "
        "RETURNING id";
    // Any other row (and one whose id has no row any more) is added, or
    // replaces the row of its path.  No row has id 0, so a row without
    // an id is always upserted; one whose row was just taken over is not.
    static const std::string UPSERT =
        std::string("INSERT INTO {files} (") + COLUMN_LIST +
        ", word_keys) SELECT $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $18, $19, $20, $21, "
        "$22, $17 "
        "WHERE NOT EXISTS (SELECT 1 FROM {files} WHERE id = $16) "
        "ON CONFLICT (library, path) DO UPDATE SET size = EXCLUDED.size, mtime_ns = EXCLUDED.mtime_ns, "
        "status = EXCLUDED.status, reason = EXCLUDED.reason, rate_family = EXCLUDED.rate_family, "
        "fingerprinted_at = EXCLUDED.fingerprinted_at, words = EXCLUDED.words, duration_ms = EXCLUDED.duration_ms, "
        "codec = EXCLUDED.codec, bit_rate = EXCLUDED.bit_rate, channels = EXCLUDED.channels, "
        "sample_rate = EXCLUDED.sample_rate, missing = EXCLUDED.missing, artist = EXCLUDED.artist, "
        "title = EXCLUDED.title, album = EXCLUDED.album, track = EXCLUDED.track, "
        "decodable_ms = EXCLUDED.decodable_ms, word_keys = EXCLUDED.word_keys RETURNING id";
    // The server parses and plans them once for the connection, not
    // once a row.
    const char* const STATEMENTS[][2] = {
        {"fpbatch_free_path", FREE_PATH}, {"fpbatch_take_over", TAKE_OVER.c_str()}, {"fpbatch_upsert", UPSERT.c_str()}};
    constexpr std::size_t NO_ROW = ~std::size_t{0}, PREPARE = NO_ROW - 1;
    // For each statement sent, in order, the row whose id its result
    // may hold (NO_ROW: none; PREPARE: it prepares a statement).
    std::vector<std::size_t> sent;
    if (PQenterPipelineMode(conn_) != 1) {
        why = connection_problem();
        return false;
    }
    const Params none;
    bool queued = true;
    if (!prepared_) {
        const std::vector<Oid> types = row_params(StoredFile{}).types;
        for (const auto& [name, sql] : STATEMENTS) {
            queued = queued && PQsendPrepare(conn_, name, in_schema(session_, sql).c_str(),
                                             static_cast<int>(types.size()), types.data()) == 1;
            sent.push_back(PREPARE);
        }
    }
    queued = queued && send("BEGIN", none);
    sent.push_back(NO_ROW);
    for (std::size_t k = 0; queued && k < rows.size(); ++k) {
        const Params p = row_params(rows[k]);
        if (rows[k].id != 0) {
            queued = send_prepared("fpbatch_free_path", p) && send_prepared("fpbatch_take_over", p);
            sent.push_back(NO_ROW);
            sent.push_back(k);
        }
        queued = queued && send_prepared("fpbatch_upsert", p);
        sent.push_back(k);
    }
    queued = queued && send("COMMIT", none);
    sent.push_back(NO_ROW);
    queued = queued && PQpipelineSync(conn_) == 1;

    // Each statement's result, then the end of its results (a null);
    // after the first failure the server skips the rest, and their
    // results say so.
    bool ok = queued;
    if (!queued) why = connection_problem();
    std::vector<std::int64_t> ids(rows.size(), 0);
    std::size_t prepares = 0;
    bool answered = queued;  // every result came, the sync's too
    for (std::size_t k : sent) {
        Result r(answered && PQstatus(conn_) != CONNECTION_BAD ? PQgetResult(conn_) : nullptr);
        if (!r.r) {
            if (ok) why = connection_problem();
            ok = answered = false;
            break;
        }
        drain();
        if (!ok) continue;
        if (!r.ok()) {
            why = result_problem(r);
            sqlstate = r.sqlstate();
            ok = false;
        } else if (k == PREPARE) {
            prepared_ = ++prepares == std::size(STATEMENTS);
        } else if (k != NO_ROW && PQntuples(r.r) == 1 && PQgetlength(r.r, 0, 0) == 8) {
            ids[k] = big_endian(PQgetvalue(r.r, 0, 0), 8);
        }
    }
    if (answered) {
        Result sync(PQgetResult(conn_));
        if (sync.status() != PGRES_PIPELINE_SYNC && ok) {
            why = result_problem(sync);
            ok = false;
        }
    }
    if (PQexitPipelineMode(conn_) != 1 && ok) {
        why = connection_problem();
        ok = false;
    }
    if (ok && PQstatus(conn_) == CONNECTION_BAD) {
        why = connection_problem();
        ok = false;
    }
    if (!ok) return false;
    if (std::find(ids.begin(), ids.end(), 0) != ids.end()) {
        why = "the server answered something fpbatch does not read";
        return false;
    }
    for (std::size_t k = 0; k < rows.size(); ++k) rows[k].id = ids[k];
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
