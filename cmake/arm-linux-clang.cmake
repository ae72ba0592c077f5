# Linux on ARM, built on an x86-64 Debian host with clang and lld (one
# compiler for every target) against Debian's multiarch packages of the target:
# qtbase5-dev, libqt5serialport5-dev, libmodbus-dev and libstdc++-12-dev of
# that architecture. GCC's cross compilers cannot be installed beside
# g++-multilib; clang with --target can. Included by the toolchain files of
# each architecture, which set _nr_hdx_triple, _nr_hdx_processor and
# _nr_hdx_cpu_flags first.
#
# The programs of this build run on the host under qemu-user, each in a PID
# namespace of its own (cmake/emulated-run.sh.in, set up by cmake/emulation.cmake).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${_nr_hdx_processor})
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET ${_nr_hdx_triple})
set(CMAKE_CXX_COMPILER_TARGET ${_nr_hdx_triple})
set(CMAKE_C_FLAGS_INIT "${_nr_hdx_cpu_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_nr_hdx_cpu_flags}")
foreach(_kind EXE SHARED MODULE)
  set(CMAKE_${_kind}_LINKER_FLAGS_INIT "-fuse-ld=lld")
endforeach()
# Binary tools that read any architecture's objects.
set(CMAKE_AR llvm-ar-14 CACHE FILEPATH "archiver")
set(CMAKE_RANLIB llvm-ranlib-14 CACHE FILEPATH "archive index")
set(CMAKE_OBJDUMP llvm-objdump-14 CACHE FILEPATH "object dumper")
set(CMAKE_NM llvm-nm-14 CACHE FILEPATH "symbol lister")
set(CMAKE_STRIP llvm-strip-14 CACHE FILEPATH "strip")

# The target's libraries and packages live in the multiarch folders of the
# host's own tree; its programs (moc, pkg-config) are the host's.
set(CMAKE_LIBRARY_ARCHITECTURE ${_nr_hdx_triple})
set(CMAKE_PREFIX_PATH /usr/lib/${_nr_hdx_triple}/cmake)
set(Qt5_DIR /usr/lib/${_nr_hdx_triple}/cmake/Qt5 CACHE PATH "Qt 5 of ${_nr_hdx_triple}")
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${_nr_hdx_triple}/pkgconfig:/usr/share/pkgconfig)
