# Draws the guide's pictures from the module files of this build: for each
# line NAME|MODULE|FORMULA|FROM:TO|B1,B2,...[|SETTING=VALUE] of LIST, the
# curve of C over A from FROM to TO for each B, as the module computes it
# (with --SETTING VALUE), into OUTPUT_DIR/NAME.png.
#   -DPLOT_HOST=<Linux qymhost> -DWINDOWS_HOST=<this build's qymhost.exe>
#   -DMODULE_DIR=<folder of the .sem files> -DLIST=... -DOUTPUT_DIR=...
# The Linux qymhost hands the .sem files to qymhost.exe under Wine for the
# values and draws them itself.
cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${PLOT_HOST}")
  message(FATAL_ERROR "The guide's pictures need a Linux qymhost at ${PLOT_HOST}: build the linux64 preset "
                      "first (scripts/build-modules.sh does), name another with -DQYM_PLOT_HOST=PATH, or "
                      "configure with -DQYM_GUIDE_PICTURES=OFF for a package without pictures.")
endif()
file(REMOVE_RECURSE "${OUTPUT_DIR}")
file(MAKE_DIRECTORY "${OUTPUT_DIR}")
file(STRINGS "${LIST}" lines REGEX "^[^#]")
foreach(line IN LISTS lines)
  string(REPLACE "|" ";" fields "${line}")
  list(LENGTH fields count)
  if(NOT count EQUAL 5 AND NOT count EQUAL 6)
    message(FATAL_ERROR "${LIST}: '${line}' is not NAME|MODULE|FORMULA|FROM:TO|B1,B2,...[|SETTING=VALUE]")
  endif()
  set(setting "")
  if(count EQUAL 6)
    list(GET fields 5 option)
    string(REGEX MATCH "^([a-z-]+)=(.+)$" matched "${option}")
    if(NOT matched)
      message(FATAL_ERROR "${LIST}: '${option}' is not SETTING=VALUE")
    endif()
    set(setting "--${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
  endif()
  list(GET fields 0 name)
  list(GET fields 1 module)
  list(GET fields 2 formula)
  list(GET fields 3 range)
  list(GET fields 4 values)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env QYM_WINDOWS_HOST=${WINDOWS_HOST}
                          "${PLOT_HOST}" plot "${MODULE_DIR}/${module}.sem" -f "${formula}" --a "${range}"
                          --b "${values}" ${setting} -o "${OUTPUT_DIR}/${name}.png"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT EXISTS "${OUTPUT_DIR}/${name}.png")
    message(FATAL_ERROR "qymhost plot failed for ${name} (${module}, ${formula}):\n${out}${err}")
  endif()
endforeach()
