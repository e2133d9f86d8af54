// The fingerprint index of an SQLite store (layout version 3 on): its
// on-disk format and how merges keep it.
//
// TABLES (schema.cpp holds their exact statements)
//   files     one row per stored file; informative is 1 for a done row
//             whose fingerprint can match (is_uninformative false), so that
//             only such rows reach the index.
//   pending   the ids of the rows written since the last merge.  put adds
//             every row it writes here and takes it out of indexed:
//             find_similar compares each pending row exactly, one by one.
//   indexed   (id, segment, rate_family) for every row whose postings a
//             segment holds.  A posting counts only while its row is
//             indexed in the segment that holds it: a row replaced or
//             removed leaves indexed at once, and its postings, dead from
//             then on, are dropped when their segment is next merged.
//   segments  (id, level, rows): a level of 0 for the segment made from
//             one merge of pending rows, n + 1 for one made from segments
//             of level n; rows is how many rows it held when it was made.
//   postings  (bucket, segment, entries), one row per bucket a segment
//             holds postings in; the primary key (bucket, segment) lets a
//             search read one bucket of every segment in order.
//
// A POSTING is (word, row id, position): the word at position 0..255 of a
// row's fingerprint.  A row holds one posting per position, 256 in all.
// Its bucket is the word's high BUCKET_BITS (16) bits, so a bucket is one
// of BUCKETS (65,536); row ids of an index fit 32 bits.
//
// ENTRIES of one (bucket, segment), n postings of POSTING_BYTES (7) bytes,
// as three arrays one after the other (no header; n is the length / 7):
//     offset 0       n x 2 bytes   the low 16 bits of each word, little-endian
//     offset 2n      n x 4 bytes   the row id, little-endian
//     offset 6n      n x 1 byte    the position of the word in its row
// sorted by low word, then row id, then position (Posting's order), so a
// search finds the postings of one word by halving the first array alone.
// A blob whose length is not a multiple of 7, or whose low words are not
// ascending, is not one fpbatch wrote.
//
// MERGES (optimize), each one transaction that leaves the store whole:
//   1. Pending rows, at most merge_chunk_rows() of them (IndexUpkeep::chunks
//      waits for a whole chunk), become one new segment of level 0: their
//      postings sorted in memory and written bucket by bucket, the rows
//      moved from pending to indexed.  Rows that cannot match leave pending
//      without postings.
//   2. Once a level holds MERGE_FANOUT (32) segments, its first 32 become
//      one segment of the next level: for each bucket any of them holds,
//      their entries are read, the dead postings dropped (row not indexed
//      in that segment any more), the rest merged in order, written under
//      the new segment, and the old rows deleted; indexed is repointed.
//      A store of n rows so keeps about MERGE_FANOUT * log(n) segments.
//      At the end of a command that wrote rows (IndexUpkeep::pending),
//      more than LEVEL0_LEFT (4) segments of level 0 become one of level
//      1 the same way: a long import leaves one segment for a lookup to
//      read, not one for each chunk of its rows.
//   A merge is one write transaction, however long: it writes the pages it
//   changed into the log as it goes (show_progress), and a writer waiting
//   for the store waits as long as the log changes (busy_wait).
//   3. IndexUpkeep::full merges every segment (at most 255 at a time: a
//      row's segment among those merged is held in a byte) into one, and a
//      lone segment with itself when some of its rows were replaced or
//      removed since it was made, so that no dead posting is left.
// Levels stay within 0..MAX_SEGMENT_LEVEL, and a store holds at most
// SEGMENTS_BESIDE_ROWS segments besides one per merge_chunk_rows() indexed
// rows: a store outside those bounds is not one fpbatch made
// (segments_problem), and store repair rebuilds the index from the rows.
//
// A SEARCH (search.cpp) reads, for each key word of the query (its words,
// and with flip_bits those words with bits flipped), that word's bucket in
// every segment, keeps the postings of the word whose rows are indexed in
// that segment, and turns them into candidate rows and offsets, which the
// bit error rate over the overlap then confirms.
#include "store/sqlite/engine.h"

namespace sqlite_engine {

std::string repair_hint(const std::string& location)
{
    return "'fpbatch store repair --db " + location + "' rebuilds the index from the rows";
}

std::vector<unsigned char> posting_blob(const std::vector<Posting>& list)
{
    const std::size_t n = list.size();
    std::vector<unsigned char> blob(n * POSTING_BYTES);
    for (std::size_t k = 0; k < n; ++k) {
        blob[2 * k] = static_cast<unsigned char>(list[k].low);
        blob[2 * k + 1] = static_cast<unsigned char>(list[k].low >> 8);
        for (int b = 0; b < 4; ++b) blob[2 * n + 4 * k + static_cast<std::size_t>(b)] = static_cast<unsigned char>(list[k].id >> (8 * b));
        blob[6 * n + k] = list[k].position;
    }
    return blob;
}

namespace {

std::uint16_t blob_low(const unsigned char* blob, std::size_t k)
{
    return static_cast<std::uint16_t>(blob[2 * k] | static_cast<unsigned>(blob[2 * k + 1]) << 8);
}

} // namespace

void blob_lows(const unsigned char* blob, std::size_t n, std::vector<std::uint16_t>& lows)
{
    lows.resize(n);
    for (std::size_t k = 0; k < n; ++k) lows[k] = blob_low(blob, k);
}

std::uint32_t blob_id(const unsigned char* blob, std::size_t n, std::size_t k)
{
    const unsigned char* p = blob + 2 * n + 4 * k;
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint8_t blob_position(const unsigned char* blob, std::size_t n, std::size_t k)
{
    return blob[6 * n + k];
}

Posting blob_posting(const unsigned char* blob, std::size_t n, std::size_t k)
{
    return Posting{blob_low(blob, k), blob_id(blob, n, k), blob_position(blob, n, k)};
}

std::uint64_t posting_hash(std::uint8_t position, std::uint32_t word)
{
    std::uint64_t x = (std::uint64_t{position} << 32 | word) + 0x9e3779b97f4a7c15u;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
    return x ^ (x >> 31);
}

std::uint64_t words_hash(const Fingerprint& words)
{
    std::uint64_t h = 0;
    for (std::size_t p = 0; p < words.size(); ++p) h += posting_hash(static_cast<std::uint8_t>(p), words[p]);
    return h;
}

bool SqliteStore::optimize(IndexUpkeep upkeep, std::string& error)
{
    if (version_ < 3) return true;
    for (;;) {
        bool more = false;
        if (!merge_step(upkeep, more, error)) return false;
        if (!more) return true;
    }
}

bool SqliteStore::index_state(IndexState& state, std::string& error)
{
    state = IndexState{};
    if (version_ < 3) return true;
    Statement st;
    int rc = sqlite3_prepare_v2(db_,
                                "SELECT (SELECT count(*) FROM segments), (SELECT count(*) FROM indexed), "
                                "(SELECT count(*) FROM pending)",
                                -1, &st.stmt, nullptr);
    if (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
        state.kept = true;
        state.segments = sqlite3_column_int64(st.stmt, 0);
        state.indexed = sqlite3_column_int64(st.stmt, 1);
        state.pending = sqlite3_column_int64(st.stmt, 2);
        return true;
    }
    error = problem(rc);
    return false;
}

bool SqliteStore::merge_step(IndexUpkeep upkeep, bool& more, std::string& error)
{
    more = false;
    if (!begin_write(error)) return false;
    damage_.clear();
    int rc = merge_pending(upkeep, more);
    if (rc == SQLITE_OK && !more) rc = merge_segments(upkeep, more);
    if (rc != SQLITE_OK) {
        error = damage_.empty() ? problem(rc)
                                : "store '" + location_ + "': it is damaged or not fpbatch's (" + damage_ + "); " +
                                      repair_hint(location_);
        error += "; the merge was undone, the rows and the index are as they were";
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return end_write(rc, error);
}

int SqliteStore::merge_pending(IndexUpkeep upkeep, bool& merged)
{
    merged = false;
    if (upkeep == IndexUpkeep::chunks) {
        std::int64_t waiting = 0;
        const int rc = query_int(db_, "SELECT count(*) FROM pending", waiting);
        if (rc != SQLITE_OK || waiting < static_cast<std::int64_t>(merge_chunk_rows())) return rc;
    }
    Statement st;
    int rc = sqlite3_prepare_v2(db_,
                                "SELECT p.id, f.informative, f.words, f.rate_family FROM pending p"
                                " LEFT JOIN files f ON f.id = p.id WHERE p.id <= 4294967295 ORDER BY p.id LIMIT ?1",
                                -1, &st.stmt, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(st.stmt, 1, static_cast<std::int64_t>(merge_chunk_rows()));
    std::vector<std::int64_t> done;
    std::vector<std::pair<std::int64_t, int>> indexed;  // (row, family)
    std::vector<WordPosting> postings;  // in row order
    while (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
        rc = SQLITE_OK;
        const std::int64_t id = sqlite3_column_int64(st.stmt, 0);
        done.push_back(id);
        Fingerprint words;
        std::string ignored;
        // Removed, or written again as a row that cannot match: nothing
        // to index.
        if (sqlite3_column_type(st.stmt, 1) == SQLITE_NULL || sqlite3_column_int(st.stmt, 1) != 1 ||
            !words_of(st.stmt, 2, id, words, ignored) || is_uninformative(words))
            continue;
        indexed.push_back({id, sqlite3_column_int(st.stmt, 3)});
        for (std::size_t p = 0; p < words.size(); ++p)
            postings.push_back({words[p], static_cast<std::uint32_t>(id), static_cast<std::uint8_t>(p)});
    }
    if (rc != SQLITE_DONE) return rc;
    if (done.empty()) return SQLITE_OK;
    merged = true;
    Statement unpend, add;
    rc = sqlite3_prepare_v2(db_, "DELETE FROM pending WHERE id = ?1", -1, &unpend.stmt, nullptr);
    for (std::size_t k = 0; rc == SQLITE_OK && k < done.size(); ++k) {
        sqlite3_reset(unpend.stmt);
        sqlite3_bind_int64(unpend.stmt, 1, done[k]);
        rc = sqlite3_step(unpend.stmt);
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK || indexed.empty()) return rc;
    std::int64_t segment = 0;
    rc = new_segment(0, static_cast<std::int64_t>(indexed.size()), segment);
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(db_, "INSERT INTO indexed (id, segment, rate_family) VALUES (?1, ?2, ?3)", -1,
                                &add.stmt, nullptr);
    for (std::size_t k = 0; rc == SQLITE_OK && k < indexed.size(); ++k) {
        sqlite3_reset(add.stmt);
        sqlite3_bind_int64(add.stmt, 1, indexed[k].first);
        sqlite3_bind_int64(add.stmt, 2, segment);
        sqlite3_bind_int(add.stmt, 3, indexed[k].second);
        rc = sqlite3_step(add.stmt);
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK) return rc;
    // By word: they come by row and position, and stable passes of 8
    // bits (each writing to only 256 places at once, which stays in the
    // caches) keep that order among equal words.
    std::vector<WordPosting> sorted(postings.size());
    for (int shift = 0; shift < 32; shift += 8) {
        std::size_t next[257] = {};
        for (const WordPosting& w : postings) ++next[((w.word >> shift) & 0xffu) + 1];
        for (int k = 0; k < 256; ++k) next[k + 1] += next[k];
        for (const WordPosting& w : postings) sorted[next[(w.word >> shift) & 0xffu]++] = w;
        postings.swap(sorted);
    }
    std::vector<Posting> list;
    for (std::size_t at = 0; rc == SQLITE_OK && at < postings.size();) {
        std::size_t end = at;
        list.clear();
        const std::uint32_t bucket = postings[at].word >> 16;
        for (; end < postings.size() && postings[end].word >> 16 == bucket; ++end)
            list.push_back({static_cast<std::uint16_t>(postings[end].word), postings[end].id, postings[end].position});
        rc = write_postings(bucket, segment, list);
        if (rc == SQLITE_OK) rc = show_progress();
        at = end;
    }
    return rc;
}

int SqliteStore::merge_segments(IndexUpkeep upkeep, bool& merged)
{
    merged = false;
    // The segments, by level.
    std::vector<std::int64_t> ids, levels;
    {
        Statement st;
        int rc = sqlite3_prepare_v2(db_, "SELECT id, level FROM segments ORDER BY level, id", -1, &st.stmt, nullptr);
        while (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
            rc = SQLITE_OK;
            ids.push_back(sqlite3_column_int64(st.stmt, 0));
            levels.push_back(sqlite3_column_int64(st.stmt, 1));
        }
        if (rc != SQLITE_DONE) return rc;
    }
    // What was checked when the store was opened, again for what this
    // merge reads: the levels it adds to, the segments it walks.
    if (!levels.empty() && (levels.front() < 0 || levels.back() > MAX_SEGMENT_LEVEL ||
                            static_cast<std::int64_t>(ids.size()) > SEGMENTS_BESIDE_ROWS)) {
        int rc = SQLITE_OK;
        damage_ = segments_problem(db_, rc);
        if (rc != SQLITE_OK) return rc;
        if (!damage_.empty()) return SQLITE_CORRUPT;
    }
    std::vector<std::int64_t> chosen;
    std::int64_t level = 0;
    for (std::size_t at = 0; at < ids.size() && chosen.empty();) {
        std::size_t end = at;
        while (end < ids.size() && levels[end] == levels[at]) ++end;
        if (static_cast<std::int64_t>(end - at) >= MERGE_FANOUT) {
            chosen.assign(ids.begin() + static_cast<std::ptrdiff_t>(at),
                          ids.begin() + static_cast<std::ptrdiff_t>(at + MERGE_FANOUT));
            level = std::min(levels[at] + 1, MAX_SEGMENT_LEVEL);
        }
        at = end;
    }
    if (chosen.empty() && upkeep == IndexUpkeep::pending) {
        // At the end of a command that wrote rows: its segments of level 0
        // (one a chunk) into one of level 1, where there are many.
        const auto level0 = static_cast<std::size_t>(std::find_if(levels.begin(), levels.end(), [](std::int64_t l) {
                                                          return l != 0;
                                                      }) - levels.begin());
        if (static_cast<std::int64_t>(level0) > LEVEL0_LEFT) {
            chosen.assign(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(level0, 255)));
            level = 1;
        }
    }
    if (chosen.empty() && upkeep == IndexUpkeep::full && ids.size() > 1) {
        // All of them, at most 255 at a time (a row's segment among
        // them is a byte).
        chosen.assign(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(ids.size(), 255)));
        level = std::min(levels.back() + 1, MAX_SEGMENT_LEVEL);
    }
    if (chosen.empty() && upkeep == IndexUpkeep::full && ids.size() == 1) {
        // One segment: merged with itself when some of its rows were
        // replaced or removed since (fewer rows point to it than it was
        // made with).
        std::int64_t made = 0, now = 0;
        int rc = query_int(db_, ("SELECT rows FROM segments WHERE id = " + std::to_string(ids[0])).c_str(), made);
        if (rc == SQLITE_OK)
            rc = query_int(db_, ("SELECT count(*) FROM indexed WHERE segment = " + std::to_string(ids[0])).c_str(), now);
        if (rc != SQLITE_OK) return rc;
        if (now == made) return SQLITE_OK;
        chosen = ids;
        level = levels[0];
    }
    if (chosen.empty()) return SQLITE_OK;
    merged = true;

    // Which rows each chosen segment still holds: a posting stays only
    // where its row is still indexed in its segment.
    RowOwners owners;
    {
        std::vector<std::pair<std::uint32_t, std::uint8_t>> rows;
        Statement st;
        int rc = sqlite3_prepare_v2(db_, "SELECT id FROM indexed WHERE segment = ?1", -1, &st.stmt, nullptr);
        for (std::size_t k = 0; rc == SQLITE_OK && k < chosen.size(); ++k) {
            sqlite3_reset(st.stmt);
            sqlite3_bind_int64(st.stmt, 1, chosen[k]);
            while ((rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
                const std::int64_t id = sqlite3_column_int64(st.stmt, 0);
                if (id < 1 || id > UINT32_MAX) {
                    damage_ = "its index holds row " + std::to_string(id) + ", beyond the rows an index holds";
                    return SQLITE_CORRUPT;
                }
                rows.push_back({static_cast<std::uint32_t>(id), static_cast<std::uint8_t>(k + 1)});
            }
            if (rc != SQLITE_DONE) return rc;
            rc = SQLITE_OK;
        }
        if (rc != SQLITE_OK) return rc;
        owners.assign(std::move(rows));
    }
    std::int64_t segment = 0;
    int rc = new_segment(level, static_cast<std::int64_t>(owners.members), segment);
    if (rc != SQLITE_OK) return rc;
    std::string in = "(";
    for (std::size_t k = 0; k < chosen.size(); ++k) in += (k ? ", " : "") + std::to_string(chosen[k]);
    in += ")";
    // The buckets the chosen segments hold postings in, from the index
    // of the postings alone: a merge reads and writes what they hold,
    // not every bucket for every segment.
    std::vector<std::uint32_t> buckets;
    {
        Statement st;
        rc = sqlite3_prepare_v2(db_, ("SELECT DISTINCT bucket FROM postings WHERE segment IN " + in + " ORDER BY bucket").c_str(),
                                -1, &st.stmt, nullptr);
        while (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
            rc = SQLITE_OK;
            const std::int64_t b = sqlite3_column_int64(st.stmt, 0);
            if (sqlite3_column_type(st.stmt, 0) != SQLITE_INTEGER || b < 0 || b >= BUCKETS) {
                damage_ = "its index holds postings in a bucket that no word is in";
                return SQLITE_CORRUPT;
            }
            buckets.push_back(static_cast<std::uint32_t>(b));
        }
        if (rc != SQLITE_DONE) return rc;
        rc = SQLITE_OK;
    }
    Statement read, drop;
    rc = sqlite3_prepare_v2(db_, ("SELECT segment, entries FROM postings WHERE bucket = ?1 AND segment IN " + in).c_str(),
                            -1, &read.stmt, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(db_, ("DELETE FROM postings WHERE bucket = ?1 AND segment IN " + in).c_str(), -1,
                                &drop.stmt, nullptr);
    std::vector<Posting> list;
    for (std::size_t at = 0; rc == SQLITE_OK && at < buckets.size(); ++at) {
        const std::uint32_t b = buckets[at];
        list.clear();
        sqlite3_reset(read.stmt);
        sqlite3_bind_int64(read.stmt, 1, b);
        while ((rc = sqlite3_step(read.stmt)) == SQLITE_ROW) {
            const std::int64_t segment_id = sqlite3_column_int64(read.stmt, 0);
            const std::uint8_t from = static_cast<std::uint8_t>(
                std::find(chosen.begin(), chosen.end(), segment_id) - chosen.begin() + 1);
            const std::size_t before = list.size();
            const unsigned char* blob = static_cast<const unsigned char*>(sqlite3_column_blob(read.stmt, 1));
            const std::size_t bytes = static_cast<std::size_t>(sqlite3_column_bytes(read.stmt, 1));
            if (bytes % POSTING_BYTES != 0 || (bytes && !blob)) return SQLITE_CORRUPT;
            const std::size_t n = bytes / POSTING_BYTES;
            Posting previous{};
            for (std::size_t k = 0; k < n; ++k) {
                const Posting p = blob_posting(blob, n, k);
                if (k && !(previous < p)) {
                    damage_ = "the postings of bucket " + std::to_string(b) + " in segment " +
                              std::to_string(segment_id) + " are out of order";
                    return SQLITE_CORRUPT;
                }
                previous = p;
                if (owners.of(p.id) == from) list.push_back(p);
            }
            // Each blob is sorted: merged with those before.
            std::inplace_merge(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(before), list.end());
        }
        if (rc != SQLITE_DONE) break;
        sqlite3_reset(drop.stmt);
        sqlite3_bind_int64(drop.stmt, 1, b);
        rc = sqlite3_step(drop.stmt);
        if (rc != SQLITE_DONE) break;
        rc = write_postings(b, segment, list);
        if (rc == SQLITE_OK) rc = show_progress();
    }
    if (rc != SQLITE_OK) return rc;
    // The rows repointed a few thousand at a time, the pages changed
    // written out between (show_progress).
    Statement repoint;
    rc = sqlite3_prepare_v2(db_,
                            ("UPDATE indexed SET segment = " + std::to_string(segment) +
                             " WHERE id IN (SELECT id FROM indexed WHERE segment IN " + in + " LIMIT 4096)")
                                .c_str(),
                            -1, &repoint.stmt, nullptr);
    for (;;) {
        if (rc != SQLITE_OK) return rc;
        sqlite3_reset(repoint.stmt);
        rc = sqlite3_step(repoint.stmt);
        if (rc != SQLITE_DONE) return rc;
        if (sqlite3_changes(db_) == 0) break;
        rc = show_progress();
    }
    return sqlite3_exec(db_, ("DELETE FROM segments WHERE id IN " + in).c_str(), nullptr, nullptr, nullptr);
}

int SqliteStore::new_segment(std::int64_t level, std::int64_t rows, std::int64_t& id)
{
    Statement st;
    int rc = sqlite3_prepare_v2(db_, "INSERT INTO segments (level, rows) VALUES (?1, ?2) RETURNING id", -1, &st.stmt,
                                nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(st.stmt, 1, level);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(st.stmt, 2, rows);
    if (rc == SQLITE_OK) rc = sqlite3_step(st.stmt);
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_ERROR : rc;
    id = sqlite3_column_int64(st.stmt, 0);
    rc = sqlite3_step(st.stmt);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int SqliteStore::write_postings(std::uint32_t bucket, std::int64_t segment, const std::vector<Posting>& list)
{
    if (list.empty()) return SQLITE_OK;
    if (!insert_postings_.stmt) {
        int rc = sqlite3_prepare_v2(db_, "INSERT INTO postings (bucket, segment, entries) VALUES (?1, ?2, ?3)", -1,
                                    &insert_postings_.stmt, nullptr);
        if (rc != SQLITE_OK) return rc;
    }
    const std::vector<unsigned char> blob = posting_blob(list);
    sqlite3_reset(insert_postings_.stmt);
    sqlite3_bind_int64(insert_postings_.stmt, 1, bucket);
    sqlite3_bind_int64(insert_postings_.stmt, 2, segment);
    sqlite3_bind_blob(insert_postings_.stmt, 3, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(insert_postings_.stmt);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

std::string segments_problem(sqlite3* db, int& rc)
{
    std::int64_t count = 0;
    rc = query_int(db, "SELECT count(*) FROM segments", count);
    if (rc != SQLITE_OK) return "";
    {
        Statement st;
        rc = sqlite3_prepare_v2(db,
                                "SELECT id, level, typeof(level) FROM segments WHERE typeof(level) <> 'integer'"
                                " OR level < 0 OR level > ?1 LIMIT 1",
                                -1, &st.stmt, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_bind_int64(st.stmt, 1, MAX_SEGMENT_LEVEL);
        if (rc == SQLITE_OK) rc = sqlite3_step(st.stmt);
        if (rc == SQLITE_ROW) {
            rc = SQLITE_OK;
            const bool integer = sqlite3_column_type(st.stmt, 1) == SQLITE_INTEGER;
            const char* type = reinterpret_cast<const char*>(sqlite3_column_text(st.stmt, 2));
            return "its index holds segment " + std::to_string(sqlite3_column_int64(st.stmt, 0)) + " of level " +
                   (integer ? std::to_string(sqlite3_column_int64(st.stmt, 1)) : "of type " + std::string(type ? type : "?")) +
                   ", which no fpbatch makes";
        }
        if (rc != SQLITE_DONE) return "";
        rc = SQLITE_OK;
    }
    if (count > SEGMENTS_BESIDE_ROWS) {
        std::int64_t indexed = 0;
        rc = query_int(db, "SELECT count(*) FROM indexed", indexed);
        if (rc != SQLITE_OK) return "";
        if (count > SEGMENTS_BESIDE_ROWS + indexed / static_cast<std::int64_t>(merge_chunk_rows()))
            return "its index holds " + std::to_string(count) + " segments, more than its " + std::to_string(indexed) +
                   " indexed rows explain";
    }
    // Through the index of indexed rows by segment: the lowest and the
    // highest segment they are in, against the segments there are.
    std::int64_t lowest = 0, highest = 0, last = 0;
    rc = query_int(db, "SELECT ifnull(min(segment), 1) FROM indexed", lowest);
    if (rc == SQLITE_OK) rc = query_int(db, "SELECT ifnull(max(segment), 0) FROM indexed", highest);
    if (rc == SQLITE_OK) rc = query_int(db, "SELECT ifnull(max(id), 0) FROM segments", last);
    if (rc != SQLITE_OK) return "";
    if (lowest < 1 || highest > last)
        return "its index holds rows in segment " + std::to_string(lowest < 1 ? lowest : highest) +
               ", which it does not have";
    return "";
}

} // namespace sqlite_engine
