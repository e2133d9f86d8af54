// The rows of the SQLite store: reading one against the row contract,
// put, the missing marks, lookups by path and id, every row in turn and
// removal, each in one transaction.
#include "store/sqlite/engine.h"

namespace sqlite_engine {

// Writes each word least significant byte first, by shifts, so the blob reads the same on machines
// of either byte order: 0x01020304 becomes the bytes 04 03 02 01. blob must have room for four
// bytes per word.
void words_to_blob(const Fingerprint& words, unsigned char* blob)
{
    for (std::size_t i = 0; i < words.size(); ++i)
        for (int b = 0; b < 4; ++b) blob[i * 4 + static_cast<std::size_t>(b)] = static_cast<unsigned char>(words[i] >> (8 * b));
}

// The inverse of words_to_blob. It reads four bytes per word and cannot check the length itself,
// so a caller compares the blob's size with WORDS_BLOB_SIZE first, as read_row does.
void blob_to_words(const unsigned char* blob, Fingerprint& words)
{
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::uint32_t w = 0;
        // The cast comes before the shift: a bare byte is promoted to signed int, and shifting
        // 0x80 or more by 24 would not fit in it.
        for (int b = 0; b < 4; ++b) w |= static_cast<std::uint32_t>(blob[i * 4 + static_cast<std::size_t>(b)]) << (8 * b);
        words[i] = w;
    }
}

// Gives the same twenty columns in the same places for every store version, so that read_row can
// go by column number alone. What an older version lacks is filled in with constants of the right
// type, such as -1 for duration_ms in version 1. The text ends in a space: callers append WHERE or
// ORDER BY directly.
const char* select_columns(std::int64_t version)
{
    return version == 1 ? "SELECT id, path, size, mtime_ns, status, reason, rate_family, fingerprinted_at, words,"
                          " -1, '', -1, 0, 0, 0, '', '', '', 0, -1 FROM files "
           : version <= 4
               ? "SELECT id, path, size, mtime_ns, status, reason, rate_family, fingerprinted_at, words,"
                 " duration_ms, codec, bit_rate, channels, sample_rate, missing, '', '', '', 0, -1 FROM files "
               : "SELECT id, path, size, mtime_ns, status, reason, rate_family, fingerprinted_at, words,"
                 " duration_ms, codec, bit_rate, channels, sample_rate, missing, artist, title, album, track,"
                 " decodable_ms FROM files ";
}

// Fills row from the current result row of a select_columns statement, checking types first, then
// values, then the fingerprint. On a fault error holds the bare reason, to which the callers add
// the store's name through damaged(), and row may be partly filled, so it must not be used.
bool read_row(sqlite3_stmt* stmt, StoredFile& row, std::string& error)
{
    row.id = sqlite3_column_int64(stmt, 0);
    const std::string damaged = "row " + std::to_string(row.id) + " is damaged or not fpbatch's (";
    static const int TYPES[] = {SQLITE_INTEGER, SQLITE_TEXT, SQLITE_INTEGER, SQLITE_INTEGER, SQLITE_INTEGER,
                                SQLITE_TEXT, SQLITE_INTEGER, SQLITE_INTEGER};
    // Types are checked before any value is fetched, since SQLite's column functions convert
    // silently: a text in size would come back as a number. Column 8 (words) is left out of both
    // loops because it may be NULL or a BLOB; it is checked at the end.
    for (int c = 0; c < 8; ++c)
        if (sqlite3_column_type(stmt, c) != TYPES[c]) {
            error = damaged + "its " + sqlite3_column_name(stmt, c) + " has the wrong type)";
            return false;
        }
    static const int FACT_TYPES[] = {SQLITE_INTEGER, SQLITE_TEXT, SQLITE_INTEGER, SQLITE_INTEGER, SQLITE_INTEGER,
                                     SQLITE_INTEGER, SQLITE_TEXT,    SQLITE_TEXT, SQLITE_TEXT,    SQLITE_INTEGER,
                                     SQLITE_INTEGER};
    // The table starts at column 9, hence c - 9: column 14 (missing) is held to FACT_TYPES[5], an
    // INTEGER.
    for (int c = 9; c < 20; ++c)
        if (sqlite3_column_type(stmt, c) != FACT_TYPES[c - 9]) {
            error = damaged + "its " + sqlite3_column_name(stmt, c) + " has the wrong type)";
            return false;
        }
    const std::size_t path_bytes = static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1));
    const unsigned char* path = sqlite3_column_text(stmt, 1);
    const unsigned char* codec = sqlite3_column_text(stmt, 10);
    const std::size_t codec_bytes = static_cast<std::size_t>(sqlite3_column_bytes(stmt, 10));
    // A length above zero with a null pointer means SQLite could not hand out the text, for
    // instance for lack of memory. An empty text passes, and the views below then use "" and not
    // the pointer.
    if ((path_bytes && !path) || (codec_bytes && !codec)) {
        error = damaged + "its path or codec cannot be read)";
        return false;
    }
    ReadValues v;
    // The views point into memory that SQLite owns until the statement is stepped or reset. They
    // serve for the check, and the values that pass are copied into row further down.
    v.path = std::string_view(path_bytes ? reinterpret_cast<const char*>(path) : "", path_bytes);
    v.status = sqlite3_column_int64(stmt, 4);
    v.has_words = sqlite3_column_type(stmt, 8) != SQLITE_NULL;
    v.duration_ms = sqlite3_column_int64(stmt, 9);
    v.codec = std::string_view(codec_bytes ? reinterpret_cast<const char*>(codec) : "", codec_bytes);
    v.bit_rate = sqlite3_column_int64(stmt, 11);
    v.channels = sqlite3_column_int64(stmt, 12);
    v.sample_rate = sqlite3_column_int64(stmt, 13);
    v.missing = sqlite3_column_int64(stmt, 14);
    // Tested here because the lambda below builds its views without looking for a null pointer.
    for (int c = 15; c < 18; ++c)
        if (sqlite3_column_bytes(stmt, c) > 0 && !sqlite3_column_text(stmt, c)) {
            error = damaged + "its tags cannot be read)";
            return false;
        }
    auto text = [stmt](int c) {
        const int n = sqlite3_column_bytes(stmt, c);
        return n > 0 ? std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                                        static_cast<std::size_t>(n))
                     : std::string_view();
    };
    v.artist = text(15);
    v.title = text(16);
    v.album = text(17);
    v.track = sqlite3_column_int64(stmt, 18);
    v.decodable_ms = sqlite3_column_int64(stmt, 19);
    // The check sees the numbers at their full 64 bits, before channels, sample_rate and track are
    // narrowed to int. Checked after narrowing, 4294967298 channels could pass as 2.
    const std::string fault = read_row_fault(v);
    if (!fault.empty()) {
        error = damaged + fault + ")";
        return false;
    }
    row.path.assign(v.path);
    row.size = sqlite3_column_int64(stmt, 2);
    row.mtime_ns = sqlite3_column_int64(stmt, 3);
    row.status = v.status == STORED_DONE ? Outcome::done : Outcome::failed;
    const unsigned char* reason = sqlite3_column_text(stmt, 5);
    row.reason.assign(reinterpret_cast<const char*>(reason ? reason : reinterpret_cast<const unsigned char*>("")),
                      static_cast<std::size_t>(sqlite3_column_bytes(stmt, 5)));
    row.rate_family = sqlite3_column_int(stmt, 6);
    row.fingerprinted_at = sqlite3_column_int64(stmt, 7);
    AudioFacts& f = row.facts;
    f.duration_ms = v.duration_ms;
    f.codec.assign(v.codec);
    f.bit_rate = v.bit_rate;
    f.channels = static_cast<int>(v.channels);
    f.sample_rate = static_cast<int>(v.sample_rate);
    f.artist.assign(v.artist);
    f.title.assign(v.title);
    f.album.assign(v.album);
    f.track = static_cast<int>(v.track);
    f.decodable_ms = v.decodable_ms;
    row.missing = v.missing == 1;
    // each() passes the same StoredFile for row after row, so without this a row whose words are
    // NULL would keep the fingerprint of the one before it.
    row.words.fill(0);
    const int words_type = sqlite3_column_type(stmt, 8);
    if (words_type == SQLITE_BLOB) {
        const void* blob = sqlite3_column_blob(stmt, 8);
        // blob_to_words reads a fixed number of bytes, so a shorter blob has to be turned away
        // before the call.
        if (static_cast<std::size_t>(sqlite3_column_bytes(stmt, 8)) != WORDS_BLOB_SIZE || !blob) {
            error = damaged + "its fingerprint is not " + std::to_string(WORDS_BLOB_SIZE) + " bytes)";
            return false;
        }
        blob_to_words(static_cast<const unsigned char*>(blob), row.words);
    } else if (words_type != SQLITE_NULL) {
        error = damaged + "its fingerprint is not a BLOB)";
        return false;
    }
    return true;
}

// Stores the rows in one transaction. A row with an id takes over the stored row of that id; one
// without an id, or whose id is gone, is inserted or replaces the row of the same path. Each
// stored row gets its id written back into r.id. After a failure the transaction is rolled back
// but ids already written back stay, so they count only when this returns true.
bool SqliteStore::put(std::vector<StoredFile>& rows, std::string& error)
{
    if (rows.empty()) return true;
    // The whole batch is checked before the transaction begins, so one refused row keeps the
    // others from being written too.
    for (const StoredFile& r : rows)
        if (!row_storable(r)) {
            error = "store '" + location_ + "': " + ROW_REFUSED + "; nothing was changed";
            return false;
        }
    if (!begin_write(error)) return false;
    // Values 1 to 20 are the columns after id, in the table's order; a
    // row that takes over another binds its id as value 21.  Every row
    // written is pending: find_similar compares it exactly until a merge
    // puts it into the postings.
    Statement insert, take_over, free_path;
    // The upsert keeps the id of a row whose path is already stored, where INSERT OR REPLACE would
    // delete it and make a new one, cutting the row off from its not_same pairs. RETURNING reports
    // the id in both cases.
    int rc = sqlite3_prepare_v2(
        db_,
        "INSERT INTO files (path, size, mtime_ns, status, reason, rate_family, fingerprinted_at, words,"
        " duration_ms, codec, bit_rate, channels, sample_rate, missing, informative, artist, title, album, track,"
        " decodable_ms)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20)"
        " ON CONFLICT (path) DO UPDATE SET size = excluded.size, mtime_ns = excluded.mtime_ns,"
        " status = excluded.status, reason = excluded.reason, rate_family = excluded.rate_family,"
        " fingerprinted_at = excluded.fingerprinted_at, words = excluded.words,"
        " duration_ms = excluded.duration_ms, codec = excluded.codec, bit_rate = excluded.bit_rate,"
        " channels = excluded.channels, sample_rate = excluded.sample_rate, missing = excluded.missing,"
        " informative = excluded.informative, artist = excluded.artist, title = excluded.title,"
        " album = excluded.album, track = excluded.track, decodable_ms = excluded.decodable_ms"
        " RETURNING id",
        -1, &insert.stmt, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(
            db_,
            "UPDATE files SET path = ?1, size = ?2, mtime_ns = ?3, status = ?4, reason = ?5, rate_family = ?6,"
            " fingerprinted_at = ?7, words = ?8, duration_ms = ?9, codec = ?10, bit_rate = ?11, channels = ?12,"
            " sample_rate = ?13, missing = ?14, informative = ?15, artist = ?16, title = ?17, album = ?18,"
            " track = ?19, decodable_ms = ?20 WHERE id = ?21 RETURNING id",
            -1, &take_over.stmt, nullptr);
    // The row a moved file takes over holds its path from then on: another
    // row of that path (stored meanwhile) gives way.
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(db_, "DELETE FROM files WHERE path = ?1 AND id <> ?2 RETURNING id", -1,
                                &free_path.stmt, nullptr);
    // A row written leaves the index (the postings of its old words no
    // longer count) and, where it can match, waits for the next merge.
    Statement unindex, mark_pending, unpair;
    if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db_, "DELETE FROM indexed WHERE id = ?1", -1, &unindex.stmt, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(db_, "DELETE FROM not_same WHERE a = ?1 OR b = ?1", -1, &unpair.stmt, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(db_, "INSERT OR IGNORE INTO pending (id) VALUES (?1)", -1, &mark_pending.stmt, nullptr);
    // Resets before binding, since SQLite refuses to bind to a statement that has been stepped and
    // not reset. SQLITE_DONE becomes SQLITE_OK so that results chain through rc.
    auto run_with_id = [](sqlite3_stmt* st, std::int64_t id) {
        sqlite3_reset(st);
        sqlite3_bind_int64(st, 1, id);
        const int step = sqlite3_step(st);
        return step == SQLITE_DONE ? SQLITE_OK : step;
    };
    // One buffer does for the whole batch because put_one binds it as SQLITE_TRANSIENT, which
    // makes SQLite take its own copy.
    unsigned char blob[WORDS_BLOB_SIZE];
    for (std::size_t i = 0; rc == SQLITE_OK && i < rows.size(); ++i) {
        StoredFile& r = rows[i];
        // Say row 7 has moved to a path that row 9 got meanwhile. Row 9 is deleted along with its
        // index mark and its pairs, and then row 7 is updated to that path. In the other order the
        // update would run into the path that row 9 still holds.
        if (r.id != 0) {
            sqlite3_reset(free_path.stmt);
            sqlite3_bind_text(free_path.stmt, 1, r.path.data(), static_cast<int>(r.path.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(free_path.stmt, 2, r.id);
            std::vector<std::int64_t> freed;
            while ((rc = sqlite3_step(free_path.stmt)) == SQLITE_ROW) freed.push_back(sqlite3_column_int64(free_path.stmt, 0));
            // rc still holds the error here, so end_write rolls back what the batch has done so
            // far.
            if (rc != SQLITE_DONE) break;
            rc = SQLITE_OK;
            for (std::size_t k = 0; rc == SQLITE_OK && k < freed.size(); ++k) rc = run_with_id(unindex.stmt, freed[k]);
            for (std::size_t k = 0; rc == SQLITE_OK && k < freed.size(); ++k) rc = run_with_id(unpair.stmt, freed[k]);
            bool taken = false;
            if (rc == SQLITE_OK) rc = put_one(take_over.stmt, r, blob, taken);
            if (rc == SQLITE_OK && taken) rc = run_with_id(unindex.stmt, r.id);
            // A failed or uninformative row is taken out of the index and not queued. This is the
            // same test by which put_one sets the informative column, and the two must stay alike.
            if (rc == SQLITE_OK && taken && r.status == Outcome::done && !is_uninformative(r.words))
                rc = run_with_id(mark_pending.stmt, r.id);
            // With taken false no row has this id any more, for example because another process
            // removed it, and the row goes on to the insert below. On an error, continue leads to
            // the loop condition, which ends the loop.
            if (rc != SQLITE_OK || taken) continue;
        }
        bool stored = false;
        rc = put_one(insert.stmt, r, blob, stored);
        // r.id is now the id that RETURNING gave, so for a path stored before this drops the index
        // mark of its old words.
        if (rc == SQLITE_OK && stored) rc = run_with_id(unindex.stmt, r.id);
        if (rc == SQLITE_OK && stored && r.status == Outcome::done && !is_uninformative(r.words))
            rc = run_with_id(mark_pending.stmt, r.id);
    }
    return end_write(rc, error);
}

// Sets or clears the missing mark of the given ids in one transaction. An id without a row updates
// nothing and is no error. Fingerprint, index and pending marks stay as they are, so a file that
// comes back needs no new merge.
bool SqliteStore::set_missing(const std::vector<std::int64_t>& ids, bool missing, std::string& error)
{
    if (ids.empty()) return true;
    if (!begin_write(error)) return false;
    Statement st;
    int rc = sqlite3_prepare_v2(db_, "UPDATE files SET missing = ? WHERE id = ?", -1, &st.stmt, nullptr);
    for (std::size_t i = 0; rc == SQLITE_OK && i < ids.size(); ++i) {
        sqlite3_reset(st.stmt);
        sqlite3_bind_int(st.stmt, 1, missing ? 1 : 0);
        sqlite3_bind_int64(st.stmt, 2, ids[i]);
        rc = sqlite3_step(st.stmt);
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    return end_write(rc, error);
}

// Looks a row up by its path. A failed prepare or bind is handed on in rc, so that find_one
// reports it in the same way as a failed step.
bool SqliteStore::find_path(const std::string& path, StoredFile& row, bool& found, std::string& error)
{
    Statement st;
    int rc = sqlite3_prepare_v2(db_, (std::string(select_columns(version_)) + "WHERE path = ?").c_str(), -1,
                                &st.stmt, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_text(st.stmt, 1, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
    return find_one(st, rc, row, found, error);
}

// The same lookup by row id. It reads through select_columns as well, so a store of an older
// version opened for reading gives rows of the same shape.
bool SqliteStore::find_id(std::int64_t id, StoredFile& row, bool& found, std::string& error)
{
    Statement st;
    int rc = sqlite3_prepare_v2(db_, (std::string(select_columns(version_)) + "WHERE id = ?").c_str(), -1, &st.stmt,
                                nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(st.stmt, 1, id);
    return find_one(st, rc, row, found, error);
}

// Calls visit for the rows in order of id. The row passed is reused for the next one, so visit
// must copy what it wants to keep. Rows are handed over as they are read: a later damaged row or
// failure makes this return false after visit has already seen the earlier ones.
bool SqliteStore::each(const std::function<bool(const StoredFile& row)>& visit, std::string& error)
{
    Statement st;
    int rc = sqlite3_prepare_v2(db_, (std::string(select_columns(version_)) + "ORDER BY id").c_str(), -1, &st.stmt,
                                nullptr);
    StoredFile row;
    while (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
        if (!read_row(st.stmt, row, error)) return damaged(error);
        // visit returning false is an early stop and not an error, but the rows seen so far still
        // have to come from an unchanged file.
        if (!visit(row)) return still_as_opened(error);
        rc = SQLITE_OK;
    }
    if (rc == SQLITE_DONE) return still_as_opened(error);
    error = problem(rc);
    return false;
}

// Removes the rows with these ids in one transaction; ids that are not stored are passed over
// without an error.
bool SqliteStore::remove(const std::vector<std::int64_t>& ids, std::string& error)
{
    if (ids.empty()) return true;
    if (!begin_write(error)) return false;
    return end_write(remove_rows(ids), error);
}

// Does the deleting for remove and forget_beneath. The caller must have begun the write
// transaction and must pass the result to end_write, since nothing is committed or rolled back
// here.
int SqliteStore::remove_rows(const std::vector<std::int64_t>& ids)
{
    Statement st;
    int rc = sqlite3_prepare_v2(db_, "DELETE FROM files WHERE id = ?1", -1, &st.stmt, nullptr);
    Statement unindex, unpend, unpair;
    if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db_, "DELETE FROM indexed WHERE id = ?1", -1, &unindex.stmt, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db_, "DELETE FROM pending WHERE id = ?1", -1, &unpend.stmt, nullptr);
    // A pair goes when the row is on either side of it: removing row 5 drops both (2, 5) and (5,
    // 9).
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(db_, "DELETE FROM not_same WHERE a = ?1 OR b = ?1", -1, &unpair.stmt, nullptr);
    for (std::size_t i = 0; rc == SQLITE_OK && i < ids.size(); ++i) {
        for (sqlite3_stmt* one : {st.stmt, unindex.stmt, unpend.stmt, unpair.stmt}) {
            sqlite3_reset(one);
            sqlite3_bind_int64(one, 1, ids[i]);
            rc = sqlite3_step(one);
            // This leaves the inner loop with rc set to the error, and the outer loop's condition
            // then stops the rest.
            if (rc != SQLITE_DONE) break;
            rc = SQLITE_OK;
        }
    }
    return rc;
}

// Counts all rows, the missing and failed ones included. open_sqlite also uses it as a first read
// of a file opened as immutable, where still_as_opened shows whether the file changed during the
// opening.
bool SqliteStore::count(std::int64_t& rows, std::string& error)
{
    Statement st;
    int rc = sqlite3_prepare_v2(db_, "SELECT count(*) FROM files", -1, &st.stmt, nullptr);
    if (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
        rows = sqlite3_column_int64(st.stmt, 0);
        return still_as_opened(error);
    }
    error = problem(rc);
    return false;
}

// Binds and runs one row for either the insert or the take-over statement of put, which number
// their first twenty values alike. A column added to one must be added to both at the same number.
// stored stays false when the statement succeeds without touching a row, as a take-over of a
// vanished id does.
int SqliteStore::put_one(sqlite3_stmt* stmt, StoredFile& r, unsigned char* blob, bool& stored)
{
    stored = false;
    sqlite3_reset(stmt);
    sqlite3_bind_text(stmt, 1, r.path.data(), static_cast<int>(r.path.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 2, r.size);
    sqlite3_bind_int64(stmt, 3, r.mtime_ns);
    const bool done = r.status == Outcome::done;
    sqlite3_bind_int(stmt, 4, done ? STORED_DONE : STORED_FAILED);
    const std::string_view reason = stored_reason(r.reason);
    sqlite3_bind_text(stmt, 5, reason.data(), static_cast<int>(reason.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 6, r.rate_family);
    sqlite3_bind_int64(stmt, 7, r.fingerprinted_at);
    if (done) {
        words_to_blob(r.words, blob);
        sqlite3_bind_blob(stmt, 8, blob, static_cast<int>(WORDS_BLOB_SIZE), SQLITE_TRANSIENT);
    } else {
        // A row that is not done gets NULL whatever r.words holds, so old words cannot be stored
        // with a failure.
        sqlite3_bind_null(stmt, 8);
    }
    const AudioFacts facts = stored_facts(r.facts);
    sqlite3_bind_int64(stmt, 9, facts.duration_ms);
    sqlite3_bind_text(stmt, 10, facts.codec.data(), static_cast<int>(facts.codec.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 11, facts.bit_rate);
    sqlite3_bind_int(stmt, 12, facts.channels);
    sqlite3_bind_int(stmt, 13, facts.sample_rate);
    sqlite3_bind_int(stmt, 14, r.missing ? 1 : 0);
    sqlite3_bind_int(stmt, 15, done && !is_uninformative(r.words) ? 1 : 0);
    sqlite3_bind_text(stmt, 16, facts.artist.data(), static_cast<int>(facts.artist.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 17, facts.title.data(), static_cast<int>(facts.title.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 18, facts.album.data(), static_cast<int>(facts.album.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 19, facts.track);
    sqlite3_bind_int64(stmt, 20, facts.decodable_ms);
    // The insert has twenty parameters and the take-over twenty-one, so the count tells which of
    // them needs the id.
    if (sqlite3_bind_parameter_count(stmt) >= 21) sqlite3_bind_int64(stmt, 21, r.id);
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        r.id = sqlite3_column_int64(stmt, 0);
        stored = true;
        // The second step runs the statement to its end. Left standing on its RETURNING row, it
        // would count as a write in progress and COMMIT would fail.
        rc = sqlite3_step(stmt);
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// IMMEDIATE takes the write lock at the start, which is where waiting for another writer happens.
// A plain BEGIN would take it at the first write, and SQLite can refuse that at once if another
// process has written since this one began reading.
bool SqliteStore::begin_write(std::string& error)
{
    int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return true;
    error = problem(rc) + "; nothing was changed";
    return false;
}

// Ends what begin_write began: commits when rc is SQLITE_OK, otherwise rolls back. Methods pass
// their rc here instead of returning early, because an early return would leave the transaction
// open and the store locked for other writers.
bool SqliteStore::end_write(int rc, std::string& error)
{
    if (rc == SQLITE_OK) rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return true;
    // The message is made before the ROLLBACK, as a further call on the connection replaces
    // SQLite's own error text.
    error = problem(rc) + "; none of this transaction was stored, the rest of the store is unchanged";
    // After some errors, a full disk among them, SQLite may have rolled back by itself. Autocommit
    // is then on again and a second ROLLBACK would fail.
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

// The shared end of find_path and find_id. No such row is a success with found false, so callers
// must look at both results. A row that is there but damaged gives found true and returns false.
bool SqliteStore::find_one(Statement& st, int rc, StoredFile& row, bool& found, std::string& error)
{
    found = false;
    if (rc == SQLITE_OK) rc = sqlite3_step(st.stmt);
    if (rc == SQLITE_ROW) {
        found = true;
        return read_row(st.stmt, row, error) ? still_as_opened(error) : damaged(error);
    }
    if (rc == SQLITE_DONE) return still_as_opened(error);
    error = problem(rc);
    return false;
}

// Reads the first column of the first result row. A statement without a row counts as
// SQLITE_ERROR, since SQLITE_DONE would not tell the caller that out was left unset.
int query_int(sqlite3* db, const char* sql, std::int64_t& out)
{
    Statement st;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st.stmt, nullptr);
    if (rc != SQLITE_OK) return rc;
    rc = sqlite3_step(st.stmt);
    if (rc == SQLITE_ROW) {
        out = sqlite3_column_int64(st.stmt, 0);
        return SQLITE_OK;
    }
    return rc == SQLITE_DONE ? SQLITE_ERROR : rc;
}

} // namespace sqlite_engine

namespace sqlite_engine {

// Describes the whole store as a single library, or as none when it has no rows.
bool SqliteStore::libraries(std::vector<StoreLibrary>& out, std::string& error)
{
    out.clear();
    Statement st;
    // A comparison in SQLite is 0 or 1, so its sum counts the rows that meet it: statuses 1, 2, 2
    // give 2. Version 1 has no missing column, so a constant 0 takes its place.
    int rc = sqlite3_prepare_v2(db_,
                                version_ == 1 ? "SELECT count(*), sum(status = 2), 0, max(fingerprinted_at) FROM files"
                                              : "SELECT count(*), sum(status = 2), sum(missing = 1), max(fingerprinted_at) "
                                                "FROM files",
                                -1, &st.stmt, nullptr);
    if (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
        StoreLibrary one;
        one.rows = sqlite3_column_int64(st.stmt, 0);
        one.failed = sqlite3_column_int64(st.stmt, 1);
        one.missing = sqlite3_column_int64(st.stmt, 2);
        one.last_fingerprinted = sqlite3_column_int64(st.stmt, 3);
        // Without rows the sums and the maximum are NULL, which read as 0; the entry is then left
        // out.
        if (one.rows) out.push_back(one);
        return still_as_opened(error);
    }
    error = problem(rc);
    return false;
}

// Agrees with libraries in treating the store as one library, here with an empty name. It does not
// read the database, so it gives that name for an empty store too.
bool SqliteStore::library_names(std::vector<std::string>& names, std::string& error)
{
    (void)error;
    names.assign(1, "");
    return true;
}

namespace {

// The rows beneath a folder ("" for every row), as a condition on path
// bound to ?1 to ?4 (see beneath_bounds).
const char* beneath_condition(const std::string& folder)
{
    // Two half-open ranges on the bare column, which lets SQLite search an index on path instead
    // of testing each row. For "" the statement has no ?1 to ?4, and bind_beneath must then bind
    // none.
    return folder.empty() ? "" : " WHERE (path >= ?1 AND path < ?2) OR (path >= ?3 AND path < ?4)";
}

// Must be given the same folder as beneath_condition: both decide by folder.empty() whether the
// four bounds are there.
int bind_beneath(sqlite3_stmt* st, const std::string& folder)
{
    if (folder.empty()) return SQLITE_OK;
    const std::vector<std::string> bounds = beneath_bounds(folder);
    int rc = SQLITE_OK;
    for (int k = 0; rc == SQLITE_OK && k < 4; ++k)
        rc = sqlite3_bind_text(st, k + 1, bounds[static_cast<std::size_t>(k)].data(),
                               static_cast<int>(bounds[static_cast<std::size_t>(k)].size()), SQLITE_TRANSIENT);
    return rc;
}

} // namespace

// Counts the rows that forget_beneath would take for the same folder, "" again meaning all of
// them.
bool SqliteStore::count_beneath(const std::string& folder, std::int64_t& rows, std::string& error)
{
    Statement st;
    int rc = sqlite3_prepare_v2(db_, (std::string("SELECT count(*) FROM files") + beneath_condition(folder)).c_str(), -1,
                                &st.stmt, nullptr);
    if (rc == SQLITE_OK) rc = bind_beneath(st.stmt, folder);
    if (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
        rows = sqlite3_column_int64(st.stmt, 0);
        return still_as_opened(error);
    }
    error = problem(rc);
    return false;
}

// Removes up to limit rows in one transaction, so that a caller can clear a large folder in steps
// and let other writers in between. With 2500 rows and a limit of 1000, successive calls remove
// 1000, 1000 and 500. A limit of 0 does nothing, so removed being 0 then says nothing about the
// rows left.
bool SqliteStore::forget_beneath(const std::string& folder, std::size_t limit, std::int64_t& removed,
                                 std::string& error)
{
    removed = 0;
    if (limit == 0) return true;
    if (!begin_write(error)) return false;
    // The ids first (in no order: a sort would read every row beneath the
    // folder for each batch), then each row goes as remove takes it, its
    // postings dead from this transaction on (remove_rows).
    Statement pick;
    int rc = sqlite3_prepare_v2(
        db_, (std::string("SELECT id FROM files") + beneath_condition(folder) + " LIMIT ?5").c_str(), -1,
        &pick.stmt, nullptr);
    if (rc == SQLITE_OK) rc = bind_beneath(pick.stmt, folder);
    // The limit keeps the number 5 even when folder is "" and the first four parameters are not in
    // the statement.
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(pick.stmt, 5, static_cast<std::int64_t>(limit));
    std::vector<std::int64_t> ids;
    // The selection is read to its end before anything is deleted: SQLite does not define what a
    // SELECT still running sees of rows deleted from its table.
    while (rc == SQLITE_OK && (rc = sqlite3_step(pick.stmt)) == SQLITE_ROW) {
        ids.push_back(sqlite3_column_int64(pick.stmt, 0));
        rc = SQLITE_OK;
    }
    // Other codes than SQLITE_DONE are errors and go to end_write as they are. With no ids found,
    // remove_rows succeeds and an empty transaction is committed.
    if (rc == SQLITE_DONE) rc = remove_rows(ids);
    if (!end_write(rc, error)) return false;
    // Set after the commit, so a failed call reports 0. The number of ids is the number of rows
    // deleted, since the write lock has kept other processes from removing them in between.
    removed = static_cast<std::int64_t>(ids.size());
    return true;
}

} // namespace sqlite_engine
