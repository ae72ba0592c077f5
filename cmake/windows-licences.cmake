# The licences of what the Windows folder carries, gathered into
# ${NR_HDX_LICENCE_DIR} when the build is configured, and the folder's README
# (${NR_HDX_ZIP_README}). Part of cmake/packaging.cmake.
#
#   NR_HdxSeries.dll   this project (LICENSE.txt), with libstdc++, libgcc and
#                      winpthread linked in
#   Qt5Core.dll        Qt 5 Core, LGPL 3: Debian's record of the Qt sources'
#   / QtCore4.dll      authors and licences; Qt 4.8 Core, LGPL 2.1 with Qt's
#                      LGPL exception or LGPL 3: the licence files of its archive
#   libstdc++-6.dll,   GCC's runtime, GPL 3 with the GCC Runtime Library Exception
#   libgcc_s_dw2-1.dll
#   libwinpthread-1.dll  MinGW-w64's winpthreads (MIT and BSD terms)
#
# Each source is a cache variable, for a machine that has the texts elsewhere
# (Qt's own kit on Windows has them in its Licenses folder).
set(NR_HDX_LICENCE_DIR "${PROJECT_BINARY_DIR}/licences")
file(REMOVE_RECURSE "${NR_HDX_LICENCE_DIR}")
file(MAKE_DIRECTORY "${NR_HDX_LICENCE_DIR}")

set(NR_HDX_GPL3_TEXT /usr/share/common-licenses/GPL-3 CACHE FILEPATH
  "GNU GPL 3 text (the LGPL 3 and the GCC runtime build on it)")
set(NR_HDX_GCC_RUNTIME_COPYRIGHT /usr/share/doc/gcc-mingw-w64-i686-posix-runtime/copyright
  CACHE FILEPATH "Copyright and licence of MinGW's libstdc++ and libgcc (with the runtime exception)")
set(NR_HDX_MINGW_COPYRIGHT /usr/share/doc/mingw-w64-i686-dev/copyright CACHE FILEPATH
  "Copyright and licence of MinGW-w64, winpthreads among it")

# hdx_licence(<source> <name in licences/>): a copy, or a failure naming the variable to set.
function(hdx_licence source name variable)
  if(NOT EXISTS "${source}")
    message(FATAL_ERROR "The Windows folder's licence ${name} comes from ${source}, which is "
      "not there: set ${variable} to the file (Debian: see .ci/install).")
  endif()
  configure_file("${source}" "${NR_HDX_LICENCE_DIR}/${name}" COPYONLY)
endfunction()

hdx_licence("${NR_HDX_GPL3_TEXT}" GPL-3.0.txt NR_HDX_GPL3_TEXT)
hdx_licence("${NR_HDX_GCC_RUNTIME_COPYRIGHT}" gcc-runtime-copyright.txt NR_HDX_GCC_RUNTIME_COPYRIGHT)
hdx_licence("${NR_HDX_MINGW_COPYRIGHT}" mingw-w64-copyright.txt NR_HDX_MINGW_COPYRIGHT)

if(NR_HDX_QT_MAJOR STREQUAL "4")
  set(_qt_dll QtCore4.dll)
  set(_qt_version "${QTVERSION}")
  # The licence files of the Qt 4 source archive cmake/build-qt4.sh builds from.
  set(_archive "$ENV{NR_HDX_QT4_ARCHIVE}")
  if(NOT _archive)
    get_filename_component(_archive "${PROJECT_SOURCE_DIR}/../shared/deps/qt-4.8.7-core-src.tar.xz" ABSOLUTE)
  endif()
  set(NR_HDX_QT4_SOURCE_ARCHIVE "${_archive}" CACHE FILEPATH
    "The Qt 4 source archive, whose licence files ship with QtCore4.dll")
  set(_top qt-4.8.7-core-src)
  set(_members LICENSE.LGPL LICENSE.LGPLv21 LICENSE.LGPLv3 LGPL_EXCEPTION.txt
    src/3rdparty/harfbuzz/COPYING src/3rdparty/zlib/README src/3rdparty/easing/legal.qdoc)
  if(NOT EXISTS "${NR_HDX_QT4_SOURCE_ARCHIVE}")
    message(FATAL_ERROR "QtCore4.dll's licences come from ${NR_HDX_QT4_SOURCE_ARCHIVE}, which "
      "is not there: set NR_HDX_QT4_SOURCE_ARCHIVE (or NR_HDX_QT4_ARCHIVE) to the archive.")
  endif()
  set(_unpacked "${PROJECT_BINARY_DIR}/qt4-licence-files")
  file(REMOVE_RECURSE "${_unpacked}")
  file(MAKE_DIRECTORY "${_unpacked}")
  list(TRANSFORM _members PREPEND "${_top}/" OUTPUT_VARIABLE _paths)
  execute_process(COMMAND tar -xJf "${NR_HDX_QT4_SOURCE_ARCHIVE}" -C "${_unpacked}" ${_paths}
    RESULT_VARIABLE _rc ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "Could not take the licence files out of ${NR_HDX_QT4_SOURCE_ARCHIVE}: ${_err}")
  endif()
  foreach(_member IN LISTS _members)
    string(REPLACE "/" "-" _name "${_member}")
    string(REPLACE "src-3rdparty-" "" _name "${_name}")
    string(REGEX REPLACE "\\.txt$" "" _name "${_name}")
    configure_file("${_unpacked}/${_top}/${_member}" "${NR_HDX_LICENCE_DIR}/Qt4-${_name}.txt" COPYONLY)
  endforeach()
  file(SHA256 "${NR_HDX_QT4_SOURCE_ARCHIVE}" _sha)
  set(NR_HDX_QT_LICENCE_FILES "Qt4-LICENSE.LGPL.txt (LGPL 2.1), Qt4-LGPL_EXCEPTION.txt (the Qt LGPL
  exception 1.1), Qt4-LICENSE.LGPLv3.txt (LGPL 3), and the notices of the parts of
  Qt Core from elsewhere: Qt4-harfbuzz-COPYING.txt, Qt4-zlib-README.txt (zlib
  licence), Qt4-easing-legal.qdoc.txt (BSD); MD4, MD5 and SHA-1 code is in the
  public domain")
  set(NR_HDX_QT_SOURCE "Qt ${_qt_version}, built from qt-4.8.7-core-src.tar.xz (Qt 4.8.7 cut to
  Qt Core, unmodified; sha256 ${_sha})")
  set(NR_HDX_QT_LICENCE "the GNU LGPL 2.1 with the Qt LGPL exception 1.1, or the GNU LGPL 3")
else()
  set(_qt_dll Qt5Core.dll)
  set(_qt_version "${Qt5Core_VERSION}")
  set(NR_HDX_QT_COPYRIGHT /usr/share/doc/libqt5core5a/copyright CACHE FILEPATH
    "Copyright and licences of the Qt 5 sources Qt5Core.dll is built from")
  set(NR_HDX_LGPL3_TEXT /usr/share/common-licenses/LGPL-3 CACHE FILEPATH "GNU LGPL 3 text")
  hdx_licence("${NR_HDX_QT_COPYRIGHT}" Qt5-copyright.txt NR_HDX_QT_COPYRIGHT)
  hdx_licence("${NR_HDX_LGPL3_TEXT}" LGPL-3.0.txt NR_HDX_LGPL3_TEXT)
  set(_debian_source "qtbase-opensource-src")
  # One line per architecture installed: the first says the version.
  execute_process(COMMAND dpkg-query -W "-f=\${source:Version}\n" libqt5core5a
    OUTPUT_VARIABLE _debian_version RESULT_VARIABLE _rc ERROR_QUIET)
  string(REGEX REPLACE "\n.*" "" _debian_version "${_debian_version}")
  if(_rc EQUAL 0 AND _debian_version)
    string(APPEND _debian_source " ${_debian_version}")
  endif()
  set(NR_HDX_QT_LICENCE_FILES "LGPL-3.0.txt (with GPL-3.0.txt, which it builds on), and
  Qt5-copyright.txt: Debian's record of the authors and licences of every
  part of the Qt sources, those in Qt Core from elsewhere (zlib, PCRE2,
  double-conversion, ...) among them")
  set(NR_HDX_QT_SOURCE "Qt ${_qt_version} (qtbase), built by cmake/build-qt5-mingw.sh of this
  project from Debian 12's source package ${_debian_source}
  (apt-get source qtbase-opensource-src), unmodified")
  set(NR_HDX_QT_LICENCE "the GNU LGPL 3")
endif()
set(NR_HDX_QT_DLL "${_qt_dll}")
# The commissioning tool, in a build that has it: its lines of the README and
# of NOTICE.txt.
set(NR_HDX_ZIP_TOOLS "")
set(NR_HDX_NOTICE_TOOLS "")
if(TARGET hdxpoll)
  set(NR_HDX_ZIP_TOOLS "  hdxpoll.exe           the commissioning tool: poll, read, write and scan a line
                        on a COM port (COM3, \\\\.\\COM12) or tcp://HOST:PORT, with this
                        folder's driver (docs/windows.md, \"hdxpoll.exe\")
  Qt5Network.dll        Qt ${_qt_version} Network, for hdxpoll.exe's TCP line
")
  set(NR_HDX_NOTICE_TOOLS "
hdxpoll.exe
  NR_HdxSeries ${PROJECT_VERSION}'s commissioning tool, MIT licence: ../LICENSE.txt,
  with the same runtime linked in as NR_HdxSeries.dll.

Qt5Network.dll
  Qt ${_qt_version} Network, from the same source, licence and texts as Qt5Core.dll.
")
endif()
set(NR_HDX_QT_VERSION "${_qt_version}")
get_filename_component(NR_HDX_DEPLOY_NAME "${NR_HDX_DEPLOY_DIR}" NAME)
set(NR_HDX_ZIP_README "${PROJECT_BINARY_DIR}/${NR_HDX_DEPLOY_NAME}-README.txt")
configure_file("${CMAKE_CURRENT_LIST_DIR}/windows-zip-README.txt.in" "${NR_HDX_ZIP_README}" @ONLY)
configure_file("${CMAKE_CURRENT_LIST_DIR}/windows-licences-NOTICE.txt.in"
  "${NR_HDX_LICENCE_DIR}/NOTICE.txt" @ONLY)
