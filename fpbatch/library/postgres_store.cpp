// The store as two tables in a PostgreSQL database:
//   fpbatch_store  name/value pairs: which program's tables these are, the
//                  layout's version, the library name rows are stored under
//   fpbatch_files  one row per (library, path), with the file's identity,
//                  status and words; paths and reasons as bytes (bytea), so
//                  any name is kept byte for byte
// Every statement sends its values as parameters in binary form and reads
// results in binary form: nothing from a path or a reason ever becomes SQL.
// Several processes on several machines may write at once: rows are upserted
// on (library, path), each put in one transaction sent as one pipeline of
// prepared statements; a deadlock between two writers or a serialization
// failure is tried again.
#include "library/postgres_store.h"
#include "library/store_location.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <functional>
#include <vector>

namespace {

constexpr const char APPLICATION[] = "fpbatch fingerprint store";
// The layout of these tables, which a later one raises (independent of the
// SQLite store's versions).  Layout 2 added the search keys (word_keys) and
// their indexes; a store of layout 1 is brought up to date in one
// transaction when opened for writing, and searched row by row when only
// read.
constexpr int LAYOUT_VERSION = 2;
constexpr int STORED_DONE = 0;
constexpr int STORED_FAILED = 2;
constexpr std::size_t WORDS_BYTES = VALUES_PER_RECORD * 4;
constexpr std::size_t MAX_PATH_BYTES = 4096;
constexpr std::size_t MAX_REASON_BYTES = 65536;
constexpr int PUT_ATTEMPTS = 20;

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
    "CREATE TABLE fpbatch_store (name text PRIMARY KEY, value text NOT NULL)",
    "CREATE TABLE fpbatch_files ("
    " id bigserial PRIMARY KEY,"
    " library text NOT NULL,"
    " path bytea NOT NULL CHECK (octet_length(path) BETWEEN 1 AND 4096),"
    " size bigint NOT NULL,"
    " mtime_ns bigint NOT NULL,"
    " status smallint NOT NULL CHECK (status IN (0, 2)),"
    " reason bytea NOT NULL,"
    " rate_family integer NOT NULL,"
    " fingerprinted_at bigint NOT NULL,"
    " words bytea CHECK (words IS NULL OR octet_length(words) = 1024),"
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
    "ALTER TABLE fpbatch_files ADD COLUMN word_keys integer[]",
    "ALTER TABLE fpbatch_files ALTER COLUMN word_keys SET STORAGE MAIN",
    // ANALYZE keeps a word among the common ones when its sample holds it in
    // more than about 9 * 128 / (10 * target * 1000 / 7) of the rows: 0.8 %
    // at the default target of 100, 0.08 % at 1,000 (its sample then is
    // 300,000 rows).  With 1,000, a word held by MAX_POSTINGS_PER_KEY rows
    // is seen in a store of up to about 5 million.
    "ALTER TABLE fpbatch_files ALTER COLUMN word_keys SET STATISTICS 1000",
    "UPDATE fpbatch_files SET word_keys = (SELECT CASE WHEN count(DISTINCT w) >= 16 THEN "
    "array_agg(DISTINCT w) FILTER (WHERE (((w::bigint & 4294967295) * 40503) >> 31) & 1 = 0) END "
    "FROM (SELECT (get_byte(words, i) | (get_byte(words, i + 1) << 8) | (get_byte(words, i + 2) << 16) | "
    "(get_byte(words, i + 3) << 24)) AS w FROM generate_series(0, 1020, 4) AS i) AS ws) "
    "WHERE status = 0 AND words IS NOT NULL",
    // Entries go straight into the index: a pending list that every writer
    // appends to under one lock, and that one of them then merges, stores
    // fewer rows a second with several writers (1,600 against 4,400 for
    // eight in bench/bench_postgres.sh), and every search reads all of it.
    "CREATE INDEX fpbatch_files_word_keys ON fpbatch_files USING gin (word_keys) WITH (fastupdate = off)",
    // Partial on status as well, which the candidates' query does not name:
    // the planner can then never take it for a scan of all keyed rows.
    "CREATE INDEX fpbatch_files_family ON fpbatch_files (rate_family) WHERE status = 0 AND word_keys IS NOT NULL",
    "UPDATE fpbatch_store SET value = '2' WHERE name = 'schema_version'",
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
    "bit_rate, channels, sample_rate, missing FROM fpbatch_files ";

// A codec name as a row holds it: [A-Za-z0-9_.-], at most
// STORE_MAX_CODEC_BYTES.
bool codec_ok(const std::string& codec)
{
    if (codec.size() > STORE_MAX_CODEC_BYTES) return false;
    for (char c : codec)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-'))
            return false;
    return true;
}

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
    "(SELECT count(*) FROM unnest(word_keys) AS k WHERE k = ANY ($1)) AS shared "
    "FROM fpbatch_files WHERE word_keys && $1 AND id <> $2 AND ($3 = 0 OR rate_family + 0 IN (0, $3))) "
    "SELECT id, rate_family, words, count(*) OVER () FROM c ORDER BY shared DESC, id LIMIT $4";

// Rows with keys of a known family other than $1, but row $2: counted on
// the family index, no row read.
const char* const OTHER_FAMILY_SQL =
    "SELECT (SELECT count(*) FROM fpbatch_files WHERE status = 0 AND word_keys IS NOT NULL AND rate_family > 0 AND "
    "rate_family < $1) + "
    "(SELECT count(*) FROM fpbatch_files WHERE status = 0 AND word_keys IS NOT NULL AND rate_family > $1) - "
    "(SELECT count(*) FROM fpbatch_files WHERE id = $2 AND status = 0 AND word_keys IS NOT NULL AND rate_family > 0 AND "
    "rate_family <> $1)";

// The words the server's statistics find in many rows (a bounded sample
// that autovacuum's ANALYZE refreshes): each with the share of rows holding
// it, and the rows the table holds.
const char* const COMMON_WORDS_SQL =
    "SELECT u.e, u.f * greatest(c.reltuples, 0) FROM pg_catalog.pg_stats s "
    "CROSS JOIN LATERAL unnest(s.most_common_elems::text::integer[], s.most_common_elem_freqs) AS u(e, f) "
    "JOIN pg_catalog.pg_class c ON c.oid = to_regclass('fpbatch_files') "
    "WHERE s.schemaname = current_schema() AND s.tablename = 'fpbatch_files' AND s.attname = 'word_keys' "
    "AND u.e IS NOT NULL";

class PostgresStore final : public FingerprintStore {
public:
    // library: the name rows are stored and looked up under; scoped: each
    // visits only that library's rows (index's missing marks and --prune
    // then touch no other machine's rows).
    PostgresStore(PGconn* conn, std::string shown, std::string library, int layout, bool scoped)
        : conn_(conn), where_("store '" + std::move(shown) + "': "), library_(std::move(library)), layout_(layout),
          scoped_(scoped)
    {
    }
    ~PostgresStore() override { PQfinish(conn_); }

    bool put(std::vector<StoredFile>& rows, std::string& error) override
    {
        for (const StoredFile& row : rows) {
            if (row.path.empty() || row.path.size() > MAX_PATH_BYTES ||
                row.path.find('\0') != std::string::npos || !codec_ok(row.facts.codec)) {
                error = where_ + "a path is empty, holds a NUL or is longer than " + std::to_string(MAX_PATH_BYTES) +
                        " bytes, or a codec name is not one a row holds; nothing was stored";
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
        Result r(run("UPDATE fpbatch_files SET missing = $1 WHERE id = ANY($2)", p));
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
        return find_one(std::string(SELECT_ROW) + "WHERE library = $1 AND path = $2", p, row, found, error);
    }

    bool find_id(std::int64_t id, StoredFile& row, bool& found, std::string& error) override
    {
        Params p;
        p.add_int8(id);
        return find_one(std::string(SELECT_ROW) + "WHERE id = $1", p, row, found, error);
    }

    bool each(const std::function<bool(const StoredFile& row)>& visit, std::string& error) override
    {
        const std::string sql = std::string(SELECT_ROW) + (scoped_ ? "WHERE library = $1 " : "") + "ORDER BY id";
        Params p;
        if (scoped_) p.add_text(library_);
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
        Result r(run("DELETE FROM fpbatch_files WHERE id = ANY($1)", p));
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
        Result r(run(scoped_ ? "SELECT count(*) FROM fpbatch_files WHERE library = $1" : "SELECT count(*) FROM fpbatch_files", p));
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
        Result r(run_on_index(CANDIDATES_SQL, p));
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
            Result c(run(OTHER_FAMILY_SQL, q));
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
        Result r(PQexecParams(conn_, COMMON_WORDS_SQL, 0, nullptr, nullptr, nullptr, nullptr, 0));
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
        p.add_bytea(row.reason.substr(0, MAX_REASON_BYTES));
        p.add_int4(row.rate_family);
        p.add_int8(row.fingerprinted_at);
        if (done) p.add_bytes(BYTEA_OID, blob, WORDS_BYTES);
        else p.add_null(BYTEA_OID);
        p.add_int8(row.facts.duration_ms);
        p.add_text(row.facts.codec);
        p.add_int8(row.facts.bit_rate);
        p.add_int4(row.facts.channels);
        p.add_int4(row.facts.sample_rate);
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
        static const char* const FREE_PATH = "DELETE FROM fpbatch_files WHERE library = $1 AND path = $2 AND id <> $16";
        static const std::string TAKE_OVER =
            "UPDATE fpbatch_files SET (" + std::string(COLUMN_LIST) +
            ", word_keys) = ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $17) WHERE id = $16 "
            "RETURNING id";
        // Any other row (and one whose id has no row any more) is added, or
        // replaces the row of its path.  No row has id 0, so a row without
        // an id is always upserted; one whose row was just taken over is not.
        static const std::string UPSERT =
            std::string("INSERT INTO fpbatch_files (") + COLUMN_LIST +
            ", word_keys) SELECT $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $17 "
            "WHERE NOT EXISTS (SELECT 1 FROM fpbatch_files WHERE id = $16) "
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
                queued = queued && PQsendPrepare(conn_, name, sql, static_cast<int>(types.size()), types.data()) == 1;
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
        row.path.assign(PQgetvalue(r, t, 1), static_cast<std::size_t>(PQgetlength(r, t, 1)));
        row.size = big_endian(PQgetvalue(r, t, 2), 8);
        row.mtime_ns = big_endian(PQgetvalue(r, t, 3), 8);
        const std::int64_t status = big_endian(PQgetvalue(r, t, 4), 2);
        row.reason.assign(PQgetvalue(r, t, 5), static_cast<std::size_t>(PQgetlength(r, t, 5)));
        row.rate_family = static_cast<int>(big_endian(PQgetvalue(r, t, 6), 4));
        row.fingerprinted_at = big_endian(PQgetvalue(r, t, 7), 8);
        const std::string damaged = where_ + "row " + std::to_string(row.id) + " is damaged or not fpbatch's (";
        if (row.path.empty() || row.path.size() > MAX_PATH_BYTES || row.path.find('\0') != std::string::npos) {
            error = damaged + "its path)";
            return false;
        }
        if (status != STORED_DONE && status != STORED_FAILED) {
            error = damaged + "its status)";
            return false;
        }
        row.status = status == STORED_DONE ? Outcome::done : Outcome::failed;
        row.words = Fingerprint{};
        if (row.status == Outcome::done) {
            if (PQgetisnull(r, t, 8) || static_cast<std::size_t>(PQgetlength(r, t, 8)) != WORDS_BYTES) {
                error = damaged + "its words)";
                return false;
            }
            const unsigned char* blob = reinterpret_cast<const unsigned char*>(PQgetvalue(r, t, 8));
            for (std::size_t i = 0; i < VALUES_PER_RECORD; ++i) {
                std::uint32_t w = 0;
                for (int b = 0; b < 4; ++b) w |= static_cast<std::uint32_t>(blob[i * 4 + static_cast<std::size_t>(b)]) << (8 * b);
                row.words[i] = w;
            }
        }
        row.facts.duration_ms = big_endian(PQgetvalue(r, t, 9), 8);
        row.facts.codec.assign(PQgetvalue(r, t, 10), static_cast<std::size_t>(PQgetlength(r, t, 10)));
        row.facts.bit_rate = big_endian(PQgetvalue(r, t, 11), 8);
        row.facts.channels = static_cast<int>(big_endian(PQgetvalue(r, t, 12), 4));
        row.facts.sample_rate = static_cast<int>(big_endian(PQgetvalue(r, t, 13), 4));
        row.missing = PQgetvalue(r, t, 14)[0] != 0;
        if (!codec_ok(row.facts.codec) || row.facts.duration_ms < -1 || row.facts.bit_rate < -1 || row.facts.channels < 0 ||
            row.facts.sample_rate < 0) {
            error = damaged + "its facts of the audio)";
            return false;
        }
        return true;
    }

    PGconn* conn_;
    bool prepared_ = false;  // the statements of put are prepared on conn_
    std::string where_;
    std::string library_;
    int layout_;   // 1: no search keys yet (searched row by row)
    bool scoped_;
    bool common_read_ = false;  // common_ holds what the server's statistics say
    // Words held by many rows, by the rows the server estimates hold each.
    std::vector<std::pair<std::uint32_t, double>> common_;
};

// Runs one statement without parameters; its result.
PGresult* exec_params(PGconn* conn, const char* sql, std::initializer_list<std::string> texts)
{
    std::vector<const char*> values;
    for (const std::string& s : texts) values.push_back(s.c_str());
    return PQexecParams(conn, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
}

// The value of name in fpbatch_store; found false when there is none.
bool store_setting(PGconn* conn, const std::string& name, std::string& value, bool& found, std::string& why)
{
    Result r(exec_params(conn, "SELECT value FROM fpbatch_store WHERE name = $1", {name}));
    if (r.status() != PGRES_TUPLES_OK) {
        why = one_line(PQresultErrorMessage(r.r));
        return false;
    }
    found = PQntuples(r.r) == 1;
    if (found) value = PQgetvalue(r.r, 0, 0);
    return true;
}

// Whether the relation exists in the connection's search path.
bool relation_exists(PGconn* conn, const char* name, bool& exists, std::string& why)
{
    // Read from pg_class with the statement's own snapshot: a table
    // another session made and committed a moment ago is seen (the
    // server's cached catalog, which to_regclass reads, may not yet).
    Result r(exec_params(conn,
                         "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
                         "ON n.oid = c.relnamespace WHERE c.relname = $1 AND n.nspname = current_schema())",
                         {name}));
    if (r.status() != PGRES_TUPLES_OK || PQntuples(r.r) != 1) {
        why = one_line(r.r ? PQresultErrorMessage(r.r) : PQerrorMessage(conn));
        return false;
    }
    exists = PQgetvalue(r.r, 0, 0)[0] == 't';
    return true;
}

// Why the tables are not exactly fpbatch's: the marker, a version this
// program reads, fpbatch_files a plain table with exactly its columns and
// no trigger.  Empty when they are; layout is then 1 or LAYOUT_VERSION.
std::string schema_problem(PGconn* conn, std::string& library, int& layout)
{
    std::string why, value;
    bool found = false;
    if (!store_setting(conn, "application", value, found, why)) return why;
    if (!found || value != APPLICATION) return "the database has a table fpbatch_store that is not fpbatch's; nothing was changed";
    if (!store_setting(conn, "schema_version", value, found, why)) return why;
    layout = found && value == "1" ? 1 : LAYOUT_VERSION;
    if (!found || (value != "1" && value != std::to_string(LAYOUT_VERSION))) {
        if (found && value.size() < 6 && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
            std::stoi(value) > LAYOUT_VERSION)
            return "it was written by a later fpbatch (layout " + value + "); nothing was changed";
        return "its layout version is not one fpbatch knows; nothing was changed";
    }
    if (!store_setting(conn, "library", library, found, why)) return why;
    if (!found) return "it lacks its library name; nothing was changed";
    Result cols(exec_params(conn,
                            "SELECT c.relkind::text, a.attname::text, format_type(a.atttypid, a.atttypmod) "
                            "FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid "
                            "WHERE c.oid = to_regclass($1) AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
                            {"fpbatch_files"}));
    if (cols.status() != PGRES_TUPLES_OK) return one_line(PQresultErrorMessage(cols.r));
    const int n = PQntuples(cols.r);
    bool same = n == (layout == 1 ? LAYOUT_1_COLUMNS : static_cast<int>(std::size(COLUMNS)));
    for (int i = 0; same && i < n; ++i)
        same = std::strcmp(PQgetvalue(cols.r, i, 0), "r") == 0 && std::strcmp(PQgetvalue(cols.r, i, 1), COLUMNS[i][0]) == 0 &&
               std::strcmp(PQgetvalue(cols.r, i, 2), COLUMNS[i][1]) == 0;
    if (!same) return "its table fpbatch_files is not fpbatch's; nothing was changed";
    Result triggers(exec_params(conn, "SELECT count(*) FROM pg_trigger WHERE tgrelid = to_regclass($1) AND NOT tgisinternal",
                                {"fpbatch_files"}));
    if (triggers.status() != PGRES_TUPLES_OK) return one_line(PQresultErrorMessage(triggers.r));
    if (std::strcmp(PQgetvalue(triggers.r, 0, 0), "0") != 0) return "its table fpbatch_files has triggers, which fpbatch's has not; nothing was changed";
    return "";
}

// Makes the tables where there are none yet, and brings a store of layout 1
// up to date, in one transaction under an advisory lock so that machines
// starting at once make them once and upgrade them once.
std::string make_or_upgrade_tables(PGconn* conn)
{
    auto failed = [conn](PGresult* r) {
        std::string why = one_line(r ? PQresultErrorMessage(r) : PQerrorMessage(conn));
        const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
        if (state && std::strcmp(state, "42501") == 0)
            why = "this role may not make the store's tables (" + why +
                  "); run the first 'fpbatch index' or 'fpbatch import' as a role that may create tables in this database, "
                  "and the first of a newer fpbatch as the role that owns them";
        PQclear(r);
        PQclear(PQexec(conn, "ROLLBACK"));
        return why;
    };
    // Read committed whatever the connection's default: each statement then
    // sees what other sessions committed before it, so the check after the
    // lock sees tables another session made while this one waited.
    PGresult* r = PQexec(conn, "BEGIN ISOLATION LEVEL READ COMMITTED");
    if (PQresultStatus(r) != PGRES_COMMAND_OK) return failed(r);
    PQclear(r);
    // The key is the bytes of "fpbatch" as one number.
    r = PQexec(conn, "SELECT pg_advisory_xact_lock(28834015468610408)");
    if (PQresultStatus(r) != PGRES_TUPLES_OK) return failed(r);
    PQclear(r);
    bool exists = false;
    std::string why;
    if (!relation_exists(conn, "fpbatch_store", exists, why)) {
        PQclear(PQexec(conn, "ROLLBACK"));
        return why;
    }
    if (!exists) {
        for (const char* sql : CREATE_SQL) {
            r = PQexec(conn, sql);
            if (PQresultStatus(r) != PGRES_COMMAND_OK) return failed(r);
            PQclear(r);
        }
        r = exec_params(conn,
                        "INSERT INTO fpbatch_store (name, value) VALUES ('application', $1), ('schema_version', '1'), "
                        "('library', '')",
                        {APPLICATION});
        if (PQresultStatus(r) != PGRES_COMMAND_OK) return failed(r);
        PQclear(r);
    }
    std::string library;
    int layout = 0;
    why = schema_problem(conn, library, layout);
    if (!why.empty()) {
        PQclear(PQexec(conn, "ROLLBACK"));
        return why;
    }
    if (layout == 1) {
        for (const char* sql : UPGRADE_TO_2_SQL) {
            r = PQexec(conn, sql);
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
std::string write_right_problem(PGconn* conn)
{
    Result r(PQexec(conn,
                    "SELECT has_table_privilege('fpbatch_files', 'INSERT, UPDATE, DELETE') AND "
                    "has_sequence_privilege(pg_get_serial_sequence('fpbatch_files', 'id'), 'USAGE')"));
    if (r.status() != PGRES_TUPLES_OK || PQntuples(r.r) != 1) return one_line(PQresultErrorMessage(r.r));
    if (PQgetvalue(r.r, 0, 0)[0] != 't') return "this role may only read the store; nothing was changed";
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
    PGconn* conn = PQconnectdbParams(keys, values, 1);
    if (!conn) {
        error = where + "out of memory";
        return nullptr;
    }
    if (PQstatus(conn) != CONNECTION_OK) {
        error = where + "cannot connect (" + one_line(PQerrorMessage(conn)) + ")";
        PQfinish(conn);
        return nullptr;
    }
    // No JIT compiling: its hundreds of milliseconds would be most of a
    // search's time.
    PQclear(PQexec(conn, "SET client_min_messages = warning"));
    PQclear(PQexec(conn, "SET jit = off"));
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    std::string why;
    bool exists = false;
    if (!relation_exists(conn, "fpbatch_store", exists, why)) {
        error = where + why;
        PQfinish(conn);
        return nullptr;
    }
    if (!exists && access != StoreAccess::write) {
        error = where + "the database holds no fingerprint store (make one with 'fpbatch index' or 'fpbatch import')";
        PQfinish(conn);
        return nullptr;
    }
    if (access != StoreAccess::read) {
        why = make_or_upgrade_tables(conn);
        if (!why.empty()) {
            error = where + why;
            PQfinish(conn);
            return nullptr;
        }
    }
    std::string library;
    int layout = 0;
    why = schema_problem(conn, library, layout);
    if (why.empty() && access != StoreAccess::read) why = write_right_problem(conn);
    if (!why.empty()) {
        error = where + why;
        PQfinish(conn);
        return nullptr;
    }
    const bool scoped = library_name != nullptr;
    if (scoped && !library_name->empty()) library = *library_name;
    return std::make_unique<PostgresStore>(conn, shown, library, layout, scoped);
}

} // namespace

int postgres_library_version() { return PQlibVersion(); }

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
