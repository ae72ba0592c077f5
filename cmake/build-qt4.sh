#!/usr/bin/env bash
# Builds Qt 4.8 Core (QtCore with moc, rcc and qmake, which CMake's Qt 4
# support asks for) for one target from the Qt 4.8.7 source archive, and
# installs it into a cache directory outside the clone. Hosts built on Qt 4
# hand the driver Qt 4's QString, QByteArray and QList, so a driver for them is
# built against this Qt, not Qt 5. A finished install whose version, target,
# options, archive and patches match is reused as it stands.
#
# Usage: bash cmake/build-qt4.sh TARGET [-j N]
#   TARGET   x64    64-bit Linux   (linux-g++-64)
#            i386   32-bit Linux   (linux-g++-32, g++-multilib)
#            win32  32-bit Windows (MinGW-w64 cross build, posix threads)
#            armhf  32-bit ARM Linux, ARMv7-A hard float (clang-14 cross build)
#            arm64  64-bit ARM Linux (clang-14 cross build; see the caveat below)
#   prints the install prefix on its last line.
# Qt 4.8.7 has atomics of its own for 32-bit ARM, none for arm64: an arm64
# QtCore falls back to Qt's generic atomics, and a driver built against it
# imports their functions (QBasicAtomicInt_* and QBasicAtomicPointer_*),
# which a host's own arm64 Qt 4 kit, patched in its own way, may not export.
# For an arm64 Qt 4 host, build the driver against that host's kit
# (NR_HDX_QT4_PREFIX); this script's arm64 kit serves the tests here.
# Environment:
#   NR_HDX_QT4_PREFIX   an installed Qt 4 SDK to use instead (a host's own kit):
#                       checked and printed, nothing is built
#   NR_HDX_QT4_ARCHIVE  the source archive qt-4.8.7-core-src.tar.xz, when it is
#                       not in ../shared/deps beside the clone
#   NR_HDX_QT4_CACHE    the cache directory (default /var/cache/nr-hdx when
#                       writable, else ${XDG_CACHE_HOME:-$HOME/.cache}/nr-hdx)
#   NR_HDX_QT4_WORK     where the sources are unpacked and built (default:
#                       <prefix>.build, removed after a successful install)
set -euo pipefail

qt_version=4.8.7
archive_name=qt-${qt_version}-core-src.tar.xz
here=$(cd "$(dirname "$0")" && pwd)
clone=$(cd "$here/.." && pwd)

target=${1:-}
shift || true
jobs=$(nproc)
if [ "${1:-}" = "-j" ] && [ -n "${2:-}" ]; then jobs=$2; fi

case "$target" in
  x64) triple=x86_64-linux-gnu platform=linux-g++-64 ;;
  i386) triple=i386-linux-gnu platform=linux-g++-32 ;;
  win32) triple=i686-w64-mingw32 platform=linux-g++-64 ;;
  # The same CPU flags as cmake/arm-linux-gnueabihf.cmake and
  # cmake/aarch64-linux-gnu.cmake, which build the driver for these kits.
  armhf)
    triple=arm-linux-gnueabihf platform=linux-g++-64 arch=arm
    cpu_flags="-march=armv7-a -mthumb -mfpu=vfpv3-d16 -mfloat-abi=hard"
    ;;
  arm64) triple=aarch64-linux-gnu platform=linux-g++-64 arch=aarch64 cpu_flags="" ;;
  *)
    echo "usage: bash cmake/build-qt4.sh x64|i386|win32|armhf|arm64 [-j N]" >&2
    exit 2
    ;;
esac

# The core library file of an install for this target.
core_library() {
  if [ "$target" = win32 ]; then echo "$1/bin/QtCore4.dll"; else echo "$1/lib/libQtCore.so.4"; fi
}

# Said whenever this script hands out its arm64 kit (see the top).
arm64_note() {
  if [ "$target" = arm64 ]; then
    echo "note: Qt 4.8 has no arm64 atomics; this QtCore uses Qt's generic ones" \
      "(QBasicAtomicInt_*, QBasicAtomicPointer_*), which a driver built against it imports." \
      "For an arm64 Qt 4 host, build the driver against the host's own Qt 4 kit:" \
      "-DNR_HDX_QT4_PREFIX=/path/to/that/kit."
  fi
}

if [ -n "${NR_HDX_QT4_PREFIX:-}" ]; then
  if [ -x "$NR_HDX_QT4_PREFIX/bin/qmake" ] || [ -x "$NR_HDX_QT4_PREFIX/bin/qmake.exe" ]; then
    echo "Qt 4 for ${target}: using the installed kit $NR_HDX_QT4_PREFIX"
    echo "$NR_HDX_QT4_PREFIX"
    exit 0
  fi
  echo "NR_HDX_QT4_PREFIX=$NR_HDX_QT4_PREFIX holds no bin/qmake of a Qt 4 kit" >&2
  exit 1
fi

# shellcheck source=cmake/nr-hdx-cache.sh
. "$here/nr-hdx-cache.sh"
cache=${NR_HDX_QT4_CACHE:-$(default_cache)}
prefix=$cache/qt-${qt_version}-${triple}
work=${NR_HDX_QT4_WORK:-${prefix}.build}

# The archive: the one named in the environment, else the dependencies folder
# that sits beside the clone (for a git worktree, also beside the checkout that
# holds the repository).
looked=()
if [ -n "${NR_HDX_QT4_ARCHIVE:-}" ]; then
  archive=$NR_HDX_QT4_ARCHIVE
  looked+=("$archive (NR_HDX_QT4_ARCHIVE)")
else
  beside=("$clone/..")
  common=$(git -C "$clone" rev-parse --path-format=absolute --git-common-dir 2>/dev/null || true)
  [ -n "$common" ] && beside+=("$common/../..")
  for dir in "${beside[@]}"; do
    candidate=$(cd "$dir" && pwd -P)/shared/deps/$archive_name
    [ "${archive:-}" = "$candidate" ] && continue
    archive=$candidate
    looked+=("$archive")
    [ -f "$archive" ] && break
  done
fi
if [ ! -f "$archive" ]; then
  {
    echo "Qt ${qt_version} source archive not found; looked in:"
    printf '  %s\n' "${looked[@]}"
    echo "Name the archive with NR_HDX_QT4_ARCHIVE=/path/to/$archive_name,"
    echo "or an installed Qt 4 kit for this target with NR_HDX_QT4_PREFIX=/path/to/qt4."
  } >&2
  exit 3
fi

# Only QtCore and what building it needs; no GUI, no other modules. On Linux
# iconv stays on: without it QtCore wants text codecs that the archive does not
# carry. Windows has no iconv; QtCore converts text with the system's calls.
configure_options=(
  -opensource -confirm-license -release -shared -no-pch -fast -silent
  -no-gui -no-qt3support -no-xmlpatterns -no-multimedia -no-audio-backend -no-phonon
  -no-phonon-backend -no-svg -no-webkit -no-javascript-jit -no-script -no-scripttools
  -no-declarative -no-opengl -no-openvg -no-dbus -no-openssl -no-sql-sqlite -no-glib
  -no-nis -no-cups -no-accessibility -qt-zlib
  -nomake examples -nomake demos -nomake tools -nomake translations -nomake docs
  -platform "$platform"
)
# ICU is left out so that QtCore is the same whether or not the build machine
# has ICU's headers: this Qt would only look for old-named ICU symbols at run
# time.
[ "$target" = win32 ] || configure_options+=(-iconv -no-icu)
if [ "$target" = win32 ]; then
  configure_options+=(-no-iconv -xplatform win32-g++-4.6 -device-option "CROSS_COMPILE=${triple}-")
fi
# ARM: QtCore with clang-14 --target and lld (a mkspec of ours, written into
# the sources below); qmake, moc and rcc are programs of the build machine.
arm_platform=linux-clang-${target}
case "$target" in
  armhf | arm64) configure_options+=(-xplatform "$arm_platform" -arch "$arch") ;;
esac
archive_sum=$(sha256sum "$archive" | cut -d' ' -f1)
patches=("$here"/qt4-patches/*.patch)
patch_sum=$(cat "${patches[@]}" | sha256sum | cut -d' ' -f1)
stamp_text="qt ${qt_version} ${target} archive ${archive_sum} patches ${patch_sum} ${configure_options[*]}"
case "$target" in
  armhf | arm64) stamp_text+=" cpu ${cpu_flags}" ;;
esac

# One build of a target at a time in a cache: a second run waits, then reuses
# what the first installed.
mkdir -p "$cache"
exec 9>"$prefix.lock"
flock 9
if [ -f "$prefix/.nr-hdx-stamp" ] && [ "$(cat "$prefix/.nr-hdx-stamp")" = "$stamp_text" ] &&
  [ -f "$(core_library "$prefix")" ] && [ -x "$prefix/bin/qmake" ]; then
  echo "Qt ${qt_version} for ${target}: reusing $prefix"
  arm64_note
  echo "$prefix"
  exit 0
fi

tools=(make perl patch tar xz flock)
case "$target" in
  x64 | i386) tools+=(g++) ;;
  win32) tools+=(g++ "${triple}-g++-posix" "${triple}-gcc-posix" "${triple}-objdump" "${triple}-strip") ;;
  armhf | arm64) tools+=(g++ clang-14 clang++-14 ld.lld llvm-ar-14 llvm-strip-14 llvm-objcopy-14) ;;
esac
for tool in "${tools[@]}"; do
  if ! command -v "$tool" >/dev/null; then
    echo "missing $tool: run .ci/install first" >&2
    exit 1
  fi
done

rm -rf "$work"
mkdir -p "$work"
cd "$work"
echo "unpacking $archive into $work"
tar xf "$archive"
src=$work/qt-${qt_version}-core-src
for p in "${patches[@]}"; do
  patch -s -d "$src" -p1 <"$p"
done

bin=$work/bin
mkdir -p "$bin"
if [ "$target" = win32 ]; then
  # The posix-threads flavour of the cross compiler under the plain names the
  # mkspec asks for.
  for tool in gcc g++; do
    ln -sf "$(command -v "${triple}-${tool}-posix")" "$bin/${triple}-${tool}"
  done
fi
export PATH="$bin:$PATH"

if [ "$target" = armhf ] || [ "$target" = arm64 ]; then
  # Qt's Linux mkspec with the target's compilers, from the multiarch packages
  # of the target (libstdc++-12-dev:<arch>, as .ci/install installs).
  platform_dir=$src/mkspecs/$arm_platform
  mkdir -p "$platform_dir"
  cat >"$platform_dir/qmake.conf" <<CONF
MAKEFILE_GENERATOR = UNIX
TARGET_PLATFORM = unix
TEMPLATE = app
CONFIG += qt warn_on release incremental link_prl
QT += core gui
QMAKE_INCREMENTAL_STYLE = sublib
include(../common/linux.conf)
include(../common/gcc-base-unix.conf)
include(../common/g++-unix.conf)
QMAKE_CC = clang-14 --target=${triple} ${cpu_flags}
QMAKE_CXX = clang++-14 --target=${triple} ${cpu_flags}
QMAKE_LINK = clang++-14 --target=${triple} ${cpu_flags}
QMAKE_LINK_SHLIB = clang++-14 --target=${triple} ${cpu_flags}
QMAKE_LINK_C = clang-14 --target=${triple} ${cpu_flags}
QMAKE_LINK_C_SHLIB = clang-14 --target=${triple} ${cpu_flags}
QMAKE_LFLAGS += -fuse-ld=lld
QMAKE_CFLAGS += -Qunused-arguments
QMAKE_CXXFLAGS += -Qunused-arguments
QMAKE_AR = llvm-ar-14 cqs
QMAKE_OBJCOPY = llvm-objcopy-14
QMAKE_STRIP = llvm-strip-14
load(qt_config)
CONF
  printf '#include "../linux-g++/qplatformdefs.h"\n' >"$platform_dir/qplatformdefs.h"
fi

# Qt 4 builds in its source tree; the tree lives only as long as the build.
cd "$src"
echo "configuring for ${target} (log: $src/configure.log)"
start=$(date +%s)
MAKEFLAGS="-j$jobs" ./configure -prefix "$prefix" "${configure_options[@]}" </dev/null \
  >configure.log 2>&1 || { tail -n 60 configure.log >&2; exit 1; }
echo "configured in $(($(date +%s) - start)) s"

start=$(date +%s)
echo "building QtCore and the host tools with $jobs jobs (log: $src/make.log)"
subs=(sub-tools-bootstrap sub-moc sub-rcc sub-corelib)
[ "$target" = win32 ] && subs+=(sub-winmain)
make -C src -j"$jobs" "${subs[@]}" >make.log 2>&1 || { tail -n 60 make.log >&2; exit 1; }
echo "built in $(($(date +%s) - start)) s"

rm -rf "$prefix"
{
  make -C src sub-corelib-install_subtargets sub-moc-install_subtargets sub-rcc-install_subtargets
  [ "$target" = win32 ] && make -C src sub-winmain-install_subtargets
  make install_qmake install_mkspecs
} >install.log 2>&1 || { tail -n 60 install.log >&2; exit 1; }
if [ "$target" = win32 ]; then
  # The compiler's runtime DLLs that QtCore4.dll imports, and those they
  # import in turn, go beside it, as in Qt's own MinGW kits, without their
  # debug information.
  pending=(QtCore4.dll)
  while [ "${#pending[@]}" -gt 0 ]; do
    next=()
    for have in "${pending[@]}"; do
      while read -r dll; do
        [ -f "$prefix/bin/$dll" ] && continue
        found=$("${triple}-g++-posix" -print-file-name="$dll")
        if [ "$found" != "$dll" ] && [ -f "$found" ]; then
          cp "$found" "$prefix/bin/"
          "${triple}-strip" --strip-unneeded "$prefix/bin/$dll"
          next+=("$dll")
        fi
      done < <("${triple}-objdump" -p "$prefix/bin/$have" | sed -n 's/^[[:space:]]*DLL Name: //p')
    done
    pending=("${next[@]}")
  done
fi
test -f "$(core_library "$prefix")"
echo "installed in $prefix"
arm64_note
printf '%s' "$stamp_text" >"$prefix/.nr-hdx-stamp"
cd /
rm -rf "$work"
echo "$prefix"
