// The fingerprint store and its lookups on a synthetic library of 100 000
// fingerprints (FPW_BENCH_STORE_FILES in the environment for another
// number), made here: 80 % random ones, and two copies of each of the first
// 5 % with a bit error rate drawn from 0 to 0.10 and a shift from -32 to
// +32 sub-fingerprints.
//
//   StoreIndex      writing the rows into a new store, in transactions of
//                   STORE_BATCH rows as 'fpbatch index' does (no
//                   fingerprinting), then merging them into the store's
//                   index as index does at its end; counters: rows per
//                   second, bytes per file
//   StoreOpen       opening it and building the in-memory index, which
//                   'dupes' does first
//   StoreMatch      what one 'match' of a noisy copy does with the store:
//                   open it and ask it (find_similar, from its index);
//                   median and 90th percentile
//   StoreMatchRow   the same for a stored row ('match @ROW'): its own words,
//                   its own row left out; median and 90th percentile
//   MatchQuery      one lookup of a noisy copy: median and 90th percentile
//   Dupes           all groups of the whole store
//   Recall          share of copies found, by bit error rate and by how many
//                   bits of each query word are also tried flipped
//   MatchScan       what 'match' does for one file: compare it with every
//                   stored print at every offset (1 thread, and one per
//                   processor)
//
// And on stores made to defeat the index (no store file, the index only):
//   Crafted*        100 000 prints whose words all share their 16 high bits
//                   (0xABCD0000 | random): every posting in one bucket, and
//                   every two prints about 0.25 apart at every offset
//   Identical*      20 000 copies of one real-like print (the test signal
//                   through the worker's analysis): every word held 20 000
//                   times
//   *Lookup         one index lookup at 0.15 and 0.35: time, candidates,
//                   how many were left unverified and postings left unread
//   *Dupes          all groups, at 0.15 and 0.35, on eight threads
//
//   build/native/bench/bench_store --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "fpbatch/support/recorded_prints.h"
#include "fpbatch/support/synthetic_prints.h"
#include "match/lookup.h"
#include "store/store.h"

namespace {

int library_files()
{
    const char* n = std::getenv("FPW_BENCH_STORE_FILES");
    const long files = n ? std::strtol(n, nullptr, 10) : 0;
    return files >= 100 ? static_cast<int>(files) : 100000;
}
const int LIBRARY = library_files();
const int ORIGINALS = LIBRARY / 10 * 8;
const int COPIED = (LIBRARY - ORIGINALS) / 2;  // the first COPIED originals have two copies each
constexpr std::size_t STORE_BATCH = 500;

struct Library {
    std::filesystem::path folder;
    std::string store_path;
    std::vector<StoredFile> rows;
    bool written = false;
    PrintIndex index;
    bool indexed = false;

    Library()
    {
        folder = std::filesystem::temp_directory_path() /
                 ("fpw-bench-store-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder);
        store_path = (folder / "library.fps").string();
        std::mt19937 gen(2024);
        std::uniform_real_distribution<double> rate(0.0, 0.10);
        std::uniform_int_distribution<int> shift(-MAX_OFFSET, MAX_OFFSET);
        rows.resize(LIBRARY);
        for (int i = 0; i < LIBRARY; ++i) {
            StoredFile& r = rows[static_cast<std::size_t>(i)];
            char name[64];
            std::snprintf(name, sizeof name, "library/artist %03d/album %02d/track %06d.flac", i % 997, i % 13, i);
            r.path = name;
            r.size = 30000000 + i;
            r.mtime_ns = 1700000000000000000LL + i;
            r.rate_family = 44100;
            r.fingerprinted_at = 1700000000;
            if (i < ORIGINALS) {
                r.words = synthetic::random_print(gen);
            } else {
                int original = (i - ORIGINALS) / 2;
                r.words = synthetic::noisy_copy(rows[static_cast<std::size_t>(original)].words, rate(gen), shift(gen), gen);
            }
        }
    }
    ~Library()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    void write()
    {
        if (written) return;
        std::error_code ec;
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(store_path + suffix, ec);
        std::string error;
        auto store = open_store(store_path, StoreAccess::write, error);
        for (std::size_t i = 0; store && i < rows.size(); i += STORE_BATCH) {
            std::vector<StoredFile> batch(rows.begin() + static_cast<std::ptrdiff_t>(i),
                                          rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), i + STORE_BATCH)));
            if (!store->put(batch, error)) break;
        }
        if (store && error.empty()) store->optimize(IndexUpkeep::pending, error);
        if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
        written = error.empty();
    }

    void load(PrintIndex& into)
    {
        std::string error;
        auto store = open_store(store_path, StoreAccess::read, error);
        into = PrintIndex{};
        if (store) store->each([&](const StoredFile& r) { index_add(into, r.words); return true; }, error);
        if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
        index_build(into);
    }

    PrintIndex& built()
    {
        write();
        if (!indexed) load(index);
        indexed = true;
        return index;
    }
};

Library& library()
{
    static Library lib;
    return lib;
}

std::uint64_t file_bytes(const std::string& path)
{
    std::error_code ec;
    auto n = std::filesystem::file_size(path, ec);
    return ec ? 0 : n;
}

void StoreIndex(benchmark::State& state)
{
    Library& lib = library();
    double seconds = 0;
    for (auto _ : state) {
        lib.written = false;
        const auto t0 = std::chrono::steady_clock::now();
        lib.write();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["rows_per_s"] = LIBRARY / seconds;
    // The log is folded back into the database when the last connection
    // closes; count both in case it was not.
    std::uint64_t bytes = file_bytes(lib.store_path) + file_bytes(lib.store_path + "-wal");
    state.counters["files"] = LIBRARY;
    state.counters["bytes_per_file"] = static_cast<double>(bytes) / LIBRARY;
}
BENCHMARK(StoreIndex)->Iterations(1)->Unit(benchmark::kSecond);

void StoreOpen(benchmark::State& state)
{
    Library& lib = library();
    lib.write();
    for (auto _ : state) {
        PrintIndex index;
        lib.load(index);
        benchmark::DoNotOptimize(index.refs.data());
    }
}
BENCHMARK(StoreOpen)->Iterations(3)->Unit(benchmark::kMillisecond);

void StoreMatch(benchmark::State& state)
{
    Library& lib = library();
    lib.write();
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> rate(0.0, 0.15);
    std::uniform_int_distribution<int> shift(-MAX_OFFSET, MAX_OFFSET);
    std::uniform_int_distribution<int> which(0, ORIGINALS - 1);
    std::vector<double> ms;
    std::size_t found = 0;
    for (auto _ : state) {
        const int original = which(gen);
        const Fingerprint query =
            synthetic::noisy_copy(lib.rows[static_cast<std::size_t>(original)].words, rate(gen), shift(gen), gen);
        const auto t0 = std::chrono::steady_clock::now();
        std::string error;
        auto store = open_store(lib.store_path, StoreAccess::read, error);
        SimilarFound similar;
        SimilarSearch search;
        search.family = 44100;  // as match asks for a file of known family: the other family counted
        if (!store || !store->find_similar(query, search, similar, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        found += std::any_of(similar.rows.begin(), similar.rows.end(),
                             [&](const SimilarRow& r) { return r.id == original + 1; });
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(ms.size());
}
BENCHMARK(StoreMatch)->Iterations(200)->Unit(benchmark::kMillisecond);

void StoreMatchRow(benchmark::State& state)
{
    Library& lib = library();
    lib.write();
    std::mt19937 gen(11);
    std::uniform_int_distribution<int> which(0, COPIED - 1);
    std::vector<double> ms;
    std::size_t found = 0;
    for (auto _ : state) {
        const int original = which(gen);
        const auto t0 = std::chrono::steady_clock::now();
        std::string error;
        auto store = open_store(lib.store_path, StoreAccess::read, error);
        SimilarFound similar;
        SimilarSearch search;
        search.family = 44100;
        search.skip_id = original + 1;
        if (!store || !store->find_similar(lib.rows[static_cast<std::size_t>(original)].words, search, similar, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        // Its two copies.
        found += std::count_if(similar.rows.begin(), similar.rows.end(), [&](const SimilarRow& r) {
            return r.id == ORIGINALS + 2 * original + 1 || r.id == ORIGINALS + 2 * original + 2;
        });
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(2 * ms.size());
}
BENCHMARK(StoreMatchRow)->Iterations(200)->Unit(benchmark::kMillisecond);

void MatchQuery(benchmark::State& state)
{
    PrintIndex& index = library().built();
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> rate(0.0, 0.15);
    std::uniform_int_distribution<int> shift(-MAX_OFFSET, MAX_OFFSET);
    std::uniform_int_distribution<std::uint32_t> which(0, ORIGINALS - 1);
    LookupSettings settings;
    LookupScratch scratch;
    std::vector<double> ms;
    std::size_t found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::uint32_t original = which(gen);
        Fingerprint query = synthetic::noisy_copy(index.prints[original], rate(gen), shift(gen), gen);
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        std::vector<Match> m = index_lookup(index, query, settings, scratch);
        auto t1 = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        found += std::any_of(m.begin(), m.end(), [&](const Match& x) { return x.slot == original; });
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(ms.size());
}
BENCHMARK(MatchQuery)->Iterations(2000)->Unit(benchmark::kMillisecond);

void Dupes(benchmark::State& state)
{
    PrintIndex& index = library().built();
    const unsigned threads = static_cast<unsigned>(state.range(0));
    std::size_t groups = 0, complete = 0;
    for (auto _ : state) {
        auto g = find_groups(index, SAME_RECORDING_RATE, threads);
        groups = g.size();
        complete = 0;
        for (const auto& members : g) {
            // A complete group: original k and its two copies.
            if (members.size() == 3 && members[0] < COPIED &&
                members[1] == static_cast<std::uint32_t>(ORIGINALS + 2 * members[0]) && members[2] == members[1] + 1)
                ++complete;
        }
    }
    state.counters["groups"] = static_cast<double>(groups);
    state.counters["complete_groups"] = static_cast<double>(complete);
    state.counters["threads"] = threads;
}
BENCHMARK(Dupes)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond);

// Share of noisy copies found, by bit error rate (per mille, range 0) and
// flipped bits tried per query word (range 1), in a store of 20 000.
void Recall(benchmark::State& state)
{
    static PrintIndex index;
    if (index.prints.empty()) {
        std::mt19937 gen(11);
        for (int i = 0; i < 20000; ++i) index_add(index, synthetic::random_print(gen));
        index_build(index);
    }
    const double rate = static_cast<double>(state.range(0)) / 1000.0;
    LookupSettings settings;
    settings.flip_bits = static_cast<int>(state.range(1));
    settings.flip_pairs = state.range(2) != 0;
    LookupScratch scratch;
    std::mt19937 gen(static_cast<std::uint32_t>(state.range(0) * 100 + state.range(1)));
    std::uniform_int_distribution<int> shift(-MAX_OFFSET, MAX_OFFSET);
    std::size_t found = 0, trials = 0, wrong = 0;
    for (auto _ : state) {
        std::uint32_t original = static_cast<std::uint32_t>(trials * 37 % index.prints.size());
        Fingerprint query = synthetic::noisy_copy(index.prints[original], rate, shift(gen), gen);
        for (const Match& m : index_lookup(index, query, settings, scratch)) {
            if (m.slot == original) ++found;
            else ++wrong;
        }
        ++trials;
    }
    state.counters["rate"] = rate;
    state.counters["flip_bits"] = static_cast<double>(settings.flip_bits);
    state.counters["flip_pairs"] = settings.flip_pairs ? 1 : 0;
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(trials);
    state.counters["unrelated"] = static_cast<double>(wrong);
}
BENCHMARK(Recall)
    ->ArgsProduct({{0, 50, 100, 125, 150, 175, 200, 250}, {0, 8, 16}, {0}})
    ->ArgsProduct({{150, 175, 200, 225, 250, 275, 300}, {16}, {0, 1}})
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond);

void MatchScan(benchmark::State& state)
{
    PrintIndex& index = library().built();
    std::mt19937 gen(8);
    std::uniform_int_distribution<std::uint32_t> which(0, ORIGINALS - 1);
    const unsigned threads = state.range(0) ? std::max(1u, std::thread::hardware_concurrency()) : 1u;
    std::size_t found = 0, queries = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::uint32_t original = which(gen);
        Fingerprint query = synthetic::noisy_copy(index.prints[original], 0.1, 5, gen);
        state.ResumeTiming();
        std::vector<Match> m = scan_lookup(index, query, POSSIBLY_SAME_RATE, UINT32_MAX, MAX_OFFSET, threads);
        found += std::any_of(m.begin(), m.end(), [&](const Match& x) { return x.slot == original; });
        ++queries;
    }
    state.counters["threads"] = threads;
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(queries);
}
BENCHMARK(MatchScan)->Arg(0)->Arg(1)->Iterations(10)->Unit(benchmark::kMillisecond);

PrintIndex& crafted()
{
    static PrintIndex index = [] {
        PrintIndex built;
        std::mt19937 gen(4242);
        for (int i = 0; i < LIBRARY; ++i) {
            Fingerprint f;
            for (auto& w : f) w = 0xABCD0000u | (static_cast<std::uint32_t>(gen()) & 0xffffu);
            index_add(built, f);
        }
        index_build(built);
        return built;
    }();
    return index;
}

PrintIndex& identical()
{
    static PrintIndex index = [] {
        PrintIndex built;
        const Fingerprint f = recorded::print_of({3, 0, 0, recorded::Damage::none});
        for (int i = 0; i < 20000; ++i) index_add(built, f);
        index_build(built);
        return built;
    }();
    return index;
}

void lookup_bounds(benchmark::State& state, PrintIndex& index)
{
    LookupSettings settings;
    settings.max_rate = static_cast<double>(state.range(0)) / 1000.0;
    LookupScratch scratch;
    std::vector<double> ms;
    std::size_t matches = 0;
    std::uint32_t q = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        matches = index_lookup(index, index.prints[q], settings, scratch, q).size();
        auto t1 = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        q = (q + 7919) % static_cast<std::uint32_t>(index.prints.size());
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["threshold"] = settings.max_rate;
    state.counters["matches"] = static_cast<double>(matches);
    state.counters["candidates"] = static_cast<double>(scratch.bounds.candidates);
    state.counters["unverified"] = static_cast<double>(scratch.bounds.unverified);
    state.counters["unread"] = static_cast<double>(scratch.bounds.unread);
}

void dupes_bounds(benchmark::State& state, PrintIndex& index)
{
    const double threshold = static_cast<double>(state.range(0)) / 1000.0;
    std::size_t groups = 0, largest = 0;
    for (auto _ : state) {
        auto g = find_groups(index, threshold, 8);
        groups = g.size();
        largest = 0;
        for (const auto& members : g) largest = std::max(largest, members.size());
    }
    state.counters["threshold"] = threshold;
    state.counters["groups"] = static_cast<double>(groups);
    state.counters["largest"] = static_cast<double>(largest);
}

void CraftedLookup(benchmark::State& state) { lookup_bounds(state, crafted()); }
BENCHMARK(CraftedLookup)->Arg(150)->Arg(350)->Iterations(50)->Unit(benchmark::kMillisecond);

void CraftedMatch(benchmark::State& state)
{
    PrintIndex& index = crafted();
    std::size_t matches = 0;
    for (auto _ : state)
        matches = scan_lookup(index, index.prints[1], POSSIBLY_SAME_RATE, 1, MAX_OFFSET,
                              std::max(1u, std::thread::hardware_concurrency()))
                      .size();
    state.counters["matches"] = static_cast<double>(matches);
}
BENCHMARK(CraftedMatch)->Iterations(3)->Unit(benchmark::kMillisecond);

void CraftedDupes(benchmark::State& state) { dupes_bounds(state, crafted()); }
BENCHMARK(CraftedDupes)->Arg(150)->Arg(350)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void IdenticalLookup(benchmark::State& state) { lookup_bounds(state, identical()); }
BENCHMARK(IdenticalLookup)->Arg(150)->Arg(350)->Iterations(50)->Unit(benchmark::kMillisecond);

void IdenticalDupes(benchmark::State& state) { dupes_bounds(state, identical()); }
BENCHMARK(IdenticalDupes)->Arg(150)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
