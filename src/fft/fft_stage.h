// Twiddle recurrence of one transform stage, shared by fft_float and the
// precomputed twiddles of the fast 2048-point path so that both use the same
// arithmetic.
#pragma once

#include <cstdint>

#include "fft/trig_tables.h"

// Seeds of the stage of span 2^stage (stage = 1..31).  The stage angle is
// delta = theta / 2^stage with theta = +-6.283185307 (negative for the
// inverse); the seeds are sin(-2 delta), sin(-delta), cos(-2 delta),
// cos(-delta).  2 delta = theta / 2^(stage-1) exactly, and sin is odd.
struct FftStageSeeds {
    double sm2, sm1, cm2, cm1;
};

inline FftStageSeeds fft_stage_seeds(std::uint32_t stage, bool inverse)
{
    FftStageSeeds seeds;
    seeds.sm2 = inverse ? FFT_SIN_SEED[stage - 1] : -FFT_SIN_SEED[stage - 1];
    seeds.sm1 = inverse ? FFT_SIN_SEED[stage] : -FFT_SIN_SEED[stage];
    seeds.cm2 = FFT_COS_SEED[stage - 1];
    seeds.cm1 = FFT_COS_SEED[stage];
    return seeds;
}

// The recurrence c_m = w c_(m-1) - c_(m-2) (and the same for s), restarted
// at every block; step() returns the twiddle (cos, sin of m delta) of the
// next m = 0, 1, 2, ...
struct FftTwiddleRecurrence {
    double w, ar1, ar2, ai1, ai2;

    explicit FftTwiddleRecurrence(const FftStageSeeds& seeds)
        : w(2.0 * seeds.cm1), ar1(seeds.cm1), ar2(seeds.cm2), ai1(seeds.sm1), ai2(seeds.sm2)
    {
    }

    void step(double* c, double* s)
    {
        const double ar0 = w * ar1 - ar2;
        ar2 = ar1;
        ar1 = ar0;
        const double ai0 = w * ai1 - ai2;
        ai2 = ai1;
        ai1 = ai0;
        *c = ar0;
        *s = ai0;
    }
};
