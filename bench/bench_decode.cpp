// Decoding alone: the files named in FPW_BENCH_FILES (separated by ':') read
// through the decoder plugin FPW_BENCH_PLUGIN exactly as the worker reads
// them, 294246 frames each.  bench/worker_process.sh sets both and compares
// the figure with the worker's whole-process time on the same files.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "decoder/syn_reader.h"
#include "platform/platform.h"

namespace {

std::vector<std::string> bench_files()
{
    std::vector<std::string> files;
    const char* list = std::getenv("FPW_BENCH_FILES");
    if (!list) return files;
    std::string s = list;
    for (std::size_t start = 0; start <= s.size();) {
        std::size_t end = s.find(':', start);
        if (end == std::string::npos) end = s.size();
        if (end > start) files.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return files;
}

void BM_DecodeThroughPlugin(benchmark::State& state)
{
    const char* plugin = std::getenv("FPW_BENCH_PLUGIN");
    std::vector<std::string> files = bench_files();
    if (!plugin || files.empty()) {
        state.SkipWithError("set FPW_BENCH_PLUGIN and FPW_BENCH_FILES (see bench/worker_process.sh)");
        return;
    }
    void* library = library_load(plugin);
    auto get = library ? reinterpret_cast<GetSynReaderFunction>(library_symbol(library, SYN_READER_EXPORT))
                       : nullptr;
    SynReader* reader = get ? get() : nullptr;
    if (!reader) {
        state.SkipWithError("plugin not usable");
        return;
    }
    std::vector<char> buffer;
    long long decoded = 0;
    for (auto _ : state) {
        for (const std::string& f : files) {
            if (reader->open(f.c_str(), 35000) >= 0) {
                std::int32_t rate = 44100, channels = 2, bits = 16;
                reader->get_format(&rate, &channels, &bits);
                std::int32_t size = 294246 * channels * 2, at = 0;
                buffer.resize(static_cast<std::size_t>(size));
                for (std::int32_t got; at < size && (got = reader->read(buffer.data() + at, size - at)) > 0;)
                    at += got;
                decoded += at;
            }
            reader->close();
        }
    }
    benchmark::DoNotOptimize(decoded);
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["ms_per_file"] = benchmark::Counter(
        static_cast<double>(files.size()) * 1e-3,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    library_unload(library);
}
BENCHMARK(BM_DecodeThroughPlugin)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
