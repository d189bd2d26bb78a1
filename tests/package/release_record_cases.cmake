# The released-bytes check, shown to hold and to fail: records made from this
# build's packages (as scripts/record-release.sh makes them), intact and
# altered, each run through release_record.cmake, which must pass or fail as
# the case says, naming the file that differs.
#   -DVERSION -DDIST=<folder of the zips> -DWORK -DCHECK=<release_record.cmake>
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/unpacked")
set(packages qym-math-${VERSION}-win32.zip qym-math-tools-${VERSION}-win32.zip)
set(lines "")
foreach(package IN LISTS packages)
  file(SHA256 "${DIST}/${package}" hash)
  string(APPEND lines "${hash}  ${package}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${DIST}/${package}" WORKING_DIRECTORY "${WORK}/unpacked")
endforeach()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${WORK}/unpacked" "${WORK}/unpacked/*")
list(SORT files)
foreach(name IN LISTS files)
  file(SHA256 "${WORK}/unpacked/${name}" hash)
  string(APPEND lines "${hash}  ${name}\n")
endforeach()

set(module qym-math-${VERSION}/qym_math_v.sem)
set(tool qym-math-tools-${VERSION}/qymhost.exe)
string(REGEX REPLACE "[0-9a-f]+  ${module}\n" "0000000000000000000000000000000000000000000000000000000000000000  ${module}\n"
       altered "${lines}")
string(REGEX REPLACE "[0-9a-f]+  ${tool}\n" "" without_tool "${lines}")
string(REPLACE "${module}\n" "${module}\n0000000000000000000000000000000000000000000000000000000000000000  qym-math-${VERSION}/OLD.md\n"
       with_gone "${lines}")

# case | record | what release_record must say (empty: it must pass)
set(cases intact altered without_tool with_gone)
set(says_intact "")
set(says_altered "${module} has other bytes")
set(says_without_tool "${tool} is new")
set(says_with_gone "qym-math-${VERSION}/OLD.md is gone")
set(record_intact "${lines}")
set(record_altered "${altered}")
set(record_without_tool "${without_tool}")
set(record_with_gone "${with_gone}")

set(failures "")
foreach(case IN LISTS cases)
  file(WRITE "${WORK}/${case}.sha256" "${record_${case}}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DRECORD=${WORK}/${case}.sha256 -DVERSION=${VERSION} -DDIST=${DIST}
                          -DWORK=${WORK}/${case} -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(said "${out}${err}")
  if(says_${case} STREQUAL "")
    if(NOT rc EQUAL 0)
      list(APPEND failures "${case}: the record of this build's own bytes was refused:\n${said}")
    endif()
  elseif(rc EQUAL 0)
    list(APPEND failures "${case}: passed, expected it to fail with '${says_${case}}'")
  else()
    string(FIND "${said}" "${says_${case}}" at)
    if(at EQUAL -1)
      list(APPEND failures "${case}: failed without '${says_${case}}':\n${said}")
    endif()
  endif()
endforeach()
if(failures)
  string(REPLACE ";" "\n" shown "${failures}")
  message(FATAL_ERROR "${shown}")
endif()
message(STATUS "the released-bytes check passes an intact record and names what differs in the altered ones")
