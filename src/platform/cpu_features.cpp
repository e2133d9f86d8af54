#include "platform/cpu_features.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <cpuid.h>
#endif

namespace {

CpuFeatures ask_processor()
{
    CpuFeatures features{};
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    // GCC's and Clang's processor check also tests the operating system's
    // support (the XSAVE state of the registers).
    __builtin_cpu_init();
    features.avx = __builtin_cpu_supports("avx");
    features.avx512f = __builtin_cpu_supports("avx512f");
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (features.avx512f && __get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
        // "AuthenticAMD" in EBX, EDX, ECX.
        const bool amd = ebx == 0x68747541u && edx == 0x69746e65u && ecx == 0x444d4163u;
        if (amd && __get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
            const unsigned family = ((eax >> 8) & 0xF) + ((eax >> 20) & 0xFF);
            features.avx512_halves = family == 0x19;
        }
    }
#endif
    return features;
}

} // namespace

const CpuFeatures& cpu_features()
{
    static const CpuFeatures features = ask_processor();
    return features;
}
