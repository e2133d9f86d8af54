// The general transform and the group transform (one frame per lane) of
// the analysis, per lane set, side by side.  Times per frame are in the
// counter "frame_time".
//   ./bench_fft --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
// Arguments of the group benchmarks: 0 plain (one lane), 1 SSE2, 2 AVX,
// 3 AVX-512.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "fft/fft_float.h"
#include "fft/fft_group.h"

namespace {

// A windowed, zero-padded analysis frame of 1813 samples; `seed` varies it.
std::vector<float> frame(std::uint32_t seed = 1)
{
    std::vector<float> x(2048, 0.0f);
    std::uint32_t r = seed;
    for (int j = 0; j < 1813; ++j) {
        r = r * 1664525u + 1013904223u;
        const double s =
            std::round(12000.0 * std::sin((0.05 + 0.001 * seed) * j) + static_cast<double>(r >> 20) - 2048.0);
        x[j] = static_cast<float>((1.0 - std::cos(j * 6.283185307 / 2047.0)) * 0.5 * s);
    }
    return x;
}

// The 44100 Hz family's band edges: bins 125 to 835.
const std::int16_t EDGES[34] = {125, 133, 141, 149, 158, 167, 177, 188, 199, 210, 223, 236,
                                250, 265, 280, 297, 315, 333, 353, 374, 396, 419, 444, 470,
                                498, 528, 559, 592, 627, 664, 704, 745, 789, 836};

void per_frame(benchmark::State& state, int frames_per_iteration)
{
    state.counters["frame_time"] = benchmark::Counter(static_cast<double>(state.iterations()) * frames_per_iteration,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_fft_float_2048(benchmark::State& state)
{
    const std::vector<float> x = frame();
    std::vector<float> re(2048), im(2048);
    for (auto _ : state) {
        fft_float(2048, 0, x.data(), nullptr, re.data(), im.data());
        benchmark::DoNotOptimize(re.data());
        benchmark::DoNotOptimize(im.data());
    }
    per_frame(state, 1);
}
BENCHMARK(BM_fft_float_2048);

const FftGroupKernel* group_kernel(benchmark::State& state)
{
    const FftGroupKernel* k = fft_group_kernel(static_cast<LaneIsa>(state.range(0)));
    if (k == nullptr) {
        state.SkipWithError("kernel not available");
    }
    return k;
}

void fill_group(const FftGroupKernel& k, float* in)
{
    for (int l = 0; l < k.lanes; ++l) {
        const std::vector<float> x = frame(static_cast<std::uint32_t>(l + 1));
        for (int n = 0; n < 2048; ++n) {
            in[n * k.lanes + l] = x[static_cast<std::size_t>(n)];
        }
    }
}

// A group of frames (one per lane), the whole transform.
void BM_group_forward(benchmark::State& state)
{
    const FftGroupKernel* k = group_kernel(state);
    if (k == nullptr) {
        return;
    }
    auto buf = std::make_unique<FftGroupBuffers>();
    fill_group(*k, buf->in);
    for (auto _ : state) {
        k->forward(buf->in, buf->re, buf->im);
        benchmark::DoNotOptimize(buf->re);
        benchmark::DoNotOptimize(buf->im);
    }
    per_frame(state, k->lanes);
}
BENCHMARK(BM_group_forward)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// The analysis' use: band energies of a group of frames.
void BM_group_bands(benchmark::State& state)
{
    const FftGroupKernel* k = group_kernel(state);
    if (k == nullptr) {
        return;
    }
    auto buf = std::make_unique<FftGroupBuffers>();
    fill_group(*k, buf->in);
    float energy[FFT_GROUP_MAX_LANES * 33];
    for (auto _ : state) {
        k->band_energies(buf->in, EDGES, 33, energy, buf->re, buf->im);
        benchmark::DoNotOptimize(energy);
    }
    per_frame(state, k->lanes);
}
BENCHMARK(BM_group_bands)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// With the window step: 16-bit samples in, band energies out (what
// the analysis runs per group).
void BM_group_window_and_bands(benchmark::State& state)
{
    const FftGroupKernel* k = group_kernel(state);
    if (k == nullptr) {
        return;
    }
    auto buf = std::make_unique<FftGroupBuffers>();
    std::vector<std::int16_t> signal(7 * 57 + 1813);
    std::uint32_t r = 7;
    for (auto& v : signal) {
        r = r * 1664525u + 1013904223u;
        v = static_cast<std::int16_t>(r >> 18);
    }
    std::vector<double> weight(1813);
    for (int j = 0; j < 1813; ++j) {
        weight[static_cast<std::size_t>(j)] = (1.0 - std::cos(j * 6.283185307 / 2047.0)) * 0.5;
    }
    float energy[FFT_GROUP_MAX_LANES * 33];
    for (auto _ : state) {
        k->window_band_energies(signal.data(), 57, 1813, weight.data(), EDGES, 33, energy, buf->re, buf->im);
        benchmark::DoNotOptimize(energy);
    }
    per_frame(state, k->lanes);
}
BENCHMARK(BM_group_window_and_bands)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

} // namespace
