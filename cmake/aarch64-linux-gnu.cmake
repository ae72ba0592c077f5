# 64-bit ARM Linux (arm64: ARMv8-A, AArch64), the CPU of most current
# operator panels. clang-14 --target, lld and the multiarch arm64 packages.
set(_nr_hdx_triple aarch64-linux-gnu)
set(_nr_hdx_processor aarch64)
# Debian's arm64 baseline, ARMv8-A, is the compiler's default for this target.
set(_nr_hdx_cpu_flags "")
include(${CMAKE_CURRENT_LIST_DIR}/arm-linux-clang.cmake)
