// The statements of the store on a PostgreSQL server and what they are
// given: the tables' SQL, the columns a row is read by, results that clear
// themselves, parameters bound in binary, the words' keys, the timeouts.
// Only store/postgres/ includes it (through engine.h).
#pragma once

#include "store/postgres/postgres_store.h"

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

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

} // namespace postgres_engine
