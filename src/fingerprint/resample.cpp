#include "fingerprint/resample.h"

#include <new>

#include "fft/lanes.h"
#include "fingerprint/analysed_rates.h"
#include "fingerprint/band_edges.h"
#include "fingerprint/filter_tables.h"
#include "fingerprint/resample_lanes.h"

constexpr ResampleParams RESAMPLE_RATES[ANALYSED_RATE_COUNT] = {
    {8000, 6, 10, 201, h201, 1776, 56, BAND_EDGES_4800},
    {11025, 4, 9, 181, h181, 1813, 57, BAND_EDGES_4900},
    {12000, 4, 10, 201, h201, 1776, 56, BAND_EDGES_4800},
    {16000, 3, 10, 201, h201, 1776, 56, BAND_EDGES_4800},
    {22050, 2, 9, 181, h181, 1813, 57, BAND_EDGES_4900},
    {24000, 2, 10, 201, h201, 1776, 56, BAND_EDGES_4800},
    {32000, 3, 20, 201, h201, 1776, 56, BAND_EDGES_4800},
    {44100, 1, 9, 181, h181, 1813, 57, BAND_EDGES_4900},
    {48000, 1, 10, 201, h201, 1776, 56, BAND_EDGES_4800},
};

// The table's rates are the analysed rates, in the same order.
static_assert([] {
    for (int i = 0; i < ANALYSED_RATE_COUNT; ++i)
        if (RESAMPLE_RATES[i].rate != ANALYSED_RATES[i]) return false;
    return true;
}());

const ResampleParams* find_resample_params(std::int32_t rate)
{
    for (const ResampleParams& p : RESAMPLE_RATES)
        if (p.rate == rate) return &p;
    return nullptr;
}

// How the filter is evaluated.
//
// Conceptually the input is zero-stuffed to N = U * A samples u[], filtered
// to y[i] = sum over j = 0 .. min(i, T - 1) of ((double)u[i - j] * h[j]) * U,
// summed from 0.0 in ascending j, and every D-th y[i] is kept.  Here only
// the kept outputs are computed, and of each sum only the terms whose u[] is
// an input sample rather than a stuffed zero: u[i - j] is input sample
// (i - j) / U when i - j is a multiple of U, that is when j = r, r + U,
// r + 2U, ... with r = i mod U.  The remaining terms keep their order.
//
// Leaving out the stuffed terms is exact.  Each of them is
// ((double)0 * h[j]) * U, which is +0.0 or -0.0.  A running sum that starts
// at +0.0 can never become -0.0: adding a non-zero term gives a non-zero
// value or, on exact cancellation, +0.0 (round to nearest); adding a zero
// of either sign to +0.0 gives +0.0.  And adding +-0.0 to any value other
// than -0.0 returns that value unchanged.  So every skipped term leaves the
// sum exactly as it was.
//
// Outputs whose sums have the same phase r use the same taps h[r + m*U]; the
// full-length sums of one phase are computed a block at a time, one output
// per vector lane (resample_lanes.h), each still added up strictly in
// ascending m.

namespace {

constexpr int MAX_TAPS = 201;
constexpr int MAX_UP = 6;
constexpr int MAX_BLOCK = 32;  // outputs of the widest kernel

// The kernel of isa, or null where it is not available.
const ResampleKernel* kernel_of(LaneIsa isa)
{
    if (!lane_isa_available(isa)) return nullptr;
    switch (isa) {
#if defined(FPW_LANES_AVX512)
    case LaneIsa::Avx512:
        return &resample_kernel_avx512();
#endif
#if defined(FPW_LANES_AVX)
    case LaneIsa::Avx:
        return &resample_kernel_avx();
#endif
#if defined(__SSE2__)
    case LaneIsa::Sse2:
        return &resample_kernel_sse2();
#endif
    case LaneIsa::Scalar:
        return &resample_kernel_scalar();
    default:
        return nullptr;
    }
}

const ResampleKernel& best_kernel()
{
    static const ResampleKernel& kernel = *kernel_of(best_lane_isa());
    return kernel;
}

// Sum for one output: taps[m] for m = 0 .. count - 1 against x[base - m],
// read from the split input (see ResampleLanes::block).
inline double filter_one(const double* split, std::int64_t cols, std::int64_t stride, std::int64_t base,
                         const double* taps, int count, double up)
{
    double acc = 0.0;
    for (int m = 0; m < count; ++m) {
        const std::int64_t i = base - m;
        acc += (split[(i % stride) * cols + i / stride] * taps[m]) * up;
    }
    return acc;
}

// Truncation toward zero, keeping the low 16 bits (out-of-range values wrap).
// |y| <= 32768 * U * sum |h| stays far below 2^31, so the conversion to
// int32 is well defined; the narrowing to int16 is modular.
inline std::int16_t store_sample(double y)
{
    return static_cast<std::int16_t>(static_cast<std::int32_t>(y));
}

// Computes the kept filter outputs y[q * D], q = 0 .. count - 1, of the
// input x[i] = input[i * step] (i < A) and hands each to sink(q, y).  The
// split copy of the input lives in *work, which grows as needed.  False when
// memory runs out (nothing handed out).
template <class Sink>
bool filter_kept_outputs(const ResampleParams* p, const std::int16_t* input, std::int32_t step,
                         std::int64_t A, std::int64_t count, ResampleWork* work, Sink sink,
                         const ResampleKernel& kernel = best_kernel())
{
    const std::int64_t U = p->up;
    const std::int64_t D = p->down;
    const int T = p->taps;
    if (count <= 0) return true;

    // Taps by phase: phase r holds h[r], h[r + U], h[r + 2U], ...
    double taps[MAX_TAPS];
    int phase_start[MAX_UP];
    int phase_count[MAX_UP];
    {
        int k = 0;
        for (int r = 0; r < U; ++r) {
            phase_start[r] = k;
            for (int j = r; j < T; j += static_cast<int>(U)) taps[k++] = p->filter[j];
            phase_count[r] = k - phase_start[r];
        }
    }

    const double up = static_cast<double>(U);

    // Outputs q, q + P, q + 2P, ... share a phase; their input bases are
    // P * D / U apart.
    std::int64_t g = U;
    for (std::int64_t b = D; b != 0;) {
        const std::int64_t t = g % b;
        g = b;
        b = t;
    }
    const std::int64_t P = U / g;
    const std::int64_t stride = D / g;

    // The last output reads inputs up to its base; no sum reads further.
    const std::int64_t used = ((count - 1) * D) / U + 1;
    const std::int64_t inputs = used < A ? used : A;

    // The input in double, split by residue modulo stride (see
    // ResampleLanes::block).  Every element a sum reads is written below;
    // the rest of the last column stays unused.
    const std::int64_t cols = inputs / stride + 1;
    const std::int64_t size = stride * cols;
    if (work->capacity < size) {
        double* grown = new (std::nothrow) double[size];
        if (grown == nullptr) return false;
        delete[] work->split;
        work->split = grown;
        work->capacity = size;
    }
    double* split = work->split;
    for (std::int64_t c = 0; c < stride; ++c) {
        double* row = split + c * cols;
        for (std::int64_t i = c; i < inputs; i += stride) *row++ = static_cast<double>(input[i * step]);
    }

    std::int64_t q = 0;
    // Head: outputs whose sums are shorter than their phase's full tap count.
    for (; q < count; ++q) {
        const std::int64_t i = q * D;
        const int r = static_cast<int>(i % U);
        const std::int64_t base = i / U;
        // The bases grow by at least one per output and the phases' tap
        // counts differ by at most one, so all later sums are full too.
        if (base + 1 >= phase_count[r]) break;
        sink(q, filter_one(split, cols, stride, base, taps + phase_start[r], static_cast<int>(base + 1), up));
    }
    // Body: full-length sums, one block of outputs of one phase at a time.
    // When U is a power of two the taps may hold t * U instead: then
    // (x * t) * U == x * (t * U) exactly, as scaling by a power of two
    // commutes with rounding while nothing overflows or becomes subnormal
    // (|x * t| is 0 or above 1e-19 * 1).
    const std::int64_t block = kernel.outputs;
    const bool power_of_two = (U & (U - 1)) == 0;
    double scaled[MAX_TAPS];
    for (int j = 0; j < T; ++j) scaled[j] = taps[j] * up;
    for (; q + block * P <= count; q += block * P) {
        for (std::int64_t k = 0; k < P; ++k) {
            const std::int64_t i = (q + k) * D;
            const int r = static_cast<int>(i % U);
            double acc[MAX_BLOCK];
            if (power_of_two)
                kernel.block_prescaled(split, cols, i / U, stride, scaled + phase_start[r], phase_count[r], up,
                                       acc);
            else
                kernel.block_scaled(split, cols, i / U, stride, taps + phase_start[r], phase_count[r], up, acc);
            for (std::int64_t b = 0; b < block; ++b) sink(q + k + b * P, acc[b]);
        }
    }
    // Tail.
    for (; q < count; ++q) {
        const std::int64_t i = q * D;
        const int r = static_cast<int>(i % U);
        sink(q, filter_one(split, cols, stride, i / U, taps + phase_start[r], phase_count[r], up));
    }
    return true;
}

// Outputs y[0], y[D], ... below N = A * U.
std::int64_t stored_count(const ResampleParams* p, std::int64_t A)
{
    return (A * p->up + p->down - 1) / p->down;
}

} // namespace

void resample_work_release(ResampleWork* work)
{
    delete[] work->split;
    work->split = nullptr;
    work->capacity = 0;
}

std::int32_t resample_for_analysis(std::int32_t S, std::int16_t* input, std::int32_t rate,
                                   std::int16_t** output, std::int32_t* output_bytes,
                                   std::int32_t* L, std::int32_t* H, const std::int16_t** edges)
{
    const ResampleParams* p = find_resample_params(rate);
    if (p == nullptr || S < 0) return 0;

    const std::int64_t M = resample_length(p, S);
    if (2 * M > 0x7fffffff) return 0;

    // Zeroed, so that when D divides N the last sample, which no output
    // reaches, is 0.
    std::int16_t* out = new (std::nothrow) std::int16_t[M]();
    if (out == nullptr) return 0;
    ResampleWork work;
    const bool done = filter_kept_outputs(p, input, 1, S / 2, stored_count(p, S / 2), &work,
                                          [out](std::int64_t q, double y) { out[q] = store_sample(y); });
    resample_work_release(&work);
    if (!done) {
        delete[] out;
        return 0;
    }

    delete[] input;
    *output = out;
    *output_bytes = static_cast<std::int32_t>(2 * M);
    *L = p->frame_length;
    *H = p->hop;
    *edges = p->band_edges;
    return 1;
}

std::int64_t resample_length(const ResampleParams* p, std::int32_t S)
{
    return (static_cast<std::int64_t>(p->up) * S) / (2 * static_cast<std::int64_t>(p->down)) + 1;
}

bool resample_prefix(const ResampleParams* p, std::int32_t S, const std::int16_t* input, std::int32_t step,
                     std::int64_t count, std::int16_t* out, ResampleWork* work, LaneIsa isa)
{
    const ResampleKernel* kernel = kernel_of(isa);
    if (kernel == nullptr) return false;
    const std::int64_t A = S / 2;
    const std::int64_t stored = stored_count(p, A);
    const std::int64_t computed = count < stored ? count : stored;
    if (!filter_kept_outputs(p, input, step, A, computed, work,
                             [out](std::int64_t q, double y) { out[q] = store_sample(y); }, *kernel))
        return false;
    for (std::int64_t q = computed; q < count; ++q) out[q] = 0;
    return true;
}

std::int32_t resample_kept_filter_outputs(std::int32_t S, const std::int16_t* input,
                                          std::int32_t rate, double* y, LaneIsa isa)
{
    const ResampleParams* p = find_resample_params(rate);
    const ResampleKernel* kernel = kernel_of(isa);
    if (p == nullptr || S < 0 || kernel == nullptr) return -1;
    const std::int64_t A = S / 2;
    const std::int64_t stored = stored_count(p, A);
    ResampleWork work;
    const bool done =
        filter_kept_outputs(p, input, 1, A, stored, &work, [y](std::int64_t q, double v) { y[q] = v; }, *kernel);
    resample_work_release(&work);
    if (!done) return -1;
    return static_cast<std::int32_t>(stored);
}
