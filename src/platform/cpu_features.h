// The instruction sets this processor runs, as the operating system lets
// programs use them.  Asked once, on first use; thread-safe.
#pragma once

struct CpuFeatures {
    bool avx;      // AVX, and the operating system saves the 256-bit registers
    bool avx512f;  // AVX-512 Foundation, and the 512-bit and mask registers
    // 512-bit operations run as two 256-bit halves: AMD family 19h (Zen 4),
    // the one family with AVX-512 that splits them.
    bool avx512_halves;
};

const CpuFeatures& cpu_features();
