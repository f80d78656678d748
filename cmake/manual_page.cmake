# Writes a manual page from its template and the program's own help, so that
# the page cannot say other than -h: run as
#   cmake -DPROGRAM=... -DHELP_ARGS=a|b -DHELP_CODE=N -DTEMPLATE=... -DOUTPUT=... -P manual_page.cmake
# The template's @OPTIONS@ becomes the help's option lines as a list of
# tagged paragraphs (the two-column form " -x ....... text" with its
# continuation lines beneath it) and @EXIT_CODES@ the help's "N: text" lines;
# @HELP@ the whole help, verbatim (programs whose help has no such columns).
string(REPLACE "|" ";" HELP_ARGS "${HELP_ARGS}")
execute_process(COMMAND ${PROGRAM} ${HELP_ARGS} OUTPUT_VARIABLE help ERROR_VARIABLE help_err
                RESULT_VARIABLE code)
if(NOT code STREQUAL "${HELP_CODE}")
  message(FATAL_ERROR "${PROGRAM} ${HELP_ARGS} ended with ${code}, not ${HELP_CODE}: ${help_err}")
endif()
string(APPEND help "${help_err}")
string(REPLACE "\r" "" help "${help}")

# Text for roff: backslashes, and a line that would begin with a request.
function(roff_text text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "^([.'])" "\\\\&\\1" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(REPLACE ";" "\\;" help "${help}")
string(REPLACE "\n" ";" lines "${help}")
set(options "")
set(exit_codes "")
foreach(line IN LISTS lines)
  string(LENGTH "${line}" length)
  if(line MATCHES "^ +([0-9]+): (.*)$")
    roff_text("${CMAKE_MATCH_2}" text)
    string(APPEND exit_codes ".TP\n.B ${CMAKE_MATCH_1}\n${text}\n")
  elseif(line MATCHES "^ [-@]" AND length GREATER 19)
    # The tag fills the columns 1 to 17, padded with dots; the text begins at 19.
    string(SUBSTRING "${line}" 1 17 tag)
    string(REGEX REPLACE "[ .]+$" "" tag "${tag}")
    string(SUBSTRING "${line}" 19 -1 text)
    roff_text("${tag}" tag)
    roff_text("${text}" text)
    string(APPEND options ".TP\n.B ${tag}\n${text}\n")
  elseif(line MATCHES "^                   (.*)$" AND NOT options STREQUAL "")
    roff_text("${CMAKE_MATCH_1}" text)
    string(APPEND options ".br\n${text}\n")
  endif()
endforeach()

string(REPLACE ";" "\n" verbatim "${lines}")
string(REPLACE "\\;" ";" verbatim "${verbatim}")
roff_text("${verbatim}" verbatim)
string(REPLACE "\n." "\n\\&." verbatim "${verbatim}")
string(REPLACE "\\;" ";" options "${options}")
string(REPLACE "\\;" ";" exit_codes "${exit_codes}")
set(OPTIONS "${options}")
set(EXIT_CODES "${exit_codes}")
set(HELP ".nf\n${verbatim}\n.fi")
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
