// The filter sums of the resampler (resample.cpp), written once over a
// vocabulary of lane operations V (simd/lanes_*.h) and compiled once per
// instruction set (resample_kernel_*.cpp).
//
// The input is read from rows of V::N doubles: lane b of row j holds
// x[first + j + b * apart], so each lane walks its own stretch of the input
// and the samples of one tap for every lane are one aligned vector.  Lane b
// of a sum holds one output whose input base is `apart` samples after the
// base of lane b - 1; all lanes use the same tap at the same step, so the
// tap is broadcast, and each output still adds its own terms in its own
// order, ascending m, starting from +0.0.
#pragma once

#include <cstdint>

// Kernels per instruction set (see ResampleLanes for the arguments).
struct ResampleKernel {
    int lanes;  // doubles per row
    // Sums per lane in one call of block_prescaled and of block_scaled.
    int accumulators;
    int accumulators_scaled;
    void (*fill)(double* rows, std::int64_t count, const std::int16_t* input, std::int32_t step,
                 std::int64_t inputs, std::int64_t first, std::int64_t apart);
    // Terms (x * t) * U as written.
    void (*block_scaled)(const double* row, std::int64_t between, const double* taps, int count, double up,
                         double* out);
    // Terms x * t, the taps already multiplied by a power-of-two U.
    void (*block_prescaled)(const double* row, std::int64_t between, const double* taps, int count, double up,
                            double* out);
};

// The kernel of each lane set, null where this build has none.
const ResampleKernel* resample_kernel_scalar();
const ResampleKernel* resample_kernel_sse2();
const ResampleKernel* resample_kernel_avx();
const ResampleKernel* resample_kernel_avx512();

// Sums per lane at a time, one register each: eight hide the latency of the
// additions.  The 32-bit build has only eight vector registers, which must
// also hold the tap, the product and, for terms (x * t) * U, U.
#if defined(__x86_64__) || defined(_M_X64)
constexpr int RESAMPLE_ACCUMULATORS = 8;
constexpr int RESAMPLE_ACCUMULATORS_SCALED = 8;
#else
constexpr int RESAMPLE_ACCUMULATORS = 6;
constexpr int RESAMPLE_ACCUMULATORS_SCALED = 5;
#endif

// ACC, ACC_SCALED: sums per lane at a time of block<false>, block<true>.
template <class V, int ACC = RESAMPLE_ACCUMULATORS, int ACC_SCALED = RESAMPLE_ACCUMULATORS_SCALED>
struct ResampleLanes {
    using D = typename V::D;
    static constexpr int N = V::N;

    // Rows are N * 8-byte aligned (see filter_kept_outputs).
    static D load_row(const double* p) { return *reinterpret_cast<const D*>(p); }

    // Rows j = 0 .. count - 1: lane b of row j is x[first + j + b * apart],
    // x[i] = input[i * step] for 0 <= i < inputs and 0 elsewhere.
    static void fill(double* rows, std::int64_t count, const std::int16_t* input, std::int32_t step,
                     std::int64_t inputs, std::int64_t first, std::int64_t apart)
    {
        // Rows [lo, hi) have every lane inside the input.
        std::int64_t lo = -first;
        if (lo < 0) lo = 0;
        if (lo > count) lo = count;
        std::int64_t hi = inputs - first - (N - 1) * apart;
        if (hi > count) hi = count;
        if (hi < lo) hi = lo;
        const auto edge = [&](std::int64_t j) {
            for (int b = 0; b < N; ++b) {
                const std::int64_t i = first + j + b * apart;
                rows[j * N + b] = i >= 0 && i < inputs ? static_cast<double>(input[i * step]) : 0.0;
            }
        };
        for (std::int64_t j = 0; j < lo; ++j) edge(j);
        // V::ROWS rows at a time (V::rows_i16), where the set converts
        // several rows together.
        constexpr int G = V::ROWS;
        const std::int32_t lane_step = static_cast<std::int32_t>(apart * step);
        std::int64_t j = lo;
        if (G > 1 && step == 1) {
            for (; j + G <= hi; j += G) V::template rows_i16<1>(rows + j * N, input + first + j, lane_step);
        } else if (G > 1 && step == 2) {
            // A group reads up to the sample after its last row.
            for (; j + G <= hi - 1; j += G) V::template rows_i16<2>(rows + j * N, input + (first + j) * 2, lane_step);
        }
        for (; j < hi; ++j) V::stored(rows + j * N, V::load_i16_strided(input + (first + j) * step, lane_step));
        for (j = hi; j < count; ++j) edge(j);
    }

    // K sums of one phase: lane b of sum a is the sum over m = 0 .. count
    // - 1 of lane b of row[(a * between - m) * N] times taps[m].  `between`
    // counts rows.
    template <bool ScaleSeparately, int K = ScaleSeparately ? ACC_SCALED : ACC>
    static void block(const double* row, std::int64_t between, const double* taps, int count, double up,
                      double* out)
    {
        D a[K];
#pragma GCC unroll 16
        for (int s = 0; s < K; ++s) a[s] = V::zerod();
        const D u = V::bcast(&up);
        const std::int64_t apart = between * N;
        for (int m = 0; m < count; ++m) {
            const D t = V::bcast(taps + m);
            const double* v = row - m * N;
#pragma GCC unroll 16
            for (int s = 0; s < K; ++s) {
                const D x = load_row(v + s * apart);
                if (ScaleSeparately)
                    a[s] = V::add(a[s], V::mul(V::mul(x, t), u));
                else
                    a[s] = V::add(a[s], V::mul(x, t));
            }
        }
#pragma GCC unroll 16
        for (int s = 0; s < K; ++s) V::stored(out + s * N, a[s]);
    }

    // The kernel table of V (each resample_kernel_*.cpp returns one).
    static constexpr ResampleKernel KERNEL = {N, ACC, ACC_SCALED, fill, block<true>, block<false>};
};
