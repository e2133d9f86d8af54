// find_similar on an SQLite store: the candidates its fingerprint index
// gives (segments.cpp), confirmed by the bit error rate, or every row
// compared where the search is exhaustive or the index cannot answer.
#include "store/sqlite/engine.h"

#include "store/full_scan.h"

namespace sqlite_engine {

bool SqliteStore::find_similar(const Fingerprint& query, const SimilarSearch& search, SimilarFound& found,
                  std::string& error)
{
    // A store of an earlier layout, read as it is, has no index: every
    // row is compared.
    if (version_ < 3) return FingerprintStore::find_similar(query, search, found, error);
    if (search.exhaustive) return scan_similar(query, search, found, error);
    found = SimilarFound{};
    if (is_uninformative(query)) return true;
    if (!index_damage_.empty()) {
        error = disagreement(index_damage_);
        return false;
    }
    // One snapshot for all the reads: a merge committed meanwhile moves
    // rows from one segment to another.
    int rc = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    bool fall_back = false;
    if (rc == SQLITE_OK) rc = similar_in_snapshot(query, search, found, fall_back, error);
    if (!sqlite3_get_autocommit(db_)) {
        const int end = sqlite3_exec(db_, rc == SQLITE_OK ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) rc = end;
    }
    if (rc == SQLITE_OK && fall_back) return FingerprintStore::find_similar(query, search, found, error);
    if (rc == SQLITE_OK) return still_as_opened(error);
    if (error.empty()) error = problem(rc);
    return false;
}

int SqliteStore::similar_in_snapshot(const Fingerprint& query, const SimilarSearch& search, SimilarFound& found,
                        bool& fall_back, std::string& error)
{
    auto other_family = [&](int family) { return search.family && family && family != search.family; };
    // The other family's informative rows, from the index of their
    // families: two ranges of it, below and above the query's family.
    if (search.family) {
        Statement st;
        int rc = sqlite3_prepare_v2(db_,
                                    "SELECT (SELECT count(*) FROM files WHERE informative = 1 AND rate_family > 0"
                                    " AND rate_family < ?1) + (SELECT count(*) FROM files WHERE informative = 1"
                                    " AND rate_family > ?1) - (SELECT count(*) FROM files WHERE id = ?2"
                                    " AND informative = 1 AND rate_family > 0 AND rate_family <> ?1)",
                                    -1, &st.stmt, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_bind_int(st.stmt, 1, search.family);
        if (rc == SQLITE_OK) rc = sqlite3_bind_int64(st.stmt, 2, search.skip_id);
        if (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
            found.other_family = static_cast<std::size_t>(sqlite3_column_int64(st.stmt, 0));
            rc = SQLITE_OK;
        }
        if (rc != SQLITE_OK) return rc;
    }
    // The pending rows, not yet in the postings: compared exactly.
    // CROSS JOIN keeps SQLite to this order (the few pending rows, each
    // looked up), never a walk of every informative row.
    {
        Statement st;
        int rc = sqlite3_prepare_v2(
            db_,
            "SELECT f.id, f.rate_family, f.words FROM pending p CROSS JOIN files f ON f.id = p.id"
            " WHERE f.informative = 1",
            -1, &st.stmt, nullptr);
        while (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
            rc = SQLITE_OK;
            SimilarRow r;
            r.id = sqlite3_column_int64(st.stmt, 0);
            r.rate_family = sqlite3_column_int(st.stmt, 1);
            if (r.id == search.skip_id || other_family(r.rate_family)) continue;
            Fingerprint words;
            if (!words_of(st.stmt, 2, r.id, words, error)) return SQLITE_CORRUPT;
            r.errors = best_alignment(query, words, search.max_offset);
            if (error_rate(r.errors) < search.max_rate) found.rows.push_back(r);
        }
        if (rc != SQLITE_DONE) return rc;
    }

    // The query's own row, where it is a stored one (match @ROW, a
    // stored file) of these words: the index must reach it, pending or
    // in a segment the store has, whose postings (read below anyway)
    // hold every word of it.  Else the index cannot be right, and says
    // so instead of finding nothing.
    std::int64_t own_segment = 0;  // 0: no such row to look for
    if (search.skip_id > 0) {
        Statement st;
        int rc = sqlite3_prepare_v2(db_,
                                    "SELECT f.words, f.informative, EXISTS (SELECT 1 FROM pending WHERE id = f.id),"
                                    " i.segment, EXISTS (SELECT 1 FROM segments WHERE id = i.segment)"
                                    " FROM files f LEFT JOIN indexed i ON i.id = f.id WHERE f.id = ?1",
                                    -1, &st.stmt, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_bind_int64(st.stmt, 1, search.skip_id);
        if (rc == SQLITE_OK) rc = sqlite3_step(st.stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return rc;
        Fingerprint words;
        std::string ignored;
        const std::string row = "row " + std::to_string(search.skip_id);
        if (rc == SQLITE_ROW && words_of(st.stmt, 0, search.skip_id, words, ignored) && words == query &&
            sqlite3_column_int64(st.stmt, 2) == 0) {
            if (sqlite3_column_int64(st.stmt, 1) != 1) {
                error = disagreement(row + " can match, yet is marked as one that cannot");
                return SQLITE_CORRUPT;
            }
            if (sqlite3_column_type(st.stmt, 3) == SQLITE_NULL) {
                error = disagreement(row + " can match, yet is neither in the index nor waiting to go in");
                return SQLITE_CORRUPT;
            }
            own_segment = sqlite3_column_int64(st.stmt, 3);
            if (sqlite3_column_int64(st.stmt, 4) == 0 || own_segment == 0) {
                error = disagreement(row + " is in segment " + std::to_string(own_segment) +
                                     ", which the index does not have");
                return SQLITE_CORRUPT;
            }
        }
    }
    std::vector<bool> own_words(own_segment ? VALUES_PER_RECORD : 0, false);  // its postings seen, by position

    // The query's keys: each word, then with bit 0, 1, ... flipped
    // (run number word * KEYS + order).  The words by bucket, so that
    // each bucket's postings are read once.
    const int flips = std::clamp(search.flip_bits, 0, MAX_FLIP_BITS);
    constexpr int KEYS = MAX_WORD_KEYS;
    std::vector<std::pair<std::uint32_t, int>> by_bucket;  // (bucket, query word)
    for (int i = 0; i < VALUES_PER_RECORD; ++i)
        by_bucket.push_back({query[static_cast<std::size_t>(i)] >> (32 - BUCKET_BITS), i});
    std::sort(by_bucket.begin(), by_bucket.end());
    std::vector<std::uint32_t> held(static_cast<std::size_t>(VALUES_PER_RECORD) * KEYS, 0);

    // Reads the postings of every bucket the query's words lie in, each
    // segment's: calls take(run, segment, blob, postings, from, to) for
    // the postings of each key in it.
    Statement read;
    int rc = sqlite3_prepare_v2(db_, "SELECT segment, entries FROM postings WHERE bucket = ?1", -1, &read.stmt,
                                nullptr);
    if (rc != SQLITE_OK) return rc;
    std::vector<std::uint16_t> lows;
    std::vector<LookupScratch::Run> key_runs;
    auto each_key_run = [&](const std::function<void(std::size_t, std::int64_t, const unsigned char*, std::size_t,
                                                     std::uint32_t, std::uint32_t)>& take,
                            const std::function<void(std::size_t, std::size_t)>& bucket_done) -> int {
        for (std::size_t at = 0; at < by_bucket.size();) {
            std::size_t end = at;
            while (end < by_bucket.size() && by_bucket[end].first == by_bucket[at].first) ++end;
            sqlite3_reset(read.stmt);
            sqlite3_bind_int64(read.stmt, 1, by_bucket[at].first);
            int step;
            while ((step = sqlite3_step(read.stmt)) == SQLITE_ROW) {
                const std::int64_t segment = sqlite3_column_int64(read.stmt, 0);
                const unsigned char* blob = static_cast<const unsigned char*>(sqlite3_column_blob(read.stmt, 1));
                const std::size_t bytes = static_cast<std::size_t>(sqlite3_column_bytes(read.stmt, 1));
                if (bytes % POSTING_BYTES != 0 || (bytes && !blob)) {
                    error = "store '" + location_ + "': it is damaged or not fpbatch's (postings of bucket " +
                            std::to_string(by_bucket[at].first) + " have a wrong length)";
                    return SQLITE_CORRUPT;
                }
                const std::size_t n = bytes / POSTING_BYTES;
                blob_lows(blob, n, lows);
                // The runs of keys are found by halving: lows out of
                // order would hide postings.
                if (!std::is_sorted(lows.begin(), lows.end())) {
                    error = disagreement("the postings of bucket " + std::to_string(by_bucket[at].first) +
                                         " in segment " + std::to_string(segment) + " are out of order");
                    return SQLITE_CORRUPT;
                }
                for (std::size_t w = at; w < end; ++w) {
                    const int i = by_bucket[w].second;
                    const std::uint16_t q = static_cast<std::uint16_t>(query[static_cast<std::size_t>(i)]);
                    key_runs.clear();
                    add_key_runs(lows.data(), static_cast<std::uint32_t>(n), 0, q, flips, i, key_runs, search.flip_pairs);
                    for (const LookupScratch::Run& r : key_runs) {
                        const int order = lookup_key_order(static_cast<std::uint16_t>(r.key ^ q));
                        take(static_cast<std::size_t>(i) * KEYS + static_cast<std::size_t>(order), segment, blob, n,
                             r.begin, r.begin + r.count);
                    }
                }
            }
            if (step != SQLITE_DONE) return step;
            bucket_done(at, end);
            at = end;
        }
        return SQLITE_OK;
    };

    // First how many postings each key holds, in every segment: how
    // many of each to read then follows as for the in-memory index.
    // And the query's own row among the postings of its whole words in
    // its segment: sorted by row, then position.
    rc = each_key_run(
        [&](std::size_t run, std::int64_t segment, const unsigned char* blob, std::size_t n, std::uint32_t from,
            std::uint32_t to) {
            held[run] += to - from;
            if (segment != own_segment || run % KEYS != 0) return;
            const std::uint32_t id = static_cast<std::uint32_t>(search.skip_id);
            const std::uint8_t position = static_cast<std::uint8_t>(run / KEYS);
            while (from < to) {
                const std::uint32_t mid = from + (to - from) / 2;
                const std::uint32_t mid_id = blob_id(blob, n, mid);
                if (mid_id < id || (mid_id == id && blob_position(blob, n, mid) < position)) from = mid + 1;
                else to = mid;
            }
            if (from < n && blob_id(blob, n, from) == id && blob_position(blob, n, from) == position &&
                static_cast<std::uint16_t>(blob[2 * from] | static_cast<unsigned>(blob[2 * from + 1]) << 8) ==
                    static_cast<std::uint16_t>(query[position]))
                own_words[position] = true;
        },
        [](std::size_t, std::size_t) {});
    if (rc != SQLITE_OK) return rc;
    if (own_segment && std::find(own_words.begin(), own_words.end(), false) != own_words.end()) {
        error = disagreement("row " + std::to_string(search.skip_id) + " is in segment " +
                             std::to_string(own_segment) + ", yet its postings there lack some of its words");
        return SQLITE_CORRUPT;
    }
    std::vector<std::uint32_t> counts;
    for (std::uint32_t h : held)
        if (h) counts.push_back(h);
    const std::uint32_t cap = postings_to_read(counts, search.max_postings);

    // Then the first cap postings of each key, by row, that count: where
    // its row's words are still those of its segment (the postings of
    // rows replaced or removed since stay until a merge drops them), and
    // of the query's family.  A row is looked up once.
    struct RowState {
        std::int64_t segment = 0;  // 0: not indexed
        int family = 0;
    };
    std::unordered_map<std::uint32_t, RowState> rows;
    Statement state, has_segment;
    rc = sqlite3_prepare_v2(db_, "SELECT segment, rate_family FROM indexed WHERE id = ?1", -1, &state.stmt, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(db_, "SELECT 1 FROM segments WHERE id = ?1", -1, &has_segment.stmt, nullptr);
    Statement unreached;
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(db_,
                                "SELECT 1 FROM files WHERE id = ?1 AND informative = 1"
                                " AND NOT EXISTS (SELECT 1 FROM pending WHERE id = ?1)",
                                -1, &unreached.stmt, nullptr);
    if (rc != SQLITE_OK) return rc;
    std::uint32_t unreached_row = 0;  // a row that can match, in no segment and not waiting
    int lookup_rc = SQLITE_OK;
    // The segments a row met in another segment's postings is in: one
    // the store does not have keeps the row from every answer.
    std::unordered_map<std::int64_t, bool> segments_there;
    std::int64_t missing_segment = 0, row_in_missing = 0;
    auto segment_there = [&](std::int64_t segment) {
        auto it = segments_there.find(segment);
        if (it != segments_there.end()) return it->second;
        sqlite3_reset(has_segment.stmt);
        sqlite3_bind_int64(has_segment.stmt, 1, segment);
        const int step = sqlite3_step(has_segment.stmt);
        if (step != SQLITE_ROW && step != SQLITE_DONE) lookup_rc = step;
        return segments_there.emplace(segment, step != SQLITE_DONE).first->second;
    };
    auto row_state = [&](std::uint32_t id) -> const RowState& {
        auto it = rows.find(id);
        if (it != rows.end()) return it->second;
        RowState r;
        sqlite3_reset(state.stmt);
        sqlite3_bind_int64(state.stmt, 1, id);
        const int step = sqlite3_step(state.stmt);
        if (step == SQLITE_ROW) {
            r.segment = sqlite3_column_int64(state.stmt, 0);
            r.family = sqlite3_column_int(state.stmt, 1);
        } else if (step != SQLITE_DONE) {
            lookup_rc = step;
        } else if (!unreached_row) {
            // In no segment: a row replaced or removed since, which
            // is waiting for a merge, gone or one that cannot match.
            sqlite3_reset(unreached.stmt);
            sqlite3_bind_int64(unreached.stmt, 1, id);
            const int found = sqlite3_step(unreached.stmt);
            if (found == SQLITE_ROW) unreached_row = id;
            else if (found != SQLITE_DONE) lookup_rc = found;
        }
        return rows.emplace(id, r).first->second;
    };
    struct Entry {
        std::uint32_t id;
        std::uint8_t position;
        bool operator<(const Entry& o) const { return id != o.id ? id < o.id : position < o.position; }
    };
    std::vector<std::vector<Entry>> taken(held.size());  // by run, in the bucket being read
    std::vector<std::vector<Entry>> final_entries(held.size());
    rc = each_key_run(
        [&](std::size_t run, std::int64_t segment, const unsigned char* blob, std::size_t n, std::uint32_t from,
            std::uint32_t to) {
            // The first cap that count of this segment's: sorted by row.
            std::size_t got = 0;
            for (std::uint32_t k = from; k < to && got < cap; ++k) {
                const std::uint32_t id = blob_id(blob, n, k);
                const RowState& r = row_state(id);
                if (r.segment != segment && r.segment != 0 && !missing_segment && !segment_there(r.segment))
                    missing_segment = r.segment, row_in_missing = id;
                if (r.segment != segment || other_family(r.family)) continue;
                taken[run].push_back({id, blob_position(blob, n, k)});
                ++got;
            }
        },
        [&](std::size_t at, std::size_t end) {
            // Every segment of the bucket read: the first cap of all.
            for (std::size_t w = at; w < end; ++w)
                for (int order = 0; order < KEYS; ++order) {
                    const std::size_t run = static_cast<std::size_t>(by_bucket[w].second) * KEYS + static_cast<std::size_t>(order);
                    std::vector<Entry>& list = taken[run];
                    if (list.empty()) continue;
                    std::sort(list.begin(), list.end());
                    if (list.size() > cap) list.resize(cap);
                    final_entries[run].swap(list);
                    list.clear();
                }
        });
    if (rc == SQLITE_OK) rc = lookup_rc;
    if (rc != SQLITE_OK) return rc;
    if (missing_segment) {
        error = disagreement("row " + std::to_string(row_in_missing) + " is in segment " +
                             std::to_string(missing_segment) + ", which the index does not have");
        return SQLITE_CORRUPT;
    }
    if (unreached_row) {
        error = disagreement("row " + std::to_string(unreached_row) +
                             " can match, yet is neither in the index nor waiting to go in");
        return SQLITE_CORRUPT;
    }

    // Slots numbered in row order, as an in-memory index of the same
    // rows numbers them; then the runs in the order of their keys.
    std::vector<std::uint32_t> live;
    for (const auto& list : final_entries)
        for (const Entry& e : list) live.push_back(e.id);
    std::sort(live.begin(), live.end());
    live.erase(std::unique(live.begin(), live.end()), live.end());
    if (live.size() > static_cast<std::size_t>(MAX_INDEX_SLOTS)) {
        fall_back = true;
        return SQLITE_OK;
    }
    auto slot_of = [&](std::uint32_t id) {
        return static_cast<std::uint32_t>(std::lower_bound(live.begin(), live.end(), id) - live.begin());
    };
    std::vector<std::uint32_t> refs;
    LookupScratch scratch;
    for (std::size_t run = 0; run < held.size(); ++run) {
        if (final_entries[run].empty()) continue;
        LookupScratch::Run r;
        r.begin = static_cast<std::uint32_t>(refs.size());
        r.count = static_cast<std::uint32_t>(final_entries[run].size());
        r.word = static_cast<int>(run / KEYS);
        r.key = 0;
        // A key read to its end holds what was read; one cut at cap
        // holds what its segments hold, replaced and removed rows' too
        // (not told apart without reading them all).
        r.held = r.count < cap ? r.count : held[run];
        for (const Entry& e : final_entries[run]) refs.push_back(slot_of(e.id) << 8 | e.position);
        scratch.runs.push_back(r);
    }
    std::uint32_t skip_slot = UINT32_MAX;
    if (search.skip_id > 0 && search.skip_id <= UINT32_MAX) {
        const std::uint32_t s = slot_of(static_cast<std::uint32_t>(search.skip_id));
        if (s < live.size() && live[s] == search.skip_id) skip_slot = s;
    }
    LookupSettings settings;
    settings.flip_bits = flips;
    settings.flip_pairs = search.flip_pairs;
    settings.max_rate = search.max_rate;
    settings.max_offset = search.max_offset;
    settings.max_postings = search.max_postings;
    settings.max_verified = search.max_verified;
    choose_candidates(refs.data(), live.size(), settings, scratch, skip_slot);
    found.bounds = scratch.bounds;

    // The chosen candidates, compared with their words.
    Statement st;
    rc = sqlite3_prepare_v2(db_, "SELECT words FROM files WHERE id = ?1", -1, &st.stmt, nullptr);
    for (const LookupScratch::Candidate& c : scratch.candidates) {
        if (rc != SQLITE_OK) break;
        const std::uint32_t id = live[c.slot];
        sqlite3_reset(st.stmt);
        sqlite3_bind_int64(st.stmt, 1, id);
        rc = sqlite3_step(st.stmt);
        if (rc == SQLITE_DONE) {  // indexed, yet not there: nothing to compare
            rc = SQLITE_OK;
            continue;
        }
        if (rc != SQLITE_ROW) break;
        rc = SQLITE_OK;
        Fingerprint words;
        if (!words_of(st.stmt, 0, id, words, error)) return SQLITE_CORRUPT;
        Match m;
        if (!verify_candidate(query, words, c, settings, m)) continue;
        found.rows.push_back({id, rows[id].family, m.errors});
    }
    if (rc != SQLITE_OK) return rc;
    std::sort(found.rows.begin(), found.rows.end(), similar_before);
    return SQLITE_OK;
}

bool SqliteStore::scan_similar(const Fingerprint& query, const SimilarSearch& search, SimilarFound& found,
                               std::string& error)
{
    found = SimilarFound{};
    if (is_uninformative(query)) return true;
    // The done rows, and of them only what the comparison needs, in one
    // snapshot; the threads compare while the rows are read (and tell
    // which can match from their words, not from the mark the index
    // keeps, which an index at odds with its rows may have wrong).
    FullScan scan(query, search);
    Statement st;
    int rc = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(db_, "SELECT id, rate_family, words FROM files WHERE status = ?1 ORDER BY id", -1,
                                &st.stmt, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int(st.stmt, 1, STORED_DONE);
    Fingerprint words;
    while (rc == SQLITE_OK && (rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
        rc = SQLITE_OK;
        const std::int64_t id = sqlite3_column_int64(st.stmt, 0);
        const int family = sqlite3_column_int(st.stmt, 1);
        if (id == search.skip_id) continue;
        const void* blob = sqlite3_column_blob(st.stmt, 2);
        if (!blob || static_cast<std::size_t>(sqlite3_column_bytes(st.stmt, 2)) != WORDS_BLOB_SIZE) {
            words_of(st.stmt, 2, id, words, error);
            rc = SQLITE_CORRUPT;
            break;
        }
        scan.add_little_endian(id, family, static_cast<const unsigned char*>(blob));
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
    scan.finish(found);
    if (!sqlite3_get_autocommit(db_)) {
        const int end = sqlite3_exec(db_, rc == SQLITE_OK ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) rc = end;
    }
    if (rc == SQLITE_OK) return still_as_opened(error);
    if (error.empty()) error = problem(rc);
    return false;
}

bool SqliteStore::words_of(sqlite3_stmt* stmt, int column, std::int64_t id, Fingerprint& words, std::string& error)
{
    const void* blob = sqlite3_column_blob(stmt, column);
    if (!blob || static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)) != WORDS_BLOB_SIZE) {
        error = "store '" + location_ + "': row " + std::to_string(id) +
                " is damaged or not fpbatch's (its fingerprint is not " + std::to_string(WORDS_BLOB_SIZE) +
                " bytes)";
        return false;
    }
    blob_to_words(static_cast<const unsigned char*>(blob), words);
    return true;
}

} // namespace sqlite_engine
