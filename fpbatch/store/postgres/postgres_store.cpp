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
#include "store/postgres/postgres_store.h"
#include "store/store_location.h"

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr const char APPLICATION[] = "fpbatch fingerprint store";
// The layout of these tables, which a later one raises (independent of the
// SQLite store's versions).  Layout 2 added the search keys (word_keys) and
// their indexes; a store of layout 1 is brought up to date in one
// transaction when opened for writing, and searched row by row when only
// read.
constexpr int LAYOUT_VERSION = 2;
constexpr std::size_t WORDS_BYTES = VALUES_PER_RECORD * 4;
constexpr int PUT_ATTEMPTS = 20;
// How long a statement may wait for a lock another session holds, and take
// for an answer, unless --pg-timeout, the URI's options or the server's
// settings say otherwise: far more than a healthy store ever takes for
// either (a lookup takes milliseconds, a batch of rows a second at most),
// so that it fires only on a store another session has locked or a server
// that has stopped answering.  Reading every row, and the statements whose
// work grows with the store or with what a command was given, have no time
// limit of fpbatch's (only the lock timeout).
constexpr int DEFAULT_TIMEOUT_MS = 60000;

// The seconds of set_server_timeout; -1 when not set.
std::atomic<int> server_timeout_s{-1};

// Type OIDs of the parameters sent (pg_type.h).
constexpr Oid BOOL_OID = 16;
constexpr Oid BYTEA_OID = 17;
constexpr Oid INT8_OID = 20;
constexpr Oid INT2_OID = 21;
constexpr Oid INT4_OID = 23;
constexpr Oid TEXT_OID = 25;
constexpr Oid INT8_ARRAY_OID = 1016;
constexpr Oid INT4_ARRAY_OID = 1007;

const char* const CREATE_SQL[] = {
    "CREATE TABLE {store} (name text PRIMARY KEY, value text NOT NULL)",
    "CREATE TABLE {files} ("
    " id bigserial PRIMARY KEY,"
    " library text NOT NULL,"
    " path bytea NOT NULL CHECK (pg_catalog.octet_length(path) BETWEEN 1 AND 4096),"
    " size bigint NOT NULL,"
    " mtime_ns bigint NOT NULL,"
    " status smallint NOT NULL CHECK (status IN (0, 2)),"
    " reason bytea NOT NULL,"
    " rate_family integer NOT NULL,"
    " fingerprinted_at bigint NOT NULL,"
    " words bytea CHECK (words IS NULL OR pg_catalog.octet_length(words) = 1024),"
    " duration_ms bigint NOT NULL,"
    " codec text NOT NULL,"
    " bit_rate bigint NOT NULL,"
    " channels integer NOT NULL,"
    " sample_rate integer NOT NULL,"
    " missing boolean NOT NULL,"
    " UNIQUE (library, path))",
};

// From layout 1 to 2: the search keys of every row and their indexes.
// word_keys holds a done, informative row's distinct key words (each as the
// signed 32-bit number of its bits), NULL for any other row; the GIN index
// over them answers "which rows hold any of these words" (of the words that
// are keys: see is_key), and the B-tree
// over rate_family counts the rows of another analysis family without
// reading them.  The keys are kept in the row itself (STORAGE MAIN): a
// candidate's rank reads them at no extra fetch, while its words, needed
// only by the candidates returned, may move to the TOAST table.  Existing
// rows get their keys here, computed from their words by the server (the
// same bytes put sends: little-endian words).
const char* const UPGRADE_TO_2_SQL[] = {
    "ALTER TABLE {files} ADD COLUMN word_keys integer[]",
    "ALTER TABLE {files} ALTER COLUMN word_keys SET STORAGE MAIN",
    // ANALYZE keeps a word among the common ones when its sample holds it in
    // more than about 9 * 128 / (10 * target * 1000 / 7) of the rows: 0.8 %
    // at the default target of 100, 0.08 % at 1,000 (its sample then is
    // 300,000 rows).  With 1,000, a word held by MAX_POSTINGS_PER_KEY rows
    // is seen in a store of up to about 5 million.
    "ALTER TABLE {files} ALTER COLUMN word_keys SET STATISTICS 1000",
    "UPDATE {files} SET word_keys = (SELECT CASE WHEN pg_catalog.count(DISTINCT w) >= 16 THEN "
    "pg_catalog.array_agg(DISTINCT w) FILTER (WHERE (((w::bigint & 4294967295) * 40503) >> 31) & 1 = 0) END "
    "FROM (SELECT (pg_catalog.get_byte(words, i) | (pg_catalog.get_byte(words, i + 1) << 8) | "
    "(pg_catalog.get_byte(words, i + 2) << 16) | (pg_catalog.get_byte(words, i + 3) << 24)) AS w "
    "FROM pg_catalog.generate_series(0, 1020, 4) AS i) AS ws) "
    "WHERE status = 0 AND words IS NOT NULL",
    // Entries go straight into the index: a pending list that every writer
    // appends to under one lock, and that one of them then merges, stores
    // fewer rows a second with several writers (1,600 against 4,400 for
    // eight in bench/bench_postgres.sh), and every search reads all of it.
    "CREATE INDEX fpbatch_files_word_keys ON {files} USING gin (word_keys) WITH (fastupdate = off)",
    // Partial on status as well, which the candidates' query does not name:
    // the planner can then never take it for a scan of all keyed rows.
    "CREATE INDEX fpbatch_files_family ON {files} (rate_family) WHERE status = 0 AND word_keys IS NOT NULL",
    "UPDATE {store} SET value = '2' WHERE name = 'schema_version'",
};

// The columns of fpbatch_files as the server describes them, in order.
const char* const COLUMNS[][2] = {
    {"id", "bigint"},        {"library", "text"},     {"path", "bytea"},       {"size", "bigint"},
    {"mtime_ns", "bigint"},  {"status", "smallint"},  {"reason", "bytea"},     {"rate_family", "integer"},
    {"fingerprinted_at", "bigint"}, {"words", "bytea"},  {"duration_ms", "bigint"}, {"codec", "text"},
    {"bit_rate", "bigint"},  {"channels", "integer"}, {"sample_rate", "integer"}, {"missing", "boolean"},
    {"word_keys", "integer[]"},  // from layout 2 on
};
constexpr int LAYOUT_1_COLUMNS = 16;
constexpr int ROW_FIELDS = 15;

const char* const SELECT_ROW =
    "SELECT id, path, size, mtime_ns, status, reason, rate_family, fingerprinted_at, words, duration_ms, codec, "
    "bit_rate, channels, sample_rate, missing FROM {files} ";

// One result, cleared on every path.
struct Result {
    PGresult* r = nullptr;
    explicit Result(PGresult* result) : r(result) {}
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    ~Result() { PQclear(r); }
    ExecStatusType status() const { return PQresultStatus(r); }
    bool ok() const { return status() == PGRES_COMMAND_OK || status() == PGRES_TUPLES_OK; }
    std::string sqlstate() const
    {
        const char* s = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        return s ? s : "";
    }
};

// A message of libpq or the server on one line: its lines joined, the
// "ERROR:" prefix and trailing blanks dropped.
std::string one_line(const char* message)
{
    std::string s = message ? message : "";
    if (s.rfind("ERROR:", 0) == 0) s.erase(0, 6);
    std::string out;
    bool blank = false;
    for (char c : s) {
        if (c == '\n' || c == '\t' || c == '\r' || c == ' ') {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += c;
    }
    return out.empty() ? "the server gave no reason" : out;
}

// Binary parameters.
struct Params {
    std::vector<std::string> values;
    std::vector<Oid> types;
    std::vector<bool> nulls;  // by value: sent as NULL (a failed file's words and keys)
    void add_bytes(Oid type, const void* p, std::size_t n)
    {
        values.emplace_back(static_cast<const char*>(p), n);
        types.push_back(type);
        nulls.push_back(false);
    }
    void add_null(Oid type)
    {
        values.emplace_back();
        types.push_back(type);
        nulls.push_back(true);
    }
    void add_int(Oid type, std::int64_t v, int bytes)
    {
        std::string s(static_cast<std::size_t>(bytes), '\0');
        for (int i = 0; i < bytes; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
        values.push_back(std::move(s));
        types.push_back(type);
        nulls.push_back(false);
    }
    void add_text(const std::string& s) { add_bytes(TEXT_OID, s.data(), s.size()); }
    void add_bytea(const std::string& s) { add_bytes(BYTEA_OID, s.data(), s.size()); }
    void add_int8(std::int64_t v) { add_int(INT8_OID, v, 8); }
    void add_int4(std::int64_t v) { add_int(INT4_OID, v, 4); }
    void add_int2(std::int64_t v) { add_int(INT2_OID, v, 2); }
    // A one-dimensional int8[] in the binary array format.
    void add_int8_array(const std::vector<std::int64_t>& list)
    {
        std::string s;
        auto put32 = [&s](std::uint32_t v) {
            for (int i = 3; i >= 0; --i) s += static_cast<char>(v >> (8 * i));
        };
        put32(1);  // dimensions
        put32(0);  // no nulls
        put32(INT8_OID);
        put32(static_cast<std::uint32_t>(list.size()));
        put32(1);  // lower bound
        for (std::int64_t v : list) {
            put32(8);
            for (int i = 7; i >= 0; --i) s += static_cast<char>(static_cast<std::uint64_t>(v) >> (8 * i));
        }
        values.push_back(std::move(s));
        types.push_back(INT8_ARRAY_OID);
        nulls.push_back(false);
    }
    // A one-dimensional int4[] in the binary array format: each word as the
    // signed 32-bit number of the same bits.
    void add_int4_array(const std::vector<std::uint32_t>& list)
    {
        std::string s;
        s.reserve(20 + 8 * list.size());
        auto put32 = [&s](std::uint32_t v) {
            for (int i = 3; i >= 0; --i) s += static_cast<char>(v >> (8 * i));
        };
        put32(1);  // dimensions
        put32(0);  // no nulls
        put32(INT4_OID);
        put32(static_cast<std::uint32_t>(list.size()));
        put32(1);  // lower bound
        for (std::uint32_t v : list) {
            put32(4);
            put32(v);
        }
        values.push_back(std::move(s));
        types.push_back(INT4_ARRAY_OID);
        nulls.push_back(false);
    }
};

std::int64_t big_endian(const char* p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned char>(p[i]);
    if (bytes < 8 && (v >> (8 * bytes - 1)) & 1) v |= ~std::uint64_t{0} << (8 * bytes);
    return static_cast<std::int64_t>(v);
}

// Which words are search keys: about half of all values, chosen by a bit
// of the value's product with an odd number (so the same for a word
// wherever it stands), as KEY_SQL computes it too.  Every word a key would
// make the server's index write 256 entries a row, which holds eight
// writers at about 4,000 rows a second; half of them, with a query's words
// flipped in any of their 32 bits (the index has no buckets, so a flip of
// any bit costs the same), finds about as many copies as the in-memory
// index finds with every word and 16 low bits (at a bit error rate of 0.15
// a copy keeps some 9 words a key reaches, of which half are keys).
bool is_key(std::uint32_t word)
{
    return ((std::uint64_t{word} * 40503u >> 31) & 1u) == 0;
}

// A row's search keys: its distinct words that are keys, in the order of
// the signed numbers the server holds them as (as the upgrade's array_agg
// gives them).
std::vector<std::uint32_t> word_keys(const Fingerprint& words)
{
    std::vector<std::uint32_t> keys;
    for (std::uint32_t w : words)
        if (is_key(w)) keys.push_back(w);
    std::sort(keys.begin(), keys.end(),
              [](std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a) < static_cast<std::int32_t>(b); });
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

// Candidates returned by one search at most, whatever max_verified asks:
// each brings its words (about 1 KB), so that a search moves at most a
// few hundred kilobytes however many rows share words with the query.
constexpr std::size_t SERVER_MAX_VERIFIED = 256;

// The candidates of a query: the rows holding any of its keys ($1, int4[])
// but row $2, of family $3 or none (0: any), ranked by how many of their
// distinct words are keys, then by id; $4 of them at most, each with the
// number of candidates in all.  The planner prices a GIN scan of thousands
// of keys above reading every row (or every row of the family), which
// takes seconds where the index takes milliseconds: it runs with sequential
// scans priced out (see run_on_index), and the family test is no index
// condition (rate_family + 0).
const char* const CANDIDATES_SQL =
    "WITH c AS (SELECT id, rate_family, words, "
    "(SELECT pg_catalog.count(*) FROM pg_catalog.unnest(word_keys) AS k WHERE k = ANY ($1)) AS shared "
    "FROM {files} WHERE word_keys && $1 AND id <> $2 AND ($3 = 0 OR rate_family + 0 IN (0, $3))) "
    "SELECT id, rate_family, words, pg_catalog.count(*) OVER () FROM c ORDER BY shared DESC, id LIMIT $4";

// Rows with keys of a known family other than $1, but row $2: counted on
// the family index, no row read.
const char* const OTHER_FAMILY_SQL =
    "SELECT (SELECT pg_catalog.count(*) FROM {files} WHERE status = 0 AND word_keys IS NOT NULL AND rate_family > 0 AND "
    "rate_family < $1) + "
    "(SELECT pg_catalog.count(*) FROM {files} WHERE status = 0 AND word_keys IS NOT NULL AND rate_family > $1) - "
    "(SELECT pg_catalog.count(*) FROM {files} WHERE id = $2 AND status = 0 AND word_keys IS NOT NULL AND rate_family > 0 AND "
    "rate_family <> $1)";

// The words the server's statistics find in many rows (a bounded sample
// that autovacuum's ANALYZE refreshes): each with the share of rows holding
// it, and the rows the table holds.  $1: the store's schema.
const char* const COMMON_WORDS_SQL =
    "SELECT u.e, u.f * GREATEST(c.reltuples, 0) FROM pg_catalog.pg_stats s "
    "CROSS JOIN LATERAL ROWS FROM (pg_catalog.unnest(s.most_common_elems::pg_catalog.text::pg_catalog.int4[]), "
    "pg_catalog.unnest(s.most_common_elem_freqs)) AS u(e, f) "
    "JOIN pg_catalog.pg_namespace n ON n.nspname = $1 "
    "JOIN pg_catalog.pg_class c ON c.relnamespace = n.oid AND c.relname = 'fpbatch_files' "
    "WHERE s.schemaname = $1 AND s.tablename = 'fpbatch_files' AND s.attname = 'word_keys' "
    "AND u.e IS NOT NULL";

// --- Sessions -------------------------------------------------------------

// One connection to the server and what fpbatch set it up with.
struct Session {
    PGconn* conn = nullptr;
    std::string schema;        // the store's schema; empty when the session had none
    std::string files, store;  // fpbatch_files and fpbatch_store named with it, as SQL
    int lock_ms = 0;           // the lock timeout in force (0: none)
    int statement_ms = 0;      // the statement timeout in force (0: none)
    bool own_statement_timeout = false;  // statement_ms is fpbatch's, lifted where the work grows with the store
};

// sql with {files} and {store} replaced by the session's tables.
std::string in_schema(const Session& s, const char* sql)
{
    std::string out;
    for (const char* c = sql; *c;) {
        if (std::strncmp(c, "{files}", 7) == 0) out += s.files, c += 7;
        else if (std::strncmp(c, "{store}", 7) == 0) out += s.store, c += 7;
        else out += *c++;
    }
    return out;
}

// A name as an SQL identifier, in double quotes.
std::string identifier(const std::string& name)
{
    std::string q = "\"";
    for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// Connections whose statement an interrupt cancels (cancel_postgres_statements),
// each with its cancel request.  A connection beyond them is not cancelled.
struct CancelSlot {
    std::atomic<PGconn*> conn{nullptr};
    std::atomic<PGcancel*> cancel{nullptr};
};
CancelSlot cancel_slots[8];
std::atomic<int> cancelling{0};        // interrupts using a cancel request now
std::atomic<bool> cancel_sent{false};  // an interrupt has cancelled a statement
static_assert(std::atomic<PGcancel*>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

void cancel_on_interrupt(PGconn* conn)
{
    PGcancel* cancel = PQgetCancel(conn);
    if (!cancel) return;
    for (CancelSlot& slot : cancel_slots) {
        PGconn* none = nullptr;
        if (slot.conn.compare_exchange_strong(none, conn)) {
            slot.cancel.store(cancel);
            return;
        }
    }
    PQfreeCancel(cancel);
}

// Closes the connection, once no interrupt can be using its cancel request.
void close_session(Session& s)
{
    if (!s.conn) return;
    for (CancelSlot& slot : cancel_slots) {
        if (slot.conn.load() != s.conn) continue;
        PGcancel* cancel = slot.cancel.exchange(nullptr);
        while (cancelling.load() != 0) std::this_thread::yield();
        PQfreeCancel(cancel);
        slot.conn.store(nullptr);
    }
    PQfinish(s.conn);
    s.conn = nullptr;
}

// "2 s", "1.5 s".
std::string seconds_text(int ms)
{
    std::string s = std::to_string(ms / 1000);
    if (ms % 1000) {
        std::string part = std::to_string(1000 + ms % 1000).substr(1);
        while (part.back() == '0') part.pop_back();
        s += "." + part;
    }
    return s + " s";
}

// What went wrong with a statement (r, null when there is no result), on
// one line: a connection lost, a timeout of the session's, an interrupt,
// or the server's own message.
std::string statement_problem(const Session& s, const PGresult* r)
{
    if (PQstatus(s.conn) == CONNECTION_BAD)
        return "the connection to the server was lost (" + one_line(PQerrorMessage(s.conn)) + ")";
    if (!r) return one_line(PQerrorMessage(s.conn));
    const char* field = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    const std::string state = field ? field : "";
    const std::string why = one_line(PQresultErrorMessage(r));
    if (state == "57014" && cancel_sent.load()) return "interrupted (the server's statement was cancelled)";
    if (state == "55P03" && s.lock_ms > 0)
        return "the server did not answer within " + seconds_text(s.lock_ms) + " (" + why +
               "): another session holds a lock on the store's tables; try again later, or wait longer with "
               "--pg-timeout SECONDS (0: no limit)";
    if (state == "57014" && s.statement_ms > 0)
        return "the server did not answer within " + seconds_text(s.statement_ms) + " (" + why +
               "): is a table of the store locked by another session? Try again later, or wait longer with "
               "--pg-timeout SECONDS (0: no limit)";
    return why;
}

// Runs one statement, its values as text; its result.
PGresult* exec_params(const Session& s, const char* sql, std::initializer_list<std::string> texts)
{
    std::vector<const char*> values;
    for (const std::string& t : texts) values.push_back(t.c_str());
    const std::string text = in_schema(s, sql);
    return PQexecParams(s.conn, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
}

// Lifts fpbatch's own statement timeout while it lives, for a statement
// whose work grows with the store (reading every row, at the pace of
// whoever reads them) or with what the command was given; the lock timeout
// stays.  A timeout the URI's options or the server's settings give stays
// too.
class NoStatementTimeout {
public:
    explicit NoStatementTimeout(const Session& s)
        : s_(s), lifted_(s.own_statement_timeout && Result(PQexec(s.conn, "SET statement_timeout = 0")).ok())
    {
    }
    ~NoStatementTimeout()
    {
        if (lifted_) PQclear(PQexec(s_.conn, ("SET statement_timeout = " + std::to_string(s_.statement_ms)).c_str()));
    }
    NoStatementTimeout(const NoStatementTimeout&) = delete;
    NoStatementTimeout& operator=(const NoStatementTimeout&) = delete;

private:
    const Session& s_;
    bool lifted_;
};

class PostgresStore final : public FingerprintStore {
public:
    // library: the name rows are stored and looked up under; scoped: each
    // visits only that library's rows (index's missing marks and --prune
    // then touch no other machine's rows).
    PostgresStore(const Session& session, std::string shown, std::string library, int layout, bool scoped)
        : session_(session), conn_(session.conn), where_("store '" + std::move(shown) + "': "),
          library_(std::move(library)), layout_(layout), scoped_(scoped)
    {
    }
    ~PostgresStore() override { close_session(session_); }

    bool put(std::vector<StoredFile>& rows, std::string& error) override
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

    bool set_missing(const std::vector<std::int64_t>& ids, bool missing, std::string& error) override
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

    bool find_path(const std::string& path, StoredFile& row, bool& found, std::string& error) override
    {
        Params p;
        p.add_text(library_);
        p.add_bytea(path);
        return find_one(in_schema(session_, SELECT_ROW) + "WHERE library = $1 AND path = $2", p, row, found, error);
    }

    bool find_id(std::int64_t id, StoredFile& row, bool& found, std::string& error) override
    {
        Params p;
        p.add_int8(id);
        return find_one(in_schema(session_, SELECT_ROW) + "WHERE id = $1", p, row, found, error);
    }

    bool each(const std::function<bool(const StoredFile& row)>& visit, std::string& error) override
    {
        const std::string sql = in_schema(session_, SELECT_ROW) + (scoped_ ? "WHERE library = $1 " : "") + "ORDER BY id";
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

    bool remove(const std::vector<std::int64_t>& ids, std::string& error) override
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

    bool count(std::int64_t& rows, std::string& error) override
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

    // From the candidates the server finds on its index of words: the query's
    // words and their variants with one of the lowest flip_bits bits flipped
    // (the keys the in-memory index looks up), but for words the server's
    // statistics say many rows hold (see common_words); the best
    // SERVER_MAX_VERIFIED by shared keys come back with their words and are
    // compared here at every offset.
    bool find_similar(const Fingerprint& query, const SimilarSearch& search, SimilarFound& found,
                      std::string& error) override
    {
        if (search.exhaustive || layout_ < 2) return FingerprintStore::find_similar(query, search, found, error);
        found = SimilarFound{};
        if (is_uninformative(query)) return true;
        if (!common_read_ && !common_words(error)) return false;
        std::vector<std::uint32_t> keys;
        // The default flips any of the 32 bits; fewer, the lowest flip_bits.
        const int flips = search.flip_bits >= MAX_FLIP_BITS ? 32 : std::max(0, search.flip_bits);
        keys.reserve(VALUES_PER_RECORD * static_cast<std::size_t>(flips + 1));
        for (std::uint32_t w : query) {
            if (is_key(w)) keys.push_back(w);
            for (int b = 0; b < flips; ++b)
                if (is_key(w ^ (std::uint32_t{1} << b))) keys.push_back(w ^ (std::uint32_t{1} << b));
        }
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        leave_out_common(keys, search.max_postings, found.bounds);
        if (keys.empty()) return true;

        Params p;
        p.add_int4_array(keys);
        p.add_int8(search.skip_id);
        p.add_int4(search.family);
        p.add_int8(static_cast<std::int64_t>(std::min(search.max_verified, SERVER_MAX_VERIFIED)));
        Result r(run_on_index(in_schema(session_, CANDIDATES_SQL).c_str(), p));
        if (r.status() != PGRES_TUPLES_OK || PQnfields(r.r) != 4) {
            error = where_ + result_problem(r);
            return false;
        }
        const int n = PQntuples(r.r);
        for (int t = 0; t < n; ++t) {
            if (PQgetisnull(r.r, t, 0) || PQgetlength(r.r, t, 0) != 8 || PQgetisnull(r.r, t, 1) ||
                PQgetlength(r.r, t, 1) != 4 || PQgetisnull(r.r, t, 2) ||
                static_cast<std::size_t>(PQgetlength(r.r, t, 2)) != WORDS_BYTES || PQgetlength(r.r, t, 3) != 8) {
                error = where_ + "a row is damaged or not fpbatch's (its words or keys are not what fpbatch writes)";
                return false;
            }
            if (t == 0) found.bounds.candidates = static_cast<std::size_t>(big_endian(PQgetvalue(r.r, 0, 3), 8));
            SimilarRow row;
            row.id = big_endian(PQgetvalue(r.r, t, 0), 8);
            row.rate_family = static_cast<int>(big_endian(PQgetvalue(r.r, t, 1), 4));
            Fingerprint words;
            const unsigned char* blob = reinterpret_cast<const unsigned char*>(PQgetvalue(r.r, t, 2));
            for (std::size_t i = 0; i < VALUES_PER_RECORD; ++i) {
                std::uint32_t w = 0;
                for (int b = 0; b < 4; ++b) w |= static_cast<std::uint32_t>(blob[i * 4 + static_cast<std::size_t>(b)]) << (8 * b);
                words[i] = w;
            }
            if (is_uninformative(words)) continue;  // keys made by an upgrade, which knows only distinct words
            row.errors = best_alignment(query, words, search.max_offset);
            if (error_rate(row.errors) < search.max_rate) found.rows.push_back(row);
        }
        found.bounds.unverified = found.bounds.candidates - static_cast<std::size_t>(n);
        std::sort(found.rows.begin(), found.rows.end(), similar_before);
        if (search.family) {
            Params q;
            q.add_int4(search.family);
            q.add_int8(search.skip_id);
            Result c(run(in_schema(session_, OTHER_FAMILY_SQL), q));
            if (c.status() != PGRES_TUPLES_OK || PQntuples(c.r) != 1 || PQgetlength(c.r, 0, 0) != 8) {
                error = where_ + result_problem(c);
                return false;
            }
            found.other_family = static_cast<std::size_t>(big_endian(PQgetvalue(c.r, 0, 0), 8));
        }
        return true;
    }

private:
    // Runs one statement with sequential scans priced out, all in one round
    // trip: a pipeline of SETs, the statement and RESETs, which the server
    // runs as one implicit transaction (the setting goes back with it if
    // the statement fails).  Its result, or null.
    PGresult* run_on_index(const char* sql, const Params& p)
    {
        if (PQenterPipelineMode(conn_) != 1) return nullptr;
        const Params none;
        // Nor a parallel plan: its workers' start costs more than the
        // search.
        const bool queued = send("SET enable_seqscan = off", none) && send("SET max_parallel_workers_per_gather = 0", none) &&
                            send(sql, p) && send("RESET enable_seqscan", none) &&
                            send("RESET max_parallel_workers_per_gather", none) && PQpipelineSync(conn_) == 1;
        PGresult* results[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
        bool answered = queued;
        for (PGresult*& r : results) {
            r = answered ? PQgetResult(conn_) : nullptr;
            if (!r) answered = false;
            else drain();
        }
        if (answered) PQclear(PQgetResult(conn_));  // the sync
        // The statement's rows, else the first failure.
        PGresult* kept = nullptr;
        if (results[2] && PQresultStatus(results[2]) == PGRES_TUPLES_OK) kept = results[2];
        for (PGresult* r : results)
            if (!kept && r && PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_PIPELINE_ABORTED) kept = r;
        for (PGresult* r : results)
            if (r != kept) PQclear(r);
        PQexitPipelineMode(conn_);
        return kept;
    }

    // Reads the common words once: which words the server's sample found
    // in more rows than one lookup reads through one key.
    bool common_words(std::string& error)
    {
        const char* const schema[] = {session_.schema.c_str()};
        Result r(PQexecParams(conn_, COMMON_WORDS_SQL, 1, nullptr, schema, nullptr, nullptr, 0));
        if (r.status() != PGRES_TUPLES_OK) {
            error = where_ + result_problem(r);
            return false;
        }
        common_.clear();
        for (int t = 0; t < PQntuples(r.r); ++t) {
            const long long word = std::strtoll(PQgetvalue(r.r, t, 0), nullptr, 10);
            const double rows = std::strtod(PQgetvalue(r.r, t, 1), nullptr);
            common_.emplace_back(static_cast<std::uint32_t>(static_cast<std::int32_t>(word)), rows);
        }
        std::sort(common_.begin(), common_.end());
        common_read_ = true;
        return true;
    }

    // Drops from keys (sorted) those whose rows would make the server read
    // more than MAX_POSTINGS_PER_KEY postings for one key, or more than
    // max_postings for the common ones together (the most common first),
    // as the in-memory lookup caps its reads; bounds.unread counts the
    // postings left unread.
    void leave_out_common(std::vector<std::uint32_t>& keys, std::size_t max_postings, LookupBounds& bounds) const
    {
        std::vector<std::pair<double, std::uint32_t>> held;  // rows, key
        for (std::uint32_t k : keys) {
            auto it = std::lower_bound(common_.begin(), common_.end(), std::make_pair(k, -1.0));
            if (it != common_.end() && it->first == k) held.emplace_back(it->second, k);
        }
        std::sort(held.begin(), held.end());
        double total = 0;
        std::vector<std::uint32_t> out;
        for (const auto& [rows, k] : held) {
            total += rows;
            if (rows > static_cast<double>(MAX_POSTINGS_PER_KEY) || total > static_cast<double>(max_postings)) {
                out.push_back(k);
                bounds.unread += static_cast<std::size_t>(rows);
            }
        }
        if (out.empty()) return;
        std::sort(out.begin(), out.end());
        std::vector<std::uint32_t> kept;
        std::set_difference(keys.begin(), keys.end(), out.begin(), out.end(), std::back_inserter(kept));
        keys.swap(kept);
    }

    // The values of p as libpq takes them, all in binary form.
    struct Bound {
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        explicit Bound(const Params& p)
        {
            for (std::size_t i = 0; i < p.values.size(); ++i) {
                values.push_back(p.nulls[i] ? nullptr : p.values[i].data());
                lengths.push_back(static_cast<int>(p.values[i].size()));
                formats.push_back(1);
            }
        }
        int count() const { return static_cast<int>(values.size()); }
    };

    // Runs one statement and waits for its result.
    PGresult* run(const char* sql, const Params& p)
    {
        const Bound b(p);
        return PQexecParams(conn_, sql, b.count(), p.types.data(), b.values.data(), b.lengths.data(), b.formats.data(), 1);
    }
    PGresult* run(const std::string& sql, const Params& p) { return run(sql.c_str(), p); }

    // Queues one statement of a pipeline; false when it cannot be sent.
    bool send(const char* sql, const Params& p)
    {
        const Bound b(p);
        return PQsendQueryParams(conn_, sql, b.count(), p.types.data(), b.values.data(), b.lengths.data(),
                                 b.formats.data(), 1) == 1;
    }
    // Queues a run of the statement prepared under name.
    bool send_prepared(const char* name, const Params& p)
    {
        const Bound b(p);
        return PQsendQueryPrepared(conn_, name, b.count(), b.values.data(), b.lengths.data(), b.formats.data(), 1) == 1;
    }

    bool exec(const char* sql)
    {
        Result r(PQexec(conn_, sql));
        return r.ok();
    }

    void drain()
    {
        while (PGresult* r = PQgetResult(conn_)) PQclear(r);
    }

    std::string connection_problem() const
    {
        if (PQstatus(conn_) == CONNECTION_BAD)
            return "the connection to the server was lost (" + one_line(PQerrorMessage(conn_)) + ")";
        return one_line(PQerrorMessage(conn_));
    }

    std::string result_problem(const Result& r) const
    {
        if (PQstatus(conn_) == CONNECTION_BAD) return connection_problem();
        if (r.r && r.status() != PGRES_COMMAND_OK && r.status() != PGRES_TUPLES_OK) {
            const std::string state = r.sqlstate();
            if (state == "57014" || state == "55P03") return statement_problem(session_, r.r);
            if (state == "42501") return "this role may not write the store (" + one_line(PQresultErrorMessage(r.r)) + ")";
            if (state == "53100") return "the server's disk is full";
            return one_line(PQresultErrorMessage(r.r));
        }
        if (!r.r) return one_line(PQerrorMessage(conn_));
        return "the server answered something fpbatch does not read";
    }

    // The values of a row, $1 to $15 in the order of COLUMN_LIST, its id as
    // $16 and its search keys as $17.
    Params row_params(const StoredFile& row) const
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
        return p;
    }

    // The batch in one transaction, row after row in the given order, sent
    // as one pipeline (BEGIN, every row's statements, COMMIT) whose results
    // are read only once all of it is sent: a batch costs about one round
    // trip however many rows it has.  Sets the rows' ids when it commits.
    bool put_once(std::vector<StoredFile>& rows, std::string& why, std::string& sqlstate)
    {
        static const char* const COLUMN_LIST =
            "library, path, size, mtime_ns, status, reason, rate_family, fingerprinted_at, words, duration_ms, codec, "
            "bit_rate, channels, sample_rate, missing";
        // A row whose id is set takes over that row, path and all: another
        // row of its path (stored meanwhile) gives way first.
        static const char* const FREE_PATH = "DELETE FROM {files} WHERE library = $1 AND path = $2 AND id <> $16";
        static const std::string TAKE_OVER =
            "UPDATE {files} SET (" + std::string(COLUMN_LIST) +
            ", word_keys) = ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $17) WHERE id = $16 "
            "RETURNING id";
        // Any other row (and one whose id has no row any more) is added, or
        // replaces the row of its path.  No row has id 0, so a row without
        // an id is always upserted; one whose row was just taken over is not.
        static const std::string UPSERT =
            std::string("INSERT INTO {files} (") + COLUMN_LIST +
            ", word_keys) SELECT $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $17 "
            "WHERE NOT EXISTS (SELECT 1 FROM {files} WHERE id = $16) "
            "ON CONFLICT (library, path) DO UPDATE SET size = EXCLUDED.size, mtime_ns = EXCLUDED.mtime_ns, "
            "status = EXCLUDED.status, reason = EXCLUDED.reason, rate_family = EXCLUDED.rate_family, "
            "fingerprinted_at = EXCLUDED.fingerprinted_at, words = EXCLUDED.words, duration_ms = EXCLUDED.duration_ms, "
            "codec = EXCLUDED.codec, bit_rate = EXCLUDED.bit_rate, channels = EXCLUDED.channels, "
            "sample_rate = EXCLUDED.sample_rate, missing = EXCLUDED.missing, word_keys = EXCLUDED.word_keys RETURNING id";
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

    bool find_one(const std::string& sql, const Params& p, StoredFile& row, bool& found, std::string& error)
    {
        Result r(run(sql, p));
        if (r.status() != PGRES_TUPLES_OK) {
            error = where_ + result_problem(r);
            return false;
        }
        found = PQntuples(r.r) > 0;
        return !found || read_row(r.r, 0, row, error);
    }

    // One row in the binary format, each value checked against what
    // fpbatch writes.
    bool read_row(const PGresult* r, int t, StoredFile& row, std::string& error) const
    {
        static const int SIZES[ROW_FIELDS] = {8, -1, 8, 8, 2, -1, 4, 8, -1, 8, -1, 8, 4, 4, 1};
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
        row.missing = v.missing == 1;
        return true;
    }

    Session session_;
    PGconn* conn_;  // session_'s
    bool prepared_ = false;  // the statements of put are prepared on conn_
    std::string where_;
    std::string library_;
    int layout_;   // 1: no search keys yet (searched row by row)
    bool scoped_;
    bool common_read_ = false;  // common_ holds what the server's statistics say
    // Words held by many rows, by the rows the server estimates hold each.
    std::vector<std::pair<std::uint32_t, double>> common_;
};

// The value of name in fpbatch_store; found false when there is none.
bool store_setting(const Session& s, const std::string& name, std::string& value, bool& found, std::string& why)
{
    Result r(exec_params(s, "SELECT value FROM {store} WHERE name = $1", {name}));
    if (r.status() != PGRES_TUPLES_OK) {
        why = statement_problem(s, r.r);
        return false;
    }
    found = PQntuples(r.r) == 1;
    if (found) value = PQgetvalue(r.r, 0, 0);
    return true;
}

// Whether the relation exists in the store's schema.
bool relation_exists(const Session& s, const char* name, bool& exists, std::string& why)
{
    if (s.schema.empty()) {
        exists = false;
        return true;
    }
    // Read from pg_class with the statement's own snapshot: a table
    // another session made and committed a moment ago is seen (the
    // server's cached catalog, which to_regclass reads, may not yet).
    Result r(exec_params(s,
                         "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
                         "ON n.oid = c.relnamespace WHERE c.relname = $1 AND n.nspname = $2)",
                         {name, s.schema}));
    if (r.status() != PGRES_TUPLES_OK || PQntuples(r.r) != 1) {
        why = statement_problem(s, r.r);
        return false;
    }
    exists = PQgetvalue(r.r, 0, 0)[0] == 't';
    return true;
}

// A constraint's definition as the server gives it, without blanks and
// parentheses: the same for the same constraint whichever server version
// wrote it out.
std::string bare_definition(const char* definition)
{
    std::string out;
    for (const char* c = definition; *c; ++c)
        if (*c != ' ' && *c != '(' && *c != ')') out += *c;
    return out;
}

// A role's name as it may be shown: control characters as '?'.
std::string shown_name(const char* name)
{
    std::string out = name;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

// Why table (fpbatch_store or fpbatch_files, in the store's schema) is not
// exactly fpbatch's, from the catalog alone (none of its rows is read): a
// plain table with the columns, constraints and default fpbatch makes
// (columns: the first of COLUMNS, or of STORE_COLUMNS), no trigger, rule or
// row-level security, no index, constraint or default that uses a
// function, operator or table of its own (everything such a thing uses of
// pg_catalog is built in and leaves no trace in pg_depend), inheriting
// nothing and inherited by nothing, and owned by a role this one trusts.
// Empty when it is.
std::string table_problem(const Session& s, const char* table, const char* const (*columns)[2], int column_count)
{
    const std::string t = table;
    const std::string not_ours = t == "fpbatch_store" ? "the database has a table fpbatch_store that is not fpbatch's; nothing was changed"
                                                      : "its table " + t + " is not fpbatch's; nothing was changed";
    auto has = [&t](const char* what) { return "its table " + t + " has " + what + ", which fpbatch's has not; nothing was changed"; };
    Result facts(exec_params(
        s,
        "SELECT c.oid, c.relkind::pg_catalog.text, "
        "c.relrowsecurity OR c.relforcerowsecurity OR EXISTS (SELECT 1 FROM pg_catalog.pg_policy p WHERE p.polrelid = c.oid), "
        "EXISTS (SELECT 1 FROM pg_catalog.pg_rewrite w WHERE w.ev_class = c.oid), "
        "EXISTS (SELECT 1 FROM pg_catalog.pg_trigger g WHERE g.tgrelid = c.oid AND NOT g.tgisinternal), "
        "EXISTS (SELECT 1 FROM pg_catalog.pg_inherits i WHERE i.inhrelid = c.oid OR i.inhparent = c.oid), "
        // Trusted: this role, the owner of the schema (who may drop and
        // remake the table anyway) or one of its members, which takes in
        // every superuser, or (for a role that is no superuser, which is a
        // member of every role) a role this one is a member of.
        "c.relowner = u.oid OR pg_catalog.pg_has_role(c.relowner, n.nspowner, 'MEMBER') OR "
        "(NOT u.rolsuper AND pg_catalog.pg_has_role(c.relowner, 'MEMBER')), "
        "o.rolname::pg_catalog.text "
        "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
        "JOIN pg_catalog.pg_roles o ON o.oid = c.relowner JOIN pg_catalog.pg_roles u ON u.rolname = CURRENT_USER "
        "WHERE n.nspname = $1 AND c.relname = $2",
        {s.schema, t}));
    if (facts.status() != PGRES_TUPLES_OK) return statement_problem(s, facts.r);
    if (PQntuples(facts.r) != 1 || std::strcmp(PQgetvalue(facts.r, 0, 1), "r") != 0) return not_ours;
    auto yes = [&facts](int column) { return PQgetvalue(facts.r, 0, column)[0] == 't'; };
    const std::string oid = PQgetvalue(facts.r, 0, 0);
    if (!yes(6))
        return "its table " + t + " belongs to role '" + shown_name(PQgetvalue(facts.r, 0, 7)) +
               "', which this role does not trust (a table's owner can make it run code as whoever reads or writes it: "
               "fpbatch uses tables owned by this role, a role it is a member of, the owner of their schema or a "
               "superuser); nothing was changed";
    if (yes(3)) return has("rules");
    if (yes(2)) return has("row-level security");
    if (yes(4)) return has("triggers");
    if (yes(5)) return has("tables that inherit from it or that it inherits from");

    Result cols(exec_params(s,
                            "SELECT a.attname::pg_catalog.text, pg_catalog.format_type(a.atttypid, a.atttypmod), "
                            "a.attgenerated <> '' OR a.attidentity <> '' FROM pg_catalog.pg_attribute a "
                            "WHERE a.attrelid = $1 AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
                            {oid}));
    if (cols.status() != PGRES_TUPLES_OK) return statement_problem(s, cols.r);
    const int n = PQntuples(cols.r);
    bool same = n == column_count;
    for (int i = 0; same && i < n; ++i)
        same = std::strcmp(PQgetvalue(cols.r, i, 0), columns[i][0]) == 0 && std::strcmp(PQgetvalue(cols.r, i, 1), columns[i][1]) == 0;
    if (!same) return not_ours;
    for (int i = 0; i < n; ++i)
        if (PQgetvalue(cols.r, i, 2)[0] == 't') return has("a generated or identity column");

    // fpbatch_files' id takes the next number of its own sequence (the one
    // the column owns); no other column has a default.
    Result defaults(exec_params(
        s,
        "SELECT d.adnum = 1 AND pg_catalog.pg_get_expr(d.adbin, d.adrelid) IS NOT DISTINCT FROM "
        "(SELECT 'nextval(' || pg_catalog.quote_literal(q.objid::pg_catalog.regclass::pg_catalog.text) || '::regclass)' "
        "FROM pg_catalog.pg_depend q WHERE q.classid = 'pg_catalog.pg_class'::pg_catalog.regclass "
        "AND q.refclassid = 'pg_catalog.pg_class'::pg_catalog.regclass AND q.refobjid = d.adrelid "
        "AND q.refobjsubid = d.adnum AND q.deptype = 'a' LIMIT 1) "
        "FROM pg_catalog.pg_attrdef d WHERE d.adrelid = $1",
        {oid}));
    if (defaults.status() != PGRES_TUPLES_OK) return statement_problem(s, defaults.r);
    const int want_defaults = t == "fpbatch_files" ? 1 : 0;
    if (PQntuples(defaults.r) != want_defaults || (want_defaults && PQgetvalue(defaults.r, 0, 0)[0] != 't'))
        return "its table " + t + " has a column default that is not fpbatch's; nothing was changed";

    // The constraints fpbatch makes, as bare_definition gives them; a NOT
    // NULL constraint (which later servers list here) is a column's own.
    static const char* const FILES_CONSTRAINTS[] = {
        "PRIMARYKEYid", "UNIQUElibrary,path", "CHECKoctet_lengthpath>=1ANDoctet_lengthpath<=4096",
        "CHECKstatus=ANYARRAY[0,2]", "CHECKwordsISNULLORoctet_lengthwords=1024"};
    static const char* const STORE_CONSTRAINTS[] = {"PRIMARYKEYname"};
    Result constraints(exec_params(s,
                                   "SELECT pg_catalog.pg_get_constraintdef(c.oid) FROM pg_catalog.pg_constraint c "
                                   "WHERE c.conrelid = $1 AND c.contype <> 'n'",
                                   {oid}));
    if (constraints.status() != PGRES_TUPLES_OK) return statement_problem(s, constraints.r);
    std::vector<std::string> got, want;
    for (int i = 0; i < PQntuples(constraints.r); ++i) got.push_back(bare_definition(PQgetvalue(constraints.r, i, 0)));
    if (t == "fpbatch_files") want.assign(std::begin(FILES_CONSTRAINTS), std::end(FILES_CONSTRAINTS));
    else want.assign(std::begin(STORE_CONSTRAINTS), std::end(STORE_CONSTRAINTS));
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    if (got != want) return "its table " + t + " has constraints that are not fpbatch's; nothing was changed";

    // What the table's indexes, constraints and default use: its own
    // columns, its constraints (an index of a key), the sequence its id
    // owns, collations.  Anything else (a function or operator class of
    // some schema, another table) is another program's.
    Result uses(exec_params(
        s,
        "SELECT pg_catalog.count(*) FROM pg_catalog.pg_depend d "
        "WHERE ((d.classid = 'pg_catalog.pg_class'::pg_catalog.regclass AND d.objid IN "
        "(SELECT i.indexrelid FROM pg_catalog.pg_index i WHERE i.indrelid = $1)) "
        "OR (d.classid = 'pg_catalog.pg_constraint'::pg_catalog.regclass AND d.objid IN "
        "(SELECT c.oid FROM pg_catalog.pg_constraint c WHERE c.conrelid = $1)) "
        "OR (d.classid = 'pg_catalog.pg_attrdef'::pg_catalog.regclass AND d.objid IN "
        "(SELECT a.oid FROM pg_catalog.pg_attrdef a WHERE a.adrelid = $1))) "
        "AND NOT (d.refclassid = 'pg_catalog.pg_class'::pg_catalog.regclass AND (d.refobjid = $1 OR d.refobjid IN "
        "(SELECT q.objid FROM pg_catalog.pg_depend q WHERE q.classid = 'pg_catalog.pg_class'::pg_catalog.regclass "
        "AND q.refclassid = 'pg_catalog.pg_class'::pg_catalog.regclass AND q.refobjid = $1 AND q.deptype = 'a'))) "
        "AND NOT (d.refclassid = 'pg_catalog.pg_constraint'::pg_catalog.regclass AND d.refobjid IN "
        "(SELECT c.oid FROM pg_catalog.pg_constraint c WHERE c.conrelid = $1)) "
        "AND d.refclassid <> 'pg_catalog.pg_collation'::pg_catalog.regclass",
        {oid}));
    if (uses.status() != PGRES_TUPLES_OK || PQntuples(uses.r) != 1) return statement_problem(s, uses.r);
    if (std::strcmp(PQgetvalue(uses.r, 0, 0), "0") != 0)
        return "its table " + t +
               " has an index, constraint or default that uses a function, operator or table that is not fpbatch's; "
               "nothing was changed";
    return "";
}

// The columns of fpbatch_store.
const char* const STORE_COLUMNS[][2] = {{"name", "text"}, {"value", "text"}};

// Why the tables are not exactly fpbatch's (see table_problem): first
// fpbatch_store, before any of its rows is read; then its marker, a
// version this program reads and the library name; then fpbatch_files.
// Empty when they are; layout is then 1 or LAYOUT_VERSION.
std::string schema_problem(const Session& s, std::string& library, int& layout)
{
    std::string why = table_problem(s, "fpbatch_store", STORE_COLUMNS, static_cast<int>(std::size(STORE_COLUMNS)));
    if (!why.empty()) return why;
    std::string value;
    bool found = false;
    if (!store_setting(s, "application", value, found, why)) return why;
    if (!found || value != APPLICATION) return "the database has a table fpbatch_store that is not fpbatch's; nothing was changed";
    if (!store_setting(s, "schema_version", value, found, why)) return why;
    layout = found && value == "1" ? 1 : LAYOUT_VERSION;
    if (!found || (value != "1" && value != std::to_string(LAYOUT_VERSION))) {
        if (found && value.size() < 6 && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
            std::stoi(value) > LAYOUT_VERSION)
            return "it was written by a later fpbatch (layout " + value + "); nothing was changed";
        return "its layout version is not one fpbatch knows; nothing was changed";
    }
    if (!store_setting(s, "library", library, found, why)) return why;
    if (!found) return "it lacks its library name; nothing was changed";
    return table_problem(s, "fpbatch_files", COLUMNS, layout == 1 ? LAYOUT_1_COLUMNS : static_cast<int>(std::size(COLUMNS)));
}

// Makes the tables where there are none yet, and brings a store of layout 1
// up to date, in one transaction under an advisory lock so that machines
// starting at once make them once and upgrade them once.
std::string make_or_upgrade_tables(const Session& s)
{
    PGconn* conn = s.conn;
    if (s.schema.empty())
        return "there is no schema to make the store's tables in: the search_path of the database and the role "
               "names none that exists and this role may use (?options=-c%20search_path%3DSCHEMA names one); nothing "
               "was changed";
    auto failed = [&s](PGresult* r) {
        std::string why = statement_problem(s, r);
        const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
        if (state && std::strcmp(state, "42501") == 0)
            why = "this role may not make the store's tables (" + why +
                  "); run the first 'fpbatch index' or 'fpbatch import' as a role that may create tables in this database, "
                  "and the first of a newer fpbatch as the role that owns them";
        PQclear(r);
        PQclear(PQexec(s.conn, "ROLLBACK"));
        return why;
    };
    auto run = [&s](const char* sql) { return PQexec(s.conn, in_schema(s, sql).c_str()); };
    // Read committed whatever the connection's default: each statement then
    // sees what other sessions committed before it, so the check after the
    // lock sees tables another session made while this one waited.
    PGresult* r = PQexec(conn, "BEGIN ISOLATION LEVEL READ COMMITTED");
    if (PQresultStatus(r) != PGRES_COMMAND_OK) return failed(r);
    PQclear(r);
    // The key is the bytes of "fpbatch" as one number.
    r = PQexec(conn, "SELECT pg_catalog.pg_advisory_xact_lock(28834015468610408)");
    if (PQresultStatus(r) != PGRES_TUPLES_OK) return failed(r);
    PQclear(r);
    bool exists = false;
    std::string why;
    if (!relation_exists(s, "fpbatch_store", exists, why)) {
        PQclear(PQexec(conn, "ROLLBACK"));
        return why;
    }
    if (!exists) {
        for (const char* sql : CREATE_SQL) {
            r = run(sql);
            if (PQresultStatus(r) != PGRES_COMMAND_OK) return failed(r);
            PQclear(r);
        }
        r = exec_params(s,
                        "INSERT INTO {store} (name, value) VALUES ('application', $1), ('schema_version', '1'), "
                        "('library', '')",
                        {APPLICATION});
        if (PQresultStatus(r) != PGRES_COMMAND_OK) return failed(r);
        PQclear(r);
    }
    std::string library;
    int layout = 0;
    why = schema_problem(s, library, layout);
    if (!why.empty()) {
        PQclear(PQexec(conn, "ROLLBACK"));
        return why;
    }
    if (layout == 1) {
        // Its work grows with the store (minutes for millions of rows).
        if (s.own_statement_timeout) {
            r = PQexec(conn, "SET LOCAL statement_timeout = 0");
            if (PQresultStatus(r) != PGRES_COMMAND_OK) return failed(r);
            PQclear(r);
        }
        for (const char* sql : UPGRADE_TO_2_SQL) {
            r = run(sql);
            if (PQresultStatus(r) != PGRES_COMMAND_OK) return failed(r);
            PQclear(r);
        }
    }
    r = PQexec(conn, "COMMIT");
    if (PQresultStatus(r) != PGRES_COMMAND_OK) return failed(r);
    PQclear(r);
    return "";
}

// Why this role cannot write rows: it lacks a right on the table or its
// sequence.  Empty when it can.
std::string write_right_problem(const Session& s)
{
    Result r(exec_params(s,
                         "SELECT pg_catalog.has_table_privilege($1::pg_catalog.text, 'INSERT, UPDATE, DELETE') AND "
                         "pg_catalog.has_sequence_privilege(pg_catalog.pg_get_serial_sequence($1::pg_catalog.text, 'id'), "
                         "'USAGE')",
                         {s.files}));
    if (r.status() != PGRES_TUPLES_OK || PQntuples(r.r) != 1) return statement_problem(s, r.r);
    if (PQgetvalue(r.r, 0, 0)[0] != 't') return "this role may only read the store; nothing was changed";
    return "";
}

// Sets up a new session.  The store's schema is the first schema of the
// search_path the database, the role or the URI give that holds
// fpbatch_store, else the one a new table would go in; from then on the
// search_path is pg_catalog and pg_temp only.  Then the timeouts: those of
// set_server_timeout, else the server's where the URI's options or its
// settings give one, else DEFAULT_TIMEOUT_MS.  Empty, or why not.
std::string set_up_session(Session& s)
{
    // Qualified functions and no operator: nothing of another schema runs
    // under that search_path.
    Result path(PQexecParams(s.conn, "SELECT pg_catalog.current_schema(), pg_catalog.current_schemas(false)", 0, nullptr,
                             nullptr, nullptr, nullptr, 0));
    if (path.status() != PGRES_TUPLES_OK || PQntuples(path.r) != 1) return statement_problem(s, path.r);
    // No JIT compiling: its hundreds of milliseconds would be most of a
    // search's time.
    Result pinned(PQexec(s.conn, "SET search_path = pg_catalog, pg_temp; SET client_min_messages = warning"));
    if (!pinned.ok()) return statement_problem(s, pinned.r);
    PQclear(PQexec(s.conn, "SET jit = off"));
    if (!PQgetisnull(path.r, 0, 0)) s.schema = PQgetvalue(path.r, 0, 0);
    // The timeouts the session has, and with each the schema that holds the
    // store.
    Result settings(exec_params(s,
                                "SELECT g.name, g.setting, g.source, (SELECT p.name::pg_catalog.text "
                                "FROM pg_catalog.unnest($1::pg_catalog.name[]) WITH ORDINALITY AS p(name, place) "
                                "WHERE EXISTS (SELECT 1 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
                                "ON n.oid = c.relnamespace WHERE n.nspname = p.name AND c.relname = 'fpbatch_store') "
                                "ORDER BY p.place LIMIT 1) FROM pg_catalog.pg_settings g "
                                "WHERE g.name IN ('lock_timeout', 'statement_timeout') ORDER BY g.name",
                                {PQgetvalue(path.r, 0, 1)}));
    if (settings.status() != PGRES_TUPLES_OK || PQntuples(settings.r) != 2) return statement_problem(s, settings.r);
    if (!PQgetisnull(settings.r, 0, 3)) s.schema = PQgetvalue(settings.r, 0, 3);
    s.files = identifier(s.schema) + ".fpbatch_files";
    s.store = identifier(s.schema) + ".fpbatch_store";
    const int given = server_timeout_s.load();
    std::string set;
    for (int row = 0; row < 2; ++row) {
        const std::string name = PQgetvalue(settings.r, row, 0);
        int& ms = name == "lock_timeout" ? s.lock_ms : s.statement_ms;
        const bool ours = given >= 0 || std::strcmp(PQgetvalue(settings.r, row, 2), "default") == 0;
        ms = given >= 0 ? given * 1000 : ours ? DEFAULT_TIMEOUT_MS : std::atoi(PQgetvalue(settings.r, row, 1));
        if (ours) set += "SET " + name + " = " + std::to_string(ms) + "; ";
        if (name == "statement_timeout") s.own_statement_timeout = ours && ms > 0;
    }
    if (!set.empty()) {
        Result timeouts(PQexec(s.conn, set.c_str()));
        if (!timeouts.ok()) return statement_problem(s, timeouts.r);
    }
    return "";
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

} // namespace

int postgres_library_version() { return PQlibVersion(); }

bool postgres_location_password(const std::string& location)
{
    char* problem = nullptr;
    PQconninfoOption* options = PQconninfoParse(location.c_str(), &problem);
    PQfreemem(problem);
    if (!options) return shown_postgres_location(location) != location;
    bool found = false;
    for (const PQconninfoOption* o = options; o->keyword; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val) found = true;
    PQconninfoFree(options);
    return found;
}

void set_postgres_timeout(int seconds) { server_timeout_s.store(seconds); }

void cancel_postgres_statements()
{
    cancelling.fetch_add(1);
    for (CancelSlot& slot : cancel_slots)
        if (PGcancel* cancel = slot.cancel.load()) {
            cancel_sent.store(true);
            char why[256];  // on the handler's stack, as PQcancel asks
            PQcancel(cancel, why, sizeof why);
        }
    cancelling.fetch_sub(1);
}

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
