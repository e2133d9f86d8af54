// The FFmpeg plugin's own conversion from decoded samples to the PCM it
// delivers (interleaved signed 16-bit, one or two channels, at the delivered
// rate).  Every value is computed with IEEE double operations (+ - * /,
// floor) in one fixed order, with no library transcendental function and
// nothing chosen at run time, so the same decoded samples give the same PCM
// on every x86 processor and on the Linux and 32-bit Windows builds.
//
// What it offers:
// - Sample formats: 8-bit unsigned, 16/32/64-bit signed integer and 32/64-bit
//   float, interleaved or planar (SampleBlock).  Without mixing or rate
//   conversion, to_s16 converts them as the plugin always has: integers keep
//   their top 16 bits, floats are scaled by 32768, rounded to nearest (ties
//   to even) and clipped (quantise).
// - Channel mixing (MixMatrix): one or two channels pass unchanged; more are
//   mixed to stereo with fixed gains by the role of each channel (front
//   left/right 1, centre and surrounds 1/sqrt(2) to their side or both, LFE
//   left out), scaled so that no output's gains sum above 1.
// - Rate conversion (RateConverter): a windowed-sinc polyphase filter
//   (Kaiser window, 16 zero crossings either side at the lower of the two
//   rates), centred, so the output is not delayed; its coefficients are
//   computed when it is made, with sin and the window's Bessel function
//   summed as series here (sin_pi, bessel_i0).
//
// Values between these steps are doubles in 16-bit units (sample_value).
#pragma once

#include <cstddef>
#include <cstdint>

enum class SampleType { u8, s16, s32, s64, f32, f64 };

// The most channels a decoded stream may have.
inline constexpr int MAX_INPUT_CHANNELS = 64;

// `count` samples per channel starting at sample `first`: one plane per
// channel when planar, else all channels interleaved in planes[0].
struct SampleBlock {
    const std::uint8_t* const* planes = nullptr;
    SampleType type = SampleType::s16;
    bool planar = false;
    int channels = 0;
    std::size_t first = 0;
    std::size_t count = 0;
};

// Channel `c`'s sample `i` (counted from block.first) in 16-bit units: s16
// as it is, u8 - 128 times 256, s32 / 65536, s64 / 2^48, floats times 32768.
double sample_value(const SampleBlock& block, int c, std::size_t i);

// v rounded to nearest, ties to even, clipped to -32768..32767; NaN gives 0.
std::int16_t quantise(double v);

// quantise of each of n values.
void quantise_all(const double* in, std::size_t n, std::int16_t* out);

// Interleaved s16 of the block's channels, unmixed: integer samples keep
// their top 16 bits (u8 moved to signed), floats go through quantise.
// out holds count * channels values.
void to_s16(const SampleBlock& block, std::int16_t* out);

// What a channel is, for mixing.
enum class ChannelRole : std::uint8_t {
    left,            // front left and its kin (wide, front left of centre, top front left)
    right,
    centre,          // front or top centre, and any channel of unknown place
    lfe,             // left out of the mix
    left_surround,   // side, back and top back left
    right_surround,
    back_centre,
};

struct MixMatrix {
    int inputs = 0;
    int outputs = 0;  // 1 or 2
    double gain[2][MAX_INPUT_CHANNELS] = {};
};

// The gains that mix `inputs` channels of the given roles into `outputs`
// (1 or 2): one channel to one or two copies, two channels as they are (or
// their mean for one output), more by role, to stereo and, for one output,
// the mean of that stereo.  False when the counts are out of range.
bool mix_matrix(const ChannelRole* roles, int inputs, int outputs, MixMatrix* m);

// Mixes the block into out (count * m.outputs interleaved values): one or
// two channels into as many are copied and one into two is doubled; any
// other mix gives each output the sum over the inputs, in channel order, of
// gain times value.
void mix(const SampleBlock& block, const MixMatrix& m, double* out);

// sin(pi x) and the modified Bessel function I0, as series.
double sin_pi(double x);
double bessel_i0(double x);

// The rate converter's design, fixed.
inline constexpr int RESAMPLER_ZERO_CROSSINGS = 16;
inline constexpr double RESAMPLER_CUTOFF = 0.95;  // of the lower rate's Nyquist frequency
inline constexpr double RESAMPLER_KAISER_BETA = 9.0;
// Filter phases kept at most; a ratio needing more uses the nearest of
// this many evenly spaced positions between two input samples.
inline constexpr std::int64_t RESAMPLER_MAX_PHASES = 1024;

// Output sample n lies at input position n * step_in / step_out (in_rate /
// out_rate in lowest terms).  Its value is the sum over `taps` inputs,
// i - taps/2 + 1 ... i + taps/2 around i = floor(position), of the inputs
// times the coefficients of the position's phase, in that order; inputs
// before the first and after the last are 0.  The stream gives
// ceil(inputs * step_out / step_in) outputs.
struct RateConverter {
    int channels = 0;            // 1 or 2, interleaved
    std::int64_t step_in = 0;    // M
    std::int64_t step_out = 0;   // L
    std::int64_t phases = 0;     // L, or RESAMPLER_MAX_PHASES when L is larger
    int taps = 0;                // even
    double* filter = nullptr;    // phases * taps coefficients, phase by phase
    // With two channels, each coefficient of filter twice in a row, so that
    // one load gives it for the left and the right sample.
    double* filter_pairs = nullptr;
    // Inputs [base, base + held) per channel, interleaved; inputs before 0
    // are held as zeros, and after a flush taps/2 zeros follow the last.
    double* history = nullptr;
    std::size_t capacity = 0;    // frames history has room for
    std::int64_t base = 0;
    std::int64_t held = 0;
    std::int64_t received = 0;   // inputs pushed
    std::int64_t produced = 0;   // outputs pulled
    bool flushed = false;
};

// The coefficients of `phase` (0 <= phase < phases) for `taps` taps at a
// cutoff of `cutoff` times the input's Nyquist frequency: tap k at distance
// d = k - taps/2 + 1 - phase / phases from the output's position has
// cutoff * sinc(cutoff * d) * kaiser(d / (taps / 2)), and the phase's
// coefficients are divided by their sum (in tap order).
void resampler_phase(double cutoff, int taps, std::int64_t phase, std::int64_t phases, double* out);

// Filter length (even) and cutoff for a ratio step_in : step_out in lowest terms.
int resampler_taps(std::int64_t step_in, std::int64_t step_out);
double resampler_cutoff(std::int64_t step_in, std::int64_t step_out);

// Makes a converter from in_rate to out_rate for `channels` (1 or 2)
// channels.  False when out of memory or out of range.
bool rate_converter_init(RateConverter* r, std::int32_t in_rate, std::int32_t out_rate, int channels);
void rate_converter_free(RateConverter* r);

// Appends `frames` interleaved input frames.  False when out of memory.
bool rate_converter_push(RateConverter* r, const double* in, std::size_t frames);

// Marks the end of the input: the last outputs, which reach past it, can
// then be pulled.  False when out of memory.
bool rate_converter_flush(RateConverter* r);

// Output frames that can be pulled now.
std::size_t rate_converter_ready(const RateConverter* r);

// Writes up to `frames` output frames as quantised interleaved s16 and
// returns how many.
std::size_t rate_converter_pull(RateConverter* r, std::int16_t* out, std::size_t frames);
