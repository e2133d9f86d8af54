// Storing a batch of rows (put): the batch's keys locked in one order,
// then either one transaction of statements over arrays (new rows and rows
// of stored paths, each chunk two statements) or, where a row depends on
// the ones before it (a moved file taking over a row, a path given twice),
// row by row; a deadlock or a serialization failure is tried again.
#include "store/postgres/engine.h"

#include <string_view>
#include <unordered_set>

namespace postgres_engine {

std::int64_t path_lock(const std::string& library, const std::string& path)
{
    // FNV-1a over the library, a zero byte and the path.
    std::uint64_t h = 14695981039346656037u;
    auto add = [&h](unsigned char c) { h = (h ^ c) * 1099511628211u; };
    for (char c : library) add(static_cast<unsigned char>(c));
    add(0);
    for (char c : path) add(static_cast<unsigned char>(c));
    return static_cast<std::int64_t>(h);
}

bool PostgresStore::put(std::vector<StoredFile>& rows, std::string& error)
{
    for (const StoredFile& row : rows) {
        if (!row_storable(row)) {
            error = where_ + ROW_REFUSED + "; nothing was stored";
            return false;
        }
    }
    // In the given order, so that new rows are numbered as they come,
    // once the batch holds a lock on each of its keys, taken in the order
    // of the keys (see put_once): two writers whose batches share paths
    // then wait for each other, never in a circle.  A serialization
    // failure (or a deadlock with a writer that takes no such locks)
    // fails one of them: that one tries again.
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

namespace {

const char* const COLUMN_LIST =
    "library, path, size, mtime_ns, status, reason, rate_family, fingerprinted_at, words, duration_ms, codec, "
    "bit_rate, channels, sample_rate, missing, artist, title, album, track, decodable_ms";

// A transaction-level advisory lock on each key (library, path) of the
// batch, as a number (see path_lock), taken in the order of the numbers:
// every writer takes its keys in the same order.
const char* const LOCK_KEYS =
    "SELECT pg_catalog.pg_advisory_xact_lock(s.k) FROM "
    "(SELECT k FROM pg_catalog.unnest($1::pg_catalog.int8[]) AS k ORDER BY k OFFSET 0) AS s";

// The rows of a chunk as a table v, one array a column: $2 to $15 the
// values of COLUMN_LIST after the library ($1), $16 and $17 where each
// row's search keys start in $18 (all of the chunk's keys, row after row)
// and how many it has (-1: none, NULL), $19 to $23 the tags and the
// decodable end, and n its place in the chunk from 1.
const std::string CHUNK_ROWS =
    "ROWS FROM (pg_catalog.unnest($2::pg_catalog.bytea[]), pg_catalog.unnest($3::pg_catalog.int8[]), "
    "pg_catalog.unnest($4::pg_catalog.int8[]), pg_catalog.unnest($5::pg_catalog.int2[]), "
    "pg_catalog.unnest($6::pg_catalog.bytea[]), pg_catalog.unnest($7::pg_catalog.int4[]), "
    "pg_catalog.unnest($8::pg_catalog.int8[]), pg_catalog.unnest($9::pg_catalog.bytea[]), "
    "pg_catalog.unnest($10::pg_catalog.int8[]), pg_catalog.unnest($11::pg_catalog.text[]), "
    "pg_catalog.unnest($12::pg_catalog.int8[]), pg_catalog.unnest($13::pg_catalog.int4[]), "
    "pg_catalog.unnest($14::pg_catalog.int4[]), pg_catalog.unnest($15::pg_catalog.bool[]), "
    "pg_catalog.unnest($16::pg_catalog.int4[]), pg_catalog.unnest($17::pg_catalog.int4[]), "
    "pg_catalog.unnest($19::pg_catalog.bytea[]), pg_catalog.unnest($20::pg_catalog.bytea[]), "
    "pg_catalog.unnest($21::pg_catalog.bytea[]), pg_catalog.unnest($22::pg_catalog.int4[]), "
    "pg_catalog.unnest($23::pg_catalog.int8[])) WITH ORDINALITY "
    "AS v(path, size, mtime_ns, status, reason, rate_family, fingerprinted_at, words, duration_ms, codec, bit_rate, "
    "channels, sample_rate, missing, key_from, key_count, artist, title, album, track, decodable_ms, n)";

const std::string CHUNK_KEYS =
    "CASE WHEN v.key_count < 0 THEN NULL ELSE ($18::pg_catalog.int4[])[v.key_from + 1 : v.key_from + v.key_count] END";

// The stored rows of the chunk's paths take its values; (n, id) of each.
const std::string UPDATE_CHUNK =
    "UPDATE {files} AS f SET (size, mtime_ns, status, reason, rate_family, fingerprinted_at, words, duration_ms, "
    "codec, bit_rate, channels, sample_rate, missing, artist, title, album, track, decodable_ms, word_keys) = "
    "(v.size, v.mtime_ns, v.status, v.reason, v.rate_family, v.fingerprinted_at, v.words, v.duration_ms, v.codec, "
    "v.bit_rate, v.channels, v.sample_rate, v.missing, v.artist, v.title, v.album, v.track, v.decodable_ms, " +
    CHUNK_KEYS + ") FROM " + CHUNK_ROWS +
    " WHERE f.library = $1::pg_catalog.text AND f.path = v.path RETURNING v.n, f.id";

// The chunk's rows whose path has no row (those UPDATE_CHUNK found are
// left out), inserted in the chunk's order, so numbered in it; (n, id) of
// each.  ON CONFLICT covers a writer that took no lock on the key and
// stored the path meanwhile.
const std::string INSERT_CHUNK =
    "WITH i AS (INSERT INTO {files} (" + std::string(COLUMN_LIST) +
    ", word_keys) SELECT $1::pg_catalog.text, v.path, v.size, v.mtime_ns, v.status, v.reason, v.rate_family, "
    "v.fingerprinted_at, v.words, v.duration_ms, v.codec, v.bit_rate, v.channels, v.sample_rate, v.missing, "
    "v.artist, v.title, v.album, v.track, v.decodable_ms, " +
    CHUNK_KEYS + " FROM " + CHUNK_ROWS +
    " WHERE NOT EXISTS (SELECT 1 FROM {files} AS f WHERE f.library = $1::pg_catalog.text AND f.path = v.path) "
    "ORDER BY v.n "
    "ON CONFLICT (library, path) DO UPDATE SET size = EXCLUDED.size, mtime_ns = EXCLUDED.mtime_ns, "
    "status = EXCLUDED.status, reason = EXCLUDED.reason, rate_family = EXCLUDED.rate_family, "
    "fingerprinted_at = EXCLUDED.fingerprinted_at, words = EXCLUDED.words, duration_ms = EXCLUDED.duration_ms, "
    "codec = EXCLUDED.codec, bit_rate = EXCLUDED.bit_rate, channels = EXCLUDED.channels, "
    "sample_rate = EXCLUDED.sample_rate, missing = EXCLUDED.missing, artist = EXCLUDED.artist, "
    "title = EXCLUDED.title, album = EXCLUDED.album, track = EXCLUDED.track, decodable_ms = EXCLUDED.decodable_ms, "
    "word_keys = EXCLUDED.word_keys "
    "RETURNING id, path) "
    "SELECT p.n, i.id FROM i JOIN pg_catalog.unnest($2::pg_catalog.bytea[]) WITH ORDINALITY AS p(path, n) "
    "ON p.path = i.path";

// About the bytes a row adds to a chunk's values.
std::size_t chunk_bytes(const StoredFile& row)
{
    return 160 + row.path.size() + stored_reason(row.reason).size() + row.facts.artist.size() +
           row.facts.title.size() + row.facts.album.size() + (row.status == Outcome::done ? 2 * WORDS_BYTES : 0);
}

} // namespace

bool PostgresStore::put_once(std::vector<StoredFile>& rows, std::string& why, std::string& sqlstate)
{
    std::unordered_set<std::string_view> paths;
    bool at_once = true;
    for (const StoredFile& row : rows)
        if (row.id != 0 || !paths.insert(row.path).second) {
            at_once = false;
            break;
        }
    return at_once ? put_at_once(rows, why, sqlstate) : put_row_by_row(rows, why, sqlstate);
}

bool PostgresStore::begin_put(const std::vector<StoredFile>& rows, std::vector<Sent>& sent)
{
    if (PQenterPipelineMode(conn_) != 1) return false;
    std::vector<std::int64_t> keys;
    for (const StoredFile& row : rows) keys.push_back(path_lock(library_, row.path));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    Params locks;
    locks.add_int8_array(keys);
    sent.push_back({});
    sent.push_back({});
    return send("BEGIN", Params()) && send(LOCK_KEYS, locks);
}

bool PostgresStore::put_at_once(std::vector<StoredFile>& rows, std::string& why, std::string& sqlstate)
{
    // Sent as unnamed statements: a statement prepared under a name would
    // outlive the transaction, which a transaction pooler (one that gives
    // each transaction any of its server connections) cannot carry over.
    const std::string update = in_schema(session_, UPDATE_CHUNK.c_str()),
                      insert = in_schema(session_, INSERT_CHUNK.c_str());
    std::vector<Sent> sent;
    bool queued = begin_put(rows, sent);
    for (std::size_t first = 0; queued && first < rows.size();) {
        std::size_t end = first, bytes = 0;
        while (end < rows.size() && end - first < PUT_CHUNK_ROWS &&
               (end == first || bytes + chunk_bytes(rows[end]) <= PUT_CHUNK_BYTES))
            bytes += chunk_bytes(rows[end++]);
        BinaryArray path(BYTEA_ARRAY_OID, BYTEA_OID), size(INT8_ARRAY_OID, INT8_OID),
            mtime(INT8_ARRAY_OID, INT8_OID), status(INT2_ARRAY_OID, INT2_OID), reason(BYTEA_ARRAY_OID, BYTEA_OID),
            family(INT4_ARRAY_OID, INT4_OID), at(INT8_ARRAY_OID, INT8_OID), words(BYTEA_ARRAY_OID, BYTEA_OID),
            duration(INT8_ARRAY_OID, INT8_OID), codec(TEXT_ARRAY_OID, TEXT_OID), bit_rate(INT8_ARRAY_OID, INT8_OID),
            channels(INT4_ARRAY_OID, INT4_OID), rate(INT4_ARRAY_OID, INT4_OID), missing(BOOL_ARRAY_OID, BOOL_OID),
            key_from(INT4_ARRAY_OID, INT4_OID), key_count(INT4_ARRAY_OID, INT4_OID), keys(INT4_ARRAY_OID, INT4_OID),
            artist(BYTEA_ARRAY_OID, BYTEA_OID), title(BYTEA_ARRAY_OID, BYTEA_OID), album(BYTEA_ARRAY_OID, BYTEA_OID),
            track(INT4_ARRAY_OID, INT4_OID), decodable(INT8_ARRAY_OID, INT8_OID);
        std::uint32_t keys_held = 0;
        for (std::size_t k = first; k < end; ++k) {
            const StoredFile& row = rows[k];
            const bool done = row.status == Outcome::done;
            path.add_bytes(row.path.data(), row.path.size());
            size.add_int(row.size, 8);
            mtime.add_int(row.mtime_ns, 8);
            status.add_int(done ? STORED_DONE : STORED_FAILED, 2);
            const std::string_view why_failed = stored_reason(row.reason);
            reason.add_bytes(why_failed.data(), why_failed.size());
            family.add_int(row.rate_family, 4);
            at.add_int(row.fingerprinted_at, 8);
            if (done) {
                unsigned char blob[WORDS_BYTES];
                for (std::size_t i = 0; i < VALUES_PER_RECORD; ++i)
                    for (int b = 0; b < 4; ++b)
                        blob[i * 4 + static_cast<std::size_t>(b)] = static_cast<unsigned char>(row.words[i] >> (8 * b));
                words.add_bytes(blob, WORDS_BYTES);
            } else {
                words.add_null();
            }
            const AudioFacts facts = stored_facts(row.facts);
            duration.add_int(facts.duration_ms, 8);
            codec.add_bytes(facts.codec.data(), facts.codec.size());
            bit_rate.add_int(facts.bit_rate, 8);
            channels.add_int(facts.channels, 4);
            rate.add_int(facts.sample_rate, 4);
            missing.add_int(row.missing ? 1 : 0, 1);
            artist.add_bytes(facts.artist.data(), facts.artist.size());
            title.add_bytes(facts.title.data(), facts.title.size());
            album.add_bytes(facts.album.data(), facts.album.size());
            track.add_int(facts.track, 4);
            decodable.add_int(facts.decodable_ms, 8);
            key_from.add_int(keys_held, 4);
            if (done && !is_uninformative(row.words)) {
                const std::vector<std::uint32_t> held = word_keys(row.words);
                for (std::uint32_t w : held) keys.add_int(static_cast<std::int32_t>(w), 4);
                key_count.add_int(static_cast<std::int64_t>(held.size()), 4);
                keys_held += static_cast<std::uint32_t>(held.size());
            } else {
                key_count.add_int(-1, 4);
            }
        }
        Params p;
        p.add_text(library_);
        for (const BinaryArray* a : {&path, &size, &mtime, &status, &reason, &family, &at, &words, &duration, &codec,
                                     &bit_rate, &channels, &rate, &missing, &key_from, &key_count, &keys, &artist, &title,
                                     &album, &track, &decodable})
            p.add_array(*a);
        queued = send(update.c_str(), p) && send(insert.c_str(), p);
        sent.push_back({first, end - first, true});
        sent.push_back({first, end - first, true});
        first = end;
    }
    return finish_put(queued, sent, rows, why, sqlstate);
}

bool PostgresStore::put_row_by_row(std::vector<StoredFile>& rows, std::string& why, std::string& sqlstate)
{
    // A row whose id is set takes over that row, path and all: another
    // row of its path (stored meanwhile) gives way first.
    static const char* const FREE_PATH =
        "WITH gone AS (DELETE FROM {files} WHERE library = $1 AND path = $2 AND id <> $16 RETURNING id) "
        "DELETE FROM {not_same} WHERE a IN (SELECT id FROM gone) OR b IN (SELECT id FROM gone)";
    static const std::string TAKE_OVER =
        "UPDATE {files} SET (" + std::string(COLUMN_LIST) +
        ", word_keys) = ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $18, $19, $20, $21, $22, "
        "$17) WHERE id = $16 "
        "RETURNING id";
    // Any other row (and one whose id has no row any more) replaces the
    // row of its path, or is added.  No row has id 0, so a row without an
    // id is always upserted; one whose row was just taken over is not.
    // The row of its path is updated first and a row inserted only where
    // there is none: an INSERT takes the next id before it meets the row
    // it conflicts with, so that a batch stored again (a copy run again
    // after it stopped) would leave a gap in the ids for every row it
    // finds.  ON CONFLICT covers a writer that stored the path meanwhile.
    static const std::string UPSERT =
        "WITH u AS (UPDATE {files} SET (size, mtime_ns, status, reason, rate_family, fingerprinted_at, words, "
        "duration_ms, codec, bit_rate, channels, sample_rate, missing, artist, title, album, track, decodable_ms, "
        "word_keys) = ($3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $18, $19, $20, $21, $22, $17) "
        "WHERE library = $1 AND path = $2 AND NOT EXISTS (SELECT 1 FROM {files} WHERE id = $16) RETURNING id), "
        "i AS (INSERT INTO {files} (" + std::string(COLUMN_LIST) +
        ", word_keys) SELECT $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $18, $19, $20, $21, "
        "$22, $17 "
        "WHERE NOT EXISTS (SELECT 1 FROM u) AND NOT EXISTS (SELECT 1 FROM {files} WHERE id = $16) "
        "ON CONFLICT (library, path) DO UPDATE SET size = EXCLUDED.size, mtime_ns = EXCLUDED.mtime_ns, "
        "status = EXCLUDED.status, reason = EXCLUDED.reason, rate_family = EXCLUDED.rate_family, "
        "fingerprinted_at = EXCLUDED.fingerprinted_at, words = EXCLUDED.words, duration_ms = EXCLUDED.duration_ms, "
        "codec = EXCLUDED.codec, bit_rate = EXCLUDED.bit_rate, channels = EXCLUDED.channels, "
        "sample_rate = EXCLUDED.sample_rate, missing = EXCLUDED.missing, artist = EXCLUDED.artist, "
        "title = EXCLUDED.title, album = EXCLUDED.album, track = EXCLUDED.track, "
        "decodable_ms = EXCLUDED.decodable_ms, word_keys = EXCLUDED.word_keys RETURNING id) "
        "SELECT id FROM u UNION ALL SELECT id FROM i";
    // Unnamed, as put_at_once's.
    const std::string free_path = in_schema(session_, FREE_PATH), take_over = in_schema(session_, TAKE_OVER.c_str()),
                      upsert = in_schema(session_, UPSERT.c_str());
    std::vector<Sent> sent;
    bool queued = begin_put(rows, sent);
    for (std::size_t k = 0; queued && k < rows.size(); ++k) {
        const Params p = row_params(rows[k]);
        if (rows[k].id != 0) {
            queued = send(free_path.c_str(), p) && send(take_over.c_str(), p);
            sent.push_back({});
            sent.push_back({k, 1, false});
        }
        queued = queued && send(upsert.c_str(), p);
        sent.push_back({k, 1, false});
    }
    return finish_put(queued, sent, rows, why, sqlstate);
}

bool PostgresStore::finish_put(bool queued, const std::vector<Sent>& sent, std::vector<StoredFile>& rows,
                               std::string& why, std::string& sqlstate)
{
    std::vector<Sent> all = sent;
    queued = queued && send("COMMIT", Params());
    all.push_back({});
    queued = queued && PQpipelineSync(conn_) == 1;

    // Each statement's result, then the end of its results (a null);
    // after the first failure the server skips the rest, and their
    // results say so.
    bool ok = queued;
    if (!queued) why = connection_problem();
    bool strange = false;  // a result fpbatch does not read
    std::vector<std::int64_t> ids(rows.size(), 0);
    bool answered = queued;  // every result came, the sync's too
    for (const Sent& s : all) {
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
        } else if (s.numbered) {
            for (int t = 0; t < PQntuples(r.r); ++t) {
                const std::int64_t n = PQnfields(r.r) == 2 && PQgetlength(r.r, t, 0) == 8 && PQgetlength(r.r, t, 1) == 8
                                           ? big_endian(PQgetvalue(r.r, t, 0), 8)
                                           : 0;
                if (n < 1 || static_cast<std::uint64_t>(n) > s.rows) {
                    strange = true;
                    continue;
                }
                ids[s.first + static_cast<std::size_t>(n) - 1] = big_endian(PQgetvalue(r.r, t, 1), 8);
            }
        } else if (s.rows == 1 && PQntuples(r.r) == 1 && PQgetlength(r.r, 0, 0) == 8) {
            ids[s.first] = big_endian(PQgetvalue(r.r, 0, 0), 8);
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
    if (strange || std::find(ids.begin(), ids.end(), 0) != ids.end()) {
        why = "the server answered something fpbatch does not read";
        return false;
    }
    for (std::size_t k = 0; k < rows.size(); ++k) rows[k].id = ids[k];
    return true;
}

} // namespace postgres_engine
