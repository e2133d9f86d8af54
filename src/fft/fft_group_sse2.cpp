// The group transform for SSE2 lanes.
#include "fft/fft_group.h"
#include "fft/fft_group_impl.h"

#if defined(__SSE2__)

#include "fft/lanes_sse2.h"

namespace {

using Group = FftGroup<LanesSse2>;

void window(const std::int16_t* x, std::int32_t hop, std::int32_t length, const double* weight, float* in)
{
    Group::window(x, hop, length, weight, in);
}

void forward(const float* in, float* re, float* im)
{
    Group::forward(fft2048_plan(), in, re, im);
}

// Expects rows already prepared in `in`; window_band_energies hands the same Group::band_energies
// rows described by the PCM instead.
void band_energies(const float* in, const std::int16_t* edges, int bands, float* energy, float* re, float* im)
{
    Group::band_energies(fft2048_plan(), Group::RowsOfArray{in}, edges, bands, energy, re, im);
}

void window_band_energies(const std::int16_t* x, std::int32_t hop, std::int32_t length, const double* weight,
                          const std::int16_t* edges, int bands, float* energy, float* re, float* im)
{
    // The braces reject a signed-to-unsigned narrowing, hence the cast; length must not be
    // negative, as -1 would become 4294967295.
    const Group::RowsOfWindow rows{x, hop, static_cast<std::uint32_t>(length), weight};
    Group::band_energies(fft2048_plan(), rows, edges, bands, energy, re, im);
}

// Filled by position, so the order must follow FftGroupKernel's fields; the four functions differ
// in signature, so swapping two fails to compile.
constexpr FftGroupKernel KERNEL = {LaneIsa::Sse2, LanesSse2::N, window, forward, band_energies,
                                 window_band_energies};

} // namespace

const FftGroupKernel& fft_group_kernel_sse2()
{
    return KERNEL;
}

#endif
