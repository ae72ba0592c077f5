#!/usr/bin/env bash
# Makes the packages of one build tree and uses them as a user would, from the
# build that is there (nothing is compiled again but the hosts below).
#
# Linux: the .deb files are unpacked into a scratch root (dpkg -x: nothing is
# installed on the machine); their folders, control fields and stripping are
# checked; a host project is built against the unpacked -dev package twice,
# with find_package (tests/package/CMakeLists.txt) and with pkg-config, and
# both builds poll and write plcsim on a pseudo-terminal with the unpacked
# library. With a tools package, its hdxpoll reads through its plcsim and its
# library.
# Windows: the zip is unpacked, its licences checked, and the COM-port host of
# tests/win32, put beside the unpacked DLLs, polls and writes plcsim under wine.
#
# Usage: tests/package/check.sh BUILD_DIR      (build/x64, build/i386-qt4, build/win32, ...)
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
fail() {
  echo "package check ($build): $*" >&2
  exit 1
}
has() { [ -e "$1" ] || fail "missing ${1#"$root"}"; }
# Output is searched once whole (grep -q <<<"$(command)"), never through a
# pipe: grep -q stops at its first match, a command still writing then dies of
# SIGPIPE, and under pipefail a check that found what it looked for would fail
# (or one that must find nothing would pass).

version=$(cache CMAKE_PROJECT_VERSION)
qt=$(cache NR_HDX_QT_MAJOR)
plcsim=$(cache NR_HDX_PLCSIM)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root

rm -rf "$build/packages"
cmake --build "$build" --target package >"$work/package.log" 2>&1 || {
  cat "$work/package.log" >&2
  fail "cmake --build --target package failed"
}

if [ -n "$(cache NR_HDX_WINE)" ]; then
  # --- Windows: the zip ------------------------------------------------------
  zips=("$build"/packages/*.zip)
  [ "${#zips[@]}" -eq 1 ] && [ -f "${zips[0]}" ] || fail "expected one zip, found: ${zips[*]}"
  mkdir -p "$root"
  (cd "$root" && cmake -E tar xf "${zips[0]}")
  folder=$(find "$root" -mindepth 1 -maxdepth 1 -type d)
  [ "$(basename "$folder")" = "$(basename "${zips[0]}" .zip)" ] || fail "zip's folder is $folder"
  if [ "$qt" = 4 ]; then
    qtdll=QtCore4.dll licences=(Qt4-LICENSE.LGPL.txt Qt4-LGPL_EXCEPTION.txt Qt4-LICENSE.LGPLv3.txt)
  else
    qtdll=Qt5Core.dll licences=(LGPL-3.0.txt Qt5-copyright.txt)
  fi
  for f in NR_HdxSeries.dll "$qtdll" libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll \
    README.txt LICENSE.txt include/NR_HdxSeries.h docs/integration.md licences/NOTICE.txt \
    licences/GPL-3.0.txt licences/gcc-runtime-copyright.txt licences/mingw-w64-copyright.txt \
    "${licences[@]/#/licences/}"; do
    has "$folder/$f"
  done
  grep -q "GCC RUNTIME LIBRARY EXCEPTION" "$folder/licences/gcc-runtime-copyright.txt" ||
    fail "the GCC runtime exception is not in the zip"
  grep -q "winpthreads" "$folder/licences/mingw-w64-copyright.txt" || fail "no winpthreads licence"
  grep -q "$qtdll" "$folder/README.txt" || fail "README.txt does not name $qtdll"
  if grep -q '\.debug_' <<<"$(i686-w64-mingw32-objdump -h "$folder/NR_HdxSeries.dll")"; then
    fail "NR_HdxSeries.dll in the zip is not stripped"
  fi
  # hdxpoll.exe, stripped, with Qt Network's DLL, where the build has it.
  tools=
  if [ -f "$build/tools/hdxpoll/hdxpoll.exe" ]; then
    tools=1
    has "$folder/hdxpoll.exe"
    has "$folder/Qt5Network.dll"
    if i686-w64-mingw32-objdump -h "$folder/hdxpoll.exe" | grep -q '\.debug_'; then
      fail "hdxpoll.exe in the zip is not stripped"
    fi
  fi
  # The host beside the unpacked DLLs, whose folder is also the only one on
  # the DLL search path: whatever it loads comes from the zip.
  cp "$build/tests/win32/com_port_host.exe" "$folder/"
  WINEPATH="$folder" sh "$src/tests/win32/com_port_test.sh" "$plcsim" "$build/wine-run.sh" \
    "$folder/com_port_host.exe" "$build/wineprefix" com22 ||
    fail "the COM-port host failed with the zip's DLLs"
  # The zip's hdxpoll.exe reads plcsim's pattern over TCP with the zip's
  # driver and DLLs alone.
  if [ -n "$tools" ]; then
    python3 "$src/tests/win32/hdxpoll_wine_test.py" --transport tcp --plcsim "$plcsim" \
      --wine-run "$build/wine-run.sh" --deploy "$folder" --prefix "$build/wineprefix" \
      --examples "$src/examples" --only "read words" >"$work/hdxpoll.log" 2>&1 || {
      cat "$work/hdxpoll.log" >&2
      fail "the zip's hdxpoll.exe did not read plcsim over TCP"
    }
  fi
  echo "package check: $(basename "${zips[0]}") holds the licences, and its DLL served the COM-port host${tools:+ and hdxpoll.exe}"
  exit 0
fi

# --- Linux: the Debian packages -----------------------------------------------
libdir=$(cache CMAKE_INSTALL_LIBDIR)
triplet=${libdir#lib/}
[ "$libdir" != "$triplet" ] || fail "CMAKE_INSTALL_LIBDIR is $libdir, not a multiarch folder"
m32=()
[ "$triplet" = i386-linux-gnu ] && m32=(-m32)
if [ "$qt" = 4 ]; then
  flavour=-qt4 kit=$(cache NR_HDX_QT4_PREFIX)
else
  flavour= kit=
fi
package=NR_HdxSeries$flavour
debs=("$build"/packages/*.deb)
mkdir -p "$root"
for deb in "${debs[@]}"; do
  # dpkg-shlibdeps named the C library for every package with a binary.
  case "$(dpkg-deb -f "$deb" Package)" in
    *-dev) ;;
    *) grep -q "libc6 (>=" <<<"$(dpkg-deb -f "$deb" Depends)" || fail "$(basename "$deb"): no shared library dependencies" ;;
  esac
  dpkg -x "$deb" "$root"
done
names=$(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Package; done | sort | tr '\n' ' ')
case "$qt:$names" in
  "5:libnr-hdxseries-dev libnr-hdxseries1 nr-hdxseries-tools " | "5:libnr-hdxseries-dev libnr-hdxseries1 ") ;;
  "4:libnr-hdxseries-qt4-1 libnr-hdxseries-qt4-dev ") ;;
  *) fail "unexpected packages: $names" ;;
esac

# The packaged plcsim serves the hosts where there is one.
[ -x "$root/usr/bin/plcsim" ] && plcsim=$root/usr/bin/plcsim
lib=$root/usr/$libdir/lib$package.so.1
has "$lib"
has "$root/usr/$libdir/lib$package.so"
has "$root/usr/$libdir/pkgconfig/$package.pc"
has "$root/usr/$libdir/cmake/$package/${package}Config.cmake"
has "$root/usr/include${flavour:+/$package}/NR_HdxSeries.h"
[ -z "$(find "$root/usr/lib" -maxdepth 1 -type f)" ] || fail "files outside /usr/$libdir"
grep -q "SONAME.*\[lib$package\.so\.1\]" <<<"$(readelf -d "$lib")" || fail "$lib: SONAME is not lib$package.so.1"
binaries=("$lib")
[ -d "$root/usr/bin" ] && binaries+=("$root"/usr/bin/*)
for b in "${binaries[@]}"; do
  grep -q ", stripped" <<<"$(file -L "$b")" || fail "${b#"$root"} is not stripped"
done

# The host, built against the unpacked -dev package both ways.
cmake_args=(-DHDX_PACKAGE="$package" -D"$package"_ROOT="$root/usr" -DCMAKE_BUILD_TYPE=Release)
[ "${#m32[@]}" -gt 0 ] && cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$src/cmake/i386-linux-gnu.cmake")
[ -n "$kit" ] && cmake_args+=(-DQT_QMAKE_EXECUTABLE="$kit/bin/qmake")
cmake -S "$src/tests/package" -B "$work/host" "${cmake_args[@]}" >"$work/host.log" 2>&1 &&
  cmake --build "$work/host" >>"$work/host.log" 2>&1 || {
  cat "$work/host.log" >&2
  fail "the find_package host did not build"
}
grep -q "$package $version from $root/usr/$libdir/cmake/$package" "$work/host.log" ||
  fail "find_package did not take the unpacked package: $(grep "$package" "$work/host.log")"

pc_dirs=$root/usr/$libdir/pkgconfig:/usr/lib/$triplet/pkgconfig:/usr/share/pkgconfig
[ -n "$kit" ] && pc_dirs=$pc_dirs:$kit/lib/pkgconfig
export PKG_CONFIG_LIBDIR=$pc_dirs
[ "$(pkg-config --modversion "$package")" = "$version" ] || fail "pkg-config $package: wrong version"
# The installed headers are the system's, as CMake takes an imported target's:
# the host's own code is held to -Werror, Qt 4's headers are not.
cflags=$(pkg-config --cflags "$package" | sed 's/-I/-isystem /g')
# shellcheck disable=SC2046,SC2086 # the flags are words
g++ -std=c++17 -fPIC "${m32[@]}" -Wall -Wextra -Werror -I"$src" $cflags \
  "$src/tests/support/serial_host.cpp" $(pkg-config --libs "$package") -o "$work/pc_host" ||
  fail "the pkg-config host did not build"

export LD_LIBRARY_PATH=$root/usr/$libdir${kit:+:$kit/lib}
for host in "$work/host/package_host" "$work/pc_host"; do
  grep -q "lib$package.so.1 => $lib " <<<"$(LD_TRACE_LOADED_OBJECTS=1 "$host")" ||
    fail "$host does not load $lib"
  sh "$src/tests/support/with_plcsim.sh" "$plcsim" "$work/line" "$host" "$work/line" ||
    fail "$host failed against plcsim"
done

if [ -x "$root/usr/bin/hdxpoll" ]; then
  for f in hdxpoll/single_controller.json hdxpoll/relay.json hdxpoll/two_lines.json \
    hdxpoll/panel.json doc/libnr-hdxseries-dev/README.md doc/libnr-hdxseries-dev/docs/integration.md \
    doc/nr-hdxseries-tools/copyright man/man1/hdxpoll.1.gz man/man1/plcsim.1.gz; do
    has "$root/usr/share/$f"
  done
  grep -q "hdxpoll read AREA ADDRESS" <<<"$(zcat "$root/usr/share/man/man1/hdxpoll.1.gz")" ||
    fail "hdxpoll's manual page lacks its --help"
  # The unpacked hdxpoll finds the unpacked library and plcsim by itself.
  LD_DEBUG=files "$root/usr/bin/hdxpoll" read --simulate 5 100 4 >"$work/read.out" 2>"$work/read.err" || {
    cat "$work/read.out" "$work/read.err" >&2
    fail "the unpacked hdxpoll could not read"
  }
  grep -q "file=$lib " "$work/read.err" || fail "the unpacked hdxpoll did not load $lib"
  grep -q "^area 5 address 100 station 1" "$work/read.out" || fail "hdxpoll read: $(cat "$work/read.out")"
fi
echo "package check: ${names% } unpacked; the find_package and pkg-config hosts served by plcsim"
