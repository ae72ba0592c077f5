# Where an installation puts the driver's files, and the names that let the
# builds for Qt 4 and Qt 5 hosts be installed side by side. Included before
# GNUInstallDirs.
#
# The library goes into the multiarch folder (lib/x86_64-linux-gnu,
# lib/i386-linux-gnu, ...) where the system names one, also in a cross build:
# there the 64-bit and 32-bit packages install together and the loader finds
# both. -DCMAKE_INSTALL_LIBDIR=... chooses another folder.
# A build tree configured before this choice has GNUInstallDirs' "lib" cached;
# it is moved once. A -DCMAKE_INSTALL_LIBDIR=... of the command line stays.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_LIBRARY_ARCHITECTURE AND NOT NR_HDX_LIBDIR_CHOSEN)
  get_property(_libdir_type CACHE CMAKE_INSTALL_LIBDIR PROPERTY TYPE)
  if(NOT DEFINED CMAKE_INSTALL_LIBDIR OR (CMAKE_INSTALL_LIBDIR STREQUAL "lib" AND _libdir_type STREQUAL "PATH"))
    set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH
      "Object code libraries (LIBDIR)" FORCE)
  endif()
  set(NR_HDX_LIBDIR_CHOSEN ON CACHE INTERNAL "CMAKE_INSTALL_LIBDIR defaulted to the multiarch folder")
endif()

# The Qt 4 build for Linux hosts carries "-qt4" in every installed name: the
# library libNR_HdxSeries-qt4.so.1 (its SONAME too), the header folder
# include/NR_HdxSeries-qt4/, the CMake package NR_HdxSeries-qt4 and the
# pkg-config module NR_HdxSeries-qt4. The Qt 5 build keeps the names hosts load
# it by. On Windows each build ships in a folder of its own and the DLL keeps
# the name NR_HdxSeries.dll in both.
set(NR_HDX_FLAVOUR "")
if(NR_HDX_QT_MAJOR STREQUAL "4" AND NOT WIN32)
  set(NR_HDX_FLAVOUR "-qt4")
endif()
set(NR_HDX_PACKAGE_NAME "NR_HdxSeries${NR_HDX_FLAVOUR}")
set(NR_HDX_INCLUDE_SUBDIR "")
if(NR_HDX_FLAVOUR)
  set(NR_HDX_INCLUDE_SUBDIR "/${NR_HDX_PACKAGE_NAME}")
endif()
