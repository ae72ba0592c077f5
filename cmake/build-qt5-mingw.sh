#!/usr/bin/env bash
# Builds Qt 5 Core for 32-bit Windows (MinGW-w64, i686-w64-mingw32) from
# Debian's own qtbase source package and installs it into a cache directory
# outside the clone, keyed on the Qt version. A finished install whose build
# options match is reused as it stands.
#
# Usage: bash cmake/build-qt5-mingw.sh [-j N | -jN]   (as root or with sudo the first
#   time, to add the deb-src entry and update apt)
#   prints the install prefix on its last line.
# Environment:
#   NR_HDX_QT_MINGW   install prefix (default: <cache>/qt-<version>-i686-w64-mingw32,
#                     <cache> being /var/cache/nr-hdx when writable, else
#                     ${XDG_CACHE_HOME:-$HOME/.cache}/nr-hdx)
#   NR_HDX_QT_WORK    where the sources are unpacked and built (default:
#                     <prefix>.build, removed after a successful install)
set -euo pipefail

qt_version=5.15.8
target=i686-w64-mingw32
jobs=$(nproc)
case "${1:-}" in
  -j) if [ -n "${2:-}" ]; then jobs=$2; fi ;;
  -j?*) jobs=${1#-j} ;;
esac

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# shellcheck source=cmake/nr-hdx-cache.sh
. "$(dirname "$0")/nr-hdx-cache.sh"
prefix=${NR_HDX_QT_MINGW:-$(default_cache)/qt-${qt_version}-${target}}
work=${NR_HDX_QT_WORK:-${prefix}.build}

# Only what the driver, its tests and hdxpoll.exe use: QtCore and QtNetwork
# (plain TCP, no TLS), with the host tools their CMake package files name
# (moc, rcc, qmake) and the win32-g++ mkspec.
configure_options=(
  -opensource -confirm-license
  -xplatform win32-g++ -device-option "CROSS_COMPILE=${target}-"
  -release -shared -no-pch -no-pkg-config
  -nomake examples -nomake tests
  -no-gui -no-widgets -no-opengl -no-dbus -no-icu -no-openssl -no-sql-sqlite -no-sql-odbc
  -no-ssl -no-feature-bearermanagement -no-feature-networkdiskcache
  -no-feature-sql -no-feature-testlib -no-feature-xml -no-feature-concurrent
  -qt-zlib -qt-pcre -qt-doubleconversion
)
stamp_text="qtbase ${qt_version} ${configure_options[*]}"

if [ -f "$prefix/.nr-hdx-stamp" ] && [ "$(cat "$prefix/.nr-hdx-stamp")" = "$stamp_text" ] &&
  [ -f "$prefix/lib/cmake/Qt5Core/Qt5CoreConfig.cmake" ]; then
  echo "Qt ${qt_version} for ${target}: reusing $prefix"
  echo "$prefix"
  exit 0
fi

for tool in "${target}-g++-posix" make perl python3 dpkg-source; do
  if ! command -v "$tool" >/dev/null; then
    echo "missing $tool: run .ci/install first" >&2
    exit 1
  fi
done

# A deb-src entry for Debian's own archive, copied from the machine's deb
# entries for this release, so apt-get source can fetch the package.
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
src_list=/etc/apt/sources.list.d/nr-hdx-deb-src.sources
debian_sources() {
  # deb822 stanzas of type deb whose suites belong to this release.
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$src_list" ] || continue
    awk -v rel="$codename" '
      BEGIN { RS = ""; FS = "\n" }
      {
        types = ""; suites = ""; enabled = "yes"; out = ""
        for (i = 1; i <= NF; i++) {
          line = $i
          if (line ~ /^#/) continue
          split(line, kv, ":")
          key = tolower(kv[1])
          val = substr(line, index(line, ":") + 1); sub(/^[ \t]+/, "", val)
          if (key == "types") { types = val; continue }
          if (key == "suites") suites = val
          if (key == "enabled") enabled = tolower(val)
          out = out line "\n"
        }
        if (types ~ /(^| )deb( |$)/ && enabled != "no" && (" " suites) ~ (" " rel "(-|$| )"))
          printf "Types: deb-src\n%s\n", out
      }' "$f"
  done
  # One-line entries, in sources.list or .list files.
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && cat "$f"
  done | awk -v rel="$codename" '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ "^" rel "(-|$)") {
        line = $0; sub(/^deb[ \t]+/, "", line)
        if (line ~ /^\[/) { opts = substr(line, 1, index(line, "]")); line = substr(line, index(line, "]") + 1); sub(/^[ \t]+/, "", line) } else opts = ""
        n = split(line, w, /[ \t]+/); comps = w[3]; for (j = 4; j <= n; j++) comps = comps " " w[j]
        print "Types: deb-src"; print "URIs: " w[1]; print "Suites: " w[2]; print "Components: " comps
        if (opts ~ /signed-by=/) { s = opts; sub(/.*signed-by=/, "", s); sub(/[ \]].*/, "", s); print "Signed-By: " s }
        print ""; break } }'
  return 0
}
if ! apt-cache showsrc qtbase-opensource-src 2>/dev/null | grep "^Version: ${qt_version}" >/dev/null; then
  entries=$(debian_sources)
  if [ -z "$entries" ]; then
    echo "no Debian '$codename' deb entry in the apt sources to copy as deb-src" >&2
    exit 1
  fi
  echo "adding deb-src entries in $src_list"
  printf '%s\n' "$entries" | $SUDO tee "$src_list" >/dev/null
  $SUDO apt-get update -q
fi

rm -rf "$work"
mkdir -p "$work"
cd "$work"
echo "fetching qtbase-opensource-src into $work"
apt-get source -q qtbase-opensource-src >fetch.log 2>&1 || { cat fetch.log >&2; exit 1; }
src=$(find . -maxdepth 1 -type d -name "qtbase-opensource-src-${qt_version}*" | head -n 1)
if [ -z "$src" ]; then
  echo "the fetched qtbase source is not Qt ${qt_version}:" >&2
  ls >&2
  exit 1
fi
src=$(cd "$src" && pwd)

# The posix-threads flavour of the cross compiler (std::thread, std::mutex).
bin=$work/bin
mkdir -p "$bin"
for tool in gcc g++; do
  ln -sf "$(command -v "${target}-${tool}-posix")" "$bin/${target}-${tool}"
done
export PATH="$bin:$PATH"

mkdir -p "$work/build"
cd "$work/build"
echo "configuring (log: $work/build/configure.log)"
start=$(date +%s)
# MAKEFLAGS reaches the make that builds qmake inside configure.
MAKEFLAGS="-j$jobs" "$src/configure" -prefix "$prefix" "${configure_options[@]}" >configure.log 2>&1 ||
  { tail -n 60 configure.log >&2; exit 1; }
make sub-src-qmake_all >>configure.log 2>&1 || { tail -n 60 configure.log >&2; exit 1; }
echo "configured in $(($(date +%s) - start)) s"

start=$(date +%s)
echo "building QtCore, QtNetwork and the host tools with $jobs jobs (log: $work/build/make.log)"
make -C src -j"$jobs" sub-corelib sub-network sub-winmain sub-moc sub-rcc >make.log 2>&1 ||
  { tail -n 60 make.log >&2; exit 1; }
echo "built in $(($(date +%s) - start)) s"

rm -rf "$prefix"
{
  make -C src sub-corelib-install_subtargets sub-network-install_subtargets sub-winmain-install_subtargets \
    sub-moc-install_subtargets sub-rcc-install_subtargets
  make sub-qmake-qmake-aux-pro-install_subtargets install_mkspecs
} >install.log 2>&1 || { tail -n 60 install.log >&2; exit 1; }
# The compiler's runtime DLLs that Qt5Core.dll imports go beside it, as in
# Qt's own MinGW kits, without their debug information.
"${target}-objdump" -p "$prefix/bin/Qt5Core.dll" | sed -n 's/^[[:space:]]*DLL Name: //p' |
  while read -r dll; do
    found=$("${target}-g++-posix" -print-file-name="$dll")
    if [ "$found" != "$dll" ] && [ -f "$found" ]; then
      cp "$found" "$prefix/bin/"
      "${target}-strip" --strip-unneeded "$prefix/bin/$dll"
    fi
  done
test -f "$prefix/lib/cmake/Qt5Core/Qt5CoreConfig.cmake"
test -f "$prefix/bin/Qt5Core.dll"
test -f "$prefix/lib/cmake/Qt5Network/Qt5NetworkConfig.cmake"
test -f "$prefix/bin/Qt5Network.dll"
printf '%s' "$stamp_text" >"$prefix/.nr-hdx-stamp"
cd /
rm -rf "$work"
echo "Qt ${qt_version} for ${target} installed in $prefix"
echo "$prefix"
