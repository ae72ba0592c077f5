# 32-bit Windows (i686) with MinGW-w64, the target of NR_HdxSeries.dll.
#
# On Linux: Debian's g++-mingw-w64-i686-posix (posix threads, so std::thread and
# std::mutex work) and a Qt 5 Core built for it by cmake/build-qt5-mingw.sh;
# the tests run under wine. On Windows: the gcc and g++ of Qt's MinGW 32-bit
# kit, found on PATH.
#
# NR_HDX_QT_MINGW (cache or environment variable) names the Qt install, e.g.
# C:/Qt/5.15.2/mingw81_32; without it the install of build-qt5-mingw.sh in its
# cache directory is used.
set(CMAKE_SYSTEM_PROCESSOR i686)

# The Qt major version reaches the checks CMake compiles with this file too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NR_HDX_QT_MAJOR)

# That install is a Qt 5 kit: a Qt 4 build finds its own (cmake/qt-core.cmake)
# and takes nothing of it, even when the environment names one.
set(_qt5_kit "")
if(NOT NR_HDX_QT_MAJOR STREQUAL "4")
  if(NR_HDX_QT_MINGW)
    set(_qt5_kit "${NR_HDX_QT_MINGW}")
  elseif(DEFINED ENV{NR_HDX_QT_MINGW})
    set(_qt5_kit "$ENV{NR_HDX_QT_MINGW}")
  endif()
endif()

if(CMAKE_HOST_SYSTEM_NAME STREQUAL "Windows")
  # A native build with the kit's compilers: no cross-compiling settings.
  set(CMAKE_C_COMPILER gcc)
  set(CMAKE_CXX_COMPILER g++)
else()
  set(CMAKE_SYSTEM_NAME Windows)
  set(_triple i686-w64-mingw32)
  set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
  set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
  set(CMAKE_RC_COMPILER ${_triple}-windres)
  set(CMAKE_OBJDUMP ${_triple}-objdump)

  # A Qt 4 build finds its own kit (cmake/qt-core.cmake).
  if(NOT _qt5_kit AND NOT NR_HDX_QT_MAJOR STREQUAL "4")
    set(_caches /var/cache/nr-hdx)
    if(DEFINED ENV{XDG_CACHE_HOME})
      list(APPEND _caches "$ENV{XDG_CACHE_HOME}/nr-hdx")
    endif()
    list(APPEND _caches "$ENV{HOME}/.cache/nr-hdx")
    foreach(_cache IN LISTS _caches)
      file(GLOB _found LIST_DIRECTORIES true "${_cache}/qt-5.*-${_triple}")
      list(FILTER _found INCLUDE REGEX "/qt-5\\.[0-9.]+-${_triple}$")
      if(_found)
        list(SORT _found COMPARE NATURAL ORDER DESCENDING)
        list(GET _found 0 _qt5_kit)
        break()
      endif()
    endforeach()
    if(NOT _qt5_kit)
      message(FATAL_ERROR "No Qt 5 for MinGW found: run 'bash cmake/build-qt5-mingw.sh', "
        "or name a Qt install with -DNR_HDX_QT_MINGW=...")
    endif()
  endif()

  # Libraries, headers and packages of the target only; programs of the host.
  set(CMAKE_FIND_ROOT_PATH /usr/${_triple} ${_qt5_kit})
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
endif()

if(_qt5_kit)
  set(NR_HDX_QT_MINGW "${_qt5_kit}" CACHE PATH "Qt 5 for 32-bit MinGW")
  list(APPEND CMAKE_PREFIX_PATH "${_qt5_kit}")
  set(Qt5_DIR "${_qt5_kit}/lib/cmake/Qt5" CACHE PATH "Qt 5 for 32-bit MinGW")
endif()
