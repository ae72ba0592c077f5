# What an installation holds, in four components, and the packages made of them:
#   runtime  the library (Windows: with Qt Core's DLL and its runtime DLLs)
#   dev      the header, the import library or link name, the CMake package,
#            the pkg-config module, the README and docs/
#   tools    hdxpoll, plcsim and hdxpanel where built, the example files, the
#            manual pages made from each program's --help
#   deploy   Windows only: the folder a host ships, with the licences of what
#            it carries and a README for the integrator (the zip)
#
# cmake --build --preset x64 --target package makes, in build/x64/packages/,
# one Debian package per component (Linux) or the zip (Windows).
# Included at the end of the top-level CMakeLists.txt, once every target exists.
include(CMakePackageConfigHelpers)

set(_cmake_dir "${CMAKE_INSTALL_LIBDIR}/cmake/${NR_HDX_PACKAGE_NAME}")
set(_include_dir "${CMAKE_INSTALL_INCLUDEDIR}${NR_HDX_INCLUDE_SUBDIR}")

# The Debian package names. The runtime package is named after the SONAME
# (libNR_HdxSeries.so.1: libnr-hdxseries1; libNR_HdxSeries-qt4.so.1:
# libnr-hdxseries-qt4-1), so a later SONAME installs beside this one.
string(TOLOWER "nr-hdxseries${NR_HDX_FLAVOUR}" _deb_base)
if(_deb_base MATCHES "[0-9]$")
  set(_deb_runtime "lib${_deb_base}-${PROJECT_VERSION_MAJOR}")
else()
  set(_deb_runtime "lib${_deb_base}${PROJECT_VERSION_MAJOR}")
endif()
set(_deb_dev "lib${_deb_base}-dev")
set(_deb_tools "${_deb_base}-tools")

# --- The library, its header and its CMake package -------------------------
install(TARGETS NR_HdxSeries EXPORT NR_HdxSeriesTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES include/NR_HdxSeries.h DESTINATION ${_include_dir} COMPONENT dev)
install(EXPORT NR_HdxSeriesTargets NAMESPACE NR_HdxSeries:: DESTINATION ${_cmake_dir} COMPONENT dev)
configure_package_config_file(cmake/NR_HdxSeriesConfig.cmake.in
  ${PROJECT_BINARY_DIR}/${NR_HDX_PACKAGE_NAME}Config.cmake
  INSTALL_DESTINATION ${_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/${NR_HDX_PACKAGE_NAME}ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/${NR_HDX_PACKAGE_NAME}Config.cmake
  ${PROJECT_BINARY_DIR}/${NR_HDX_PACKAGE_NAME}ConfigVersion.cmake
  DESTINATION ${_cmake_dir} COMPONENT dev)

# The pkg-config module, for hosts built with qmake or make. Its prefix is
# found from where the file lies, so one file serves /usr, /usr/local, a
# staging folder or an unpacked package alike.
file(RELATIVE_PATH NR_HDX_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
if(NR_HDX_QT_MAJOR STREQUAL "4")
  set(NR_HDX_PC_QT "QtCore >= 4.8")
else()
  set(NR_HDX_PC_QT "Qt5Core >= 5.9")
endif()
configure_file(cmake/NR_HdxSeries.pc.in ${PROJECT_BINARY_DIR}/${NR_HDX_PACKAGE_NAME}.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${NR_HDX_PACKAGE_NAME}.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# --- Documents ---------------------------------------------------------------
# Each package has its folder under share/doc, named as the package, with the
# licence as its copyright file; the dev package has the README and docs/ (the
# README's links into docs/ hold there), the tools package what their users read.
set(_doc_runtime "${CMAKE_INSTALL_DATADIR}/doc/${_deb_runtime}")
set(_doc_dev "${CMAKE_INSTALL_DATADIR}/doc/${_deb_dev}")
if(WIN32)
  set(_doc_dev "${CMAKE_INSTALL_DOCDIR}")
endif()
set(_doc_tools "${CMAKE_INSTALL_DATADIR}/doc/${_deb_tools}")
if(NOT WIN32)
  install(FILES LICENSE DESTINATION ${_doc_runtime} RENAME copyright COMPONENT runtime)
  install(FILES LICENSE DESTINATION ${_doc_dev} RENAME copyright COMPONENT dev)
endif()
install(FILES README.md LICENSE DESTINATION ${_doc_dev} COMPONENT dev)
install(DIRECTORY docs/ DESTINATION ${_doc_dev}/docs COMPONENT dev)

# --- Tools: documents and manual pages ---------------------------------------
set(_tools)
foreach(_tool hdxpoll plcsim hdxpanel)
  if(TARGET ${_tool})
    list(APPEND _tools ${_tool})
  endif()
endforeach()
if(_tools)
  install(FILES LICENSE DESTINATION ${_doc_tools} RENAME copyright COMPONENT tools)
  install(FILES README.md docs/commissioning.md DESTINATION ${_doc_tools} COMPONENT tools)
  install(FILES tools/plcsim/README.md DESTINATION ${_doc_tools} RENAME plcsim.md COMPONENT tools)
  # A manual page per program from its --help, made as it is installed.
  set(_summary_hdxpoll "host program for the NR_HdxSeries Modbus RTU driver")
  set(_summary_plcsim "simulated HDX series controller on a pseudo-terminal or TCP")
  set(_summary_hdxpanel "window host for the NR_HdxSeries Modbus RTU driver")
  foreach(_tool IN LISTS _tools)
    install(CODE "
      set(HDX_MAN_PROGRAM \"$<TARGET_FILE:${_tool}>\")
      set(HDX_MAN_EMULATOR \"${CMAKE_CROSSCOMPILING_EMULATOR}\")
      set(HDX_MAN_NAME ${_tool})
      set(HDX_MAN_SUMMARY \"${_summary_${_tool}}\")
      set(HDX_MAN_SOURCE \"NR_HdxSeries ${PROJECT_VERSION}\")
      set(HDX_MAN_SEE_ALSO \"${CMAKE_INSTALL_FULL_DATADIR}/doc/${_deb_tools}\")
      set(HDX_MAN_WORK \"${PROJECT_BINARY_DIR}/man\")
      set(HDX_MAN_DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1\")
      include(\"${PROJECT_SOURCE_DIR}/cmake/man-page.cmake\")"
      COMPONENT tools)
  endforeach()
endif()

# --- Windows: the folder a host ships, zipped ---------------------------------
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows-licences.cmake)
  install(TARGETS NR_HdxSeries RUNTIME DESTINATION . COMPONENT deploy EXCLUDE_FROM_ALL)
  install(FILES ${NR_HDX_QT_RUNTIME_DLLS} DESTINATION . COMPONENT deploy EXCLUDE_FROM_ALL)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT deploy EXCLUDE_FROM_ALL)
  install(FILES include/NR_HdxSeries.h DESTINATION include COMPONENT deploy EXCLUDE_FROM_ALL)
  install(FILES docs/integration.md docs/windows.md DESTINATION docs COMPONENT deploy EXCLUDE_FROM_ALL)
  install(DIRECTORY ${NR_HDX_LICENCE_DIR}/ DESTINATION licences COMPONENT deploy EXCLUDE_FROM_ALL)
  install(FILES ${NR_HDX_ZIP_README} DESTINATION . RENAME README.txt COMPONENT deploy EXCLUDE_FROM_ALL)
endif()

# --- CPack ---------------------------------------------------------------------
set(CPACK_PACKAGE_NAME "${_deb_base}")
set(CPACK_PACKAGE_VENDOR "NR_HdxSeries")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_VERBATIM_VARIABLES TRUE)
set(NR_HDX_PACKAGE_MAINTAINER "NR_HdxSeries maintainers" CACHE STRING
  "Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT "${NR_HDX_PACKAGE_MAINTAINER}")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL deploy)
  # NR_HdxSeries-win32-1.0.0.zip, its files in a folder of the same name.
  set(CPACK_PACKAGE_FILE_NAME "${NR_HDX_DEPLOY_NAME}-${PROJECT_VERSION}")
  set(CPACK_ARCHIVE_DEPLOY_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}")
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # The Debian architecture of the target, also in a cross build.
  set(_deb_arches x86_64-linux-gnu amd64 i386-linux-gnu i386 aarch64-linux-gnu arm64
    arm-linux-gnueabihf armhf arm-linux-gnueabi armel)
  list(FIND _deb_arches "${CMAKE_LIBRARY_ARCHITECTURE}" _at)
  if(_at GREATER_EQUAL 0)
    math(EXPR _at "${_at} + 1")
    list(GET _deb_arches ${_at} _deb_arch)
  else()
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE _deb_arch
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL runtime dev)
  if(_tools)
    list(APPEND CPACK_COMPONENTS_ALL tools)
  endif()
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(_deb_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${_deb_arch}")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Dependencies on shared libraries come from dpkg-shlibdeps. Qt 4 is no
  # Debian package: the Qt 4 host brings its own libQtCore.so.4, which
  # dpkg-shlibdeps finds in the kit the build used and names no package for.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(NR_HDX_QT_MAJOR STREQUAL "4")
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${QT_LIBRARY_DIR}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  # Multi-Arch: same on the library and its development files, so that the
  # 64-bit and the 32-bit package install together (CPack of CMake 3.25 does
  # not write the field; the packages are amended once made).
  set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/deb-multiarch.cmake")
  set(CPACK_NR_HDX_MULTIARCH_SAME "${_deb_runtime};${_deb_dev}")

  if(NR_HDX_QT_MAJOR STREQUAL "4")
    set(_for "Qt 4.8 hosts")
    set(_dev_depends "${_deb_runtime} (= ${_deb_version})")
    set(_qt_note "\nBuilt against Qt 4.8 Core, which the host brings; it shares no file name\nwith the build for Qt 5 hosts, so both install side by side.")
  else()
    set(_for "Qt 5 hosts")
    set(_dev_depends "${_deb_runtime} (= ${_deb_version}), qtbase5-dev")
    set(_qt_note "")
  endif()
  set(_about "A shared library that an HMI runtime loads to poll and write the registers\nof HDX series controllers over a serial line: it builds and checks the\nrequest and reply frames, retries and gives up, and keeps a local image of\nthe controllers' registers.")

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "${_deb_runtime}")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "Modbus RTU master driver for HDX series PLCs (${_for})\n${_about}${_qt_note}")

  set(CPACK_DEBIAN_DEV_PACKAGE_NAME "${_deb_dev}")
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${_dev_depends}")
  set(CPACK_COMPONENT_DEV_DESCRIPTION
    "Modbus RTU master driver for HDX series PLCs (${_for}): development files\nThe header, the CMake package ${NR_HDX_PACKAGE_NAME}, the pkg-config module\n${NR_HDX_PACKAGE_NAME} and the integration guide.\n\n${_about}")

  # hdxpoll and hdxpanel load the library at run time, which dpkg-shlibdeps
  # cannot see.
  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME "${_deb_tools}")
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${_deb_runtime} (= ${_deb_version})")
  set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "Host programs and simulated controller for the NR_HdxSeries driver\nhdxpoll polls, reads, writes and scans HDX series controllers through the\ndriver and logs and plots what it read; plcsim simulates controllers on a\npseudo-terminal; hdxpanel, where built, shows the tags in a window.")
endif()
include(CPack)
