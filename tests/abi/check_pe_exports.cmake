# Checks the Windows DLL with objdump -p:
#   - its export table holds exactly the names listed in NAMES (the quoted
#     names of export_names.h), undecorated, nothing more and nothing less;
#   - of the DLLs a host ships, it imports QT_CORE_DLL (Qt5Core.dll, or
#     QtCore4.dll in a Qt 4 build) alone: no other Qt's, none of the
#     compiler's runtime (that runtime is linked in);
#   - every DLL in DEPLOY_DIR finds each non-system DLL it imports in
#     DEPLOY_DIR too, so the folder is complete for a host.
# cmake -DOBJDUMP=... -DDLL=... -DNAMES=... -DDEPLOY_DIR=... -DQT_BIN=... -DQT_CORE_DLL=...
#   -P check_pe_exports.cmake
cmake_minimum_required(VERSION 3.16)

foreach(var OBJDUMP DLL NAMES DEPLOY_DIR QT_BIN QT_CORE_DLL)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_pe_exports: ${var} not given")
  endif()
endforeach()

function(pe_dump file out)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${file} failed (${rc})")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The names objdump lists one a line after `label` (a regular expression) in
# `text`, blanks stripped.
function(names_after label text out)
  string(REGEX MATCHALL "${label}[^\n]+" lines "${text}")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^${label}" "" name "${line}")
    string(STRIP "${name}" name)
    list(APPEND names "${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The DLL names a PE file imports, as written in its import table.
function(pe_imports file out)
  pe_dump(${file} text)
  names_after("DLL Name: " "${text}" names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# A DLL of the compiler's runtime, or of Qt: never a system DLL.
function(is_shipped_dll name out)
  string(TOLOWER "${name}" lower)
  if(lower MATCHES "^lib(stdc\\+\\+|gcc_s|winpthread|atomic|gomp|ssp)[-_].*\\.dll$"
     OR lower MATCHES "^qt.*\\.dll$" OR EXISTS "${QT_BIN}/${name}")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/export_names.cmake)
set(failures "")

# Exports: the "[Ordinal/Name Pointer] Table" lists one "[  n] name" per export.
read_export_names("${NAMES}" expected)

pe_dump(${DLL} dump)
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" table_at)
if(table_at LESS 0)
  message(FATAL_ERROR "${DLL}: no export name table in objdump -p output")
endif()
string(SUBSTRING "${dump}" ${table_at} -1 table)
string(REGEX REPLACE "\n[ \t]*\n.*" "" table "${table}")  # up to the first blank line
names_after("\\[ *[0-9]+\\] " "${table}" exported)

foreach(name IN LISTS expected)
  if(NOT name IN_LIST exported)
    list(APPEND failures "not exported: ${name}")
  endif()
endforeach()
foreach(name IN LISTS exported)
  if(NOT name IN_LIST expected)
    list(APPEND failures "exported but not part of the interface: ${name}")
  endif()
endforeach()

# The runtime is linked into the DLL; the Qt Core of its hosts' Qt is its one
# non-system import.
pe_imports(${DLL} imports)
string(TOLOWER "${QT_CORE_DLL}" qt_core_lower)
foreach(name IN LISTS imports)
  is_shipped_dll("${name}" shipped)
  string(TOLOWER "${name}" lower)
  if(shipped AND lower MATCHES "^qt" AND NOT lower STREQUAL qt_core_lower)
    list(APPEND failures "imports ${name}: the build is against ${QT_CORE_DLL}")
  elseif(shipped AND NOT lower STREQUAL qt_core_lower)
    list(APPEND failures "imports ${name}: the C++ runtime is meant to be linked in")
  endif()
endforeach()
if(NOT "${QT_CORE_DLL}" IN_LIST imports)
  list(APPEND failures "does not import ${QT_CORE_DLL} (imports: ${imports})")
endif()

# The shipping folder: the DLL itself, and every non-system DLL its DLLs import.
get_filename_component(dll_name "${DLL}" NAME)
if(NOT EXISTS "${DEPLOY_DIR}/${dll_name}")
  list(APPEND failures "${DEPLOY_DIR} lacks ${dll_name}")
endif()
file(GLOB shipped_files "${DEPLOY_DIR}/*.dll")
foreach(file IN LISTS shipped_files)
  get_filename_component(file_name "${file}" NAME)
  pe_imports(${file} file_imports)
  foreach(name IN LISTS file_imports)
    is_shipped_dll("${name}" shipped)
    if(shipped AND NOT EXISTS "${DEPLOY_DIR}/${name}")
      list(APPEND failures "${file_name} imports ${name}, which ${DEPLOY_DIR} lacks")
    endif()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${DLL}:\n  ${text}")
endif()
list(LENGTH exported exported_count)
message(STATUS "${dll_name}: ${exported_count} exports as listed; imports ${imports}")
