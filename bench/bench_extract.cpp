// extract_fingerprint against the literal reference chain, for the standard
// read of 294246 frames.  Both write their line to an open temporary file.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "fingerprint/channels.h"
#include "fingerprint/extract.h"
#include "reference/reference_chain.h"
#include "fingerprint/resample.h"
#include "support/test_signal.h"

namespace {

// Counted in frames, not seconds, so each rate gets the same input length: about 6.7 s of sound at
// 44100 Hz, but 36.8 s at 8000 Hz.
constexpr std::int32_t FRAMES = 294246;

// The result is interleaved and holds FRAMES * channels samples, 588492 for stereo.
std::vector<std::int16_t> make_pcm(std::int32_t rate, std::int32_t channels)
{
    const TestSignal s{rate, channels, 21, 12000};
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(FRAMES) * channels);
    test_signal_fill(s, 0, FRAMES, pcm.data());
    return pcm;
}

// Literal picks the chain at compile time, but through a plain if, so both calls must compile in
// either instantiation.
template <bool Literal>
void run_extract(benchmark::State& state)
{
    const auto rate = static_cast<std::int32_t>(state.range(0));
    const auto channels = static_cast<std::int32_t>(state.range(1));
    const std::vector<std::int16_t> pcm = make_pcm(rate, channels);
    std::FILE* out = std::tmpfile();
    if (out == nullptr) {
        state.SkipWithError("no temporary file");
        return;
    }
    // Kept from file to file, as the worker keeps them for its run.
    AnalysisBuffers buffers;
    for (auto _ : state) {
        // Going back to the start makes each pass write over the previous line, so the file does
        // not grow with the iteration count.
        std::rewind(out);
        if (Literal)
            reference::extract_fingerprint(pcm.data(), FRAMES, channels, rate, 256, out);
        else
            extract_fingerprint(pcm.data(), FRAMES, channels, rate, 256, out, &buffers);
    }
    analysis_buffers_release(&buffers);
    std::fclose(out);
}

void BM_extract(benchmark::State& state) { run_extract<false>(state); }
void BM_extract_literal(benchmark::State& state) { run_extract<true>(state); }

// The resampler alone (mono in, as extract_fingerprint passes it).
void BM_resample(benchmark::State& state)
{
    const auto rate = static_cast<std::int32_t>(state.range(0));
    const std::vector<std::int16_t> pcm = make_pcm(rate, 1);
    for (auto _ : state) {
        // The reduction and the freeing of its buffers fall inside the timed loop, so their cost
        // is part of the figure.
        std::int16_t* mono = reduce_channels(pcm.data(), FRAMES, 1);
        std::int16_t* out = nullptr;
        std::int32_t bytes, L, H;
        const std::int16_t* edges;
        // The return value decides ownership: on true out is freed here and mono is left alone, on
        // false mono is freed.
        if (resample_for_analysis(FRAMES, mono, rate, &out, &bytes, &L, &H, &edges))
            delete[] out;
        else
            delete[] mono;
        benchmark::DoNotOptimize(out);
    }
}

void rates(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"rate", "channels"});
    // Each pair follows the order in which run_extract reads state.range(0) and state.range(1).
    b->Args({44100, 2})->Args({48000, 2})->Args({22050, 1})->Args({8000, 2});
    b->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_extract)->Apply(rates);
BENCHMARK(BM_extract_literal)->Apply(rates);
// Takes the rate alone, since BM_resample fixes its input at one channel.
BENCHMARK(BM_resample)
    ->ArgNames({"rate"})
    ->Arg(44100)
    ->Arg(48000)
    ->Arg(22050)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond);
