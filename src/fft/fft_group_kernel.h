// The 2048-point analysis transform of a group of frames, written once over
// a vocabulary of lane operations V (simd/lanes_scalar.h, lanes_sse2.h,
// lanes_avx.h, lanes_avx512.h) and compiled once per instruction set.
//
// Lane l of every vector is frame l of the group.  Arrays hold one row of
// V::N floats per point: element n of frame l is at p[n * V::N + l].  Every
// lane performs exactly the operations of the plain transform
// (tests/reference/fft2048_plain.h, the same as fft_float) in the same
// order: the same twiddles, the same double products and sums, one rounding
// to float per stored value; the twiddles are the same for every frame and
// are broadcast.  So no lane depends on another, and no shuffles are needed.
//
// Include only in the per-instruction-set sources (fft_group_kernel_*.cpp).
#pragma once

#include <cstdint>

#include "fft/fft2048_plan.h"
#include "fft/fft_group.h"
#include "simd/lane_isa.h"

// The plan's twiddles c[n], s[n] for n = 0 .. 2047 (the stage with
// half-span h reads n = h + m), each value stored `copies` times in a row
// (V::COPIES: the SSE2 lanes, and the AVX lanes on 32-bit x86, read a
// twiddle as one aligned vector, so no broadcast needs a register or, in
// SSE2, a shuffle; the others broadcast one stored value).  The same values
// as the plan.
// copies: 1, 2 or 4.  Built on first use; 64-byte aligned.
const double* fft_group_twiddles(int copies);

template <class V>
struct FftGroup {
    using D = typename V::D;
    using F = typename V::F;
    static constexpr std::uint32_t N = V::N;
    static constexpr std::uint32_t SIZE = 2048;
    static constexpr std::uint32_t HALF = SIZE / 2;
    static constexpr std::uint32_t C = V::COPIES;  // of each twiddle in the tables

    // tr = c*Rk - s*Ik; ti = c*Ik + s*Rk; Rk = Rj - tr; Ik = Ij - ti;
    // Rj = Rj + tr; Ij = Ij + ti (all in double; the caller rounds).
    static void butterfly(D c, D s, D& rj, D& ij, D& rk, D& ik)
    {
        const D tr = V::sub(V::mul(c, rk), V::mul(s, ik));
        const D ti = V::add(V::mul(c, ik), V::mul(s, rk));
        rk = V::sub(rj, tr);
        ik = V::sub(ij, ti);
        rj = V::add(rj, tr);
        ij = V::add(ij, ti);
    }

    static D load(const float* p, std::uint32_t row) { return V::widen(V::loadf(p + row * N)); }
    static void store(float* p, std::uint32_t row, D v) { V::storef(p + row * N, V::narrow(v)); }

    // in row j = (float)(weight[j] * (double)x[l * hop + j]) for j < length,
    // +0 for the rest.
    static void window(const std::int16_t* x, std::int32_t hop, std::int32_t length, const double* weight,
                       float* in)
    {
        std::uint32_t j = 0;
        for (; j < static_cast<std::uint32_t>(length); ++j) {
            V::storef(in + j * N, V::narrow(V::mul(V::bcast(weight + j), V::load_i16_strided(x + j, hop))));
        }
        for (; j < SIZE; ++j) {
            V::storef(in + j * N, V::zerof());
        }
    }

    // Sources of the input rows of the first stages: an array of rows, or
    // the weighted frames of 16-bit samples computed as they are needed
    // (the rows window() would store, without storing them).
    struct RowsOfArray {
        const float* in;
        F operator()(std::uint32_t n) const { return V::loadf(in + n * N); }
    };
    struct RowsOfWindow {
        const std::int16_t* x;
        std::int32_t hop;
        std::uint32_t length;
        const double* weight;
        F operator()(std::uint32_t n) const
        {
            return n < length ? V::narrow(V::mul(V::bcast(weight + n), V::load_i16_strided(x + n, hop)))
                              : V::zerof();
        }
    };

    // Bit reversal and the first two stages for the twiddles of
    // plan.simple_first_stages: (1, +0) for span 2; (1, +0) and (e, 1),
    // e > 0, for span 4.  Group q (a multiple of 4) holds the inputs
    // a_r = x[rev(q + r)] = x[p + {0, 1024, 512, 1536}[r]], p = rev(q).
    // With every imaginary part +0 the general butterflies reduce to
    //   stage 1:  b0 = a0 + a1, b1 = a0 - a1, b2 = a2 + a3, b3 = a2 - a3,
    //             imaginary parts +0;
    //   stage 2:  out0 = b0 + b2, out2 = b0 - b2 (imaginary +0);
    //             out1 = (float)(b1 + e*b3), out3 = (float)(b1 - e*b3),
    //             imag1 = +0 + b3, imag3 = +0 - b3.
    // A float sum of two floats is their double sum rounded to float (double
    // has more than twice float's precision), so these float operations give
    // the general butterflies' values, signed zeros included.
    // Outputs q_begin <= q < q_end (multiples of 256).  Within a block of
    // 256 outputs, q = b + 4t has p = rev(b) + 8 rev6(t): the groups run in
    // ascending p, so the inputs are read in order and the test for rows
    // past the frame's length changes once per block.
    template <class Rows>
    static void stages12_simple(const Fft2048Plan& plan, const Rows& rows, float* re, float* im,
                                std::uint32_t q_begin = 0, std::uint32_t q_end = SIZE)
    {
        const D e = V::bcast(&plan.c[3]);
        const F zero = V::zerof();
        for (std::uint32_t b = q_begin; b < q_end; b += 256) {
            for (std::uint32_t p = plan.rev[b]; p < 512; p += 8) {
                const std::uint32_t q = plan.rev[p];
                const F a0 = rows(p);
                const F a1 = rows(p + 1024);
                const F a2 = rows(p + 512);
                const F a3 = rows(p + 1536);
                const F b0 = V::addf(a0, a1);
                const F b1 = V::subf(a0, a1);
                const F b2 = V::addf(a2, a3);
                const F b3 = V::subf(a2, a3);
                const D d1 = V::widen(b1);
                const D t = V::mul(e, V::widen(b3));
                float* r = re + q * N;
                float* i = im + q * N;
                V::storef(r, V::addf(b0, b2));
                V::storef(r + N, V::narrow(V::add(d1, t)));
                V::storef(r + 2 * N, V::subf(b0, b2));
                V::storef(r + 3 * N, V::narrow(V::sub(d1, t)));
                V::storef(i, zero);
                V::storef(i + N, V::addf(zero, b3));
                V::storef(i + 2 * N, zero);
                V::storef(i + 3 * N, V::subf(zero, b3));
            }
        }
    }

    // Butterflies m_begin <= m < m_end of every block of the stage with
    // half-span h.
    static void stage(const Fft2048Plan& plan, float* re, float* im, std::uint32_t h, std::uint32_t m_begin,
                      std::uint32_t m_end)
    {
        for (std::uint32_t i = 0; i < SIZE; i += 2 * h) {
            for (std::uint32_t m = m_begin; m < m_end; ++m) {
                const std::uint32_t j = i + m;
                const std::uint32_t k = j + h;
                D rj = load(re, j), ij = load(im, j), rk = load(re, k), ik = load(im, k);
                butterfly(V::bcast(plan.c + h + m), V::bcast(plan.s + h + m), rj, ij, rk, ik);
                store(re, k, rk);
                store(im, k, ik);
                store(re, j, rj);
                store(im, j, ij);
            }
        }
    }

    // Butterflies of the stage with half-span h, in the blocks from point
    // `begin` to `end` (multiples of 2h).  tw: fft_group_twiddles().
    static void stage_block(const double* tw, float* re, float* im, std::uint32_t h, std::uint32_t begin,
                            std::uint32_t end)
    {
        const std::uint32_t hs = h * N;  // floats from point j to its partner j + h
        for (std::uint32_t i = begin; i < end; i += 2 * h) {
            float* r = re + i * N;
            float* q = im + i * N;
            const double* w = tw + 2 * C * h;  // twiddle n = h + m
            for (std::uint32_t m = 0; m < h; ++m, r += N, q += N, w += 2 * C) {
                D rj = V::widen(V::loadf(r)), ij = V::widen(V::loadf(q));
                D rk = V::widen(V::loadf(r + hs)), ik = V::widen(V::loadf(q + hs));
                butterfly(V::bcast_copies(w), V::bcast_copies(w + C), rj, ij, rk, ik);
                V::storef(r + hs, V::narrow(rk));
                V::storef(q + hs, V::narrow(ik));
                V::storef(r, V::narrow(rj));
                V::storef(q, V::narrow(ij));
            }
        }
    }

    // Bit reversal and stages 1 to 10 (all but the last).  Stages 1 to 8
    // work within blocks of 256 points, so they run block after block while
    // the block is in the first-level cache; then stages 9 and 10.  One
    // stage per pass: a pass over two stages keeps 8 data vectors live
    // instead of 4, which spill on 32-bit x86 (8 registers) and measured
    // slower on x86-64 too.
    template <class Rows>
    static void first_ten_stages(const Fft2048Plan& plan, const Rows& rows, float* re, float* im)
    {
        constexpr std::uint32_t BLOCK = 256;
        const double* tw = fft_group_twiddles(static_cast<int>(C));
        if (!plan.simple_first_stages) {
            const F zero = V::zerof();
            for (std::uint32_t n = 0; n < SIZE; ++n) {
                V::storef(re + plan.rev[n] * N, rows(n));
                V::storef(im + n * N, zero);
            }
            stage(plan, re, im, 1, 0, 1);
            stage(plan, re, im, 2, 0, 2);
        }
        for (std::uint32_t b = 0; b < SIZE; b += BLOCK) {
            if (plan.simple_first_stages) {
                stages12_simple(plan, rows, re, im, b, b + BLOCK);
            }
            for (std::uint32_t h = 4; h < BLOCK; h *= 2) {
                stage_block(tw, re, im, h, b, b + BLOCK);
            }
        }
        stage_block(tw, re, im, 256, 0, SIZE);
        stage_block(tw, re, im, 512, 0, SIZE);
    }

    // The whole transform of every lane.
    static void forward(const Fft2048Plan& plan, const float* in, float* re, float* im)
    {
        first_ten_stages(plan, RowsOfArray{in}, re, im);
        stage_block(fft_group_twiddles(static_cast<int>(C)), re, im, HALF, 0, SIZE);
    }

    // Power of the last stage's output m (sum side) or m + 1024 (difference
    // side): Re*Re + Im*Im in single precision.  tw: fft_group_twiddles()
    // at n = 1024.
    template <bool SumSide>
    static F last_stage_power(const double* tw, const float* re, const float* im, std::uint32_t m)
    {
        const float* r = re + m * N;
        const float* q = im + m * N;
        const D c = V::bcast_copies(tw + 2 * C * m);
        const D s = V::bcast_copies(tw + 2 * C * m + C);
        const D rk = V::widen(V::loadf(r + HALF * N));
        const D ik = V::widen(V::loadf(q + HALF * N));
        const D tr = V::sub(V::mul(c, rk), V::mul(s, ik));
        const D ti = V::add(V::mul(c, ik), V::mul(s, rk));
        const D rj = V::widen(V::loadf(r));
        const D ij = V::widen(V::loadf(q));
        const F xr = V::narrow(SumSide ? V::add(rj, tr) : V::sub(rj, tr));
        const F xi = V::narrow(SumSide ? V::add(ij, ti) : V::sub(ij, ti));
        return V::addf(V::mulf(xr, xr), V::mulf(xi, xi));
    }

    // Band energies of every lane: energy[l * bands + b] = sum, from 0 in
    // ascending k, of P[k] = Re[k]*Re[k] + Im[k]*Im[k] (single precision)
    // over edges[b] <= k < edges[b + 1].  The last stage computes only the
    // outputs the bands use, each straight into its power and band sum:
    // bin k < 1024 is the sum side of butterfly k, bin k >= 1024 the
    // difference side of butterfly k - 1024.
    template <class Rows>
    static void band_energies(const Fft2048Plan& plan, const Rows& rows, const std::int16_t* edges, int bands,
                              float* energy, float* re, float* im)
    {
        first_ten_stages(plan, rows, re, im);
        const double* tw = fft_group_twiddles(static_cast<int>(C)) + 2 * C * HALF;
        alignas(32) float lanes[N];
        for (int b = 0; b < bands; ++b) {
            F acc = V::zerof();
            const std::uint32_t k_begin = static_cast<std::uint32_t>(edges[b]);
            const std::uint32_t k_end = static_cast<std::uint32_t>(edges[b + 1]);
            // Bins below 1024: sum sides; from 1024 on: difference sides.
            const std::uint32_t k_split = k_end < HALF ? k_end : k_begin > HALF ? k_begin : HALF;
            for (std::uint32_t k = k_begin; k < k_split; ++k) {
                acc = V::addf(acc, last_stage_power<true>(tw, re, im, k));
            }
            for (std::uint32_t k = k_split; k < k_end; ++k) {
                acc = V::addf(acc, last_stage_power<false>(tw, re, im, k - HALF));
            }
            V::storef_lanes(lanes, acc);
            for (std::uint32_t l = 0; l < N; ++l) {
                energy[l * static_cast<std::uint32_t>(bands) + static_cast<std::uint32_t>(b)] = lanes[l];
            }
        }
    }
};

// The kernel table of lane set V, for fft_group_kernel() (each
// fft_group_kernel_*.cpp returns one).
template <class V, LaneIsa Isa>
struct FftGroupEntries {
    using Group = FftGroup<V>;

    static void forward(const float* in, float* re, float* im) { Group::forward(fft2048_plan(), in, re, im); }

    static void band_energies(const float* in, const std::int16_t* edges, int bands, float* energy, float* re,
                              float* im)
    {
        Group::band_energies(fft2048_plan(), typename Group::RowsOfArray{in}, edges, bands, energy, re, im);
    }

    static void window_band_energies(const std::int16_t* x, std::int32_t hop, std::int32_t length,
                                     const double* weight, const std::int16_t* edges, int bands, float* energy,
                                     float* re, float* im)
    {
        const typename Group::RowsOfWindow rows{x, hop, static_cast<std::uint32_t>(length), weight};
        Group::band_energies(fft2048_plan(), rows, edges, bands, energy, re, im);
    }

    static constexpr FftGroupKernel KERNEL = {Isa, V::N, Group::window, forward, band_energies,
                                             window_band_energies};
};

// The kernel table of each lane set, null where this build has none.
const FftGroupKernel* fft_group_kernel_scalar();
const FftGroupKernel* fft_group_kernel_sse2();
const FftGroupKernel* fft_group_kernel_avx();
const FftGroupKernel* fft_group_kernel_avx512();
