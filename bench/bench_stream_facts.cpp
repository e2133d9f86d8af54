// What the facts of a file cost the rate probe: open, "fpStreamFacts", close
// through the decoder plugin FPW_BENCH_PLUGIN for each file named in
// FPW_BENCH_FILES (separated by ':'), with the first layout of the structure
// (no tags, no decodable end) and with the whole one, side by side.
// bench/stream_facts.sh makes whole and cut files and runs it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "decoder/stream_facts.h"
#include "decoder/syn_reader.h"
#include "platform/platform.h"

namespace {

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

// Opens file state.range(0) and asks for its facts in the layout of `size`.
void facts_of(benchmark::State& state, std::uint32_t size)
{
    const char* plugin = std::getenv("FPW_BENCH_PLUGIN");
    const std::vector<std::string> files = env_list("FPW_BENCH_FILES");
    const std::size_t k = static_cast<std::size_t>(state.range(0));
    if (!plugin || k >= files.size()) {
        state.SkipWithError("set FPW_BENCH_PLUGIN and FPW_BENCH_FILES (see bench/stream_facts.sh)");
        return;
    }
    void* library = library_load(plugin);
    auto get = library ? reinterpret_cast<GetSynReaderFunction>(library_symbol(library, SYN_READER_EXPORT)) : nullptr;
    auto facts =
        library ? reinterpret_cast<GetStreamFactsFunction>(library_symbol(library, STREAM_FACTS_EXPORT)) : nullptr;
    SynReader* reader = get ? get() : nullptr;
    if (!reader || !facts) {
        state.SkipWithError("plugin not usable");
        return;
    }
    state.SetLabel(files[k]);
    for (auto _ : state) {
        StreamFacts f{};
        f.size = size;
        if (reader->open(files[k].c_str(), 35000) < 0 || facts(&f) != 0) {
            reader->close();
            state.SkipWithError("the file does not open");
            return;
        }
        reader->close();
        benchmark::DoNotOptimize(f.decodable_ms);
    }
}

void FirstLayout(benchmark::State& state) { facts_of(state, STREAM_FACTS_BASE_SIZE); }
void WholeLayout(benchmark::State& state) { facts_of(state, sizeof(StreamFacts)); }

void each_file(benchmark::internal::Benchmark* b)
{
    const std::size_t n = env_list("FPW_BENCH_FILES").size();
    for (std::size_t k = 0; k < (n ? n : 1); ++k) b->Arg(static_cast<int>(k));
}

} // namespace

BENCHMARK(FirstLayout)->Apply(each_file)->Unit(benchmark::kMillisecond);
BENCHMARK(WholeLayout)->Apply(each_file)->Unit(benchmark::kMillisecond);
