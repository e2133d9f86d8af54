// store check and store repair of an SQLite store, and the checks of its
// contents made on opening it: every row and the fingerprint index against
// what fpbatch writes, and the index rebuilt from the rows.
#include "store/sqlite/engine.h"

namespace sqlite_engine {

// Runs an integrity check and keeps what it complains of. SQLite answers a sound database with the
// single row "ok", which is dropped, so empty lines together with SQLITE_OK mean that nothing was
// found. A check that could not run to its end returns its SQLite code, and lines may then hold
// only part of the findings.
int integrity_lines(sqlite3* db, const char* sql, std::vector<std::string>& lines)
{
    lines.clear();
    Statement st;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st.stmt, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
        // The loop goes on only while rc is SQLITE_OK, so SQLITE_ROW is turned back into it on
        // each turn. The other loops over rows here do the same.
        rc = SQLITE_OK;
        const unsigned char* t = sqlite3_column_text(st.stmt, 0);
        const std::string line = t ? reinterpret_cast<const char*>(t) : "";
        if (line != "ok") lines.push_back(line);
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Damage that is found is no failure: it goes into check, and the result is still true. False
// means that the check could not be carried out, or that still_as_opened refused the store
// afterwards.
bool SqliteStore::check(StoreCheck& check, std::string& error)
{
    check = StoreCheck{};
    check.version = version_;
    // One read transaction spans all the queries, so that rows, segments and postings are compared
    // as of the same moment even while another process writes.
    int rc = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = check_in_snapshot(check);
    // SQLite may end a transaction itself on some errors, so COMMIT is sent only while one is
    // open. Its result counts only when nothing failed before it, which keeps the first error.
    if (!sqlite3_get_autocommit(db_)) {
        const int end = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) rc = end;
    }
    if (rc != SQLITE_OK) {
        error = problem(rc);
        return false;
    }
    return still_as_opened(error);
}

// Gathers the counts and page numbers in one read transaction, so that they fit each other. For a
// store below STORE_SCHEMA_VERSION the tables segments and pending are not queried, and their
// counts keep the values of a fresh FileStats.
bool SqliteStore::stats(FileStats& stats, std::string& error)
{
    stats = FileStats{};
    stats.version = version_;
    std::int64_t pages = 0, page_size = 0, free_pages = 0;
    int rc = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = query_int(db_, "SELECT count(*) FROM files", stats.rows);
    if (rc == SQLITE_OK) rc = query_int(db_, "PRAGMA page_count", pages);
    if (rc == SQLITE_OK) rc = query_int(db_, "PRAGMA page_size", page_size);
    if (rc == SQLITE_OK) rc = query_int(db_, "PRAGMA freelist_count", free_pages);
    if (rc == SQLITE_OK && version_ >= STORE_SCHEMA_VERSION) rc = query_int(db_, "SELECT count(*) FROM segments", stats.segments);
    if (rc == SQLITE_OK && version_ >= STORE_SCHEMA_VERSION) rc = query_int(db_, "SELECT count(*) FROM pending", stats.pending);
    if (!sqlite3_get_autocommit(db_)) {
        const int end = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) rc = end;
    }
    if (rc != SQLITE_OK) {
        error = problem(rc);
        return false;
    }
    // The free pages are part of the file's pages: 1000 pages of 4096 bytes with 10 on the free
    // list give 4096000 file bytes, 40960 of them free.
    stats.file_bytes = pages * page_size;
    stats.free_bytes = free_pages * page_size;
    return still_as_opened(error);
}

// Works in two stages. The first, in one write transaction, proves the rows readable, empties the
// index and lists every row that can match in pending; an error or a refusal there rolls
// everything back. The second, after the commit, merges the pending rows into segments through
// optimize. A failure in the second stage leaves a valid store whose rows still wait in pending.
bool SqliteStore::rebuild_index(StoreRepair& repair, std::string& error)
{
    repair = StoreRepair{};
    if (!begin_write(error)) return false;
    // The index of families is rebuilt from the rows first: it is the
    // index's, though it is kept on the table of rows.
    std::string refused;  // why the rows cannot be trusted
    // This has to come before the check of the table: integrity_check(files) also compares the
    // table with its indexes, so a broken index of families would otherwise pass for damage to the
    // rows and stop the repair.
    int rc = sqlite3_exec(db_, "REINDEX files_informative_family", nullptr, nullptr, nullptr);
    std::vector<std::string> lines;
    if (rc == SQLITE_OK) rc = integrity_lines(db_, "PRAGMA integrity_check(files)", lines);
    if (rc == SQLITE_OK && !lines.empty())
        refused = "its table of rows is damaged (SQLite's integrity check: " + lines[0] + ")";
    if (rc == SQLITE_OK && refused.empty()) {
        Statement st;
        // Every row is read as the commands read it, since SQLite's check looks at the structure
        // of the file and not at whether the values are ones fpbatch stores.
        rc = sqlite3_prepare_v2(db_, (std::string(select_columns(version_)) + "ORDER BY id").c_str(), -1, &st.stmt,
                                nullptr);
        StoredFile row;
        while (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
            rc = SQLITE_OK;
            // An unreadable row leaves its reason in refused and rc at SQLITE_OK, so the steps
            // below must test both before they go on.
            if (!read_row(st.stmt, row, refused)) break;
            ++repair.rows;
        }
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    // The UPDATE touches only rows whose mark is wrong. IS NOT also catches a mark that is NULL,
    // which <> would pass over because a comparison with NULL is never true. The marks must be
    // right before the INSERT, which picks the rows for pending by them. fpbatch_informative is no
    // function of SQLite's own, so the connection must have it registered.
    if (rc == SQLITE_OK && refused.empty())
        rc = sqlite3_exec(db_,
                          "DELETE FROM postings; DELETE FROM segments; DELETE FROM indexed; DELETE FROM pending;"
                          " UPDATE files SET informative = CASE WHEN status = 0 THEN fpbatch_informative(words) ELSE 0"
                          " END WHERE informative IS NOT CASE WHEN status = 0 THEN fpbatch_informative(words)"
                          " ELSE 0 END;"
                          " INSERT INTO pending (id) SELECT id FROM files WHERE informative = 1;",
                          nullptr, nullptr, nullptr);
    // All of it whole now, or nothing of it stays.
    if (rc == SQLITE_OK && refused.empty()) rc = integrity_lines(db_, "PRAGMA integrity_check", lines);
    // By now the old contents of the index are deleted, so whatever this check of the whole file
    // still reports lies outside what a rebuild can replace.
    if (rc == SQLITE_OK && refused.empty() && !lines.empty())
        refused = "it is damaged beyond its index (SQLite's integrity check: " + lines[0] + ")";
    if (rc != SQLITE_OK || !refused.empty()) {
        // Nothing is rolled back where SQLite has already ended the transaction by itself.
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        error = !refused.empty() ? "store '" + location_ + "': " + refused +
                                       "; store repair rebuilds the index from the rows and cannot mend the rows "
                                       "themselves: restore the store from a copy; nothing was changed"
                                 : problem(rc) + "; nothing was changed";
        return false;
    }
    if (!end_write(rc, error)) return false;
    // This runs after the commit, so its failure cannot undo the rebuild; the message therefore
    // tells the user how to finish the merge instead of saying that nothing was changed.
    if (!optimize(IndexUpkeep::full, error)) {
        error += " (every row that can match waits for a merge, compared one by one meanwhile; 'fpbatch store "
                 "optimize --db " + location_ + "' merges them)";
        return false;
    }
    // Counted only after the merge, as the tables indexed and segments were emptied above and are
    // filled by it.
    rc = query_int(db_, "SELECT count(*) FROM indexed", repair.indexed);
    if (rc == SQLITE_OK) rc = query_int(db_, "SELECT count(*) FROM segments", repair.segments);
    if (rc != SQLITE_OK) {
        error = problem(rc);
        return false;
    }
    return true;
}

// Reads the rows first, then the segments, the indexed rows and the postings, each stage checked
// against lists kept from the earlier ones, and at the end asks whether every row that can match
// is reachable. Findings go through note; the return value is an SQLite code that tells only
// whether the reading itself worked. The caller must hold a transaction open, or the stages could
// see different states of the store.
int SqliteStore::check_in_snapshot(StoreCheck& check)
{
    // At most STORE_CHECK_PROBLEMS texts are kept and the rest only counted, so a badly damaged
    // store cannot fill memory with messages. The mark for damaged rows is set even when the text
    // is not kept.
    auto note = [&](bool in_rows, const std::string& text) {
        if (in_rows) check.rows_damaged = true;
        if (check.problems.size() < STORE_CHECK_PROBLEMS) check.problems.push_back(text);
        else ++check.more_problems;
    };
    // SQLite's own check of the file: its pages, and each table against
    // its indexes.  Where the table of rows is whole (but for its index
    // of families, which store repair rebuilds), the rest is the index's.
    std::vector<std::string> lines;
    int rc = integrity_lines(db_, "PRAGMA integrity_check(20)", lines);
    if (rc != SQLITE_OK) return rc;
    if (!lines.empty()) {
        std::vector<std::string> of_rows;
        rc = integrity_lines(db_, "PRAGMA integrity_check(files)", of_rows);
        if (rc != SQLITE_OK) return rc;
        // A complaint that names the index of families does not count against the rows, because a
        // REINDEX mends it. Any other complaint about this table does.
        for (const std::string& line : of_rows)
            if (line.find("files_informative_family") == std::string::npos) check.rows_damaged = true;
        for (const std::string& line : lines) note(false, "SQLite's integrity check: " + line);
    }

    // The rows, as the commands read them; those that can match, with
    // what their postings must add up to.
    struct CanMatch {
        std::int64_t id;
        std::uint64_t hash;
        int family;
    };
    std::vector<CanMatch> can_match;  // by id
    {
        std::string sql = select_columns(version_);
        // The mark is appended after the columns of select_columns, so that read_row finds its own
        // columns where it expects them. The 12 is the length of " FROM files " with both spaces.
        if (version_ >= 3) sql.replace(sql.find(" FROM files "), 12, ", informative FROM files ");
        Statement st;
        rc = sqlite3_prepare_v2(db_, (sql + "ORDER BY id").c_str(), -1, &st.stmt, nullptr);
        StoredFile row;
        while (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
            rc = SQLITE_OK;
            ++check.rows;
            std::string why;
            // A row that cannot be read counts in check.rows, but neither as done nor as failed,
            // and it stays out of can_match. If the index holds it, the stage for indexed rows
            // therefore reports it a second time.
            if (!read_row(st.stmt, row, why)) {
                note(true, why);
                continue;
            }
            ++(row.status == Outcome::done ? check.done : check.failed);
            const bool matches = row.status == Outcome::done && !is_uninformative(row.words);
            // Column 20 is the appended mark, which relies on select_columns giving exactly 20
            // columns (0 to 19). A column added there moves this number.
            if (version_ >= 3 && sqlite3_column_int64(st.stmt, 20) != (matches ? 1 : 0))
                note(false, "row " + std::to_string(row.id) +
                                (matches ? " can match, yet is marked as one that cannot"
                                         : " cannot match, yet is marked as one that can"));
            if (!matches) continue;
            ++check.can_match;
            // The hash is kept in place of the words, which keeps the list small. It is later
            // compared with the sum of posting_hash over the row's postings, so words_hash must
            // add up the same way.
            can_match.push_back({row.id, words_hash(row.words), row.rate_family});
        }
        if (rc != SQLITE_DONE) return rc;
        rc = SQLITE_OK;
    }
    // Everything below reads tables of the index, which are consulted only from version 3 on.
    if (version_ < 3) return SQLITE_OK;
    // The binary search relies on can_match being in ascending order of id, which the ORDER BY of
    // the query above provides.
    auto find_can_match = [&](std::int64_t id) -> const CanMatch* {
        const auto it = std::lower_bound(can_match.begin(), can_match.end(), id,
                                         [](const CanMatch& c, std::int64_t v) { return c.id < v; });
        return it != can_match.end() && it->id == id ? &*it : nullptr;
    };

    // The segments.
    std::vector<std::int64_t> segments;  // by id
    {
        Statement st;
        rc = sqlite3_prepare_v2(db_, "SELECT id, level, rows FROM segments ORDER BY id", -1, &st.stmt, nullptr);
        while (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
            rc = SQLITE_OK;
            const std::int64_t id = sqlite3_column_int64(st.stmt, 0), level = sqlite3_column_int64(st.stmt, 1);
            // Listed even when its level or count turns out bad, so that its rows and postings are
            // not reported as well for being in a segment that does not exist.
            segments.push_back(id);
            // The type is tested besides the value because sqlite3_column_int64 converts: a text
            // column would come out as a number, often 0, and look like a good level.
            if (sqlite3_column_type(st.stmt, 1) != SQLITE_INTEGER || level < 0 || level > MAX_SEGMENT_LEVEL)
                note(false, "segment " + std::to_string(id) + " has level " +
                                (sqlite3_column_type(st.stmt, 1) == SQLITE_INTEGER ? std::to_string(level) : "of another type") +
                                ", which no fpbatch makes");
            else if (sqlite3_column_type(st.stmt, 2) != SQLITE_INTEGER)
                note(false, "segment " + std::to_string(id) + " has a count of rows of another type");
        }
        if (rc != SQLITE_DONE) return rc;
        rc = SQLITE_OK;
        check.segments = static_cast<std::int64_t>(segments.size());
    }
    auto segment_there = [&](std::int64_t id) { return std::binary_search(segments.begin(), segments.end(), id); };

    // The rows in the index, with what their postings add up to.
    struct Indexed {
        std::int64_t id, segment;
        std::uint64_t hash = 0;
        std::uint32_t postings = 0;
    };
    std::vector<Indexed> indexed;  // by id
    {
        Statement st;
        rc = sqlite3_prepare_v2(db_, "SELECT id, segment, rate_family FROM indexed ORDER BY id", -1, &st.stmt, nullptr);
        while (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
            rc = SQLITE_OK;
            const std::int64_t id = sqlite3_column_int64(st.stmt, 0), segment = sqlite3_column_int64(st.stmt, 1);
            // The hash and the count of postings start at 0 here and are added up while the
            // postings are read.
            indexed.push_back({id, segment});
            const std::string row = "row " + std::to_string(id);
            const CanMatch* c = find_can_match(id);
            if (!segment_there(segment))
                note(false, row + " is in segment " + std::to_string(segment) + ", which the index does not have");
            if (!c) note(false, "the index holds " + row + ", which is no row that can match");
            else if (sqlite3_column_int64(st.stmt, 2) != c->family)
                note(false, "the index holds " + row + " as of another family than its row");
        }
        if (rc != SQLITE_DONE) return rc;
        rc = SQLITE_OK;
        check.indexed = static_cast<std::int64_t>(indexed.size());
    }
    // Each full merge chunk of indexed rows accounts for one segment beyond the fixed allowance.
    // Were merge_chunk_rows() 1000, then 2500 rows would explain SEGMENTS_BESIDE_ROWS + 2
    // segments.
    if (check.segments > SEGMENTS_BESIDE_ROWS + check.indexed / static_cast<std::int64_t>(merge_chunk_rows()))
        note(false, "the index holds " + std::to_string(check.segments) + " segments, more than its " +
                        std::to_string(check.indexed) + " rows explain");
    // Indexed rows by id: a table where the ids lie close together.
    std::vector<std::uint32_t> slot_table;  // 1 + the row's place in indexed, 0 for none
    const std::int64_t first_id = indexed.empty() ? 0 : indexed.front().id;
    // The table is made only where the span of ids is small beside the number of rows: 1000 rows
    // allow a span below 8 * 1000 + 65536 = 73536. Widely scattered ids would need far too much
    // memory and use the binary search instead. Requiring first_id >= 0 also keeps the subtraction
    // from overflowing.
    if (!indexed.empty() && first_id >= 0 && indexed.back().id - first_id < 8 * static_cast<std::int64_t>(indexed.size()) + 65536) {
        slot_table.assign(static_cast<std::size_t>(indexed.back().id - first_id + 1), 0);
        // Ids 5, 6 and 9 give a table of five places holding 1, 2, 0, 0, 3.
        for (std::size_t k = 0; k < indexed.size(); ++k)
            slot_table[static_cast<std::size_t>(indexed[k].id - first_id)] = static_cast<std::uint32_t>(k + 1);
    }
    // Called once for every posting, hence the direct table. The pointer leads into indexed, whose
    // totals the caller changes through it, so indexed must not grow once this is in use.
    auto find_indexed = [&](std::int64_t id) -> Indexed* {
        if (!slot_table.empty()) {
            // Testing id < first_id first keeps the difference from being negative or overflowing
            // when a damaged posting holds a wild id.
            if (id < first_id || id - first_id >= static_cast<std::int64_t>(slot_table.size())) return nullptr;
            const std::uint32_t slot = slot_table[static_cast<std::size_t>(id - first_id)];
            return slot ? &indexed[slot - 1] : nullptr;
        }
        const auto it = std::lower_bound(indexed.begin(), indexed.end(), id,
                                         [](const Indexed& x, std::int64_t v) { return x.id < v; });
        return it != indexed.end() && it->id == id ? &*it : nullptr;
    };

    // The postings of every bucket of every segment.
    {
        Statement st;
        rc = sqlite3_prepare_v2(db_, "SELECT bucket, segment, entries FROM postings ORDER BY bucket, segment", -1,
                                &st.stmt, nullptr);
        while (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
            rc = SQLITE_OK;
            const std::int64_t bucket = sqlite3_column_int64(st.stmt, 0), segment = sqlite3_column_int64(st.stmt, 1);
            const std::string where = "the postings of bucket " + std::to_string(bucket) + " in segment " +
                                      std::to_string(segment);
            const unsigned char* blob = static_cast<const unsigned char*>(sqlite3_column_blob(st.stmt, 2));
            const std::size_t bytes = static_cast<std::size_t>(sqlite3_column_bytes(st.stmt, 2));
            // A blob of no bytes comes back from SQLite as a null pointer, so empty postings are
            // refused here too. The range of bucket must hold before it is shifted into a word
            // below.
            if (sqlite3_column_type(st.stmt, 0) != SQLITE_INTEGER || bucket < 0 || bucket >= BUCKETS ||
                sqlite3_column_type(st.stmt, 1) != SQLITE_INTEGER || sqlite3_column_type(st.stmt, 2) != SQLITE_BLOB ||
                bytes % POSTING_BYTES != 0 || !blob) {
                note(false, where + " are not postings fpbatch writes");
                continue;
            }
            if (!segment_there(segment)) {
                note(false, where + " are in a segment the index does not have");
                continue;
            }
            const std::size_t n = bytes / POSTING_BYTES;
            Posting previous{};
            for (std::size_t k = 0; k < n; ++k) {
                const Posting p = blob_posting(blob, n, k);
                // The order must rise strictly, so a posting that occurs twice is also out of
                // order. The rest of the blob is then left unread, and rows with postings there
                // come up short in the last stage as well.
                if (k && !(previous < p)) {
                    note(false, where + " are out of order");
                    break;
                }
                previous = p;
                Indexed* x = find_indexed(p.id);
                // A posting counts only in the segment its row is now indexed in.
                if (!x || x->segment != segment) continue;  // replaced or removed since: counts for nothing
                ++x->postings;
                // The bucket is the upper part of the word and low the rest: bucket 0x1234 with
                // low 0x5678 gives 0x12345678. Being a sum, the hash does not depend on the order
                // in which buckets are read, and unsigned overflow simply wraps.
                x->hash += posting_hash(p.position, static_cast<std::uint32_t>(bucket) << 16 | p.low);
            }
        }
        if (rc != SQLITE_DONE) return rc;
        rc = SQLITE_OK;
    }

    // Every row that can match reached: waiting, or in its segment's
    // postings with each of its words once.
    std::vector<std::int64_t> pending;
    {
        Statement st;
        rc = sqlite3_prepare_v2(db_, "SELECT id FROM pending ORDER BY id", -1, &st.stmt, nullptr);
        while (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
            rc = SQLITE_OK;
            pending.push_back(sqlite3_column_int64(st.stmt, 0));
        }
        if (rc != SQLITE_DONE) return rc;
        rc = SQLITE_OK;
    }
    for (const CanMatch& c : can_match) {
        const std::string row = "row " + std::to_string(c.id);
        // A waiting row needs no postings yet, so it is settled here even if the index also holds
        // an entry for it. check.pending thus counts the waiting rows that can match, not every id
        // in the table.
        if (std::binary_search(pending.begin(), pending.end(), c.id)) {
            ++check.pending;
            continue;
        }
        const Indexed* x = find_indexed(c.id);
        // A row in an absent segment has been reported already and is not reported again. Count
        // and hash are both compared: a lost posting leaves 255 of 256, while one word swapped for
        // another keeps the count and shows in the hash.
        if (!x) note(false, row + " can match, yet is neither in the index nor waiting to go in");
        else if (segment_there(x->segment) && (x->postings != VALUES_PER_RECORD || x->hash != c.hash))
            note(false, row + " is in segment " + std::to_string(x->segment) + ", yet its postings there do not "
                        "hold its words (" + std::to_string(x->postings) + " postings of 256)");
    }
    return SQLITE_OK;
}

// Words a disagreement found while the store is in use, naming both the lasting remedy and a way
// to get full results until then.
std::string SqliteStore::disagreement(const std::string& what) const
{
    return "store '" + location_ + "': its fingerprint index does not agree with its rows (" + what +
           "), so matches could be missed; " + repair_hint(location_) +
           " ('fpbatch match --exhaustive' compares every row meanwhile)";
}

// Runs a query for at most its first row, with values bound to ?1, ?2 and so on in order. True
// means that the query worked, and found tells whether there was a row; false leaves the SQLite
// code in rc. The row is read from st afterwards, so st must live as long as its columns are used.
// Pass a fresh Statement, since its stmt is overwritten.
bool first_row(sqlite3* db, const char* sql, std::initializer_list<std::int64_t> values, Statement& st, bool& found,
               int& rc)
{
    found = false;
    rc = sqlite3_prepare_v2(db, sql, -1, &st.stmt, nullptr);
    int k = 0;
    for (std::int64_t v : values)
        if (rc == SQLITE_OK) rc = sqlite3_bind_int64(st.stmt, ++k, v);
    if (rc == SQLITE_OK) rc = sqlite3_step(st.stmt);
    if (rc == SQLITE_ROW) found = true;
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) rc = SQLITE_OK;
    return rc == SQLITE_OK;
}

// Probes a few first rows instead of reading everything, so its cost hardly grows with the store.
// Tables and their indexes are compared in both directions, as an entry may be lacking on either
// side. A text names the problem, and in_index tells whether it lies in the fingerprint index. An
// empty text means that nothing was found only if rc is SQLITE_OK; otherwise a query failed. With
// index false, only the rows and the index of paths are probed.
std::string contents_problem(sqlite3* db, std::int64_t version, bool index, bool& in_index, int& rc)
{
    in_index = false;
    const std::string damaged = "it is damaged or not fpbatch's (";
    bool found = false;
    {
        Statement st;
        if (!first_row(db, (std::string(select_columns(version)) + "ORDER BY id LIMIT 1").c_str(), {}, st, found, rc))
            return "";
        if (found) {
            StoredFile row;
            std::string error;
            if (!read_row(st.stmt, row, error)) return error;
            Statement by_path;
            rc = sqlite3_prepare_v2(db, "SELECT id FROM files WHERE path = ?1", -1, &by_path.stmt, nullptr);
            if (rc == SQLITE_OK)
                rc = sqlite3_bind_text(by_path.stmt, 1, row.path.data(), static_cast<int>(row.path.size()), SQLITE_TRANSIENT);
            if (rc == SQLITE_OK) rc = sqlite3_step(by_path.stmt);
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) return "";
            // Finding the path under another id is as bad as not finding it: either way a lookup
            // by path would not reach this row.
            const bool held = rc == SQLITE_ROW && sqlite3_column_int64(by_path.stmt, 0) == row.id;
            rc = SQLITE_OK;
            if (!held) return damaged + "its index of paths does not hold row " + std::to_string(row.id) + ")";
            if (index && version >= 3) {
                Statement marks, family;
                bool there = false;
                if (!first_row(db, "SELECT informative FROM files WHERE id = ?1", {row.id}, marks, there, rc)) return "";
                const bool informative = row.status == Outcome::done && !is_uninformative(row.words);
                // The mark is worked out afresh from the words, by the same rule as in
                // check_in_snapshot.
                if (!there || sqlite3_column_int64(marks.stmt, 0) != (informative ? 1 : 0)) {
                    in_index = true;
                    return "row " + std::to_string(row.id) + " is marked as one that can match where it cannot, or the "
                           "other way round";
                }
                // INDEXED BY makes SQLite use this index or fail, so the answer comes from the
                // index and not from a scan of the table, which would hide a missing entry. A row
                // that cannot match is not looked for.
                if (informative &&
                    !first_row(db,
                               "SELECT 1 FROM files INDEXED BY files_informative_family WHERE informative = 1"
                               " AND rate_family = ?1 AND id = ?2",
                               {row.rate_family, row.id}, family, there, rc))
                    return "";
                if (informative && !there) {
                    in_index = true;
                    return "its index of families does not hold row " + std::to_string(row.id);
                }
            }
        }
    }
    {
        // The first path of the index of paths, against its row.
        Statement st, row;
        // This name is the one SQLite gives the index it makes itself for a UNIQUE or PRIMARY KEY
        // constraint. Path and id are taken from the index, and the query below fetches the same
        // id with NOT INDEXED to see the table's side.
        if (!first_row(db, "SELECT path, id FROM files INDEXED BY sqlite_autoindex_files_1 ORDER BY path LIMIT 1", {},
                       st, found, rc))
            return "";
        if (found) {
            const std::int64_t id = sqlite3_column_int64(st.stmt, 1);
            bool there = false;
            if (!first_row(db, "SELECT path FROM files NOT INDEXED WHERE id = ?1", {id}, row, there, rc)) return "";
            const void* indexed_path = sqlite3_column_blob(st.stmt, 0);
            const int bytes = sqlite3_column_bytes(st.stmt, 0);
            const void* stored_path = there ? sqlite3_column_blob(row.stmt, 0) : nullptr;
            // The paths are compared as bytes, length first. With no bytes SQLite may return null
            // pointers, so memcmp is reached only for a length above 0.
            if (!there || sqlite3_column_bytes(row.stmt, 0) != bytes ||
                (bytes > 0 && (!indexed_path || !stored_path ||
                               std::memcmp(stored_path, indexed_path, static_cast<std::size_t>(bytes)) != 0)))
                return damaged + "its index of paths names row " + std::to_string(id) + " with a path its table does not hold)";
        }
    }
    if (!index || version < 3) return "";
    // Set ahead for all the returns below, since each problem found from here on lies in the
    // fingerprint index. It is put back to false at the end, when none was found.
    in_index = true;
    {
        // The first informative row of the index of families, against its row.
        Statement st, row;
        if (!first_row(db,
                       "SELECT rate_family, id FROM files INDEXED BY files_informative_family WHERE informative = 1"
                       " ORDER BY rate_family, id LIMIT 1",
                       {}, st, found, rc))
            return "";
        if (found) {
            const std::int64_t id = sqlite3_column_int64(st.stmt, 1);
            bool there = false;
            // With informative = 1 in the condition, a row that the table marks otherwise counts
            // as absent, so a stale entry of the index shows as well.
            if (!first_row(db, "SELECT rate_family FROM files NOT INDEXED WHERE id = ?1 AND informative = 1", {id}, row,
                           there, rc))
                return "";
            if (!there || sqlite3_column_int64(row.stmt, 0) != sqlite3_column_int64(st.stmt, 0))
                return "its index of families names row " + std::to_string(id) + " as its table does not";
        }
    }
    {
        // The first indexed row, both ways through the index by segment.
        Statement st, back;
        if (!first_row(db, "SELECT id, segment, rate_family FROM indexed ORDER BY id LIMIT 1", {}, st, found, rc))
            return "";
        if (found) {
            const std::int64_t id = sqlite3_column_int64(st.stmt, 0);
            if (sqlite3_column_type(st.stmt, 1) != SQLITE_INTEGER || sqlite3_column_type(st.stmt, 2) != SQLITE_INTEGER)
                return "the first row of its table 'indexed' is not one fpbatch writes";
            bool there = false;
            // From the table to its index: the entry is looked up by segment and id through
            // indexed_segment alone.
            if (!first_row(db, "SELECT 1 FROM indexed INDEXED BY indexed_segment WHERE segment = ?1 AND id = ?2",
                           {sqlite3_column_int64(st.stmt, 1), id}, back, there, rc))
                return "";
            if (!there) return "its index 'indexed_segment' does not hold indexed row " + std::to_string(id);
        }
        Statement first, row;
        // And from the index back to the table, which catches an entry whose row is gone or has
        // moved to another segment.
        if (!first_row(db, "SELECT segment, id FROM indexed INDEXED BY indexed_segment ORDER BY segment, id LIMIT 1", {},
                       first, found, rc))
            return "";
        if (found) {
            const std::int64_t id = sqlite3_column_int64(first.stmt, 1);
            bool there = false;
            if (!first_row(db, "SELECT segment FROM indexed NOT INDEXED WHERE id = ?1", {id}, row, there, rc)) return "";
            if (!there || sqlite3_column_int64(row.stmt, 0) != sqlite3_column_int64(first.stmt, 0))
                return "its index 'indexed_segment' names indexed row " + std::to_string(id) + " as its table does not";
        }
    }
    {
        Statement st;
        // A store without segments is in order here, as an empty table gives no row to test.
        if (!first_row(db, "SELECT level, rows FROM segments ORDER BY id LIMIT 1", {}, st, found, rc)) return "";
        if (found && (sqlite3_column_type(st.stmt, 0) != SQLITE_INTEGER || sqlite3_column_type(st.stmt, 1) != SQLITE_INTEGER))
            return "the first row of its table 'segments' is not one fpbatch writes";
    }
    {
        // The first postings, both ways through their index by bucket and
        // segment.
        Statement st, back;
        if (!first_row(db,
                       "SELECT rowid, bucket, segment, typeof(entries) = 'blob' AND length(entries) % 7 = 0"
                       " FROM postings ORDER BY rowid LIMIT 1",
                       {}, st, found, rc))
            return "";
        if (found) {
            const std::int64_t bucket = sqlite3_column_int64(st.stmt, 1);
            // The fourth column is 1 only if entries is a blob and its length divides evenly; both
            // are tested within the query, so the blob itself need not be fetched.
            if (sqlite3_column_type(st.stmt, 1) != SQLITE_INTEGER || bucket < 0 || bucket >= BUCKETS ||
                sqlite3_column_type(st.stmt, 2) != SQLITE_INTEGER || sqlite3_column_int64(st.stmt, 3) != 1)
                return "the first row of its table 'postings' is not one fpbatch writes";
            bool there = false;
            if (!first_row(db, "SELECT rowid FROM postings WHERE bucket = ?1 AND segment = ?2",
                           {bucket, sqlite3_column_int64(st.stmt, 2)}, back, there, rc))
                return "";
            // The lookup by bucket and segment must lead back to the very rowid it started from.
            if (!there || sqlite3_column_int64(back.stmt, 0) != sqlite3_column_int64(st.stmt, 0))
                return "the index of its table 'postings' does not hold its first row";
        }
        Statement first, row;
        if (!first_row(db,
                       "SELECT bucket, segment, rowid FROM postings INDEXED BY sqlite_autoindex_postings_1"
                       " ORDER BY bucket, segment LIMIT 1",
                       {}, first, found, rc))
            return "";
        if (found) {
            bool there = false;
            if (!first_row(db, "SELECT bucket, segment FROM postings NOT INDEXED WHERE rowid = ?1",
                           {sqlite3_column_int64(first.stmt, 2)}, row, there, rc))
                return "";
            if (!there || sqlite3_column_int64(row.stmt, 0) != sqlite3_column_int64(first.stmt, 0) ||
                sqlite3_column_int64(row.stmt, 1) != sqlite3_column_int64(first.stmt, 1))
                return "the index of its table 'postings' names postings its table does not hold";
        }
    }
    std::int64_t none = 0;
    // Catches postings lost as a whole, which the probes above pass over because an empty table
    // gives them no first row. Each EXISTS stops at the first row it meets.
    rc = query_int(db, "SELECT EXISTS (SELECT 1 FROM indexed) AND NOT EXISTS (SELECT 1 FROM postings)", none);
    if (rc != SQLITE_OK) return "";
    if (none) return "rows are in the index, yet it holds no postings";
    in_index = false;
    return "";
}

// Turns what the probes find into a verdict on opening. Damage outside the index refuses the store
// for every kind of access. Damage in the index refuses it for writing, with a hint at the repair,
// but for reading only fills index_damage and leaves the result SQLITE_OK. The caller must pass
// why empty, since any text in it makes the result SQLITE_ERROR.
int check_contents(sqlite3* db, const std::string& location, std::int64_t version, StoreAccess access,
                   OpenChecks checks, std::string& why, std::string& index_damage)
{
    // A single snapshot for all probes; otherwise a write between the two sides of a comparison
    // would look like damage.
    int rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
    bool in_index = false;
    std::string problem = contents_problem(db, version, checks == OpenChecks::all, in_index, rc);
    // Done only for an access that may write and only when the first probes found nothing, so that
    // problem is free to take the result. Whatever it reports counts as damage to the index.
    if (problem.empty() && rc == SQLITE_OK && access != StoreAccess::read && checks == OpenChecks::all && version >= 3) {
        problem = segments_problem(db, rc);
        in_index = !problem.empty();
    }
    if (!problem.empty() && !in_index) why = problem;
    else if (!problem.empty() && access == StoreAccess::read) index_damage = problem;
    else if (!problem.empty()) why = "it is damaged or not fpbatch's (" + problem + "); " + repair_hint(location);
    // The transaction is ended whatever was found, and an earlier error takes precedence over one
    // from COMMIT.
    const int end = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = end;
    if (rc == SQLITE_OK && !why.empty()) rc = SQLITE_ERROR;
    return rc;
}

} // namespace sqlite_engine
