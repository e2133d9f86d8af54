// Recall of the stores' candidate searches on the same rows: how many of a
// recording's stored copies find_similar finds from its index (the SQLite
// store's postings, the PostgreSQL server's keys) against how many the
// exhaustive comparison finds (bench/recall_compare.sh runs it against a
// server of its own):
//
//   recall_compare SQLITE_FILE PG_URI ROWS RECORDINGS QUERIES
//
// The rows: RECORDINGS recordings that are not stored themselves, each by
// one copy at every bit error rate of RATES (shifted by -2 to 2 words),
// and other recordings up to ROWS in all; every print holds eight words of
// a pool of 1024 that many prints share, as in pg_search_load.  Each store
// (SQLITE_FILE, created; PG_URI, an empty database; either may be "-" to
// leave it out) gets the same rows.  The first QUERIES recordings are the
// queries: a copy at rate r lies r from its query at its shift, so each
// band's truth is known and the exhaustive search confirms it.  Prints one
// line per rate: copies stored, found exhaustively and found by each index,
// and how many copies each index can reach at all (the copy holds a word
// the query's lookup keys name: for SQLite any word equal to a query word
// but in one or two of its 16 low bits, for PostgreSQL a key word equal to one but
// in any one of its 32 bits), which tells what the keys miss from what the
// candidate ranking and cuts miss.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <libpq-fe.h>

#include "fpbatch/support/synthetic_prints.h"
#include "store/postgres/postgres_store.h"
#include "store/sqlite/sqlite_store.h"
#include "store/store.h"

namespace {

constexpr double RATES[] = {0.05, 0.1, 0.15, 0.2, 0.25, 0.3};
constexpr std::size_t BANDS = sizeof RATES / sizeof RATES[0];
constexpr std::size_t BATCH = 500;

StoredFile row_of(const Fingerprint& words, std::size_t n)
{
    StoredFile f;
    f.path = "/catalogue/" + std::to_string(n / 1000) + "/track" + std::to_string(n) + ".flac";
    f.size = 30000000 + static_cast<std::int64_t>(n);
    f.mtime_ns = 1700000000000000000;
    f.rate_family = 44100;
    f.fingerprinted_at = 1700000000;
    f.words = words;
    f.facts = {240000, "flac", 900000, 2, 44100};
    return f;
}

struct Library {
    std::vector<Fingerprint> queries;  // the recordings, not stored
    std::vector<StoredFile> rows;      // row k * BANDS + b: recording k's copy at RATES[b]
};

Library make_library(std::size_t rows, std::size_t recordings)
{
    Library lib;
    std::mt19937 gen(20270104);
    std::uniform_int_distribution<int> shift(-2, 2);
    for (std::size_t k = 0; k < recordings; ++k) {
        lib.queries.push_back(synthetic::print_with_common_words(gen));
        for (double r : RATES) lib.rows.push_back(row_of(synthetic::noisy_copy(lib.queries.back(), r, shift(gen), gen), lib.rows.size()));
    }
    while (lib.rows.size() < rows) lib.rows.push_back(row_of(synthetic::print_with_common_words(gen), lib.rows.size()));
    return lib;
}

// The PostgreSQL store's search keys: as is_key in postgres_store.cpp.
bool is_pg_key(std::uint32_t w)
{
    return ((std::uint64_t{w} * 40503u >> 31) & 1u) == 0;
}

// Whether a copy holds a word that the lookup keys of query name: the query's
// words and their variants with one of the lowest flip_bits bits flipped
// (or two of them, with pairs), only key words when keys_only.
bool reachable(const Fingerprint& query, const Fingerprint& copy, int flip_bits, bool keys_only, bool pairs)
{
    std::unordered_set<std::uint32_t> keys;
    for (std::uint32_t w : query)
        for (int b = -1; b < flip_bits; ++b)
            for (int c = -1; c == -1 || (pairs && c < b); ++c) {
                std::uint32_t k = b < 0 ? w : w ^ (std::uint32_t{1} << b);
                if (c >= 0) k ^= std::uint32_t{1} << c;
                if (!keys_only || is_pg_key(k)) keys.insert(k);
            }
    return std::any_of(copy.begin(), copy.end(), [&](std::uint32_t w) { return keys.count(w) > 0; });
}

double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

bool fill(FingerprintStore& store, Library& lib, std::string& error)
{
    for (std::size_t at = 0; at < lib.rows.size(); at += BATCH) {
        std::vector<StoredFile> batch(lib.rows.begin() + static_cast<std::ptrdiff_t>(at),
                                      lib.rows.begin() + static_cast<std::ptrdiff_t>(std::min(lib.rows.size(), at + BATCH)));
        if (!store.put(batch, error)) return false;
        for (std::size_t i = 0; i < batch.size(); ++i) lib.rows[at + i].id = batch[i].id;
    }
    return store.optimize(IndexUpkeep::full, error);
}

// The copies each query's search finds, per band.
bool count_found(FingerprintStore& store, const Library& lib, std::size_t queries, bool exhaustive,
                 std::vector<std::size_t>& found_per_band, double& seconds, std::string& error)
{
    found_per_band.assign(BANDS, 0);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t k = 0; k < queries; ++k) {
        SimilarSearch s;
        s.family = 44100;
        s.exhaustive = exhaustive;
        SimilarFound found;
        if (!store.find_similar(lib.queries[k], s, found, error)) return false;
        for (std::size_t b = 0; b < BANDS; ++b) {
            const std::int64_t id = lib.rows[k * BANDS + b].id;
            for (const SimilarRow& r : found.rows)
                if (r.id == id) {
                    ++found_per_band[b];
                    break;
                }
        }
    }
    seconds = seconds_since(start);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: recall_compare SQLITE_FILE PG_URI ROWS RECORDINGS QUERIES\n");
        return 2;
    }
    const std::string sqlite_file = argv[1], pg_uri = argv[2];
    const std::size_t rows = static_cast<std::size_t>(std::atoll(argv[3]));
    const std::size_t recordings = static_cast<std::size_t>(std::atoll(argv[4]));
    const std::size_t queries = std::min(recordings, static_cast<std::size_t>(std::atoll(argv[5])));
    Library lib = make_library(rows, recordings);
    std::string error;

    struct Column {
        std::string name;
        std::vector<std::size_t> found;
        double seconds = 0;
    };
    std::vector<Column> columns;
    std::vector<std::size_t> truth;
    double truth_seconds = 0;
    // Stores the rows through one opening, then searches through another:
    // the PostgreSQL store reads the server's statistics of common words
    // once, which the ANALYZE after the load (as autovacuum's) makes.
    auto measure = [&](const std::string& name, auto open) {
        std::unique_ptr<FingerprintStore> store = open(StoreAccess::write);
        if (!store) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
            return false;
        }
        const auto t = std::chrono::steady_clock::now();
        if (!fill(*store, lib, error)) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
            return false;
        }
        std::fprintf(stderr, "%s: %zu rows stored in %.1f s\n", name.c_str(), lib.rows.size(), seconds_since(t));
        store.reset();
        if (name == "PostgreSQL") {
            PGconn* conn = PQconnectdb(pg_uri.c_str());
            PGresult* r = PQexec(conn, "VACUUM ANALYZE fpbatch_files");
            const bool analysed = PQresultStatus(r) == PGRES_COMMAND_OK;
            if (!analysed) std::fprintf(stderr, "ANALYZE: %s", PQerrorMessage(conn));
            PQclear(r);
            PQfinish(conn);
            if (!analysed) return false;
        }
        store = open(StoreAccess::read);
        if (!store) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
            return false;
        }
        Column c{name, {}, 0};
        if (!count_found(*store, lib, queries, false, c.found, c.seconds, error)) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
            return false;
        }
        columns.push_back(c);
        if (truth.empty() && !count_found(*store, lib, queries, true, truth, truth_seconds, error)) {
            std::fprintf(stderr, "%s exhaustive: %s\n", name.c_str(), error.c_str());
            return false;
        }
        return true;
    };
    if (sqlite_file != "-" &&
        !measure("SQLite", [&](StoreAccess a) { return open_sqlite_store(sqlite_file, a, error); }))
        return 1;
    if (pg_uri != "-" && !measure("PostgreSQL", [&](StoreAccess a) { return open_postgres_store(pg_uri, a, error); }))
        return 1;

    std::printf("%zu rows, %zu queries (a stored copy at each rate per query)\n", lib.rows.size(), queries);
    std::vector<std::size_t> reach_sqlite(BANDS, 0), reach_pg(BANDS, 0);
    for (std::size_t k = 0; k < queries; ++k)
        for (std::size_t b = 0; b < BANDS; ++b) {
            reach_sqlite[b] += reachable(lib.queries[k], lib.rows[k * BANDS + b].words, 16, false, true);
            reach_pg[b] += reachable(lib.queries[k], lib.rows[k * BANDS + b].words, 32, true, false);
        }
    std::printf("  rate  exhaustive");
    for (const Column& c : columns) std::printf("  %16s", c.name.c_str());
    std::printf("  reachable: SQLite keys  PostgreSQL keys\n");
    for (std::size_t b = 0; b < BANDS; ++b) {
        std::printf("  %.2f  %10zu", RATES[b], truth[b]);
        for (const Column& c : columns)
            std::printf("  %7zu (%5.1f%%)", c.found[b], truth[b] ? 100.0 * static_cast<double>(c.found[b]) / static_cast<double>(truth[b]) : 0.0);
        std::printf("  %23zu  %15zu\n", reach_sqlite[b], reach_pg[b]);
    }
    std::printf("  ms a search: exhaustive %.1f", 1000.0 * truth_seconds / static_cast<double>(queries));
    for (const Column& c : columns) std::printf(", %s %.1f", c.name.c_str(), 1000.0 * c.seconds / static_cast<double>(queries));
    std::printf("\n");
    return 0;
}
