# Compile flags shared by every target.  Results are bit-exact only when the
# compiler keeps IEEE single and double arithmetic as written: no fast-math,
# no fused multiply-add contraction, and SSE2 instead of x87 on 32-bit x86.
add_compile_options(-Wall -Wextra -ffp-contract=off -fno-fast-math)
# Instruction sets beyond the build's own (AVX, AVX-512F) are given per
# source, to the lane kernels only: fpw_lane_isa_sources in
# src/simd/CMakeLists.txt.

if(WIN32)
  # 32-bit Windows: SSE2 arithmetic (x87 extended precision changes results);
  # realign the stack at thread and DLL entry points, where Windows only
  # guarantees 4 bytes; link the compiler runtime statically.
  add_compile_options(-msse2 -mfpmath=sse -mstackrealign)
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()
