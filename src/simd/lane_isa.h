// Instruction sets for code that runs the same scalar sequence of
// operations in every lane of a vector register (one frame, or one filter
// output, per lane), and the choice among them at run time.
//
// Each set has its own small vocabulary of lane operations (lanes_scalar.h,
// lanes_sse2.h, lanes_avx.h, lanes_avx512.h); an algorithm is written once
// as a template over that vocabulary and compiled once per set, one source
// per set.  Every operation is the IEEE operation of the scalar code on each
// lane, nothing fused, nothing reordered across lanes, so every lane's
// result is the scalar result, and no choice of set changes a value.
#pragma once

enum class LaneIsa { Scalar, Sse2, Avx, Avx512 };
inline constexpr int LANE_ISA_COUNT = 4;

// Whether this build and this processor can run isa.  Scalar always can;
// SSE2 wherever the build targets it (every x86 build of the worker); AVX
// and AVX-512F where the build has their kernels (FPW_LANES_AVX,
// FPW_LANES_AVX512) and the processor and the operating system support them
// (platform/cpu_features.h).
bool lane_isa_available(LaneIsa isa);

// The widest available set: AVX-512F, else AVX, else SSE2, else Scalar;
// but AVX rather than AVX-512F where the processor runs 512-bit operations
// in two halves (CpuFeatures::avx512_halves), where the twice as many
// frames a vector cost twice as long and the buffers are twice the size
// (docs/benchmarks.md, "The analysis").  Chosen once.
LaneIsa best_lane_isa();

// The kernel of isa among the kernels of an algorithm compiled once per
// set, kernels[isa] in the order of LaneIsa (null where this build has
// none), or null where this build or this processor cannot run isa.
// Instantiate only in sources compiled for the build's own instruction set.
template <class Kernel>
const Kernel* lane_kernel(LaneIsa isa, const Kernel* const (&kernels)[LANE_ISA_COUNT])
{
    return lane_isa_available(isa) ? kernels[static_cast<int>(isa)] : nullptr;
}
