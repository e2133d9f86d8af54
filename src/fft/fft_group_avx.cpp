// The group transform for AVX lanes.
// Compiled with -mavx (and nothing else of
// the program is): it runs only where lane_isa_available(LaneIsa::Avx).
#include "fft/fft_group.h"
#include "fft/fft_group_impl.h"

#if defined(FPW_LANES_AVX)

#include "fft/lanes_avx.h"

namespace {

using Group = FftGroup<LanesAvx>;

void window(const std::int16_t* x, std::int32_t hop, std::int32_t length, const double* weight, float* in)
{
    Group::window(x, hop, length, weight, in);
}

// Fetches the shared plan itself, so callers of the table never pass one.
void forward(const float* in, float* re, float* im)
{
    Group::forward(fft2048_plan(), in, re, im);
}

// RowsOfArray makes the first stages load rows already weighted by window.
void band_energies(const float* in, const std::int16_t* edges, int bands, float* energy, float* re, float* im)
{
    Group::band_energies(fft2048_plan(), Group::RowsOfArray{in}, edges, bands, energy, re, im);
}

// Gives the first stages a row source that weights samples on demand, so no input array is needed.
// Rows are requested in bit-reversal order, not from 0 upward.
void window_band_energies(const std::int16_t* x, std::int32_t hop, std::int32_t length, const double* weight,
                          const std::int16_t* edges, int bands, float* energy, float* re, float* im)
{
    // length must not be negative: as unsigned it would exceed every row index, and no row would
    // be zero-filled.
    const Group::RowsOfWindow rows{x, hop, static_cast<std::uint32_t>(length), weight};
    Group::band_energies(fft2048_plan(), rows, edges, bands, energy, re, im);
}

// The entries follow the field order of FftGroupKernel. Being constexpr, the table needs no code
// at startup.
constexpr FftGroupKernel KERNEL = {LaneIsa::Avx, LanesAvx::N, window, forward, band_energies,
                                 window_band_energies};

} // namespace

const FftGroupKernel& fft_group_kernel_avx()
{
    return KERNEL;
}

#endif
