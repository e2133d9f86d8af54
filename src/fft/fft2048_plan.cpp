/*
 * Builds the twiddle and bit-reversal tables of the 2048-point forward transform on the first call
 * and hands the same read-only plan to every later caller.
 */
#include "fft/fft2048_plan.h"

#include <cmath>

#include "fft/fft_stage.h"
#include "fft/fftmisc.h"

namespace {

void fill_plan(Fft2048Plan& plan)
{
    // Index 0 is unused; stage with half-span h fills [h, 2h).
    plan.c[0] = 0.0;
    plan.s[0] = 0.0;
    // The half-spans 1, 2, ..., 1024 fill indices 1 to 2047 without gap or overlap: stage 3 has
    // half 4 and fills c[4] to c[7].
    for (std::uint32_t stage = 1; stage <= FFT2048_BITS; ++stage) {
        const std::uint32_t half = std::uint32_t{1} << (stage - 1);
        FftTwiddleRecurrence twiddle(fft_stage_seeds(stage, false));
        for (std::uint32_t m = 0; m < half; ++m) {
            twiddle.step(&plan.c[half + m], &plan.s[half + m]);
        }
    }
    for (std::uint32_t i = 0; i < FFT2048_SIZE; ++i) {
        plan.rev[i] = static_cast<std::uint16_t>(BitReversedIndex(i, FFT2048_BITS));
    }
    // -0.0 == 0.0 is true, so the sign bit has to be tested as well.
    auto is_plus_zero = [](double x) { return x == 0.0 && !std::signbit(x); };
    plan.simple_first_stages = plan.c[1] == 1.0 && is_plus_zero(plan.s[1]) && plan.c[2] == 1.0 &&
                               is_plus_zero(plan.s[2]) && plan.c[3] > 0.0 && plan.s[3] == 1.0;
}

} // namespace

const Fft2048Plan& fft2048_plan()
{
    // Built once, in place (it is 36 KiB), on first use.
    static const Fft2048Plan* const plan = [] {
        static Fft2048Plan storage;
        fill_plan(storage);
        return &storage;
    }();
    return *plan;
}
