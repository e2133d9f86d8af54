#include "fingerprint/resample.h"

#include <cstdint>
#include <new>

#include "fingerprint/analysed_rates.h"
#include "fingerprint/band_edges.h"
#include "fingerprint/filter_tables.h"
#include "fingerprint/resample_kernel.h"
#include "simd/lane_isa.h"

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
// Terms of samples before the first one (i - j < 0 with j < T) are added
// too, as zeros: by the same argument they leave the sum unchanged, so
// every sum of a phase has the same number of terms.
//
// Outputs whose sums have the same phase r use the same taps h[r + m*U].
// They are computed a chunk of outputs at a time: the chunk's input is laid
// out in rows of one double per vector lane, lane b a stretch of the input
// of its own (resample_kernel.h), so that one vector holds the sample of one
// tap for the sums of every lane, and the sums of one phase are taken a
// block at a time, each still added up strictly in ascending m.

namespace {

constexpr int MAX_TAPS = 201;
constexpr int MAX_UP = 6;
constexpr int MAX_BLOCK = 64;  // sums of the widest kernel in one block

// Rows of one chunk, about: 128 KB of doubles, which stay in the cache
// between being filled and being summed.
constexpr std::int64_t CHUNK_DOUBLES = 16384;

// The kernel of isa, or null where it is not available.
const ResampleKernel* kernel_of(LaneIsa isa)
{
    const ResampleKernel* const kernels[LANE_ISA_COUNT] = {resample_kernel_scalar(), resample_kernel_sse2(),
                                                           resample_kernel_avx(), resample_kernel_avx512()};
    return lane_kernel(isa, kernels);
}

const ResampleKernel& best_kernel()
{
    static const ResampleKernel& kernel = *kernel_of(best_lane_isa());
    return kernel;
}

// Truncation toward zero, keeping the low 16 bits (out-of-range values wrap).
// |y| <= 32768 * U * sum |h| stays far below 2^31, so the conversion to
// int32 is well defined; the narrowing to int16 is modular.
inline std::int16_t store_sample(double y)
{
    return static_cast<std::int16_t>(static_cast<std::int32_t>(y));
}

// The layout of the chunks of one call: outputs q, q + P, q + 2P, ... share
// a phase and their input bases are `stride` apart.  A chunk starting at
// output q0 (a multiple of P) covers N * P * S outputs: lane b takes outputs
// q0 + b * P * S .. q0 + (b + 1) * P * S - 1, whose input bases lie
// b * S * stride after those of lane 0.
struct ChunkPlan {
    std::int64_t P;
    std::int64_t stride;
    std::int64_t full;   // S of a full chunk, a multiple of the block
    std::int64_t reach;  // terms of the longest sum
};

// Sums per lane of one block call for the rate of p.
std::int64_t accumulators_of(const ResampleParams* p, const ResampleKernel& kernel)
{
    const std::int32_t U = p->up;
    return (U & (U - 1)) == 0 ? kernel.accumulators : kernel.accumulators_scaled;
}

ChunkPlan plan_chunks(const ResampleParams* p, const ResampleKernel& kernel, std::int64_t acc)
{
    const std::int64_t U = p->up;
    const std::int64_t D = p->down;
    std::int64_t g = U;
    for (std::int64_t b = D; b != 0;) {
        const std::int64_t t = g % b;
        g = b;
        b = t;
    }
    ChunkPlan plan;
    plan.P = U / g;
    plan.stride = D / g;
    const std::int64_t per_lane = CHUNK_DOUBLES / (plan.stride * kernel.lanes);
    plan.full = per_lane < acc ? acc : per_lane - per_lane % acc;
    plan.reach = (p->taps + U - 1) / U;  // phase 0, the longest
    return plan;
}

// Outputs per lane and phase of the chunk with `left` outputs still to go:
// those of a full chunk, or for the last chunk only as many as it needs,
// rounded up to whole blocks (the sums past the count are dropped; their
// rows beyond the input are zeros).
std::int64_t lane_outputs_of(const ChunkPlan& plan, int lanes, std::int64_t acc, std::int64_t left)
{
    std::int64_t S = (left + lanes * plan.P - 1) / (lanes * plan.P);
    S = (S + acc - 1) / acc * acc;
    return S < plan.full ? S : plan.full;
}

// Rows a chunk of S outputs per lane and phase reads at most.
std::int64_t chunk_rows(const ChunkPlan& plan, std::int64_t S)
{
    return S * plan.stride + plan.reach;
}

// Computes the kept filter outputs y[q * D], q = begin .. count - 1, of the
// input x[origin + i] = input[i * step] (i < A, and 0 from origin + A on)
// and hands each to sink(q, y).  The sums of those outputs read x from
// (begin * D) / U - (taps - 1) / U on: the caller holds them from there, or
// origin is 0 and the samples before the first are zeros.  Every output is
// its own sum, whatever chunk and lane it falls in, so a range gives the
// values of one call over all outputs.  The rows of a chunk live in *work,
// which grows as needed.  False when memory runs out (nothing handed out).
template <class Sink>
bool filter_kept_outputs(const ResampleParams* p, const std::int16_t* input, std::int32_t step,
                         std::int64_t A, std::int64_t count, ResampleWork* work, Sink sink,
                         const ResampleKernel& kernel = best_kernel(), std::int64_t begin = 0,
                         std::int64_t origin = 0)
{
    const std::int64_t U = p->up;
    const std::int64_t D = p->down;
    const int T = p->taps;
    if (count <= begin) return true;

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
    // When U is a power of two the taps may hold t * U instead: then
    // (x * t) * U == x * (t * U) exactly, as scaling by a power of two
    // commutes with rounding while nothing overflows or becomes subnormal
    // (|x * t| is 0 or above 1e-19 * 1).
    const double up = static_cast<double>(U);
    const bool power_of_two = (U & (U - 1)) == 0;
    double scaled[MAX_TAPS];
    for (int j = 0; j < T; ++j) scaled[j] = taps[j] * up;
    const auto block = power_of_two ? kernel.block_prescaled : kernel.block_scaled;
    const double* phase_taps = power_of_two ? scaled : taps;

    // The last output reads inputs up to its base; no sum reads further.
    const std::int64_t used = ((count - 1) * D) / U + 1 - origin;
    const std::int64_t inputs = used < A ? used : A;

    const std::int64_t acc = accumulators_of(p, kernel);
    const ChunkPlan plan = plan_chunks(p, kernel, acc);
    const int N = kernel.lanes;
    const std::int64_t P = plan.P;
    const std::int64_t stride = plan.stride;
    // A short call needs no more than its own outputs' rows.
    const std::int64_t size = chunk_rows(plan, lane_outputs_of(plan, N, acc, count - begin)) * N;
    if (work->capacity < size) {
        // Room to align the rows to 64 bytes.
        double* grown = new (std::nothrow) double[size + 8];
        if (grown == nullptr) return false;
        delete[] work->storage;
        work->storage = grown;
        work->capacity = size;
    }
    double* rows = work->storage;
    while (reinterpret_cast<std::uintptr_t>(rows) % 64 != 0) ++rows;

    double sums[MAX_BLOCK];
    for (std::int64_t q0 = begin; q0 < count;) {
        const std::int64_t S = lane_outputs_of(plan, N, acc, count - q0);
        const std::int64_t base0 = (q0 * D) / U;
        // Row 0 is the oldest sample the longest sum of output q0 reads.
        const std::int64_t first = base0 - (plan.reach - 1);
        const std::int64_t apart = S * stride;
        const std::int64_t lane_outputs = P * S;
        const bool whole = q0 + N * lane_outputs <= count;  // no sum dropped
        kernel.fill(rows, chunk_rows(plan, S), input, step, inputs, first - origin, apart);
        for (std::int64_t k = 0; k < P; ++k) {
            const std::int64_t i = (q0 + k) * D;
            const int r = static_cast<int>(i % U);
            const double* row = rows + (i / U - first) * N;
            for (std::int64_t s0 = 0; s0 < S; s0 += acc, row += acc * stride * N) {
                block(row, stride, phase_taps + phase_start[r], phase_count[r], up, sums);
                const double* sum = sums;
                for (std::int64_t a = 0; a < acc; ++a, sum += N) {
                    const std::int64_t q = q0 + k + P * (s0 + a);
                    if (whole) {
                        for (int b = 0; b < N; ++b) sink(q + b * lane_outputs, sum[b]);
                    } else {
                        for (int b = 0; b < N; ++b)
                            if (q + b * lane_outputs < count) sink(q + b * lane_outputs, sum[b]);
                    }
                }
            }
        }
        q0 += N * lane_outputs;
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
    delete[] work->storage;
    work->storage = nullptr;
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

bool resample_chunking(std::int32_t rate, LaneIsa isa, std::int64_t* block, std::int64_t* chunk)
{
    const ResampleParams* p = find_resample_params(rate);
    const ResampleKernel* kernel = kernel_of(isa);
    if (p == nullptr || kernel == nullptr) return false;
    const std::int64_t acc = accumulators_of(p, *kernel);
    const ChunkPlan plan = plan_chunks(p, *kernel, acc);
    *block = kernel->lanes * plan.P * acc;
    *chunk = kernel->lanes * plan.P * plan.full;
    return true;
}

bool resample_range(const ResampleParams* p, const std::int16_t* input, std::int32_t step, std::int64_t origin,
                    std::int64_t available, std::int64_t begin, std::int64_t end, std::int16_t* out,
                    ResampleWork* work, LaneIsa isa)
{
    const ResampleKernel* kernel = kernel_of(isa);
    if (kernel == nullptr || begin < 0 || origin < 0) return false;
    if (origin > 0 && (begin * p->down) / p->up - resample_history(p) < origin) return false;
    return filter_kept_outputs(p, input, step, available, end, work,
                               [out, begin](std::int64_t q, double y) { out[q - begin] = store_sample(y); },
                               *kernel, begin, origin);
}

std::int64_t resample_history(const ResampleParams* p)
{
    return (p->taps + p->up - 1) / p->up - 1;
}

std::int64_t resample_stored_count(const ResampleParams* p, std::int64_t A)
{
    return stored_count(p, A);
}
