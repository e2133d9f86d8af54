// The parts of the store on a PostgreSQL server its sources share
// (connection.cpp, schema.cpp, search.cpp, store.cpp): the session and its
// statements, the store class and the helpers each needs.  Only
// store/postgres/ includes it.
#pragma once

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

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

namespace postgres_engine {

constexpr const char APPLICATION[] = "fpbatch fingerprint store";

// The layout of these tables, which a later one raises (independent of the
// SQLite store's versions).  Layout 2 added the search keys (word_keys) and
// their indexes, layout 3 the pairs of rows kept apart (fpbatch_not_same),
// layout 4 the tags and the decodable length of each row; a store of an
// earlier layout is brought up to date in one transaction when opened for
// writing, and read as it is otherwise (layout 1 searched row by row,
// layout 2 holding no pair kept apart, rows of layouts 1 to 3 without tags).
constexpr int LAYOUT_VERSION = 4;

constexpr std::size_t WORDS_BYTES = VALUES_PER_RECORD * 4;

constexpr int PUT_ATTEMPTS = 20;

// The rows, and the bytes of their values, of one statement of a put over
// arrays at most: a batch of the longest paths and reasons (4 KB and
// 64 KB a row) goes in several statements of its one transaction, each
// well below what the server takes in one value (1 GB).
constexpr std::size_t PUT_CHUNK_ROWS = 1000;

constexpr std::size_t PUT_CHUNK_BYTES = std::size_t{16} << 20;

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
inline std::atomic<int> server_timeout_s{-1};

// Type OIDs of the parameters sent (pg_type.h).
constexpr Oid BOOL_OID = 16;

constexpr Oid BYTEA_OID = 17;

constexpr Oid INT8_OID = 20;

constexpr Oid INT2_OID = 21;

constexpr Oid INT4_OID = 23;

constexpr Oid TEXT_OID = 25;

constexpr Oid INT8_ARRAY_OID = 1016;

constexpr Oid INT4_ARRAY_OID = 1007;

constexpr Oid BOOL_ARRAY_OID = 1000;

constexpr Oid BYTEA_ARRAY_OID = 1001;

constexpr Oid INT2_ARRAY_OID = 1005;

constexpr Oid TEXT_ARRAY_OID = 1009;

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

// From layout 2 to 3: the pairs of rows kept apart (NotSamePair), each
// once with a below b; the index by b finds a row's pairs when it goes.
// No foreign key: the rows' removals (remove, forget_beneath, a path
// freed in put) drop their pairs in the same statement.
const char* const UPGRADE_TO_3_SQL[] = {
    "CREATE TABLE {not_same} (a bigint NOT NULL, b bigint NOT NULL, PRIMARY KEY (a, b), CHECK (a < b))",
    "CREATE INDEX fpbatch_not_same_b ON {not_same} (b)",
    "UPDATE {store} SET value = '3' WHERE name = 'schema_version'",
};

// The columns of fpbatch_not_same.
const char* const NOT_SAME_COLUMNS[][2] = {{"a", "bigint"}, {"b", "bigint"}};

// From layout 3 to 4: the tags (bytes of UTF-8, stored_tag_ok) and the
// decodable length of each row, none and unknown for the rows stored
// before.  Columns added with a constant default cost no rewrite of the
// table; the default is dropped again, as no other column has one.
const char* const UPGRADE_TO_4_SQL[] = {
    "ALTER TABLE {files} ADD COLUMN artist bytea NOT NULL DEFAULT '\\x'::bytea, "
    "ADD COLUMN title bytea NOT NULL DEFAULT '\\x'::bytea, ADD COLUMN album bytea NOT NULL DEFAULT '\\x'::bytea, "
    "ADD COLUMN track integer NOT NULL DEFAULT 0, ADD COLUMN decodable_ms bigint NOT NULL DEFAULT -1",
    // The rows keep their values; put always gives all of them.
    "ALTER TABLE {files} ALTER COLUMN artist DROP DEFAULT, ALTER COLUMN title DROP DEFAULT, "
    "ALTER COLUMN album DROP DEFAULT, ALTER COLUMN track DROP DEFAULT, ALTER COLUMN decodable_ms DROP DEFAULT",
    "UPDATE {store} SET value = '4' WHERE name = 'schema_version'",
};

// The columns of fpbatch_files as the server describes them, in order.
const char* const COLUMNS[][2] = {
    {"id", "bigint"},        {"library", "text"},     {"path", "bytea"},       {"size", "bigint"},
    {"mtime_ns", "bigint"},  {"status", "smallint"},  {"reason", "bytea"},     {"rate_family", "integer"},
    {"fingerprinted_at", "bigint"}, {"words", "bytea"},  {"duration_ms", "bigint"}, {"codec", "text"},
    {"bit_rate", "bigint"},  {"channels", "integer"}, {"sample_rate", "integer"}, {"missing", "boolean"},
    {"word_keys", "integer[]"},  // from layout 2 on
    {"artist", "bytea"},     {"title", "bytea"},      {"album", "bytea"},      {"track", "integer"},
    {"decodable_ms", "bigint"},  // from layout 4 on
};

constexpr int LAYOUT_1_COLUMNS = 16;
constexpr int LAYOUT_2_COLUMNS = 17;

constexpr int ROW_FIELDS = 21;

// The statement that reads rows, for the layout of the store: the columns
// a store of an earlier layout lacks read as none and unknown.
inline const char* select_row(int layout)
{
    return layout >= 4 ? "SELECT id, path, size, mtime_ns, status, reason, rate_family, fingerprinted_at, words, "
                         "duration_ms, codec, bit_rate, channels, sample_rate, missing, library, artist, title, "
                         "album, track, decodable_ms FROM {files} "
                       : "SELECT id, path, size, mtime_ns, status, reason, rate_family, fingerprinted_at, words, "
                         "duration_ms, codec, bit_rate, channels, sample_rate, missing, library, '\\x'::bytea, "
                         "'\\x'::bytea, '\\x'::bytea, 0::integer, (-1)::bigint FROM {files} ";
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
std::string one_line(const char* message);

// A one-dimensional array being built in the binary array format, its
// elements each in their own binary form.
struct BinaryArray {
    Oid array_type, element_type;
    std::string elements;
    std::uint32_t count = 0;
    bool has_nulls = false;
    BinaryArray(Oid array, Oid element) : array_type(array), element_type(element) {}
    void put32(std::uint32_t v)
    {
        for (int i = 3; i >= 0; --i) elements += static_cast<char>(v >> (8 * i));
    }
    void add_bytes(const void* p, std::size_t n)
    {
        put32(static_cast<std::uint32_t>(n));
        elements.append(static_cast<const char*>(p), n);
        ++count;
    }
    void add_null()
    {
        put32(0xFFFFFFFFu);  // a length of -1
        has_nulls = true;
        ++count;
    }
    void add_int(std::int64_t v, int bytes)
    {
        put32(static_cast<std::uint32_t>(bytes));
        for (int i = bytes - 1; i >= 0; --i) elements += static_cast<char>(static_cast<std::uint64_t>(v) >> (8 * i));
        ++count;
    }
};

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
    // The array a holds (no dimension when it is empty).
    void add_array(const BinaryArray& a)
    {
        std::string s;
        s.reserve(20 + a.elements.size());
        auto put32 = [&s](std::uint32_t v) {
            for (int i = 3; i >= 0; --i) s += static_cast<char>(v >> (8 * i));
        };
        put32(a.count ? 1 : 0);  // dimensions
        put32(a.has_nulls ? 1 : 0);
        put32(a.element_type);
        if (a.count) {
            put32(a.count);
            put32(1);  // lower bound
        }
        s += a.elements;
        values.push_back(std::move(s));
        types.push_back(a.array_type);
        nulls.push_back(false);
    }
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

std::int64_t big_endian(const char* p, int bytes);

// The number of a row's key (library, path) that writers of it lock: one
// number for the same key on every machine (a hash; two keys of one number
// only make their writers take turns).
std::int64_t path_lock(const std::string& library, const std::string& path);

// Which words are search keys: about half of all values, chosen by a bit
// of the value's product with an odd number (so the same for a word
// wherever it stands), as KEY_SQL computes it too.  Every word a key would
// make the server's index write 256 entries a row, which holds eight
// writers at about 4,000 rows a second; half of them, with a query's words
// flipped in any of their 32 bits (the index has no buckets, so a flip of
// any bit costs the same), finds about as many copies as the in-memory
// index finds with every word and 16 low bits (at a bit error rate of 0.15
// a copy keeps some 9 words a key reaches, of which half are keys).
bool is_key(std::uint32_t word);

// A row's search keys: its distinct words that are keys, in the order of
// the signed numbers the server holds them as (as the upgrade's array_agg
// gives them).
std::vector<std::uint32_t> word_keys(const Fingerprint& words);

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
    std::string not_same;      // fpbatch_not_same named with it, as SQL
    int lock_ms = 0;           // the lock timeout in force (0: none)
    int statement_ms = 0;      // the statement timeout in force (0: none)
    bool own_statement_timeout = false;  // statement_ms is fpbatch's, lifted where the work grows with the store
};

// sql with {files}, {store} and {not_same} replaced by the session's tables.
std::string in_schema(const Session& s, const char* sql);

// A name as an SQL identifier, in double quotes.
std::string identifier(const std::string& name);

// Connections whose statement an interrupt cancels (cancel_postgres_statements),
// each with its cancel request.  A connection beyond them is not cancelled.
struct CancelSlot {
    std::atomic<PGconn*> conn{nullptr};
    std::atomic<PGcancel*> cancel{nullptr};
};

inline CancelSlot cancel_slots[8];

inline std::atomic<int> cancelling{0};        // interrupts using a cancel request now

inline std::atomic<bool> cancel_sent{false};  // an interrupt has cancelled a statement

static_assert(std::atomic<PGcancel*>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

void cancel_on_interrupt(PGconn* conn);

// Closes the connection, once no interrupt can be using its cancel request.
void close_session(Session& s);

// "2 s", "1.5 s".
std::string seconds_text(int ms);

// What went wrong with a statement (r, null when there is no result), on
// one line: a connection lost, a timeout of the session's, an interrupt,
// or the server's own message.
std::string statement_problem(const Session& s, const PGresult* r);

// Runs one statement, its values as text; its result.
PGresult* exec_params(const Session& s, const char* sql, std::initializer_list<std::string> texts);

// Lifts fpbatch's own statement timeout while it lives, for a statement
// whose work grows with the store (reading every row, at the pace of
// whoever reads them) or with what the command was given; the lock timeout
// stays.  A timeout the URI's options or the server's settings give stays
// too.  The statement runs in a transaction of its own, its setting local
// to it: through a transaction pooler, which may give each transaction
// another server connection, the setting never outlives it.  For reads
// only: the transaction ends in a COMMIT nobody checks.
class NoStatementTimeout {
public:
    explicit NoStatementTimeout(const Session& s)
        : s_(s), lifted_(s.own_statement_timeout &&
                         Result(PQexec(s.conn, "BEGIN; SET LOCAL statement_timeout = 0")).ok())
    {
    }
    ~NoStatementTimeout()
    {
        if (lifted_) PQclear(PQexec(s_.conn, "COMMIT"));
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

    bool put(std::vector<StoredFile>& rows, std::string& error) override;

    bool set_missing(const std::vector<std::int64_t>& ids, bool missing, std::string& error) override;

    bool find_path(const std::string& path, StoredFile& row, bool& found, std::string& error) override;

    bool find_id(std::int64_t id, StoredFile& row, bool& found, std::string& error) override;

    bool each(const std::function<bool(const StoredFile& row)>& visit, std::string& error) override;

    bool remove(const std::vector<std::int64_t>& ids, std::string& error) override;

    bool count(std::int64_t& rows, std::string& error) override;

    std::string own_library() const override { return library_; }

    bool libraries(std::vector<StoreLibrary>& out, std::string& error) override;

    bool library_names(std::vector<std::string>& names, std::string& error) override;

    bool count_beneath(const std::string& folder, std::int64_t& rows, std::string& error) override;

    bool forget_beneath(const std::string& folder, std::size_t limit, std::int64_t& removed,
                        std::string& error) override;

    // From the candidates the server finds on its index of words: the query's
    // words and their variants with one of the lowest flip_bits bits flipped
    // (the keys the in-memory index looks up), but for words the server's
    // statistics say many rows hold (see common_words); the best
    // SERVER_MAX_VERIFIED by shared keys come back with their words and are
    // compared here at every offset.
    bool find_similar(const Fingerprint& query, const SimilarSearch& search, SimilarFound& found,
                      std::string& error) override;

    // See check_postgres_store and postgres_store_stats.
    bool check(ServerCheck& check, std::string& error);
    bool stats(ServerStats& stats, std::string& error);

    bool set_not_same(const std::vector<NotSamePair>& pairs, bool not_same, std::string& error) override;

    bool not_same_pairs(std::vector<NotSamePair>& out, std::string& error) override;

private:
    // Runs one statement with sequential scans priced out, all in one round
    // trip: a pipeline of SETs, the statement and RESETs, which the server
    // runs as one implicit transaction (the setting goes back with it if
    // the statement fails).  Its result, or null.
    PGresult* run_on_index(const char* sql, const Params& p);

    // Reads the common words once: which words the server's sample found
    // in more rows than one lookup reads through one key.
    bool common_words(std::string& error);

    // Drops from keys (sorted) those whose rows would make the server read
    // more than MAX_POSTINGS_PER_KEY postings for one key, or more than
    // max_postings for the common ones together (the most common first),
    // as the in-memory lookup caps its reads; bounds.unread counts the
    // postings left unread.
    void leave_out_common(std::vector<std::uint32_t>& keys, std::size_t max_postings, LookupBounds& bounds) const;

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
    PGresult* run(const char* sql, const Params& p);
    PGresult* run(const std::string& sql, const Params& p) { return run(sql.c_str(), p); }

    // Runs one statement without fpbatch's own statement timeout (see
    // NoStatementTimeout), for a write: a pipeline of the setting, the
    // statement and the setting back, which the server runs as one
    // implicit transaction on one connection (the setting goes back with
    // it if the statement fails).  Its result, or null.
    PGresult* run_untimed(const std::string& sql, const Params& p);

    // Queues one statement of a pipeline, unnamed (nothing of it outlives
    // the transaction, as a transaction pooler needs); false when it cannot
    // be sent.
    bool send(const char* sql, const Params& p);

    bool exec(const char* sql);

    void drain();

    std::string connection_problem() const;

    std::string result_problem(const Result& r) const;

    // The values of a row, $1 to $15 in the order of COLUMN_LIST, its id as
    // $16 and its search keys as $17.
    Params row_params(const StoredFile& row) const;

    // The batch in one transaction, sent as one pipeline (BEGIN, the locks
    // on its keys, its statements, COMMIT) whose results are read only once
    // all of it is sent: a batch costs about one round trip however many
    // rows it has.  Sets the rows' ids when it commits.  A batch of rows
    // without ids, each of its own path, goes in a few statements over
    // arrays (put_at_once); any other, row after row (put_row_by_row).
    bool put_once(std::vector<StoredFile>& rows, std::string& why, std::string& sqlstate);

    // The rows of each chunk (see PUT_CHUNK_ROWS) in two statements: the
    // rows whose path is stored update theirs, then the others are
    // inserted in the given order, so that they are numbered as they come
    // and a stored path takes no id.
    bool put_at_once(std::vector<StoredFile>& rows, std::string& why, std::string& sqlstate);

    // Every row in statements of its own, in the given order.
    bool put_row_by_row(std::vector<StoredFile>& rows, std::string& why, std::string& sqlstate);

    // A statement of a put's pipeline and the ids its result holds: none
    // (rows 0), the id of row first (a one-column result), or, numbered,
    // rows (n, id) of the rows first + n - 1.
    struct Sent {
        std::size_t first = 0, rows = 0;
        bool numbered = false;
    };

    // Opens a put's pipeline: pipeline mode, BEGIN and the locks on the
    // keys of rows (see LOCK_KEYS in store.cpp).
    bool begin_put(const std::vector<StoredFile>& rows, std::vector<Sent>& sent);

    // Ends a put's pipeline (COMMIT and the sync, when queued) and reads
    // the results of sent: the rows' ids when all of it went through.
    bool finish_put(bool queued, const std::vector<Sent>& sent, std::vector<StoredFile>& rows, std::string& why,
                    std::string& sqlstate);

    bool find_one(const std::string& sql, const Params& p, StoredFile& row, bool& found, std::string& error);

    // One row in the binary format, each value checked against what
    // fpbatch writes.
    bool read_row(const PGresult* r, int t, StoredFile& row, std::string& error) const;

    Session session_;
    PGconn* conn_;  // session_'s
    std::string where_;
    std::string library_;
    int layout_;   // 1: no search keys yet (searched row by row); below 3: no pairs kept apart
    bool scoped_;
    bool common_read_ = false;  // common_ holds what the server's statistics say
    // Words held by many rows, by the rows the server estimates hold each.
    std::vector<std::pair<std::uint32_t, double>> common_;
};

// The value of name in fpbatch_store; found false when there is none.
bool store_setting(const Session& s, const std::string& name, std::string& value, bool& found, std::string& why);

// Whether the relation exists in the store's schema.
bool relation_exists(const Session& s, const char* name, bool& exists, std::string& why);

// A constraint's definition as the server gives it, without blanks and
// parentheses: the same for the same constraint whichever server version
// wrote it out.
std::string bare_definition(const char* definition);

// A role's name as it may be shown: control characters as '?'.
std::string shown_name(const char* name);

// Why table (fpbatch_store or fpbatch_files, in the store's schema) is not
// exactly fpbatch's, from the catalog alone (none of its rows is read): a
// plain table with the columns, constraints and default fpbatch makes
// (columns: the first of COLUMNS, or of STORE_COLUMNS), no trigger, rule or
// row-level security, no index, constraint or default that uses a
// function, operator or table of its own (everything such a thing uses of
// pg_catalog is built in and leaves no trace in pg_depend), inheriting
// nothing and inherited by nothing, and owned by a role this one trusts.
// Empty when it is.
std::string table_problem(const Session& s, const char* table, const char* const (*columns)[2], int column_count);

// The columns of fpbatch_store.
const char* const STORE_COLUMNS[][2] = {{"name", "text"}, {"value", "text"}};

// Why the tables are not exactly fpbatch's (see table_problem): first
// fpbatch_store, before any of its rows is read; then its marker, a
// version this program reads and the library name; then fpbatch_files, and
// from layout 3 fpbatch_not_same.  Empty when they are; layout is then
// that of the store (1 to LAYOUT_VERSION).
std::string schema_problem(const Session& s, std::string& library, int& layout);

// Makes the tables where there are none yet, and brings a store of an
// earlier layout up to date, in one transaction under an advisory lock so that machines
// starting at once make them once and upgrade them once.
std::string make_or_upgrade_tables(const Session& s);

// Why this session cannot write at all: the server is a standby, or its
// transactions only read.  Empty when it can.
std::string read_only_problem(const Session& s);

// Why this role cannot write rows: it lacks a right on the table or its
// sequence, or on fpbatch_not_same (which a row's removal writes).  Empty
// when it can.
std::string write_right_problem(const Session& s);

// Why this role cannot read the store: it lacks SELECT on a table, said
// with the GRANT that gives it (store_only: only when it lacks it on
// fpbatch_store).  Empty when it can.
std::string read_right_problem(const Session& s, bool store_only);

// Sets up a new session.  The store's schema is the first schema of the
// search_path the database, the role or the URI give that holds
// fpbatch_store, else the one a new table would go in; from then on the
// search_path is pg_catalog and pg_temp only.  Then the timeouts: those of
// set_server_timeout, else the server's where the URI's options or its
// settings give one, else DEFAULT_TIMEOUT_MS.  Empty, or why not.
std::string set_up_session(Session& s);

std::unique_ptr<FingerprintStore> open(const std::string& location, StoreAccess access, const std::string* library_name,
                                       std::string& error);

} // namespace postgres_engine
