// find_similar on a PostgreSQL server: the candidates the search keys of
// the words give (word_keys, leaving out words held by very many rows),
// confirmed by the bit error rate.
#include "store/postgres/engine.h"

namespace postgres_engine {

// Finds similar rows in two stages: an index lookup by selected words, then an alignment of each
// row it returns. find_similar expands the query into keys, leave_out_common drops the costly ones
// by the counts common_words loaded, and run_on_index fetches the candidates. is_key keeps a word
// when bit 31 of its product is 0, and both word_keys and find_similar select by it; changing it
// would leave keys already stored out of step with new queries.
bool is_key(std::uint32_t word)
{
    return ((std::uint64_t{word} * 40503u >> 31) & 1u) == 0;
}

// Sorted as signed numbers, the order of the server's int4: 0xFFFFFFFF is -1 and comes before 0.
// The sort also brings duplicates together for unique.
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

bool PostgresStore::find_similar(const Fingerprint& query, const SimilarSearch& search, SimilarFound& found,
                  std::string& error)
{
    if (search.exhaustive || layout_ < 2) return FingerprintStore::find_similar(query, search, found, error);
    found = SimilarFound{};
    // Such a query succeeds with nothing found.
    if (is_uninformative(query)) return true;
    if (!common_read_ && !common_words(error)) return false;
    std::vector<std::uint32_t> keys;
    // The default flips any of the 32 bits; fewer, the lowest flip_bits.
    const int flips = search.flip_bits >= MAX_FLIP_BITS ? 32 : std::max(0, search.flip_bits);
    keys.reserve(VALUES_PER_RECORD * static_cast<std::size_t>(flips + 1));
    // One differing bit is allowed for on the query's side: if a row holds 1010 where the query
    // has 1000, flipping bit 1 gives the row's word. is_key is asked of the flipped word, because
    // the row's key was chosen by its own value.
    for (std::uint32_t w : query) {
        if (is_key(w)) keys.push_back(w);
        for (int b = 0; b < flips; ++b)
            if (is_key(w ^ (std::uint32_t{1} << b))) keys.push_back(w ^ (std::uint32_t{1} << b));
    }
    // Plain unsigned order here, which leave_out_common needs for its set_difference.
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
        // The lengths are checked before big_endian and the word loop read that many bytes.
        if (PQgetisnull(r.r, t, 0) || PQgetlength(r.r, t, 0) != 8 || PQgetisnull(r.r, t, 1) ||
            PQgetlength(r.r, t, 1) != 4 || PQgetisnull(r.r, t, 2) ||
            static_cast<std::size_t>(PQgetlength(r.r, t, 2)) != WORDS_BYTES || PQgetlength(r.r, t, 3) != 8) {
            error = where_ + "a row is damaged or not fpbatch's (its words or keys are not what fpbatch writes)";
            return false;
        }
        // The total is taken from the first row; without rows it stays 0. With 500 candidates and
        // 200 rows returned, unverified becomes 300.
        if (t == 0) found.bounds.candidates = static_cast<std::size_t>(big_endian(PQgetvalue(r.r, 0, 3), 8));
        SimilarRow row;
        row.id = big_endian(PQgetvalue(r.r, t, 0), 8);
        row.rate_family = static_cast<int>(big_endian(PQgetvalue(r.r, t, 1), 4));
        Fingerprint words;
        const unsigned char* blob = reinterpret_cast<const unsigned char*>(PQgetvalue(r.r, t, 2));
        for (std::size_t i = 0; i < VALUES_PER_RECORD; ++i) {
            std::uint32_t w = 0;
            // Words are stored lowest byte first, unlike the server's numbers: 01 00 00 00 is 1.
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

// Sends the settings, the statement and the resets in one pipeline, saving round trips. The caller
// owns the result, which is null when no answer came.
PGresult* PostgresStore::run_on_index(const char* sql, const Params& p)
{
    if (PQenterPipelineMode(conn_) != 1) return nullptr;
    const Params none;
    // Nor a parallel plan: its workers' start costs more than the
    // search.
    const bool queued = send("SET enable_seqscan = off", none) && send("SET max_parallel_workers_per_gather = 0", none) &&
                        send(sql, p) && send("RESET enable_seqscan", none) &&
                        send("RESET max_parallel_workers_per_gather", none) && PQpipelineSync(conn_) == 1;
    // One slot for each queued statement, in order; slot 2 is the search itself.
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
    // libpq leaves pipeline mode only once all results have been read.
    PQexitPipelineMode(conn_);
    return kept;
}

bool PostgresStore::common_words(std::string& error)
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
        // The server sends words as signed numbers, so -1 becomes 0xFFFFFFFF again.
        common_.emplace_back(static_cast<std::uint32_t>(static_cast<std::int32_t>(word)), rows);
    }
    std::sort(common_.begin(), common_.end());
    // Set only on success, so a failed load is tried again.
    common_read_ = true;
    return true;
}

void PostgresStore::leave_out_common(std::vector<std::uint32_t>& keys, std::size_t max_postings, LookupBounds& bounds) const
{
    std::vector<std::pair<double, std::uint32_t>> held;  // rows, key
    for (std::uint32_t k : keys) {
        // -1.0 sorts before any row count, so the search lands on the entry for k if there is one.
        auto it = std::lower_bound(common_.begin(), common_.end(), std::make_pair(k, -1.0));
        if (it != common_.end() && it->first == k) held.emplace_back(it->second, k);
    }
    std::sort(held.begin(), held.end());
    double total = 0;
    std::vector<std::uint32_t> out;
    for (const auto& [rows, k] : held) {
        // Rarest keys come first, and dropped ones still count. With max_postings 1000 and rows of
        // 100, 300 and 700, the totals are 100, 400 and 1100, so the third is left out.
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

} // namespace postgres_engine
