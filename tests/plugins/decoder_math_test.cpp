// The exp2f, sincosf and exp2 that the FFmpeg plugin puts in place of the C
// library's for its static FFmpeg (plugin/ffmpeg/decoder_math.cpp): rounded
// correctly, as the value in long double rounded to the result's type, over
// the arguments the Opus decoder passes and beyond.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

extern "C" {
double __wrap_exp2(double x);
float __wrap_exp2f(float x);
void __wrap_sincosf(float x, float* s, float* c);
float fpw_exp2f_series(float x);
void fpw_sincosf_series(float x, float* s, float* c);
}

namespace {

float float_of_bits(std::uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

bool same_bits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The fast exp2f and sincosf (polynomials, with the series where a value
// lies near a rounding boundary) give the floats of the series, bit for
// bit, on every 211th float of both signs (all exponents, NaNs and
// infinities among them) and on the arguments around the boundaries
// listed.
TEST(DecoderMath, FastPathsGiveTheFloatsOfTheSeries)
{
    long exp_wrong = 0, sin_wrong = 0, cos_wrong = 0;
    const auto check = [&](float x) {
        exp_wrong += !same_bits(__wrap_exp2f(x), fpw_exp2f_series(x));
        float s = 0, c = 0, s_series = 0, c_series = 0;
        __wrap_sincosf(x, &s, &c);
        fpw_sincosf_series(x, &s_series, &c_series);
        sin_wrong += !same_bits(s, s_series);
        cos_wrong += !same_bits(c, c_series);
    };
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 211) check(float_of_bits(static_cast<std::uint32_t>(bits)));
    // Where the fast paths hand over to the series or end: the ranges'
    // ends, zeros, and quarter turns, where sine or cosine is near zero.
    const float edges[] = {-150.0f, -149.0f, -126.0f, 127.0f, 128.0f, 0.0f, -0.0f, 1e-30f, -1e-30f,
                           1.5707964f, 3.1415927f, 4.712389f, -1.5707964f, 1048575.9f, 1048576.0f};
    for (float e : edges) {
        float x = e;
        for (int k = 0; k < 200; ++k, x = std::nextafter(x, INFINITY)) check(x);
        x = e;
        for (int k = 0; k < 200; ++k, x = std::nextafter(x, -INFINITY)) check(x);
    }
    EXPECT_EQ(exp_wrong, 0);
    EXPECT_EQ(sin_wrong, 0);
    EXPECT_EQ(cos_wrong, 0);
}

TEST(DecoderMath, Exp2fIsCorrectlyRounded)
{
    long wrong = 0;
    for (std::int32_t i = 0; i <= 2000000; ++i) {
        const float x = -149.0f + 276.0f * static_cast<float>(i) / 2000000.0f;  // -149 .. 127
        wrong += __wrap_exp2f(x) != static_cast<float>(std::exp2(static_cast<long double>(x)));
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(__wrap_exp2f(0.0f), 1.0f);
    EXPECT_EQ(__wrap_exp2f(-3.0f), 0.125f);
    EXPECT_EQ(__wrap_exp2f(32.0f), 4294967296.0f);
    EXPECT_EQ(__wrap_exp2f(200.0f), INFINITY);
    EXPECT_EQ(__wrap_exp2f(-200.0f), 0.0f);
    EXPECT_TRUE(std::isnan(__wrap_exp2f(NAN)));
}

TEST(DecoderMath, SincosfIsCorrectlyRounded)
{
    long wrong = 0;
    for (std::int32_t i = 0; i <= 2000000; ++i) {
        const float x = -7.0f + 14.0f * static_cast<float>(i) / 2000000.0f;
        float s = 0, c = 0;
        __wrap_sincosf(x, &s, &c);
        const long double xl = x;
        wrong += s != static_cast<float>(std::sin(xl));
        wrong += c != static_cast<float>(std::cos(xl));
    }
    EXPECT_EQ(wrong, 0);
    float s = 1, c = 0;
    __wrap_sincosf(0.0f, &s, &c);
    EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(c, 1.0f);
}

TEST(DecoderMath, Exp2IsWithinTwoUnitsInTheLastPlace)
{
    for (double x = -60.0; x <= 60.0; x += 0.001) {
        const double want = static_cast<double>(std::exp2(static_cast<long double>(x)));
        EXPECT_LE(std::fabs(__wrap_exp2(x) - want), std::fabs(want) * 4.5e-16) << x;
    }
    EXPECT_EQ(__wrap_exp2(0.0), 1.0);  // the usual header gain of 0 dB
    EXPECT_EQ(__wrap_exp2(10.0), 1024.0);
}

} // namespace
