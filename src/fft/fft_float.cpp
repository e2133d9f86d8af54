/*
 * Transforms inside the output arrays: once the arguments pass, the input is copied in
 * bit-reversed order, NumBits passes of butterflies merge blocks of doubling length, and an
 * inverse call finally divides by the length. Each pass takes its seeds from fft_stage_seeds and
 * steps a twiddle recurrence through every block.
 */
#include "fft/fft_float.h"

#include <cstdio>
#include <cstdlib>

#include "fft/fft_stage.h"
#include "fft/fftmisc.h"

namespace {

void fail_null(const char* name)
{
    std::fprintf(stderr, "Error in fft_float():  %s == NULL\n", name);
    std::exit(1);
}

} // namespace

void fft_float(std::uint32_t NumSamples, int Inverse, const float* RealIn, const float* ImagIn,
               float* RealOut, float* ImagOut)
{
    if (!CheckPowerOfTwo(NumSamples)) {
        std::fprintf(stderr, "Error in fft():  NumSamples=%u is not power of two\n",
                     static_cast<unsigned>(NumSamples));
        std::exit(1);
    }
    const bool inverse = Inverse != 0;
    if (RealIn == nullptr) {
        fail_null("RealIn");
    }
    if (RealOut == nullptr) {
        fail_null("RealOut");
    }
    if (ImagOut == nullptr) {
        fail_null("ImagOut");
    }

    const std::uint32_t NumBits = NumberOfBitsNeeded(NumSamples);

    // With 8 samples, input 1 (binary 001) lands at index 4 (100). Nothing is swapped, so writing
    // over the input would destroy samples not yet read.
    for (std::uint32_t i = 0; i < NumSamples; ++i) {
        const std::uint32_t j = BitReversedIndex(i, NumBits);
        RealOut[j] = RealIn[i];
        ImagOut[j] = (ImagIn == nullptr) ? 0.0f : ImagIn[i];
    }

    // Butterfly stages; every product and sum in double, every store rounded
    // to float once.
    std::uint32_t BlockEnd = 1;
    for (std::uint32_t stage = 1; stage <= NumBits; ++stage) {
        const std::uint32_t BlockSize = std::uint32_t{1} << stage;
        const FftStageSeeds seeds = fft_stage_seeds(stage, inverse);
        for (std::uint32_t i = 0; i < NumSamples; i += BlockSize) {
            // Every block of a stage needs the same twiddles from the first one on, so the
            // recurrence restarts here.
            FftTwiddleRecurrence twiddle(seeds);
            for (std::uint32_t n = 0; n < BlockEnd; ++n) {
                double ar, ai;
                twiddle.step(&ar, &ai);
                // With 8 samples, stage 2 has BlockEnd = 2 and pairs (0,2), (1,3), (4,6), (5,7).
                const std::uint32_t j = i + n;
                const std::uint32_t k = j + BlockEnd;
                const double tr = ar * static_cast<double>(RealOut[k]) - ai * static_cast<double>(ImagOut[k]);
                const double ti = ar * static_cast<double>(ImagOut[k]) + ai * static_cast<double>(RealOut[k]);
                // The k outputs go first because both results need the old values at j; tr and ti
                // already hold what is needed from k.
                RealOut[k] = static_cast<float>(static_cast<double>(RealOut[j]) - tr);
                ImagOut[k] = static_cast<float>(static_cast<double>(ImagOut[j]) - ti);
                RealOut[j] = static_cast<float>(static_cast<double>(RealOut[j]) + tr);
                ImagOut[j] = static_cast<float>(static_cast<double>(ImagOut[j]) + ti);
            }
        }
        BlockEnd = BlockSize;
    }

    if (inverse) {
        const double denom = static_cast<double>(NumSamples);
        for (std::uint32_t i = 0; i < NumSamples; ++i) {
            RealOut[i] = static_cast<float>(static_cast<double>(RealOut[i]) / denom);
            ImagOut[i] = static_cast<float>(static_cast<double>(ImagOut[i]) / denom);
        }
    }
}
