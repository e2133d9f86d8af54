// Design of the two anti-aliasing low-pass filters of the resampler:
// Kaiser-windowed sinc (beta = 5), scaled by 1/Dd, each coefficient rounded
// to 8 significant decimal digits.  Shared by the table generator and by the
// test that regenerates the committed tables.  Uses the C library's sin,
// sqrt and exp, so it is meant for native builds only; the worker itself
// uses the committed literal tables.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace filter_design {

inline constexpr double KAISER_BETA = 5.0;

// Zeroth-order modified Bessel function of the first kind, by its power
// series sum ((x/2)^k / k!)^2, summed until the terms no longer matter.
inline double bessel_i0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    const double half = x / 2.0;
    for (int k = 1; k < 200; ++k) {
        term *= half / k;
        const double sq = term * term;
        sum += sq;
        if (sq < sum * 1e-21) break;
    }
    return sum;
}

inline double sinc(double x)
{
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

// Kaiser window of length taps at position n.
inline double kaiser(int n, int taps)
{
    const double t = (2.0 * n) / (taps - 1) - 1.0;
    return bessel_i0(KAISER_BETA * std::sqrt(1.0 - t * t)) / bessel_i0(KAISER_BETA);
}

// Coefficient n of a filter with `taps` taps designed for factor dd, before
// rounding.
inline double coefficient(int n, int taps, int dd)
{
    const double x = static_cast<double>(n - (taps - 1) / 2) / dd;
    return (1.0 / dd) * sinc(x) * kaiser(n, taps);
}

// Decimal literal of v rounded to 8 significant digits ("%.8g"); buf must
// hold at least 32 characters.
inline void format_coefficient(double v, char* buf, std::size_t size)
{
    std::snprintf(buf, size, "%.8g", v);
}

// Coefficient n as the committed table holds it: the double nearest to its
// 8-digit decimal literal.
inline double rounded_coefficient(int n, int taps, int dd)
{
    char buf[32];
    format_coefficient(coefficient(n, taps, dd), buf, sizeof buf);
    return std::strtod(buf, nullptr);
}

} // namespace filter_design
