// Decoding alone: the files named in FPW_BENCH_FILES (separated by ':') read
// through the decoder plugin FPW_BENCH_PLUGIN exactly as the worker reads
// them, 294246 frames each (FPW_BENCH_FRAMES frames when set: 147123 is the
// part the words depend on).  bench/worker_process.sh sets both and compares
// the figure with the worker's whole-process time on the same files.  With
// FPW_BENCH_COMPARE=1, several plugins file by file (see DecodeFile below):
//   FPW_BENCH_COMPARE=1 FPW_BENCH_PLUGIN=before.so:after.so FPW_BENCH_FILES=a.opus:b.flac
//   bench_decode --benchmark_filter=DecodeFile --benchmark_enable_random_interleaving=true
//     --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "decoder/syn_reader.h"
#include "platform/platform.h"

namespace {

// The ':'-separated entries of an environment variable.
std::vector<std::string> env_list(const char* name)
{
    std::vector<std::string> items;
    const char* list = std::getenv(name);
    if (!list) return items;
    std::string s = list;
    for (std::size_t start = 0; start <= s.size();) {
        std::size_t end = s.find(':', start);
        if (end == std::string::npos) end = s.size();
        if (end > start) items.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// Frames read from each file: FPW_BENCH_FRAMES, 294246 by default.
std::int32_t frames_per_file()
{
    const char* text = std::getenv("FPW_BENCH_FRAMES");
    const long frames = text ? std::strtol(text, nullptr, 10) : 0;
    return frames > 0 && frames <= 294246 ? static_cast<std::int32_t>(frames) : 294246;
}

// Decodes `files` through the plugin at `plugin`, frames_per_file() each.
void decode_files(benchmark::State& state, const std::string& plugin, const std::vector<std::string>& files)
{
    if (plugin.empty() || files.empty()) {
        state.SkipWithError("set FPW_BENCH_PLUGIN and FPW_BENCH_FILES (see bench/worker_process.sh)");
        return;
    }
    void* library = library_load(plugin.c_str());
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
                std::int32_t size = frames_per_file() * channels * 2, at = 0;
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

void BM_DecodeThroughPlugin(benchmark::State& state)
{
    const std::vector<std::string> plugins = env_list("FPW_BENCH_PLUGIN");
    decode_files(state, plugins.empty() ? std::string() : plugins.front(), env_list("FPW_BENCH_FILES"));
}
BENCHMARK(BM_DecodeThroughPlugin)->Unit(benchmark::kMillisecond)->Iterations(3);

// With FPW_BENCH_COMPARE set: every plugin of FPW_BENCH_PLUGIN (several,
// ':'-separated, such as the builds before and after a change) on every file
// of FPW_BENCH_FILES on its own, as DecodeFile/<plugin number>/<file name>;
// run with --benchmark_enable_random_interleaving=true so that the plugins'
// runs alternate and drift of the clock weighs on them alike.
const bool compare_registered = [] {
    if (!std::getenv("FPW_BENCH_COMPARE")) return false;
    const std::vector<std::string> plugins = env_list("FPW_BENCH_PLUGIN");
    for (const std::string& f : env_list("FPW_BENCH_FILES")) {
        const std::string name = f.substr(f.find_last_of('/') + 1);
        for (std::size_t p = 0; p < plugins.size(); ++p) {
            const std::string plugin = plugins[p];
            benchmark::RegisterBenchmark(("DecodeFile/" + std::to_string(p) + "/" + name).c_str(),
                                         [plugin, f](benchmark::State& state) { decode_files(state, plugin, {f}); })
                ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

} // namespace
