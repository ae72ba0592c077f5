# 32-bit ARM Linux with hard float (armhf), the CPU of older and smaller
# operator panels. clang-14 --target, lld and the multiarch armhf packages.
set(_nr_hdx_triple arm-linux-gnueabihf)
set(_nr_hdx_processor armv7l)
# Debian's armhf baseline, which every armhf panel meets:
#   -march=armv7-a       ARMv7-A instruction set
#   -mthumb              Thumb-2 code, as Debian's own armhf packages are built
#   -mfpu=vfpv3-d16      VFPv3 with 16 double registers (no NEON assumed)
#   -mfloat-abi=hard     floating-point arguments in VFP registers (the "hf"
#                        of the name: a soft-float armel library would not link)
set(_nr_hdx_cpu_flags "-march=armv7-a -mthumb -mfpu=vfpv3-d16 -mfloat-abi=hard")
include(${CMAKE_CURRENT_LIST_DIR}/arm-linux-clang.cmake)
