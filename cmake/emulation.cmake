# An ARM build's programs run on the x86-64 build machine under qemu-user,
# each test in a PID namespace of its own (emulated-run.sh.in says why). This
# makes the runner, build/<preset>/emulated-run.sh, and the library it preloads
# into every emulated program, and makes the runner the emulator of every test
# and of the test discovery.
#
# Included for a cross build to Linux on aarch64 or ARMv7, before any target.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(NR_HDX_BINFMT_NAME aarch64)
  set(_qemu qemu-aarch64)
  set(NR_HDX_BINFMT_MAGIC [[\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00]])
else()
  set(NR_HDX_BINFMT_NAME arm)
  set(_qemu qemu-arm)
  set(NR_HDX_BINFMT_MAGIC [[\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00]])
endif()
# Any OS/ABI byte; executables and shared objects (ET_EXEC, ET_DYN) alike.
set(NR_HDX_BINFMT_MASK [[\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff]])
find_program(NR_HDX_QEMU ${_qemu} REQUIRED)
find_program(NR_HDX_UNSHARE unshare REQUIRED)

# The preload library is built now, with this build's compiler: the test
# discovery, which runs as the test programs are linked, needs it already.
set(NR_HDX_EMULATION_PRELOAD "${PROJECT_BINARY_DIR}/emulation/libnr_hdx_no_pidfd.so")
set(_preload_source "${CMAKE_CURRENT_LIST_DIR}/emulation-preload.c")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_preload_source}")
file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/emulation")
separate_arguments(_flags UNIX_COMMAND "${CMAKE_C_FLAGS}")
execute_process(
  COMMAND ${CMAKE_C_COMPILER} --target=${CMAKE_C_COMPILER_TARGET} ${_flags} -O2 -Wall -Wextra
    -Werror -shared -fPIC -fuse-ld=lld -o "${NR_HDX_EMULATION_PRELOAD}" "${_preload_source}" -ldl
  RESULT_VARIABLE _rc ERROR_VARIABLE _error)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "The emulation's preload library did not build:\n${_error}")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/emulated-run.sh.in "${PROJECT_BINARY_DIR}/emulated-run.sh"
  @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${PROJECT_BINARY_DIR}/emulated-run.sh")
