// Load on the PostgreSQL store, from threads that each hold a connection of
// their own, as that many fpbatch processes would (bench/bench_postgres.sh
// runs it against a server of its own):
//
//   pg_search_load fill URI ROWS WRITERS
//       stores ROWS generated prints with WRITERS writers at once, in batches
//       of 500 (as index commits), and prints the rows stored per second
//   pg_search_load match URI ROWS CLIENTS QUERIES
//       CLIENTS clients each run QUERIES searches (find_similar, the
//       server's candidate search) of new copies of stored recordings, and
//       prints the median, 99th percentile and slowest time of one search,
//       how many of the recording's stored copies it found and the bytes
//       one search moves
//
// The prints stand for a catalogue: in every block of ten rows, a recording,
// three lossy copies of it (bit error rates 0.05 to 0.15, shifted by up to
// two words) and six other recordings; every print also holds eight words
// of a pool of 1024 that many prints share (as real music shares some
// values), so that the server's statistics find common words.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fpbatch/support/synthetic_prints.h"
#include "store/postgres/postgres_store.h"
#include "store/store.h"

namespace {

constexpr std::int64_t BLOCK = 10;
constexpr int COPIES = 3;
constexpr std::size_t BATCH = 500;

// The rows of block b, in order.
std::vector<StoredFile> block_rows(std::int64_t b)
{
    std::mt19937 gen(static_cast<std::uint32_t>(b * 2654435761u + 17));
    std::vector<Fingerprint> prints;
    const Fingerprint original = synthetic::print_with_common_words(gen);
    prints.push_back(original);
    const double rates[COPIES] = {0.05, 0.1, 0.15};
    for (int c = 0; c < COPIES; ++c) prints.push_back(synthetic::noisy_copy(original, rates[c], c - 1, gen));
    while (static_cast<std::int64_t>(prints.size()) < BLOCK) prints.push_back(synthetic::print_with_common_words(gen));
    std::vector<StoredFile> rows;
    for (std::size_t k = 0; k < prints.size(); ++k) {
        StoredFile f;
        f.path = "/catalogue/" + std::to_string(b / 1000) + "/" + std::to_string(b) + "/track" + std::to_string(k) + ".flac";
        f.size = 30000000 + static_cast<std::int64_t>(k);
        f.mtime_ns = 1700000000000000000 + b;
        f.rate_family = 44100;
        f.fingerprinted_at = 1700000000;
        f.words = prints[k];
        f.facts = {240000, "flac", 900000, 2, 44100};
        rows.push_back(f);
    }
    return rows;
}

double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

int fill(const std::string& uri, std::int64_t rows, int writers)
{
    const std::int64_t blocks = rows / BLOCK;
    std::atomic<std::int64_t> next{0}, stored{0};
    std::atomic<bool> failed{false};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int w = 0; w < writers; ++w)
        pool.emplace_back([&] {
            std::string error;
            std::unique_ptr<FingerprintStore> store = open_postgres_store(uri, StoreAccess::write, error);
            if (!store) {
                std::fprintf(stderr, "%s\n", error.c_str());
                failed = true;
                return;
            }
            for (;;) {
                const std::int64_t first = next.fetch_add(static_cast<std::int64_t>(BATCH) / BLOCK);
                if (first >= blocks) return;
                std::vector<StoredFile> batch;
                for (std::int64_t b = first; b < std::min(blocks, first + static_cast<std::int64_t>(BATCH) / BLOCK); ++b) {
                    std::vector<StoredFile> r = block_rows(b);
                    batch.insert(batch.end(), r.begin(), r.end());
                }
                if (!store->put(batch, error)) {
                    std::fprintf(stderr, "%s\n", error.c_str());
                    failed = true;
                    return;
                }
                stored += static_cast<std::int64_t>(batch.size());
            }
        });
    for (std::thread& t : pool) t.join();
    const double s = seconds_since(start);
    std::printf("  %d writer%s: %lld rows in %.1f s, %.0f rows/s\n", writers, writers == 1 ? "" : "s",
                static_cast<long long>(stored.load()), s, static_cast<double>(stored.load()) / s);
    return failed ? 1 : 0;
}

int match(const std::string& uri, std::int64_t rows, int clients, int queries)
{
    const std::int64_t blocks = rows / BLOCK;
    std::vector<std::vector<double>> times(static_cast<std::size_t>(clients));
    std::atomic<std::int64_t> copies_found{0}, copies_stored{0}, moved{0}, searches{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> pool;
    const auto start = std::chrono::steady_clock::now();
    for (int c = 0; c < clients; ++c)
        pool.emplace_back([&, c] {
            std::string error;
            std::unique_ptr<FingerprintStore> store = open_postgres_store(uri, StoreAccess::read, error);
            if (!store) {
                std::fprintf(stderr, "%s\n", error.c_str());
                failed = true;
                return;
            }
            std::mt19937 gen(static_cast<std::uint32_t>(1000 + c));
            for (int q = 0; q < queries; ++q) {
                const std::int64_t b = static_cast<std::int64_t>(gen() % static_cast<std::uint32_t>(blocks));
                const std::vector<StoredFile> stored = block_rows(b);
                // A new copy of the block's recording, as a file not yet stored.
                const Fingerprint query = synthetic::noisy_copy(stored[0].words, 0.1, 1, gen);
                SimilarSearch s;
                s.family = 44100;
                SimilarFound found;
                const auto t = std::chrono::steady_clock::now();
                if (!store->find_similar(query, s, found, error)) {
                    std::fprintf(stderr, "%s\n", error.c_str());
                    failed = true;
                    return;
                }
                times[static_cast<std::size_t>(c)].push_back(seconds_since(t) * 1000.0);
                // Which rows of the block came back: found by path through
                // the ids is not needed, the block's rows are the matches
                // below the rate (the others are unrelated random prints).
                copies_found += static_cast<std::int64_t>(std::min<std::size_t>(found.rows.size(), COPIES + 1));
                copies_stored += COPIES + 1;
                // Sent: the keys (8 bytes each in the binary array) and the
                // statement; received: each candidate's id, family, words
                // and count with their lengths and the row's header.
                const std::size_t returned = found.bounds.candidates - found.bounds.unverified;
                moved += static_cast<std::int64_t>(256 * 17 * 8 + 600 + returned * (8 + 4 + 1024 + 8 + 4 * 4 + 7));
                ++searches;
            }
        });
    for (std::thread& t : pool) t.join();
    const double wall = seconds_since(start);
    if (failed) return 1;
    std::vector<double> all;
    for (const auto& t : times) all.insert(all.end(), t.begin(), t.end());
    std::sort(all.begin(), all.end());
    auto at = [&](double share) { return all[std::min(all.size() - 1, static_cast<std::size_t>(share * static_cast<double>(all.size())))]; };
    std::printf("  %d client%s x %d searches: median %.1f ms, p99 %.1f ms, slowest %.1f ms; %.0f searches/s; "
                "found %.1f %% of each recording's stored copies; about %.0f KB moved a search\n",
                clients, clients == 1 ? "" : "s", queries, at(0.5), at(0.99), all.back(),
                static_cast<double>(all.size()) / wall, 100.0 * static_cast<double>(copies_found) / static_cast<double>(copies_stored),
                static_cast<double>(moved) / static_cast<double>(searches) / 1000.0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "fill" && argc == 5) return fill(argv[2], std::atoll(argv[3]), std::atoi(argv[4]));
    if (mode == "match" && argc == 6) return match(argv[2], std::atoll(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    std::fprintf(stderr, "usage: pg_search_load fill URI ROWS WRITERS | match URI ROWS CLIENTS QUERIES\n");
    return 2;
}
