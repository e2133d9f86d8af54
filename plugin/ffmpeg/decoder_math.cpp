// The C library's exponential and trigonometric functions that FFmpeg's
// Opus decoder calls for every frame (exp2f for the band energies, sincosf
// for the stereo angles, exp2 for the header's output gain), as
// __wrap_exp2f, __wrap_sincosf and __wrap_exp2: the plugin is linked with
// -Wl,--wrap=exp2f and so on (fpw_decoder_math in CMakeLists.txt), so that
// the static FFmpeg inside it calls these instead of the C library's.  The
// Windows runtime and glibc round them differently, which gave other Opus
// PCM on the Windows build.  Computed in double with + - * / only, in one
// fixed order, then rounded to the result's type: the same values on every
// build and processor; exp2f and sincosf correctly rounded, exp2 within
// two units in the last place.
//
// glibc's own are not always correctly rounded, so a plugin on a shared
// FFmpeg (which calls them and cannot be wrapped) can give Opus PCM a unit
// apart here and there.

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

constexpr double LN2 = 0.69314718055994530942;
constexpr double TWO_OVER_PI = 0.63661977236758134308;
// pi/2 split in two for an exact reduction of |x| < 2^20: the first part's
// low bits are zero, so k times it is exact.
constexpr double PIO2_HI = 1.57079632673412561417e+00;
constexpr double PIO2_LO = 6.07710050650619224932e-11;

double floor_of(double x)
{
    // x within the int64 range (the callers ensure it).
    const double t = static_cast<double>(static_cast<std::int64_t>(x));
    return t > x ? t - 1.0 : t;
}

// 2^n for -1074 <= n <= 1023, from its bits.
double power_of_two(int n)
{
    if (n < -1022) return power_of_two(n + 60) / 1152921504606846976.0;  // 2^60
    const std::uint64_t bits = static_cast<std::uint64_t>(n + 1023) << 52;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

double exp2_of(double x)
{
    if (x != x) return x;
    if (x >= 1024.0) return std::numeric_limits<double>::infinity();
    if (x < -1080.0) return 0.0;
    const double n = floor_of(x + 0.5);
    const double y = (x - n) * LN2;  // |y| <= ln(2) / 2
    // e^y = 1 + y (1 + y/2 (1 + y/3 (...))), from the innermost term out.
    double sum = 1.0;
    for (int k = 20; k >= 1; --k) sum = 1.0 + sum * y / static_cast<double>(k);
    const int e = static_cast<int>(n);
    if (e < -1000) return sum * power_of_two(e + 60) / 1152921504606846976.0;
    return sum * power_of_two(e);
}

// sin and cos of x for |x| < 2^20.
void sincos_of(double x, double* s, double* c)
{
    const double k = floor_of(x * TWO_OVER_PI + 0.5);
    const double r = (x - k * PIO2_HI) - k * PIO2_LO;  // |r| <= pi/4 (about)
    const double r2 = r * r;
    double sin_term = r, sin_sum = r, cos_term = 1.0, cos_sum = 1.0;
    for (int i = 1; i <= 11; ++i) {
        sin_term = -sin_term * r2 / static_cast<double>((2 * i) * (2 * i + 1));
        sin_sum += sin_term;
        cos_term = -cos_term * r2 / static_cast<double>((2 * i - 1) * (2 * i));
        cos_sum += cos_term;
    }
    const std::int64_t q = static_cast<std::int64_t>(k) & 3;
    switch (q) {
    case 0: *s = sin_sum; *c = cos_sum; break;
    case 1: *s = cos_sum; *c = -sin_sum; break;
    case 2: *s = -sin_sum; *c = -cos_sum; break;
    default: *s = -cos_sum; *c = sin_sum; break;
    }
}

// The float results, fast: the same reductions as exp2_of and sincos_of,
// then polynomials in Horner form with the Taylor coefficients as constants
// (no division), each within about 5e-16 of the exact value, as the series
// above are within about 1e-15.  Two such values can round to different
// floats only where the exact value lies within their distance of the
// midpoint between two floats; so wherever the fast value is farther than
// 2^-44 (relative, 5.7e-14) from every such midpoint, that is, the whole
// band around it rounds to one float, that float is the series' float too,
// and elsewhere (about one argument in 10^7) the series are computed.

// Whether every double within 2^-44 of v, relative, rounds to one float.
bool rounds_surely(double v)
{
    constexpr double BAND = 1.0 / 17592186044416.0;  // 2^-44
    return static_cast<float>(v - v * BAND) == static_cast<float>(v + v * BAND);
}

// 1/k! for k = 1 .. 13.
constexpr double INVERSE_FACTORIAL[14] = {
    1.0,
    1.0,
    1.0 / 2.0,
    1.0 / 6.0,
    1.0 / 24.0,
    1.0 / 120.0,
    1.0 / 720.0,
    1.0 / 5040.0,
    1.0 / 40320.0,
    1.0 / 362880.0,
    1.0 / 3628800.0,
    1.0 / 39916800.0,
    1.0 / 479001600.0,
    1.0 / 6227020800.0,
};

// exp2_of(x) rounded to float, for -150 < x < 128.
float exp2f_fast(double x)
{
    const double n = floor_of(x + 0.5);
    const double y = (x - n) * LN2;  // |y| <= ln(2) / 2: y^14 / 14! < 5e-18
    double sum = INVERSE_FACTORIAL[13];
    for (int k = 12; k >= 0; --k) sum = sum * y + INVERSE_FACTORIAL[k];
    const double v = sum * power_of_two(static_cast<int>(n));
    if (rounds_surely(v)) return static_cast<float>(v);
    return static_cast<float>(exp2_of(x));
}

// sincos_of(x) rounded to floats, for |x| < 2^20.
void sincosf_fast(double x, float* s, float* c)
{
    const double k = floor_of(x * TWO_OVER_PI + 0.5);
    const double r = (x - k * PIO2_HI) - k * PIO2_LO;
    const double r2 = r * r;
    // sin r = r (1 - r^2/3! + ... - r^14/15!), cos r = 1 - r^2/2! + ... + r^16/16!
    // (|r| < 0.8: the next terms are below 6e-17 relative).
    double sin_sum = -1.0 / 1307674368000.0;  // -1/15!
    sin_sum = sin_sum * r2 + 1.0 / 6227020800.0;
    sin_sum = sin_sum * r2 - 1.0 / 39916800.0;
    sin_sum = sin_sum * r2 + 1.0 / 362880.0;
    sin_sum = sin_sum * r2 - 1.0 / 5040.0;
    sin_sum = sin_sum * r2 + 1.0 / 120.0;
    sin_sum = sin_sum * r2 - 1.0 / 6.0;
    sin_sum = (sin_sum * r2) * r + r;
    double cos_sum = 1.0 / 20922789888000.0;  // 1/16!
    cos_sum = cos_sum * r2 - 1.0 / 87178291200.0;
    cos_sum = cos_sum * r2 + 1.0 / 479001600.0;
    cos_sum = cos_sum * r2 - 1.0 / 3628800.0;
    cos_sum = cos_sum * r2 + 1.0 / 40320.0;
    cos_sum = cos_sum * r2 - 1.0 / 720.0;
    cos_sum = cos_sum * r2 + 1.0 / 24.0;
    cos_sum = cos_sum * r2 - 0.5;
    cos_sum = cos_sum * r2 + 1.0;
    if (!rounds_surely(sin_sum) || !rounds_surely(cos_sum)) {
        double sd = 0.0, cd = 0.0;
        sincos_of(x, &sd, &cd);
        *s = static_cast<float>(sd);
        *c = static_cast<float>(cd);
        return;
    }
    const float sf = static_cast<float>(sin_sum), cf = static_cast<float>(cos_sum);
    switch (static_cast<std::int64_t>(k) & 3) {
    case 0: *s = sf; *c = cf; break;
    case 1: *s = cf; *c = -sf; break;
    case 2: *s = -sf; *c = -cf; break;
    default: *s = -cf; *c = sf; break;
    }
}

} // namespace

#ifdef _WIN32
#define FPW_HIDDEN
#else
#define FPW_HIDDEN __attribute__((visibility("hidden")))
#endif

extern "C" {

FPW_HIDDEN double __wrap_exp2(double x);
FPW_HIDDEN float __wrap_exp2f(float x);
FPW_HIDDEN void __wrap_sincosf(float x, float* s, float* c);
// The series alone, which the fast paths of the two above must equal
// (decoder_math_test).
FPW_HIDDEN float fpw_exp2f_series(float x);
FPW_HIDDEN void fpw_sincosf_series(float x, float* s, float* c);

double __wrap_exp2(double x)
{
    return exp2_of(x);
}

float fpw_exp2f_series(float x)
{
    return static_cast<float>(exp2_of(static_cast<double>(x)));
}

float __wrap_exp2f(float x)
{
    const double d = static_cast<double>(x);
    if (d > -150.0 && d < 128.0) return exp2f_fast(d);
    return fpw_exp2f_series(x);  // NaN, 0 and infinity
}

void fpw_sincosf_series(float x, float* s, float* c)
{
    const double d = static_cast<double>(x);
    if (!(d > -1048576.0 && d < 1048576.0)) {
        // Outside what the decoder asks for (angles of a quarter turn).
        *s = *c = d != d ? x : 0.0f;
        return;
    }
    double sd = 0.0, cd = 0.0;
    sincos_of(d, &sd, &cd);
    *s = static_cast<float>(sd);
    *c = static_cast<float>(cd);
}

void __wrap_sincosf(float x, float* s, float* c)
{
    const double d = static_cast<double>(x);
    if (d > -1048576.0 && d < 1048576.0) {
        sincosf_fast(d, s, c);
        return;
    }
    fpw_sincosf_series(x, s, c);
}

} // extern "C"
