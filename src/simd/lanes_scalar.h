// Lane operations, one lane: plain double and float arithmetic.  The
// fallback for builds without SSE2, and the plain form of the algorithms
// written over the vocabulary.
#pragma once

#include <cstdint>

struct LanesScalar {
    static constexpr int N = 1;  // lanes
    using D = double;            // N doubles
    using F = float;             // N floats

    static D add(D a, D b) { return a + b; }
    static D sub(D a, D b) { return a - b; }
    static D mul(D a, D b) { return a * b; }
    static D bcast(const double* p) { return *p; }
    static D loadd(const double* p) { return *p; }  // N adjacent doubles
    static void stored(double* p, D v) { *p = v; }
    // A value stored COPIES times in a row, in every lane (here stored
    // once and broadcast).
    static constexpr int COPIES = 1;
    static D bcast_copies(const double* p) { return *p; }
    static D zerod() { return 0.0; }

    static F addf(F a, F b) { return a + b; }
    static F subf(F a, F b) { return a - b; }
    static F mulf(F a, F b) { return a * b; }
    static F zerof() { return 0.0f; }
    static F loadf(const float* p) { return *p; }  // N adjacent floats
    static void storef(float* p, F v) { *p = v; }
    static void storef_lanes(float* p, F v) { *p = v; }  // N floats, no alignment

    static D widen(F v) { return static_cast<double>(v); }
    static F narrow(D v) { return static_cast<float>(v); }  // round to nearest
    // p[0], p[stride], ..., p[(N - 1) * stride], converted exactly.
    static D load_i16_strided(const std::int16_t* p, std::int32_t) { return static_cast<double>(p[0]); }

    // ROWS rows of N doubles from 16-bit samples at once, for the
    // resampler's input rows: lane b of row g = p[g * Step + b * lane_step],
    // converted exactly, for Step 1 and 2 (with Step 2 it may read the
    // sample after the last one of each lane).  The vector sets convert a
    // block of samples of every lane together and transpose them; with one
    // lane a row is one sample, and the rows are taken one at a time.
    static constexpr int ROWS = 1;
    template <int Step>
    static void rows_i16(double* rows, const std::int16_t* p, std::int32_t)
    {
        rows[0] = static_cast<double>(p[0]);
    }
};
