// The general transform against the fast 2048-point analysis path.
//   ./bench_fft --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "fft/fft_analysis.h"
#include "fft/fft_analysis_kernels.h"
#include "fft/fft_float.h"

namespace {

// A windowed, zero-padded analysis frame of 1813 samples.
std::vector<float> frame()
{
    std::vector<float> x(2048, 0.0f);
    std::uint32_t r = 1;
    for (int j = 0; j < 1813; ++j) {
        r = r * 1664525u + 1013904223u;
        const double s = std::round(12000.0 * std::sin(0.05 * j) + static_cast<double>(r >> 20) - 2048.0);
        x[j] = static_cast<float>((1.0 - std::cos(j * 6.283185307 / 2047.0)) * 0.5 * s);
    }
    return x;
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
}
BENCHMARK(BM_fft_float_2048);

void BM_fft_forward_2048_real(benchmark::State& state)
{
    const std::vector<float> x = frame();
    std::vector<float> re(2048), im(2048);
    for (auto _ : state) {
        fft_forward_2048_real(x.data(), re.data(), im.data());
        benchmark::DoNotOptimize(re.data());
        benchmark::DoNotOptimize(im.data());
    }
}
BENCHMARK(BM_fft_forward_2048_real);

// The analysis' use: power of bins 125..835 only.
void BM_fft_power_2048_real_bins_125_835(benchmark::State& state)
{
    const std::vector<float> x = frame();
    std::vector<float> power(2048);
    for (auto _ : state) {
        fft_power_2048_real(x.data(), 125, 836, power.data());
        benchmark::DoNotOptimize(power.data());
    }
}
BENCHMARK(BM_fft_power_2048_real_bins_125_835);

// Each kernel on its own (arg: 0 scalar, 1 SSE2, 2 AVX).
void BM_fft2048_kernel(benchmark::State& state)
{
    const Fft2048Kernel kernel = fft2048_kernel(static_cast<Fft2048Isa>(state.range(0)));
    if (kernel == nullptr) {
        state.SkipWithError("kernel not available");
        return;
    }
    const std::vector<float> x = frame();
    std::vector<float> re(2048), im(2048);
    for (auto _ : state) {
        kernel(fft2048_plan(), x.data(), re.data(), im.data(), 0, 1024);
        benchmark::DoNotOptimize(re.data());
        benchmark::DoNotOptimize(im.data());
    }
}
BENCHMARK(BM_fft2048_kernel)->Arg(0)->Arg(1)->Arg(2);

} // namespace
