// Instruction sets for code that runs the same scalar sequence of
// operations in every lane of a vector register (one frame, or one filter
// output, per lane), and the choice among them at run time.
//
// Each set has its own small vocabulary of lane operations (lanes_scalar.h,
// lanes_sse2.h, lanes_avx.h, lanes_avx512.h); an algorithm is written once as a template
// over that vocabulary and compiled once per set.  Every operation is the
// IEEE operation of the scalar code on each lane, nothing fused, nothing
// reordered across lanes, so every lane's result is the scalar result.
#pragma once

enum class LaneIsa { Scalar, Sse2, Avx, Avx512 };

// Whether this build and this processor can run isa.  Scalar always can;
// SSE2 wherever the build targets it (every x86 build of the worker); AVX
// and AVX-512F where the processor and the operating system support them.
bool lane_isa_available(LaneIsa isa);

// The widest available set: AVX-512F, else AVX, else SSE2, else Scalar.
// Chosen once.
LaneIsa best_lane_isa();
