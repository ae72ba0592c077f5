# A manual page made from a program's --help, installed gzipped into section 1.
# Run at install time (the tools component's install(CODE)) with:
#   HDX_MAN_PROGRAM      the program of the build tree
#   HDX_MAN_EMULATOR     what runs it in a cross build (may be empty)
#   HDX_MAN_NAME         its name, HDX_MAN_SUMMARY its one-line summary
#   HDX_MAN_SOURCE       the package and version, HDX_MAN_SEE_ALSO its documents' folder
#   HDX_MAN_WORK         a build-tree folder for the page, HDX_MAN_DESTINATION where it goes
# hdxpanel is a window program: QT_QPA_PLATFORM=offscreen lets it answer --help
# without a display.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
    ${HDX_MAN_EMULATOR} "${HDX_MAN_PROGRAM}" --help
  OUTPUT_VARIABLE help ERROR_VARIABLE help_err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "${HDX_MAN_PROGRAM} --help gave no help (exit ${rc}): ${help_err}")
endif()

# The usage line names the program as it was started: the build tree's path.
string(REPLACE "${HDX_MAN_PROGRAM}" "${HDX_MAN_NAME}" help "${help}")
# roff: a backslash is written \e, a line starting with . or ' is protected by \&.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "\n([.'])" "\n\\\\&\\1" help "\n${help}")
string(SUBSTRING "${help}" 1 -1 help)
if(NOT help MATCHES "\n$")
  string(APPEND help "\n")
endif()
string(TOUPPER "${HDX_MAN_NAME}" title)
string(REPLACE "-" "\\-" summary "${HDX_MAN_SUMMARY}")

file(MAKE_DIRECTORY "${HDX_MAN_WORK}")
set(page "${HDX_MAN_WORK}/${HDX_MAN_NAME}.1")
file(WRITE "${page}" ".TH ${title} 1 \"\" \"${HDX_MAN_SOURCE}\" \"User Commands\"
.SH NAME
${HDX_MAN_NAME} \\- ${summary}
.SH DESCRIPTION
The text of
.B ${HDX_MAN_NAME} \\-\\-help:
.PP
.nf
${help}.fi
.SH SEE ALSO
The README and the commissioning guide in
.IR ${HDX_MAN_SEE_ALSO} .
")
# -n: no name or time stamp in the archive, so the same page gives the same bytes.
execute_process(COMMAND gzip -n -9 -f "${page}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip ${page} failed (${rc})")
endif()
file(INSTALL "${page}.gz" DESTINATION "${HDX_MAN_DESTINATION}")
