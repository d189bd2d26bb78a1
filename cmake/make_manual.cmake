# Writes qymhost's manual page from its own help with help2man: the program's
# --help and --version, the fixed sections of docs/qymhost.h2m, and a
# COMMANDS section with "qymhost help COMMAND" of every command that
# "qymhost help" lists, so that the page follows the program.
#   -DHELP2MAN -DQYMHOST=<the program> -DINCLUDE=<qymhost.h2m> -DOUTPUT=<qymhost.1>
#   -DSOURCE_DIR=<source tree, for the page's date>
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${QYMHOST}" help OUTPUT_VARIABLE overview RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${QYMHOST} help failed")
endif()
string(REGEX MATCH "\nSubcommands:\n(  [^\n]*\n)+" listed "${overview}")
string(REGEX MATCHALL "\n  [a-z]+ " commands "${listed}")
string(REGEX REPLACE "[\n ]" "" commands "${commands}")

# Text as roff shows it literally: backslashes escaped, no line read as a
# request.
function(roff_text text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(READ "${INCLUDE}" include)
string(APPEND include "\n[COMMANDS]\n")
foreach(command IN LISTS commands)
  if(command STREQUAL "help")
    continue()
  endif()
  execute_process(COMMAND "${QYMHOST}" help ${command} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${QYMHOST} help ${command} failed")
  endif()
  # The closing hint names "qymhost help", which the page itself replaces.
  string(REGEX REPLACE "\n*Run \"qymhost help COMMAND\"[^\n]*\n*$" "\n" text "${text}")
  roff_text("${text}" text)
  string(APPEND include ".SS ${command}\n.nf\n${text}.fi\n")
endforeach()
get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
file(WRITE "${output_dir}/qymhost.h2m" "${include}")

# The page's date: the checked-out commit's, so that it does not change by
# the day it is built.
execute_process(COMMAND git -C "${SOURCE_DIR}" log -1 --format=%ct OUTPUT_VARIABLE epoch
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
if(rc EQUAL 0 AND epoch MATCHES "^[0-9]+$")
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
execute_process(COMMAND "${HELP2MAN}" --no-info --no-discard-stderr --section 1
                        --name "inspect, try, render, validate and benchmark QYM Math module files"
                        --include "${output_dir}/qymhost.h2m" --output "${OUTPUT}.new" "${QYMHOST}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed on ${QYMHOST}")
endif()
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
