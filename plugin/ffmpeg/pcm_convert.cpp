/*
 * Turns PCM blocks of six sample types, planar or interleaved, into 16-bit samples, with channel
 * mixing and rate conversion on the way. Samples that need neither go straight through to_s16.
 * Otherwise mix writes interleaved doubles in 16-bit units, the scale that both quantise_all and
 * the rate converter work in. A converter is initialised, then pushed to and pulled from in turn,
 * flushed after the last push and finally freed. It keeps a sliding window of input whose first
 * frame has index base, and the count of outputs produced decides what may be dropped from it.
 */
#include "ffmpeg/pcm_convert.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double SQRT1_2 = 0.70710678118654752440;

// Copies the bytes out, since p need not be aligned for T and reading through a cast pointer would
// then be undefined.
template <typename T>
T load(const std::uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::size_t bytes_per_sample(SampleType type)
{
    switch (type) {
    case SampleType::u8: return 1;
    case SampleType::s16: return 2;
    case SampleType::s32: case SampleType::f32: return 4;
    case SampleType::s64: case SampleType::f64: return 8;
    }
    return 2;
}

const std::uint8_t* sample_address(const SampleBlock& b, int c, std::size_t i)
{
    const std::size_t size = bytes_per_sample(b.type);
    // The index i counts from b.first. For interleaved stereo s16 with first 10, i 2 and c 1, the
    // sample lies (12 * 2 + 1) * 2 = 50 bytes into plane 0.
    const std::size_t at = b.first + i;
    if (b.planar) return b.planes[c] + at * size;
    return b.planes[0] + (at * static_cast<std::size_t>(b.channels) + static_cast<std::size_t>(c)) * size;
}

// floor of x for |x| < 2^62, exactly, without a library call (SSE2 has no
// rounding instruction).
double floor_of(double x)
{
    // The cast truncates towards zero, so a negative fraction comes out one too high: -1.25 gives
    // -1, which is above x and becomes -2.
    const double t = static_cast<double>(static_cast<std::int64_t>(x));
    return t > x ? t - 1.0 : t;
}

// Values in 16-bit units (sample_value) and unmixed s16 (to_s16), per type.
double value_of(std::uint8_t v) { return (static_cast<double>(v) - 128.0) * 256.0; }
double value_of(std::int16_t v) { return static_cast<double>(v); }
// Dividing by 2^16 keeps the low bits as a fraction, which mixing and filtering can still use.
double value_of(std::int32_t v) { return static_cast<double>(v) / 65536.0; }
// Divides by 2^48. A double holds 53 significant bits, so the lowest bits of a large s64 are
// rounded away by the cast.
double value_of(std::int64_t v) { return static_cast<double>(v) / 281474976710656.0; }
// Full scale 1.0 becomes 32768, one more than s16 holds; quantise clips it.
double value_of(float v) { return static_cast<double>(v) * 32768.0; }
double value_of(double v) { return v * 32768.0; }

std::int16_t s16_of(std::uint8_t v) { return static_cast<std::int16_t>((static_cast<int>(v) - 128) * 256); }
std::int16_t s16_of(std::int16_t v) { return v; }
// The shift rounds down where quantise rounds to nearest: an s32 of -1 gives -1 here, but value_of
// followed by quantise gives 0. The direct and the mixed path can therefore differ by one.
std::int16_t s16_of(std::int32_t v) { return static_cast<std::int16_t>(v >> 16); }
std::int16_t s16_of(std::int64_t v) { return static_cast<std::int16_t>(v >> 48); }
std::int16_t s16_of(float v) { return quantise(static_cast<double>(v) * 32768.0); }
std::int16_t s16_of(double v) { return quantise(v * 32768.0); }

template <typename T>
T sample(const SampleBlock& b, int c, std::size_t i)
{
    return load<T>(sample_address(b, c, i));
}

#if defined(__SSE2__)
// Eight samples at p to eight s16, each exactly as s16_of gives it.  Floats:
// NaN to +0, then clipped to -32768..32767 (the clip of quantise, and of
// infinities), then rounded by adding and taking away 1.5 times 2^23 (2^52
// for doubles), as quantise does in double: exact below 2^22, and the same
// rounding whatever the rounding mode.  x * 32768 in float is exact (or
// infinite where the double product is beyond 32767 anyway), as is every
// subnormal times 2^15.  s32: the top 16 bits, by arithmetic shifts.
__m128i s16_lanes(__m128 v)
{
    const __m128 round = _mm_set1_ps(12582912.0f);
    // An ordered comparison of v with itself is all ones except for NaN, so the mask turns NaN
    // into zero. It has to precede the clip, because _mm_min_ps returns its second operand for NaN
    // and would give 32767.
    v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
    v = _mm_max_ps(_mm_min_ps(v, _mm_set1_ps(32767.0f)), _mm_set1_ps(-32768.0f));
    // Near 1.5 * 2^23 neighbouring floats are 1 apart, so the addition drops the fraction: 2.5
    // becomes 12582914.5, which rounds to the even 12582914, and the subtraction leaves 2.
    v = _mm_sub_ps(_mm_add_ps(v, round), round);
    // The lanes already hold integers, so the truncating conversion loses nothing and does not
    // depend on the rounding mode.
    return _mm_cvttps_epi32(v);
}

__m128i s16_lanes(__m128d v)  // two int32 in the low half
{
    const __m128d round = _mm_set1_pd(6755399441055744.0);
    v = _mm_and_pd(v, _mm_cmpord_pd(v, v));
    v = _mm_max_pd(_mm_min_pd(v, _mm_set1_pd(32767.0)), _mm_set1_pd(-32768.0));
    v = _mm_sub_pd(_mm_add_pd(v, round), round);
    return _mm_cvttpd_epi32(v);
}

template <typename T>
__m128i eight_s16(const std::uint8_t* p);

template <>
__m128i eight_s16<float>(const std::uint8_t* p)
{
    const __m128 scale = _mm_set1_ps(32768.0f);
    const __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(p));
    const __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(p + 16));
    // The pack saturates to 16 bits, but the lanes are already clipped, so it only narrows them.
    return _mm_packs_epi32(s16_lanes(_mm_mul_ps(a, scale)), s16_lanes(_mm_mul_ps(b, scale)));
}

template <>
__m128i eight_s16<double>(const std::uint8_t* p)
{
    const __m128d scale = _mm_set1_pd(32768.0);
    __m128i q[4];
    for (int k = 0; k < 4; ++k)
        q[k] = s16_lanes(_mm_mul_pd(_mm_loadu_pd(reinterpret_cast<const double*>(p + 16 * k)), scale));
    // Each q holds its two results in the low half. Joining the low halves of neighbours gives
    // four int32 in sample order, ready for the pack.
    return _mm_packs_epi32(_mm_unpacklo_epi64(q[0], q[1]), _mm_unpacklo_epi64(q[2], q[3]));
}

template <>
__m128i eight_s16<std::int16_t>(const std::uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

template <>
__m128i eight_s16<std::int32_t>(const std::uint8_t* p)
{
    // After the shift each lane fits in 16 bits, so the saturating pack below leaves it unchanged.
    const __m128i a = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), 16);
    const __m128i b = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), 16);
    return _mm_packs_epi32(a, b);
}

// u8 is left to the compiler, which does it sixteen at a time; s64 has no
// SSE2 shift.
template <typename T>
constexpr bool has_eight_s16 = !std::is_same_v<T, std::int64_t> && !std::is_same_v<T, std::uint8_t>;

// n samples in a row at in to out, eight at a time; returns how many.
template <typename T>
std::size_t row_to_s16(const std::uint8_t* in, std::size_t n, std::int16_t* out)
{
    // Loads and stores stay within n samples because only whole groups of eight are taken. Up to
    // seven are left for the caller, or all of them for types without a vector form.
    std::size_t i = 0;
    if constexpr (has_eight_s16<T>)
        for (; i + 8 <= n; i += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), eight_s16<T>(in + i * sizeof(T)));
    return i;
}

// Two planes to n interleaved frames, eight at a time; returns how many.
template <typename T>
std::size_t pair_to_s16(const std::uint8_t* left, const std::uint8_t* right, std::size_t n, std::int16_t* out)
{
    std::size_t i = 0;
    if constexpr (has_eight_s16<T>)
        for (; i + 8 <= n; i += 8) {
            const __m128i l = eight_s16<T>(left + i * sizeof(T));
            const __m128i r = eight_s16<T>(right + i * sizeof(T));
            // The low unpack gives L0 R0 to L3 R3 and the high one L4 R4 to L7 R7, so eight frames
            // fill sixteen consecutive outputs.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi16(l, r));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 8), _mm_unpackhi_epi16(l, r));
        }
    return i;
}
#else
// Without SSE2 nothing is converted here, and the returned 0 makes the scalar loops in to_s16_of
// start from the first sample.
template <typename T>
std::size_t row_to_s16(const std::uint8_t*, std::size_t, std::int16_t*) { return 0; }
template <typename T>
std::size_t pair_to_s16(const std::uint8_t*, const std::uint8_t*, std::size_t, std::int16_t*) { return 0; }
#endif

template <typename T>
void to_s16_of(const SampleBlock& b, std::int16_t* out)
{
    const std::size_t ch = static_cast<std::size_t>(b.channels);
    // Interleaved input, or a single plane, is already in output order, so frames and channels can
    // be treated as one row of count * ch samples.
    if (!b.planar || ch == 1) {
        const std::uint8_t* in = b.planes[0] + b.first * ch * sizeof(T);
        const std::size_t n = b.count * ch;
        // The scalar loop starts where the vector part stopped: of 19 samples, 16 are done by
        // row_to_s16 and the last 3 here.
        for (std::size_t k = row_to_s16<T>(in, n, out); k < n; ++k) out[k] = s16_of(load<T>(in + k * sizeof(T)));
        return;
    }
    if (ch == 2) {
        const std::uint8_t* left = b.planes[0] + b.first * sizeof(T);
        const std::uint8_t* right = b.planes[1] + b.first * sizeof(T);
        // The count returned is in frames, hence the doubled index into out.
        for (std::size_t i = pair_to_s16<T>(left, right, b.count, out); i < b.count; ++i) {
            out[2 * i] = s16_of(load<T>(left + i * sizeof(T)));
            out[2 * i + 1] = s16_of(load<T>(right + i * sizeof(T)));
        }
        return;
    }
    if (!b.planar) {
        const std::uint8_t* in = b.planes[0] + b.first * ch * sizeof(T);
        for (std::size_t n = 0; n < b.count * ch; ++n) out[n] = s16_of(load<T>(in + n * sizeof(T)));
        return;
    }
    // Three or more planes are read one whole channel at a time, each filling every ch-th position
    // of out.
    for (std::size_t c = 0; c < ch; ++c) {
        const std::uint8_t* in = b.planes[c] + b.first * sizeof(T);
        for (std::size_t i = 0; i < b.count; ++i) out[i * ch + c] = s16_of(load<T>(in + i * sizeof(T)));
    }
}

// Where each channel's samples begin and how far apart they lie.
struct Walk {
    const std::uint8_t* at[MAX_INPUT_CHANNELS];
    // In bytes, from one frame to the next within a channel.
    std::size_t stride;
};

template <typename T>
Walk walk_of(const SampleBlock& b)
{
    Walk w{};
    // Taking the address of frame 0 already counts b.first in, so sample needs only i. The second
    // bound keeps the writes inside the fixed array, and channels past the block's own stay null.
    for (int c = 0; c < b.channels && c < MAX_INPUT_CHANNELS; ++c) w.at[c] = sample_address(b, c, 0);
    w.stride = b.planar ? sizeof(T) : sizeof(T) * static_cast<std::size_t>(b.channels);
    return w;
}

template <typename T>
T sample(const Walk& w, int c, std::size_t i)
{
    return load<T>(w.at[c] + i * w.stride);
}

template <typename T>
void mix_of(const SampleBlock& block, const MixMatrix& m, double* out)
{
    const std::size_t outputs = static_cast<std::size_t>(m.outputs);
    // Settles the planar or interleaved layout once for the block, so the loops below need no test
    // per sample.
    const Walk b = walk_of<T>(block);
    // The gains are not read here. This relies on mix_matrix giving the identity for one to one
    // and two to two; a matrix of that shape with other gains would have no effect.
    if (m.inputs <= 2 && m.outputs == m.inputs) {
        for (std::size_t i = 0; i < block.count; ++i)
            for (int c = 0; c < m.inputs; ++c)
                out[i * outputs + static_cast<std::size_t>(c)] = value_of(sample<T>(b, c, i));
        return;
    }
    // One input to two outputs: mix_matrix sets both gains to 1, so the sample is just repeated.
    if (m.inputs == 1) {
        for (std::size_t i = 0; i < block.count; ++i) {
            const double v = value_of(sample<T>(b, 0, i));
            for (std::size_t o = 0; o < outputs; ++o) out[i * outputs + o] = v;
        }
        return;
    }
    // The general case sums gain times sample for each output. With stereo to mono gains of 0.5,
    // samples 1000 and 500 give 750.
    for (std::size_t i = 0; i < block.count; ++i) {
        for (int o = 0; o < m.outputs; ++o) {
            double sum = 0.0;
            for (int c = 0; c < m.inputs; ++c) sum += m.gain[o][c] * value_of(sample<T>(b, c, i));
            out[i * outputs + static_cast<std::size_t>(o)] = sum;
        }
    }
}

// Euclid's algorithm. Rates 44100 and 48000 have the divisor 300, which leaves the steps 147 and
// 160.
std::int64_t gcd(std::int64_t a, std::int64_t b)
{
    while (b != 0) {
        const std::int64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Where output n lies: input index i and filter phase.
void output_position(const RateConverter* r, std::int64_t n, std::int64_t* i, std::int64_t* phase)
{
    // Output n lies n * step_in / step_out inputs from the start, kept as integers so that no
    // error builds up. With steps 147 and 160, output 3 is at 441 / 160: input 2, remainder 121.
    const std::int64_t num = n * r->step_in;
    *i = num / r->step_out;
    const std::int64_t p = num % r->step_out;
    // Where each remainder has its own filter row, the remainder is the phase and the position is
    // exact.
    if (r->phases == r->step_out) {
        *phase = p;
        return;
    }
    // Rounds p / step_out to the nearest of the fewer phases kept, halves upwards.
    std::int64_t q = (2 * p * r->phases + r->step_out) / (2 * r->step_out);
    // Rounding up to a whole step means phase 0 of the next input. Were step_out 10 and phases 4,
    // p = 9 would give 82 / 20 = 4 and wrap. rate_converter_ready allows for this extra input.
    if (q == r->phases) {
        q = 0;
        ++*i;
    }
    *phase = q;
}

// Makes room for `frames` more input frames, dropping those no output
// still needs.
bool reserve_history(RateConverter* r, std::size_t frames)
{
    std::int64_t i = 0, phase = 0;
    output_position(r, r->produced, &i, &phase);
    // The first input that the next output reads; rate_converter_pull starts its windows by the
    // same formula, and the two have to agree.
    const std::int64_t needed = i - r->taps / 2 + 1;
    const std::size_t ch = static_cast<std::size_t>(r->channels);
    if (needed > r->base && r->held > 0) {
        std::int64_t drop = needed - r->base;
        // When downsampling, the next window may begin beyond all that is held. Only what is there
        // can go, and later calls drop the rest.
        if (drop > r->held) drop = r->held;
        // The kept frames may overlap their new place, which memmove allows and memcpy does not.
        std::memmove(r->history, r->history + static_cast<std::size_t>(drop) * ch,
                     static_cast<std::size_t>(r->held - drop) * ch * sizeof(double));
        // base and held change by the same amount, so base + held, the index of the next input,
        // stays put.
        r->base += drop;
        r->held -= drop;
    }
    const std::size_t want = static_cast<std::size_t>(r->held) + frames;
    if (want <= r->capacity) return true;
    // Capacity is counted in frames. Doubling keeps reallocations rare while the history grows,
    // and the test below covers a larger request or a first allocation.
    std::size_t capacity = r->capacity * 2;
    if (capacity < want) capacity = want;
    // A failed realloc leaves the old block valid, so r->history is replaced only on success and
    // the converter keeps what it held.
    double* grown = static_cast<double*>(std::realloc(r->history, capacity * ch * sizeof(double)));
    if (!grown) return false;
    r->history = grown;
    r->capacity = capacity;
    return true;
}

// The caller must have made room with reserve_history first; nothing is checked here.
void append_zeros(RateConverter* r, std::size_t frames)
{
    const std::size_t ch = static_cast<std::size_t>(r->channels);
    std::memset(r->history + static_cast<std::size_t>(r->held) * ch, 0, frames * ch * sizeof(double));
    r->held += static_cast<std::int64_t>(frames);
}

} // namespace

// Gives one sample in 16-bit units, choosing the type on every call, where mix chooses it once for
// a whole block.
double sample_value(const SampleBlock& b, int c, std::size_t i)
{
    switch (b.type) {
    case SampleType::u8: return value_of(sample<std::uint8_t>(b, c, i));
    case SampleType::s16: return value_of(sample<std::int16_t>(b, c, i));
    case SampleType::s32: return value_of(sample<std::int32_t>(b, c, i));
    case SampleType::s64: return value_of(sample<std::int64_t>(b, c, i));
    case SampleType::f32: return value_of(sample<float>(b, c, i));
    case SampleType::f64: return value_of(sample<double>(b, c, i));
    }
    return 0.0;
}

std::int16_t quantise(double v)
{
    // Only NaN differs from itself. It would fail both range tests below and reach the integer
    // cast, which is undefined for it.
    if (v != v) return 0;
    if (v >= 32767.0) return 32767;
    if (v <= -32768.0) return -32768;
    // Adding and taking away 1.5 * 2^52 leaves v rounded to an integer, to
    // nearest with ties to even, as every operation here rounds.
    constexpr double ROUND = 6755399441055744.0;
    // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The clips above keep the cast
    // within range.
    return static_cast<std::int16_t>((v + ROUND) - ROUND);
}

void quantise_all(const double* in, std::size_t n, std::int16_t* out)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    // The same step as eight_s16 for doubles, but without the scaling, as the input is already in
    // 16-bit units.
    for (; i + 8 <= n; i += 8) {
        __m128i q[4];
        for (int k = 0; k < 4; ++k) q[k] = s16_lanes(_mm_loadu_pd(in + i + 2 * k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_packs_epi32(_mm_unpacklo_epi64(q[0], q[1]), _mm_unpacklo_epi64(q[2], q[3])));
    }
#endif
    for (; i < n; ++i) out[i] = quantise(in[i]);
}

// Keeps the channel count and order; out must have room for count * channels samples.
void to_s16(const SampleBlock& b, std::int16_t* out)
{
    switch (b.type) {
    case SampleType::u8: to_s16_of<std::uint8_t>(b, out); return;
    case SampleType::s16: to_s16_of<std::int16_t>(b, out); return;
    case SampleType::s32: to_s16_of<std::int32_t>(b, out); return;
    case SampleType::s64: to_s16_of<std::int64_t>(b, out); return;
    case SampleType::f32: to_s16_of<float>(b, out); return;
    case SampleType::f64: to_s16_of<double>(b, out); return;
    }
}

bool mix_matrix(const ChannelRole* roles, int inputs, int outputs, MixMatrix* m)
{
    *m = MixMatrix{};
    // m has been cleared by now, so a refused request leaves an empty matrix and not a stale one.
    if (inputs < 1 || inputs > MAX_INPUT_CHANNELS || outputs < 1 || outputs > 2) return false;
    m->inputs = inputs;
    m->outputs = outputs;
    // Up to two inputs are taken by position and roles is not read. Mono goes at full gain to each
    // output, stereo to stereo is the identity, and stereo to mono takes half of each.
    if (inputs <= 2) {
        for (int o = 0; o < outputs; ++o)
            for (int c = 0; c < inputs; ++c)
                m->gain[o][c] = inputs == 1 ? 1.0 : outputs == 2 ? (o == c ? 1.0 : 0.0) : 0.5;
        return true;
    }
    // With three inputs or more, a stereo mix is always worked out first; mono output is derived
    // from it at the end.
    double stereo[2][MAX_INPUT_CHANNELS] = {};
    for (int c = 0; c < inputs; ++c) {
        switch (roles[c]) {
        case ChannelRole::left: stereo[0][c] = 1.0; break;
        case ChannelRole::right: stereo[1][c] = 1.0; break;
        case ChannelRole::centre: stereo[0][c] = stereo[1][c] = SQRT1_2; break;
        // This channel adds to neither side, so its column stays zero.
        case ChannelRole::lfe: break;
        case ChannelRole::left_surround: stereo[0][c] = SQRT1_2; break;
        case ChannelRole::right_surround: stereo[1][c] = SQRT1_2; break;
        case ChannelRole::back_centre: stereo[0][c] = stereo[1][c] = 0.5; break;
        }
    }
    // The larger of the two row sums bounds the output for full-scale input. Left, centre and left
    // surround give 1 + 0.7071 + 0.7071 = 2.4142.
    double largest = 0.0;
    for (int o = 0; o < 2; ++o) {
        double sum = 0.0;
        for (int c = 0; c < inputs; ++c) sum += stereo[o][c];
        if (sum > largest) largest = sum;
    }
    // Both rows are divided by the same number, which keeps the left and right balance; in the
    // example the gains become 0.4142, 0.2929 and 0.2929. Sums of 1 or less are not raised, which
    // also avoids dividing by zero when no input contributes.
    for (int o = 0; o < 2; ++o)
        for (int c = 0; c < inputs; ++c)
            if (largest > 1.0) stereo[o][c] /= largest;
    for (int c = 0; c < inputs; ++c) {
        if (outputs == 2) {
            m->gain[0][c] = stereo[0][c];
            m->gain[1][c] = stereo[1][c];
        } else {
            // The mean of the two sides, which cannot exceed full scale if neither side does.
            m->gain[0][c] = (stereo[0][c] + stereo[1][c]) * 0.5;
        }
    }
    return true;
}

// Writes count * m.outputs interleaved doubles. m.inputs must not exceed the block's channels, as
// walk_of leaves the further addresses null.
void mix(const SampleBlock& b, const MixMatrix& m, double* out)
{
    switch (b.type) {
    case SampleType::u8: mix_of<std::uint8_t>(b, m, out); return;
    case SampleType::s16: mix_of<std::int16_t>(b, m, out); return;
    case SampleType::s32: mix_of<std::int32_t>(b, m, out); return;
    case SampleType::s64: mix_of<std::int64_t>(b, m, out); return;
    case SampleType::f32: mix_of<float>(b, m, out); return;
    case SampleType::f64: mix_of<double>(b, m, out); return;
    }
}

double sin_pi(double x)
{
    // sin(pi x) = (-1)^n sin(pi r) with n the nearest integer and |r| <= 1/2,
    // then the Taylor series of sin to the 25th power (|pi r| <= pi/2).
    const double n = floor_of(x + 0.5);
    // Subtracting n before multiplying makes the argument exactly 0 at whole x, so the sinc in
    // resampler_phase is exactly zero there.
    const double a = PI * (x - n);
    const double a2 = a * a;
    double term = a, sum = a;
    for (int k = 1; k <= 12; ++k) {
        // Each term follows from the one before: k = 1 turns a into -a^3 / 6.
        term = -term * a2 / static_cast<double>((2 * k) * (2 * k + 1));
        sum += term;
    }
    // Halving n tells odd from even: an odd n leaves a fraction and flips the sign. For x = 1.25,
    // n is 1 and r is 0.25, so the result is -sin(pi / 4), about -0.7071.
    const double half = n * 0.5;
    return half == floor_of(half) ? sum : -sum;
}

double bessel_i0(double x)
{
    // Sum over k of ((x/2)^2)^k / (k!)^2; 40 terms are far beyond double
    // precision for the window's |x| <= 20.
    const double q = x * x * 0.25;
    double term = 1.0, sum = 1.0;
    for (int k = 1; k <= 40; ++k) {
        // Multiplying by q / k^2 each time avoids forming the factorials, which would overflow an
        // integer.
        term = term * q / static_cast<double>(k * k);
        sum += term;
    }
    return sum;
}

int resampler_taps(std::int64_t step_in, std::int64_t step_out)
{
    const std::int64_t z = RESAMPLER_ZERO_CROSSINGS;
    // When the rate goes down, the filter is stretched by step_in / step_out, rounded up, to span
    // as many zero crossings at its lower cutoff. At 2 to 1 it has twice the taps. The count is
    // always even, so taps / 2 is exact everywhere else.
    const std::int64_t half = step_in > step_out ? (z * step_in + step_out - 1) / step_out : z;
    return static_cast<int>(2 * half);
}

double resampler_cutoff(std::int64_t step_in, std::int64_t step_out)
{
    if (step_in <= step_out) return RESAMPLER_CUTOFF;
    // Lowers the cutoff with the output rate, so that what the output cannot represent is filtered
    // out and does not alias; at 2 to 1 it is halved.
    return RESAMPLER_CUTOFF * static_cast<double>(step_out) / static_cast<double>(step_in);
}

void resampler_phase(double cutoff, int taps, std::int64_t phase, std::int64_t phases, double* out)
{
    const double half = static_cast<double>(taps / 2);
    const double fraction = static_cast<double>(phase) / static_cast<double>(phases);
    const double window_scale = 1.0 / bessel_i0(RESAMPLER_KAISER_BETA);
    double sum = 0.0;
    for (int k = 0; k < taps; ++k) {
        // Distance in inputs from tap k to the output. With 4 taps and fraction 0.25, the taps lie
        // at -1.25, -0.25, 0.75 and 1.75.
        const double d = static_cast<double>(k - taps / 2 + 1) - fraction;
        const double x = cutoff * d;
        // At the centre the quotient would be 0 / 0, so its limit of 1 is used.
        const double sinc = x == 0.0 ? 1.0 : sin_pi(x) / (PI * x);
        const double u = d / half;
        double inside = 1.0 - u * u;
        // A negative value would make sqrt return NaN, which would spread to the whole row through
        // sum.
        if (inside < 0.0) inside = 0.0;
        const double window = bessel_i0(RESAMPLER_KAISER_BETA * std::sqrt(inside)) * window_scale;
        out[k] = cutoff * sinc * window;
        sum += out[k];
    }
    // Makes the coefficients of each phase add up to 1. Otherwise the gain would vary slightly
    // from phase to phase and a constant input would not stay constant.
    for (int k = 0; k < taps; ++k) out[k] /= sum;
}

// Overwrites r without freeing anything, so a converter in use has to go through
// rate_converter_free first.
bool rate_converter_init(RateConverter* r, std::int32_t in_rate, std::int32_t out_rate, int channels)
{
    *r = RateConverter{};
    if (in_rate <= 0 || out_rate <= 0 || channels < 1 || channels > 2) return false;
    const std::int64_t g = gcd(in_rate, out_rate);
    r->channels = channels;
    r->step_in = in_rate / g;
    r->step_out = out_rate / g;
    // One filter row for each possible remainder if there are few enough; beyond the limit,
    // output_position rounds to the nearest row.
    r->phases = r->step_out <= RESAMPLER_MAX_PHASES ? r->step_out : RESAMPLER_MAX_PHASES;
    r->taps = resampler_taps(r->step_in, r->step_out);
    const std::size_t taps = static_cast<std::size_t>(r->taps);
    r->filter = static_cast<double*>(std::malloc(static_cast<std::size_t>(r->phases) * taps * sizeof(double)));
    if (!r->filter) return false;
    const double cutoff = resampler_cutoff(r->step_in, r->step_out);
    for (std::int64_t p = 0; p < r->phases; ++p)
        resampler_phase(cutoff, r->taps, p, r->phases, r->filter + static_cast<std::size_t>(p) * taps);
    // Stereo also needs each coefficient twice in a row, so that rate_converter_pull can load one
    // and multiply left and right together.
    if (channels == 2) {
        const std::size_t values = static_cast<std::size_t>(r->phases) * taps;
        r->filter_pairs = static_cast<double*>(std::malloc(2 * values * sizeof(double)));
        if (!r->filter_pairs) {
            rate_converter_free(r);
            return false;
        }
        for (std::size_t k = 0; k < values; ++k) r->filter_pairs[2 * k] = r->filter_pairs[2 * k + 1] = r->filter[k];
    }
    // The zeros before the first input.
    r->base = -(r->taps / 2);
    if (!reserve_history(r, taps)) {
        rate_converter_free(r);
        return false;
    }
    // These frames take the indices -taps/2 to -1, so the first frame pushed gets index 0 and
    // output 0 has a full window to its left.
    append_zeros(r, taps / 2);
    return true;
}

void rate_converter_free(RateConverter* r)
{
    std::free(r->filter);
    std::free(r->filter_pairs);
    std::free(r->history);
    *r = RateConverter{};
}

bool rate_converter_push(RateConverter* r, const double* in, std::size_t frames)
{
    // After a flush, the closing zeros already follow the last input, so more input would land
    // behind them.
    if (r->flushed) return false;
    // Has to come before the copy, as it may move the history and change held. If it fails, none
    // of the new frames has been taken.
    if (!reserve_history(r, frames)) return false;
    const std::size_t ch = static_cast<std::size_t>(r->channels);
    std::memcpy(r->history + static_cast<std::size_t>(r->held) * ch, in, frames * ch * sizeof(double));
    r->held += static_cast<std::int64_t>(frames);
    // Counts real input only, not the added zeros; rate_converter_ready works out the final length
    // from it.
    r->received += static_cast<std::int64_t>(frames);
    return true;
}

bool rate_converter_flush(RateConverter* r)
{
    if (r->flushed) return true;
    // The last outputs reach taps/2 inputs ahead, and one more where the phase is rounded up.
    const std::size_t zeros = static_cast<std::size_t>(r->taps / 2 + 1);
    if (!reserve_history(r, zeros)) return false;
    append_zeros(r, zeros);
    r->flushed = true;
    return true;
}

std::size_t rate_converter_ready(const RateConverter* r)
{
    // Outputs whose last input, at most i + taps/2 (one further where the
    // phase is rounded up to the next input), is held.
    const std::int64_t rounding = r->phases == r->step_out ? 0 : 1;
    // The highest input index at which an output can lie and still have its whole window held.
    const std::int64_t last = r->base + r->held - 1 - r->taps / 2 - rounding;
    if (last < 0) return 0;
    // The number of outputs lying before input last + 1, rounded up. With steps 147 and 160 and
    // last = 9 this is 1746 / 147 = 11: output 10 lies at 9.19, output 11 already at 10.1.
    std::int64_t end = ((last + 1) * r->step_out + r->step_in - 1) / r->step_in;
    if (r->flushed) {
        // The closing zeros must not lengthen the result: 441 inputs at 147 to 160 give exactly
        // 480 outputs, however far the zeros would reach.
        const std::int64_t total = (r->received * r->step_out + r->step_in - 1) / r->step_in;
        if (end > total) end = total;
    }
    return end > r->produced ? static_cast<std::size_t>(end - r->produced) : 0;
}

std::size_t rate_converter_pull(RateConverter* r, std::int16_t* out, std::size_t frames)
{
    // This limit keeps every window below inside the history. The return value may thus be less
    // than asked for, and 0 when more input is needed or all has been delivered.
    const std::size_t ready = rate_converter_ready(r);
    if (frames > ready) frames = ready;
    const std::size_t taps = static_cast<std::size_t>(r->taps);
    const std::size_t ch = static_cast<std::size_t>(r->channels);
    // Outputs are worked out four at a time so that their sums, each in tap
    // order, run side by side; the values are those of one at a time.
    constexpr std::size_t GROUP = 4;
    const double* h[GROUP];
    const double* x[GROUP];
    // Where the next output lies (output_position), stepped on from output
    // to output with integers where every phase is kept: output n + 1 lies
    // step_in / step_out inputs and step_in % step_out phases further, one
    // input more where the phase passes step_out.  No division an output.
    const bool stepped = r->phases == r->step_out && frames > 0;
    // For 48000 to 44100 the steps are 160 and 147, so each output moves on by 1 input and 13
    // phases.
    const std::int64_t advance = r->step_in / r->step_out;
    const std::int64_t advance_phase = r->step_in % r->step_out;
    std::int64_t at = 0, at_phase = 0;
    if (stepped) output_position(r, r->produced, &at, &at_phase);
    std::size_t f = 0;
    while (f < frames) {
        const std::size_t group = frames - f < GROUP ? frames - f : GROUP;
        for (std::size_t g = 0; g < group; ++g) {
            std::int64_t i = 0, phase = 0;
            if (stepped) {
                i = at;
                phase = at_phase;
                at += advance;
                at_phase += advance_phase;
                if (at_phase >= r->step_out) {
                    at_phase -= r->step_out;
                    ++at;
                }
            } else {
                // produced moves on only once the group is done, so g has to be added here.
                output_position(r, r->produced + static_cast<std::int64_t>(g), &i, &phase);
            }
            // h is the filter row for the phase and x the first frame of the window, which
            // reserve_history has kept because it lies at or after the first input still needed.
            h[g] = r->filter + static_cast<std::size_t>(phase) * taps;
            x[g] = r->history + static_cast<std::size_t>(i - r->taps / 2 + 1 - r->base) * ch;
        }
        // Four separate sums for mono, each with its own row and window.
        if (ch == 1 && group == GROUP) {
            double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
            for (std::size_t k = 0; k < taps; ++k) {
                s0 += h[0][k] * x[0][k];
                s1 += h[1][k] * x[1][k];
                s2 += h[2][k] * x[2][k];
                s3 += h[3][k] * x[3][k];
            }
            out[f] = quantise(s0);
            out[f + 1] = quantise(s1);
            out[f + 2] = quantise(s2);
            out[f + 3] = quantise(s3);
        } else if (ch == 2 && group == GROUP && static_cast<std::size_t>(x[GROUP - 1] - x[0]) / 2 < taps) {
            // Left and right as the two lanes of one vector: the same
            // operations on each, in the same order.
            typedef double Pair __attribute__((vector_size(16)));
            Pair s0 = {0.0, 0.0}, s1 = s0, s2 = s0, s3 = s0;
            // The coefficients in pairs (filter_pairs), and each input
            // loaded once for the four: output g's inputs start d[g] frames
            // after output 0's, so input j of output 0's window is tap
            // j - d[g] of output g, and every sum still takes its taps in
            // order.
            const double* c[GROUP];
            std::size_t d[GROUP];
            for (std::size_t g = 0; g < GROUP; ++g) {
                // The offset into filter is doubled because filter_pairs holds every coefficient
                // twice.
                c[g] = r->filter_pairs + 2 * static_cast<std::size_t>(h[g] - r->filter);
                d[g] = static_cast<std::size_t>(x[g] - x[0]) / 2;
            }
            // Loads through memcpy, so the doubles need not be aligned to 16 bytes.
            const auto pair = [](const double* p) {
                Pair v;
                std::memcpy(&v, p, sizeof v);
                return v;
            };
            const double* x0 = x[0];
            // The offsets never decrease, as later outputs lie further on. From output 0 at steps
            // 147 and 160 they are 0, 0, 1 and 2. The branch condition holds d3 below taps, so
            // there is a stretch in which all four sums run.
            const std::size_t d1 = d[1], d2 = d[2], d3 = d[3];  // d3 < taps
            std::size_t j = 0;
            for (; j < d3; ++j) {  // output 3 not under way yet
                const Pair v = pair(x0 + 2 * j);
                s0 += pair(c[0] + 2 * j) * v;
                if (j >= d1) s1 += pair(c[1] + 2 * (j - d1)) * v;
                if (j >= d2) s2 += pair(c[2] + 2 * (j - d2)) * v;
            }
            for (; j < taps; ++j) {
                const Pair v = pair(x0 + 2 * j);
                s0 += pair(c[0] + 2 * j) * v;
                s1 += pair(c[1] + 2 * (j - d1)) * v;
                s2 += pair(c[2] + 2 * (j - d2)) * v;
                s3 += pair(c[3] + 2 * (j - d3)) * v;
            }
            // The sums finish in the order they began: output g takes its last tap at j = taps +
            // d[g] - 1.
            for (; j < taps + d3; ++j) {  // output 0 done
                const Pair v = pair(x0 + 2 * j);
                if (j < taps + d1) s1 += pair(c[1] + 2 * (j - d1)) * v;
                if (j < taps + d2) s2 += pair(c[2] + 2 * (j - d2)) * v;
                s3 += pair(c[3] + 2 * (j - d3)) * v;
            }
            const Pair sums[GROUP] = {s0, s1, s2, s3};
            for (std::size_t g = 0; g < GROUP; ++g) {
                out[2 * (f + g)] = quantise(sums[g][0]);
                out[2 * (f + g) + 1] = quantise(sums[g][1]);
            }
        } else {
            // Takes a last group of fewer than four, and stereo groups whose windows lie too far
            // apart to share inputs.
            for (std::size_t g = 0; g < group; ++g) {
                for (std::size_t c = 0; c < ch; ++c) {
                    double sum = 0.0;
                    for (std::size_t k = 0; k < taps; ++k) sum += h[g][k] * x[g][k * ch + c];
                    out[(f + g) * ch + c] = quantise(sum);
                }
            }
        }
        f += group;
        // From here on the next push may discard inputs that only these outputs needed.
        r->produced += static_cast<std::int64_t>(group);
    }
    return frames;
}
