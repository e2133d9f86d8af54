// The generated tables against the C library and against identities that
// need no C library.  (That the committed tables are exactly what the
// generator prints is checked by the CTest gen_trig_matches_sources.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fft/trig_tables.h"
#include "fingerprint/window_table.h"

namespace {

// Distance in units in the last place (count of doubles between a and b).
std::int64_t ulps_apart(double a, double b)
{
    auto key = [](double x) {
        std::int64_t i;
        std::memcpy(&i, &x, sizeof i);
        return i < 0 ? std::int64_t{INT64_MIN} - i : i;  // monotonic in x
    };
    const std::int64_t d = key(a) - key(b);
    return d < 0 ? -d : d;
}

double t(int k)
{
    return std::ldexp(6.283185307, -k);
}

// pi as the sum of two doubles (pi - PI_HI - PI_LO is about 1e-32).
constexpr double PI_HI = 0x1.921fb54442d18p+1;
constexpr double PI_LO = 0x1.1a62633145c07p-53;

} // namespace

// Three seeds sit next to a multiple of pi: t_0 = 2 pi - 2d, t_1 = pi - d,
// t_2 = pi/2 - d/2 with d = pi - 3.1415926535 (about 9e-11).  There
// sin(t_0) = -2 sin(d), sin(t_1) = sin(d), cos(t_2) = sin(d/2), and sin(d)
// equals d to far better than double precision (d^3/6 is 1e-21 relative), so
// these entries are checked against d from a two-part pi, independent of the
// C library.  Subtracting t_1 from PI_HI is exact (Sterbenz).
TEST(TrigTables, SeedsNextToMultiplesOfPiAgreeWithTwoPartPi)
{
    const double d = (PI_HI - t(1)) + PI_LO;
    EXPECT_LE(ulps_apart(FFT_SIN_SEED[0], -2.0 * d), 1);
    EXPECT_LE(ulps_apart(FFT_SIN_SEED[1], d), 1);
    EXPECT_LE(ulps_apart(FFT_COS_SEED[2], 0.5 * d), 1);
    EXPECT_EQ(FFT_COS_SEED[0], 1.0);
    EXPECT_EQ(FFT_COS_SEED[1], -1.0);
    EXPECT_EQ(FFT_SIN_SEED[2], 1.0);
}

// Double-angle identities tie neighbouring entries together without any C
// library: sin t_k = 2 sin t_(k+1) cos t_(k+1) and cos t_k = 2 cos^2 t_(k+1) - 1
// (the latter skipped at k = 2, where it cancels catastrophically; that entry
// is checked above).
TEST(TrigTables, SeedsSatisfyDoubleAngleIdentities)
{
    for (int k = 0; k + 1 < FFT_SEED_COUNT; ++k) {
        const double s = FFT_SIN_SEED[k + 1], c = FFT_COS_SEED[k + 1];
        EXPECT_LE(ulps_apart(FFT_SIN_SEED[k], 2.0 * s * c), 2) << "k = " << k;
        if (k != 2) {
            EXPECT_LE(ulps_apart(FFT_COS_SEED[k], 2.0 * c * c - 1.0), 4) << "k = " << k;
        }
    }
}

// Every seed within 1 ulp of the C library.  Near a multiple of pi a C
// library that reduces its argument with a short pi is off by far more than
// 1 ulp of a result of about 1e-10: the x87 fsin and fcos keep 66 bits of pi,
// which leaves an absolute error of order 2^-66; the mingw build's sin and cos
// (run under wine) return sin(2 pi - 2d) = -0x1.8aea234cp-33, 33 correct bits,
// off by 8e-21.  For those three entries the C library is held only to the
// absolute bound 2^-60 instead; the two-part-pi test above checks them to
// 1 ulp.  glibc meets 1 ulp everywhere.
TEST(TrigTables, SeedsWithinOneUlpOfTheCLibrary)
{
    for (int k = 0; k < FFT_SEED_COUNT; ++k) {
        const double x = t(k);
        const double s = std::sin(x), c = std::cos(x);
        const bool near_pi_multiple_sin = (k == 0 || k == 1);
        const bool near_pi_multiple_cos = (k == 2);
        const double loose = std::ldexp(1.0, -60);
        if (near_pi_multiple_sin && ulps_apart(FFT_SIN_SEED[k], s) > 1) {
            std::printf("C library sin(%a) = %a, table %a: off by %.3g\n", x, s, FFT_SIN_SEED[k],
                        std::fabs(s - FFT_SIN_SEED[k]));
            EXPECT_LE(std::fabs(s - FFT_SIN_SEED[k]), loose) << "k = " << k;
        } else {
            EXPECT_LE(ulps_apart(FFT_SIN_SEED[k], s), 1) << "sin, k = " << k;
        }
        if (near_pi_multiple_cos && ulps_apart(FFT_COS_SEED[k], c) > 1) {
            std::printf("C library cos(%a) = %a, table %a: off by %.3g\n", x, c, FFT_COS_SEED[k],
                        std::fabs(c - FFT_COS_SEED[k]));
            EXPECT_LE(std::fabs(c - FFT_COS_SEED[k]), loose) << "k = " << k;
        } else {
            EXPECT_LE(ulps_apart(FFT_COS_SEED[k], c), 1) << "cos, k = " << k;
        }
    }
}

// The window cosines within 1 ulp of the C library at the same double
// argument; the entries where the C library is not correctly rounded are
// listed (glibc 2.36 has one, at j = 777).
TEST(WindowTable, WithinOneUlpOfTheCLibrary)
{
    int differ = 0;
    for (int j = 0; j < WINDOW_COS_COUNT; ++j) {
        const double x = (static_cast<double>(j) * 6.283185307) / 2047.0;
        const double c = std::cos(x);
        EXPECT_LE(ulps_apart(WINDOW_COS[j], c), 1) << "j = " << j;
        if (c != WINDOW_COS[j]) {
            ++differ;
            std::printf("C library cos at j = %d: %a, table %a\n", j, c, WINDOW_COS[j]);
        }
    }
    std::printf("%d of %d window cosines differ from the C library by 1 ulp\n", differ, WINDOW_COS_COUNT);
    EXPECT_EQ(WINDOW_COS[0], 1.0);
}
