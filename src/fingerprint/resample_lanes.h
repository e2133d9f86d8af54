// The full-length filter sums of the resampler (resample.cpp), written once
// over a vocabulary of lane operations V (fft/lanes_*.h) and compiled once
// per instruction set (resample_kernel_*.cpp).
//
// Lane b of accumulator a holds output a * V::N + b of a block of outputs
// of one phase; all of them use the same tap at the same step, so the tap is
// broadcast, and each output still adds its own terms in its own order,
// ascending m, starting from +0.0.
#pragma once

#include <cstdint>

// Kernels per instruction set: BLOCK = `outputs` sums at a time (see
// resample_block in resample.cpp for the arguments).
struct ResampleKernel {
    int outputs;
    // Terms (x * t) * U as written.
    void (*block_scaled)(const double* split, std::int64_t cols, std::int64_t base0, std::int64_t stride,
                         const double* taps, int count, double up, double* out);
    // Terms x * t, the taps already multiplied by a power-of-two U.
    void (*block_prescaled)(const double* split, std::int64_t cols, std::int64_t base0, std::int64_t stride,
                            const double* taps, int count, double up, double* out);
};

const ResampleKernel& resample_kernel_scalar();
const ResampleKernel& resample_kernel_sse2();
const ResampleKernel& resample_kernel_avx();
const ResampleKernel& resample_kernel_avx512();

template <class V>
struct ResampleLanes {
    using D = typename V::D;
    static constexpr int N = V::N;
    static constexpr int OUTPUTS = 4 * N;  // four accumulators

    // OUTPUTS sums of the same phase whose input bases are base0,
    // base0 + stride, base0 + 2 * stride, ...  `split` holds the input in
    // double split by residue modulo stride: row c is x[c], x[c + stride],
    // x[c + 2 * stride], ... (row length `cols`), so the samples
    // x[base_b - m] of one tap are adjacent in one row.
    template <bool ScaleSeparately>
    static void block(const double* split, std::int64_t cols, std::int64_t base0, std::int64_t stride,
                      const double* taps, int count, double up, double* out)
    {
        D a0 = V::zerod(), a1 = V::zerod(), a2 = V::zerod(), a3 = V::zerod();
        const D u = V::bcast(&up);
        std::int64_t c = base0 % stride;
        std::int64_t k = base0 / stride;
        for (int m = 0; m < count; ++m) {
            const D t = V::bcast(taps + m);
            const double* v = split + c * cols + k;  // v[b] = x[base0 + b * stride - m]
            if (ScaleSeparately) {
                a0 = V::add(a0, V::mul(V::mul(V::loadd(v), t), u));
                a1 = V::add(a1, V::mul(V::mul(V::loadd(v + N), t), u));
                a2 = V::add(a2, V::mul(V::mul(V::loadd(v + 2 * N), t), u));
                a3 = V::add(a3, V::mul(V::mul(V::loadd(v + 3 * N), t), u));
            } else {
                a0 = V::add(a0, V::mul(V::loadd(v), t));
                a1 = V::add(a1, V::mul(V::loadd(v + N), t));
                a2 = V::add(a2, V::mul(V::loadd(v + 2 * N), t));
                a3 = V::add(a3, V::mul(V::loadd(v + 3 * N), t));
            }
            if (--c < 0) {
                c = stride - 1;
                --k;
            }
        }
        V::stored(out, a0);
        V::stored(out + N, a1);
        V::stored(out + 2 * N, a2);
        V::stored(out + 3 * N, a3);
    }

    // The kernel table of V (each resample_kernel_*.cpp returns one).
    static constexpr ResampleKernel KERNEL = {OUTPUTS, block<true>, block<false>};
};
