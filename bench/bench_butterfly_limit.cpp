// What one butterfly costs at best on this processor when, as in the
// analysis transform, its four inputs are read from float arrays and its
// four outputs rounded to float again: widen 4 vectors, 4 multiplications
// and 6 additions in double, narrow 4 vectors, all in the first-level cache
// and independent of each other.  No transform does less per butterfly, so
// 11264 butterflies per 2048-point transform (fewer where stages are
// simplified or pruned) times this figure is the floor for one frame.
//
// BM_clock measures the clock: a chain of dependent 4-cycle additions.
// Counters: `vector` = time per butterfly vector (one butterfly per lane),
// `butterfly` = per butterfly, `cycles_per_vector` at BM_clock's clock.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

// GCC 12 warns about the undefined upper halves inside its own AVX-512
// conversion intrinsics when they are inlined into a target("avx512f")
// function; the code is correct.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

namespace {

constexpr int POINTS = 2048;  // per array: 8 KiB of floats, re and im 16 KiB
alignas(64) float re[POINTS];
alignas(64) float im[POINTS];

// Time of n dependent double additions (4 cycles each on current x86).
__attribute__((noinline)) double add_chain(long n)
{
    double a = 1.0;
    for (long i = 0; i < n; ++i) {
        a += 1e-300;
        __asm__ volatile("" : "+x"(a));
    }
    return a;
}

double clock_ghz()
{
    static const double ghz = [] {
        constexpr long N = 100000000;
        double best = 0;
        for (int r = 0; r < 5; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(add_chain(N));
            const auto t1 = std::chrono::steady_clock::now();
            const double ghz = N * 4.0 / std::chrono::duration<double, std::nano>(t1 - t0).count();
            if (ghz > best) best = ghz;
        }
        return best;
    }();
    return ghz;
}

__attribute__((target("avx512f"))) void pass_avx512(double cw, double sw)
{
    const __m512d c = _mm512_set1_pd(cw), s = _mm512_set1_pd(sw);
    for (int j = 0; j < POINTS; j += 16) {
        const __m512d rj = _mm512_cvtps_pd(_mm256_load_ps(re + j)), ij = _mm512_cvtps_pd(_mm256_load_ps(im + j));
        const __m512d rk = _mm512_cvtps_pd(_mm256_load_ps(re + j + 8)), ik = _mm512_cvtps_pd(_mm256_load_ps(im + j + 8));
        const __m512d tr = _mm512_sub_pd(_mm512_mul_pd(c, rk), _mm512_mul_pd(s, ik));
        const __m512d ti = _mm512_add_pd(_mm512_mul_pd(c, ik), _mm512_mul_pd(s, rk));
        _mm256_store_ps(re + j + 8, _mm512_cvtpd_ps(_mm512_sub_pd(rj, tr)));
        _mm256_store_ps(im + j + 8, _mm512_cvtpd_ps(_mm512_sub_pd(ij, ti)));
        _mm256_store_ps(re + j, _mm512_cvtpd_ps(_mm512_add_pd(rj, tr)));
        _mm256_store_ps(im + j, _mm512_cvtpd_ps(_mm512_add_pd(ij, ti)));
    }
}

__attribute__((target("avx"))) void pass_avx(double cw, double sw)
{
    const __m256d c = _mm256_set1_pd(cw), s = _mm256_set1_pd(sw);
    for (int j = 0; j < POINTS; j += 8) {
        const __m256d rj = _mm256_cvtps_pd(_mm_load_ps(re + j)), ij = _mm256_cvtps_pd(_mm_load_ps(im + j));
        const __m256d rk = _mm256_cvtps_pd(_mm_load_ps(re + j + 4)), ik = _mm256_cvtps_pd(_mm_load_ps(im + j + 4));
        const __m256d tr = _mm256_sub_pd(_mm256_mul_pd(c, rk), _mm256_mul_pd(s, ik));
        const __m256d ti = _mm256_add_pd(_mm256_mul_pd(c, ik), _mm256_mul_pd(s, rk));
        _mm_store_ps(re + j + 4, _mm256_cvtpd_ps(_mm256_sub_pd(rj, tr)));
        _mm_store_ps(im + j + 4, _mm256_cvtpd_ps(_mm256_sub_pd(ij, ti)));
        _mm_store_ps(re + j, _mm256_cvtpd_ps(_mm256_add_pd(rj, tr)));
        _mm_store_ps(im + j, _mm256_cvtpd_ps(_mm256_add_pd(ij, ti)));
    }
}

void pass_sse2(double cw, double sw)
{
    const __m128d c = _mm_set1_pd(cw), s = _mm_set1_pd(sw);
    const auto load2 = [](const float* p) { return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)))); };
    const auto store2 = [](float* p, __m128d v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(v))); };
    for (int j = 0; j < POINTS; j += 4) {
        const __m128d rj = load2(re + j), ij = load2(im + j), rk = load2(re + j + 2), ik = load2(im + j + 2);
        const __m128d tr = _mm_sub_pd(_mm_mul_pd(c, rk), _mm_mul_pd(s, ik));
        const __m128d ti = _mm_add_pd(_mm_mul_pd(c, ik), _mm_mul_pd(s, rk));
        store2(re + j + 2, _mm_sub_pd(rj, tr));
        store2(im + j + 2, _mm_sub_pd(ij, ti));
        store2(re + j, _mm_add_pd(rj, tr));
        store2(im + j, _mm_add_pd(ij, ti));
    }
}

void run(benchmark::State& state, void (*pass)(double, double), int lanes)
{
    for (int i = 0; i < POINTS; ++i) {
        re[i] = 0.001f * static_cast<float>(i % 97);
        im[i] = -0.002f * static_cast<float>(i % 89);
    }
    const double ghz = clock_ghz();
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        pass(0.70710678118654757, 0.70710678118654746);
        benchmark::ClobberMemory();
    }
    const auto t1 = std::chrono::steady_clock::now();
    const double vectors = POINTS / (2.0 * lanes);  // per pass
    const auto per = benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert;
    state.counters["vector"] = benchmark::Counter(vectors, per);
    state.counters["butterfly"] = benchmark::Counter(vectors * lanes, per);
    const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
    state.counters["cycles_per_vector"] = ns * ghz / (vectors * static_cast<double>(state.iterations()));
}

void BM_clock(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(clock_ghz());
    state.counters["ghz"] = clock_ghz();
}

void BM_butterfly_sse2(benchmark::State& state) { run(state, pass_sse2, 2); }

void BM_butterfly_avx(benchmark::State& state)
{
    if (!__builtin_cpu_supports("avx")) {
        state.SkipWithError("no AVX");
        return;
    }
    run(state, pass_avx, 4);
}

void BM_butterfly_avx512(benchmark::State& state)
{
    if (!__builtin_cpu_supports("avx512f")) {
        state.SkipWithError("no AVX-512F");
        return;
    }
    run(state, pass_avx512, 8);
}

} // namespace

BENCHMARK(BM_clock)->Iterations(1);
BENCHMARK(BM_butterfly_sse2);
BENCHMARK(BM_butterfly_avx);
BENCHMARK(BM_butterfly_avx512);
