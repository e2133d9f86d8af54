#include "fingerprint/resample.h"

#include <new>

#include "fingerprint/analysed_rates.h"
#include "fingerprint/band_edges.h"
#include "fingerprint/filter_tables.h"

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
// full-length sums of one phase are computed BLOCK at a time with independent
// accumulators, each still added up strictly in ascending m.

namespace {

constexpr int MAX_TAPS = 201;
constexpr int MAX_UP = 6;
constexpr int BLOCK = 8;

// Sum for one output: taps[m] for m = 0 .. count - 1 against x[base - m].
inline double filter_one(const std::int16_t* x, std::int64_t base, const double* taps, int count,
                         double up)
{
    double acc = 0.0;
    for (int m = 0; m < count; ++m) acc += (static_cast<double>(x[base - m]) * taps[m]) * up;
    return acc;
}

// Two doubles side by side (GCC vector extension: element-wise IEEE double
// arithmetic, SSE2 on x86).
typedef double Double2 __attribute__((vector_size(16)));

inline Double2 load2(const double* p)
{
    Double2 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

// BLOCK sums of the same phase whose input bases are base0, base0 + stride,
// base0 + 2 * stride, ...  The input is read from `split`, a copy of it in
// double split by residue modulo stride: row c holds x[c], x[c + stride],
// x[c + 2 * stride], ... (row length `cols`).  The BLOCK samples
// x[base_b - m] of one tap are then adjacent in one row, so the BLOCK
// accumulators advance together, two per vector operation; each one still
// adds its terms in ascending m.
//
// ScaleSeparately: each term is (x * t) * U as written.  Without it the taps
// already hold t * U, which is only used when U is a power of two: then
// (x * t) * U == x * (t * U) exactly, as scaling by a power of two commutes
// with rounding while nothing overflows or becomes subnormal (|x * t| is 0
// or above 1e-19 * 1).
template <bool ScaleSeparately>
inline void filter_block(const double* split, std::int64_t cols, std::int64_t base0,
                         std::int64_t stride, const double* taps, int count, double up, double* out)
{
    static_assert(BLOCK == 8);
    Double2 a0 = {0.0, 0.0}, a1 = a0, a2 = a0, a3 = a0;
    const Double2 u = {up, up};
    std::int64_t c = base0 % stride;
    std::int64_t k = base0 / stride;
    for (int m = 0; m < count; ++m) {
        const Double2 t = {taps[m], taps[m]};
        const double* v = split + c * cols + k;  // v[b] = x[base0 + b * stride - m]
        if (ScaleSeparately) {
            a0 += (load2(v) * t) * u;
            a1 += (load2(v + 2) * t) * u;
            a2 += (load2(v + 4) * t) * u;
            a3 += (load2(v + 6) * t) * u;
        } else {
            a0 += load2(v) * t;
            a1 += load2(v + 2) * t;
            a2 += load2(v + 4) * t;
            a3 += load2(v + 6) * t;
        }
        if (--c < 0) {
            c = stride - 1;
            --k;
        }
    }
    out[0] = a0[0];
    out[1] = a0[1];
    out[2] = a1[0];
    out[3] = a1[1];
    out[4] = a2[0];
    out[5] = a2[1];
    out[6] = a3[0];
    out[7] = a3[1];
}

// Truncation toward zero, keeping the low 16 bits (out-of-range values wrap).
// |y| <= 32768 * U * sum |h| stays far below 2^31, so the conversion to
// int32 is well defined; the narrowing to int16 is modular.
inline std::int16_t store_sample(double y)
{
    return static_cast<std::int16_t>(static_cast<std::int32_t>(y));
}

// Computes the kept filter outputs y[q * D], q = 0 .. stored - 1, of the
// first A samples of x and hands each to sink(q, y).  False when memory runs
// out (nothing handed out).
template <class Sink>
bool filter_kept_outputs(const ResampleParams* p, const std::int16_t* x, std::int64_t A,
                         std::int64_t stored, Sink sink)
{
    const std::int64_t U = p->up;
    const std::int64_t D = p->down;
    const int T = p->taps;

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

    // The input in double, split by residue modulo stride (see filter_block).
    const std::int64_t cols = A / stride + 1;
    // Every element a sum reads is written below; the rest of the last
    // column stays unused.
    double* split = new (std::nothrow) double[stride * cols];
    if (split == nullptr) return false;
    for (std::int64_t c = 0; c < stride; ++c) {
        double* row = split + c * cols;
        for (std::int64_t i = c; i < A; i += stride) *row++ = static_cast<double>(x[i]);
    }

    std::int64_t q = 0;
    // Head: outputs whose sums are shorter than their phase's full tap count.
    for (; q < stored; ++q) {
        const std::int64_t i = q * D;
        const int r = static_cast<int>(i % U);
        const std::int64_t base = i / U;
        // The bases grow by at least one per output and the phases' tap
        // counts differ by at most one, so all later sums are full too.
        if (base + 1 >= phase_count[r]) break;
        sink(q, filter_one(x, base, taps + phase_start[r], static_cast<int>(base + 1), up));
    }
    // Body: full-length sums, BLOCK outputs of one phase at a time.
    const bool power_of_two = (U & (U - 1)) == 0;
    double scaled[MAX_TAPS];
    for (int j = 0; j < T; ++j) scaled[j] = taps[j] * up;
    for (; q + BLOCK * P <= stored; q += BLOCK * P) {
        for (std::int64_t k = 0; k < P; ++k) {
            const std::int64_t i = (q + k) * D;
            const int r = static_cast<int>(i % U);
            double acc[BLOCK];
            if (power_of_two)
                filter_block<false>(split, cols, i / U, stride, scaled + phase_start[r],
                                    phase_count[r], up, acc);
            else
                filter_block<true>(split, cols, i / U, stride, taps + phase_start[r],
                                   phase_count[r], up, acc);
            for (int b = 0; b < BLOCK; ++b) sink(q + k + b * P, acc[b]);
        }
    }
    // Tail.
    for (; q < stored; ++q) {
        const std::int64_t i = q * D;
        const int r = static_cast<int>(i % U);
        sink(q, filter_one(x, i / U, taps + phase_start[r], phase_count[r], up));
    }

    delete[] split;
    return true;
}

} // namespace

std::int32_t resample_for_analysis(std::int32_t S, std::int16_t* input, std::int32_t rate,
                                   std::int16_t** output, std::int32_t* output_bytes,
                                   std::int32_t* L, std::int32_t* H, const std::int16_t** edges)
{
    const ResampleParams* p = find_resample_params(rate);
    if (p == nullptr || S < 0) return 0;

    const std::int64_t U = p->up;
    const std::int64_t D = p->down;
    const std::int64_t A = S / 2;
    const std::int64_t N = A * U;
    const std::int64_t M = (U * S) / (2 * D) + 1;
    if (2 * M > 0x7fffffff) return 0;
    const std::int64_t stored = (N + D - 1) / D;  // outputs y[0], y[D], ... below N; <= M

    // Zeroed, so that when D divides N the last sample, which no output
    // reaches, is 0.
    std::int16_t* out = new (std::nothrow) std::int16_t[M]();
    if (out == nullptr) return 0;
    if (!filter_kept_outputs(p, input, A, stored,
                             [out](std::int64_t q, double y) { out[q] = store_sample(y); })) {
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

std::int32_t resample_kept_filter_outputs(std::int32_t S, const std::int16_t* input,
                                          std::int32_t rate, double* y)
{
    const ResampleParams* p = find_resample_params(rate);
    if (p == nullptr || S < 0) return -1;
    const std::int64_t A = S / 2;
    const std::int64_t stored = (A * p->up + p->down - 1) / p->down;
    if (!filter_kept_outputs(p, input, A, stored, [y](std::int64_t q, double v) { y[q] = v; }))
        return -1;
    return static_cast<std::int32_t>(stored);
}
