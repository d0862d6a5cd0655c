# Writes the man page of a program from its --help and --version with help2man; run at
# build time (cmake -P). When the help lists commands (a line "Commands:" followed by
# lines "  NAME  summary", a summary maybe wrapped onto lines below it), the help of
# each command (PROGRAM NAME --help) is added as the section COMMANDS. INCLUDES are help2man include files with the sections the help
# does not hold (EXIT STATUS, ENVIRONMENT, FILES).
#   -DHELP2MAN=path -DPROGRAM=path -DNAME="one line" -DOUTPUT=file.1 -DSEE_ALSO="a;b"
#   -DINCLUDES="a.h2m;b.h2m"
foreach(_v HELP2MAN PROGRAM NAME OUTPUT)
  if(NOT DEFINED ${_v})
    message(FATAL_ERROR "ManPage.cmake: ${_v} not set")
  endif()
endforeach()

execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE _help RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed (${_rc})")
endif()

# Text as roff that keeps its lines: backslashes doubled, a leading . or ' escaped.
function(_roff_lines text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(_include "")
string(REGEX MATCH "\nCommands:\n(  [^\n]*\n)+" _block "${_help}")
if(_block)
  string(REGEX MATCHALL "\n  [a-z][a-z-]*" _names "${_block}")
  string(APPEND _include "[COMMANDS]\n")
  foreach(_n ${_names})
    string(STRIP "${_n}" _n)
    execute_process(COMMAND ${PROGRAM} ${_n} --help OUTPUT_VARIABLE _sub RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "${PROGRAM} ${_n} --help failed (${_rc})")
    endif()
    _roff_lines("${_sub}" _sub)
    string(APPEND _include ".SS ${_n}\n.nf\n${_sub}.fi\n")
  endforeach()
endif()
if(SEE_ALSO)
  string(APPEND _include "[SEE ALSO]\n")
  set(_refs "")
  foreach(_s ${SEE_ALSO})
    list(APPEND _refs ".BR ${_s} (1)")
  endforeach()
  list(JOIN _refs ",\n" _refs)
  string(APPEND _include "${_refs}\n")
endif()
file(WRITE ${OUTPUT}.h2m "${_include}")
set(_more "")
foreach(_i ${INCLUDES})
  list(APPEND _more --include=${_i})
endforeach()

execute_process(
  COMMAND ${HELP2MAN} --no-info --name=${NAME} --section=1 --include=${OUTPUT}.h2m ${_more}
          --output=${OUTPUT} ${PROGRAM}
  RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "help2man failed on ${PROGRAM} (${_rc})")
endif()
