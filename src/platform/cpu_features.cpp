#include "platform/cpu_features.h"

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
#endif
    return features;
}

} // namespace

const CpuFeatures& cpu_features()
{
    static const CpuFeatures features = ask_processor();
    return features;
}
