# Checks the Linux library with objdump:
#   - its dynamic symbol table defines exactly the names listed in NAMES (the
#     quoted names of export_names.h), nothing more and nothing less;
#   - no dynamic relocation names one of them: every call the library makes to
#     its own functions was bound when it was linked. A relocation left to the
#     loader would bind a second copy of the library, loaded under another name
#     for a second line, to the first copy's code.
# cmake -DOBJDUMP=... -DLIBRARY=... -DNAMES=... -P check_elf_exports.cmake
cmake_minimum_required(VERSION 3.16)

foreach(var OBJDUMP LIBRARY NAMES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_elf_exports: ${var} not given")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/export_names.cmake)

function(elf_dump option out)
  execute_process(COMMAND ${OBJDUMP} ${option} ${LIBRARY} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} ${option} ${LIBRARY} failed (${rc})")
  endif()
  string(REPLACE ";" "\\;" text "${text}")
  string(REGEX REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

read_export_names("${NAMES}" expected)
set(failures "")

# Dynamic symbols: "VALUE FLAGS SECTION SIZE VERSION NAME"; a defined one has a
# section of its own, an undefined one *UND*.
elf_dump(-T symbol_lines)
set(defined "")
foreach(line IN LISTS symbol_lines)
  if(line MATCHES "^[0-9a-f]+ " AND NOT line MATCHES "\\*UND\\*")
    string(REGEX REPLACE ".*[ \t]([^ \t]+)$" "\\1" name "${line}")
    list(APPEND defined "${name}")
  endif()
endforeach()
foreach(name IN LISTS expected)
  if(NOT name IN_LIST defined)
    list(APPEND failures "not exported: ${name}")
  endif()
endforeach()
foreach(name IN LISTS defined)
  if(NOT name IN_LIST expected)
    list(APPEND failures "exported but not part of the interface: ${name}")
  endif()
endforeach()

# Dynamic relocations: "OFFSET TYPE VALUE", VALUE a symbol with its version
# (name@version, name@@version) and perhaps an addend; none for a relative one.
elf_dump(-R relocation_lines)
set(relocations 0)
foreach(line IN LISTS relocation_lines)
  if(NOT line MATCHES "^[0-9a-f]+[ \t]+R_")
    continue()
  endif()
  math(EXPR relocations "${relocations} + 1")
  if(line MATCHES "^[0-9a-f]+[ \t]+([A-Z0-9_]+)[ \t]+([^ \t@+]+)")
    set(type "${CMAKE_MATCH_1}")
    set(symbol "${CMAKE_MATCH_2}")
    if(symbol IN_LIST defined)
      list(APPEND failures "${type} names the library's own ${symbol}: left to the loader to bind")
    endif()
  endif()
endforeach()
if(relocations EQUAL 0)
  message(FATAL_ERROR "${LIBRARY}: no dynamic relocation read from objdump -R")
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${LIBRARY}:\n  ${text}")
endif()
list(LENGTH defined exported_count)
get_filename_component(library_name "${LIBRARY}" NAME)
message(STATUS "${library_name}: ${exported_count} exports as listed; "
  "none of them named by its ${relocations} dynamic relocations")
