# The Qt Core the driver is built against. The host hands the driver Qt's
# QString, QByteArray and QList inside the records and as arguments, so the
# driver must use the same Qt major version as the host: Qt 5 (the default), or
# Qt 4 for hosts built on Qt 4.8.
#
# Sets NR_HDX_QT_CORE (the target to link), NR_HDX_QT_CORE_DLL (Windows: the
# Qt Core DLL a host loads beside the driver) and NR_HDX_QT_DEPENDENCY (the
# find_dependency() arguments of the installed package file).
#
# Qt 4: NR_HDX_QT4_PREFIX (cache or environment variable) names the Qt 4 kit;
# without it the install of cmake/build-qt4.sh for this target in its cache
# directory is used.
set(NR_HDX_QT_MAJOR 5 CACHE STRING "Qt major version of the hosts served: 5, or 4 for Qt 4.8 hosts")
set_property(CACHE NR_HDX_QT_MAJOR PROPERTY STRINGS 4 5)

if(NR_HDX_QT_MAJOR STREQUAL "5")
  find_package(Qt5 5.9 REQUIRED COMPONENTS Core)
  set(NR_HDX_QT_CORE Qt5::Core)
  set(NR_HDX_QT_DEPENDENCY "Qt5 COMPONENTS Core")
  if(WIN32)
    get_target_property(NR_HDX_QT_CORE_DLL Qt5::Core IMPORTED_LOCATION_RELEASE)
    if(NOT NR_HDX_QT_CORE_DLL)
      get_target_property(NR_HDX_QT_CORE_DLL Qt5::Core LOCATION)
    endif()
  endif()
  return()
endif()
if(NOT NR_HDX_QT_MAJOR STREQUAL "4")
  message(FATAL_ERROR "NR_HDX_QT_MAJOR is 4 or 5, not '${NR_HDX_QT_MAJOR}'")
endif()

if(WIN32)
  set(_qt4_triple i686-w64-mingw32)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|armv7)")
  set(_qt4_triple ${CMAKE_LIBRARY_ARCHITECTURE})
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_qt4_triple i386-linux-gnu)
else()
  set(_qt4_triple x86_64-linux-gnu)
endif()
if(NOT NR_HDX_QT4_PREFIX AND DEFINED ENV{NR_HDX_QT4_PREFIX})
  set(NR_HDX_QT4_PREFIX "$ENV{NR_HDX_QT4_PREFIX}")
endif()
if(NOT NR_HDX_QT4_PREFIX)
  set(_caches)
  if(DEFINED ENV{NR_HDX_QT4_CACHE})
    list(APPEND _caches "$ENV{NR_HDX_QT4_CACHE}")
  endif()
  list(APPEND _caches /var/cache/nr-hdx)
  if(DEFINED ENV{XDG_CACHE_HOME})
    list(APPEND _caches "$ENV{XDG_CACHE_HOME}/nr-hdx")
  endif()
  list(APPEND _caches "$ENV{HOME}/.cache/nr-hdx")
  foreach(_cache IN LISTS _caches)
    if(EXISTS "${_cache}/qt-4.8.7-${_qt4_triple}/.nr-hdx-stamp")
      set(NR_HDX_QT4_PREFIX "${_cache}/qt-4.8.7-${_qt4_triple}")
      break()
    endif()
  endforeach()
  if(NOT NR_HDX_QT4_PREFIX)
    message(FATAL_ERROR "No Qt 4 for ${_qt4_triple} found (looked in: ${_caches}): run "
      "'bash cmake/build-qt4.sh <target>', or name a Qt 4 kit with -DNR_HDX_QT4_PREFIX=...")
  endif()
endif()
set(NR_HDX_QT4_PREFIX "${NR_HDX_QT4_PREFIX}" CACHE PATH "Qt 4 kit the driver is built against")

# CMake's Qt 4 support asks the kit's qmake (a program of the build machine,
# also in a cross build) where everything is. The qmake follows the kit named
# now, also when a build tree is configured again with another kit; Qt 4's
# support then forgets what it found with the former qmake.
unset(_nr_hdx_qmake CACHE)
find_program(_nr_hdx_qmake NAMES qmake qmake.exe PATHS "${NR_HDX_QT4_PREFIX}/bin"
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(QT_QMAKE_EXECUTABLE "${_nr_hdx_qmake}" CACHE FILEPATH "qmake of the Qt 4 kit" FORCE)
unset(_nr_hdx_qmake CACHE)
list(APPEND CMAKE_FIND_ROOT_PATH "${NR_HDX_QT4_PREFIX}")
find_package(Qt4 4.8 REQUIRED COMPONENTS QtCore)
set(NR_HDX_QT_CORE Qt4::QtCore)
set(NR_HDX_QT_DEPENDENCY "Qt4 4.8 COMPONENTS QtCore")
if(WIN32)
  # Qt 4's headers mark their classes as imported from QtCore4.dll only when
  # told the DLL is used.
  set_property(TARGET Qt4::QtCore APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS QT_DLL)
  find_file(NR_HDX_QT_CORE_DLL QtCore4.dll PATHS "${QT_BINARY_DIR}" "${QT_LIBRARY_DIR}"
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
endif()
