// The exp2f, sincosf and exp2 that the FFmpeg plugin puts in place of the C
// library's for its static FFmpeg (plugin/ffmpeg/decoder_math.cpp): rounded
// correctly, as the value in long double rounded to the result's type, over
// the arguments the Opus decoder passes and beyond.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

extern "C" {
double __wrap_exp2(double x);
float __wrap_exp2f(float x);
void __wrap_sincosf(float x, float* s, float* c);
}

namespace {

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
