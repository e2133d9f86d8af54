// Whole-file scanning throughput: the stream of 120 s of generated PCM
// (scan_stream), fed in the blocks fpscan reads, in seconds of audio per
// second of processor time, for each family and each lane set side by side.
// The decoder's share is in bench_decode; fpscan on a file is both.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "scan/scan_stream.h"
#include "support/test_signal.h"

namespace {

bool discard(void*, const std::uint32_t*, const std::uint32_t*, std::int32_t) { return true; }

void scan_audio(benchmark::State& state)
{
    const auto rate = static_cast<std::int32_t>(state.range(0));
    const auto channels = static_cast<std::int32_t>(state.range(1));
    const auto isa = static_cast<LaneIsa>(state.range(2));
    if (!lane_isa_available(isa)) {
        state.SkipWithError("this processor lacks the lane set");
        return;
    }
    const std::int64_t frames = 120LL * rate;
    const TestSignal s{rate, channels, 5, 12000};
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames * channels));
    test_signal_fill(s, 0, frames, pcm.data());
    constexpr std::int64_t BLOCK = 8192;  // fpscan's reads
    for (auto _ : state) {
        ScanStream stream;
        if (!scan_begin(&stream, rate, channels, -1, discard, nullptr, isa)) {
            state.SkipWithError("scan_begin failed");
            return;
        }
        for (std::int64_t f = 0; f < frames; f += BLOCK) {
            const std::int64_t n = frames - f < BLOCK ? frames - f : BLOCK;
            scan_feed(&stream, pcm.data() + f * channels, static_cast<std::int32_t>(n));
        }
        scan_finish(&stream);
        benchmark::DoNotOptimize(stream.emitted);
        scan_release(&stream);
    }
    state.counters["audio_s_per_s"] =
        benchmark::Counter(120.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void lane_sets(benchmark::internal::Benchmark* b)
{
    for (const auto& rc : {std::pair{44100, 2}, std::pair{48000, 2}, std::pair{22050, 1}})
        for (const LaneIsa isa : {LaneIsa::Scalar, LaneIsa::Sse2, LaneIsa::Avx, LaneIsa::Avx512})
            b->Args({rc.first, rc.second, static_cast<int>(isa)});
}

} // namespace

BENCHMARK(scan_audio)->Apply(lane_sets)->ArgNames({"rate", "channels", "isa"})->Unit(benchmark::kMillisecond);
