# Writes a release package: OUTPUT (a zip) holding the folder NAME with the
# files MANIFEST lists, and SHA256SUMS over all of them.
#   -DZIP=zip -DSTRIP=strip -DOUTPUT=... -DNAME=<folder in the zip>
#   -DMANIFEST=<file> -DSTAGING=<folder> -DVERSION=x.y.z -DCHANGELOG=...
#   -DPICTURES=ON|OFF -DSOURCE_DIR=<source tree, for the commit's date>
#
# A line of MANIFEST is KIND|NAME|SOURCE, NAME the file's path in the package:
#   copy       SOURCE as it is;
#   strip      a program without its symbols;
#   guide      a guide's source without its check comments ("<!-- ... -->",
#              on a line of their own or inside one), and without its picture
#              lines ("![...](pictures/...)") when PICTURES is off;
#   changelog  the changelog from its heading down, without the entries of
#              versions newer than VERSION (the unreleased one among them), so
#              that an entry added later leaves a released package as it was.
#
# The bytes depend on the inputs alone: every file gets the same date (the
# release date of VERSION in the changelog, else SOURCE_DATE_EPOCH, else the
# date of the checked-out commit, else a fixed one), the same permissions and
# its place in a fixed order, and zip stores no owner, extra time stamps or
# folder entries.
cmake_minimum_required(VERSION 3.25)

function(release_epoch out)
  file(STRINGS "${CHANGELOG}" dated REGEX "^## \\[${VERSION}\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
  if(dated)
    string(REGEX REPLACE ".* - " "" day "${dated}")
    execute_process(COMMAND date -u -d "${day} 00:00:00" +%s OUTPUT_VARIABLE epoch
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${CHANGELOG}: ${day} is not a date")
    endif()
  elseif(DEFINED ENV{SOURCE_DATE_EPOCH} AND "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  else()
    execute_process(COMMAND git -C "${SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
      set(epoch 946684800)  # 2000-01-01, for a tree that is no git checkout
    endif()
  endif()
  set(${out} ${epoch} PARENT_SCOPE)
endfunction()

function(write_guide source target)
  file(READ "${source}" text)
  # A comment ends at the first "-->"; the formulas inside it hold "->".
  string(REGEX REPLACE "[ \t]*<!--([^-]|-[^-]|--[^>])*-->" "" text "${text}")
  if(NOT PICTURES)
    string(REGEX REPLACE "\n!\\[[^]\n]*\\]\\(pictures/[^\n]*" "" text "${text}")
  endif()
  # A comment or a picture on a line of its own leaves an empty line.
  string(REGEX REPLACE "\n\n\n+" "\n\n" text "${text}")
  string(REGEX REPLACE "\n+$" "\n" text "${text}")
  file(WRITE "${target}" "${text}")
endfunction()

function(write_changelog target)
  file(READ "${CHANGELOG}" text)
  string(FIND "${text}" "\n## [${VERSION}]" own)
  string(FIND "${text}" "\n## [" first)
  if(own EQUAL -1)
    message(FATAL_ERROR "${CHANGELOG} has no entry for ${VERSION}")
  endif()
  string(SUBSTRING "${text}" 0 ${first} head)
  math(EXPR own "${own} + 1")
  string(SUBSTRING "${text}" ${own} -1 entries)
  file(WRITE "${target}" "${head}\n${entries}")
endfunction()

release_epoch(epoch)
file(REMOVE_RECURSE "${STAGING}")
set(folder "${STAGING}/${NAME}")
file(MAKE_DIRECTORY "${folder}")

file(STRINGS "${MANIFEST}" manifest)
set(files "")
foreach(line IN LISTS manifest)
  string(REPLACE "|" ";" fields "${line}")
  list(GET fields 0 kind)
  list(GET fields 1 name)
  list(GET fields 2 source)
  get_filename_component(sub "${folder}/${name}" DIRECTORY)
  file(MAKE_DIRECTORY "${sub}")
  if(kind STREQUAL "copy")
    file(COPY_FILE "${source}" "${folder}/${name}")
  elseif(kind STREQUAL "strip")
    # strip dates a Windows program it writes by SOURCE_DATE_EPOCH, else now:
    # 0, as the link left it.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 "${STRIP}" --strip-all -o "${folder}/${name}"
                            "${source}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "cannot strip ${source}")
    endif()
  elseif(kind STREQUAL "guide")
    write_guide("${source}" "${folder}/${name}")
  elseif(kind STREQUAL "changelog")
    write_changelog("${folder}/${name}")
  else()
    message(FATAL_ERROR "${MANIFEST}: unknown kind '${kind}'")
  endif()
  list(APPEND files "${name}")
endforeach()

set(sums "")
foreach(name IN LISTS files)
  file(SHA256 "${folder}/${name}" hash)
  string(APPEND sums "${hash}  ${name}\n")
endforeach()
file(WRITE "${folder}/SHA256SUMS" "${sums}")
list(APPEND files SHA256SUMS)

set(entries "")
set(paths "")
foreach(name IN LISTS files)
  list(APPEND entries "${NAME}/${name}")
  list(APPEND paths "${folder}/${name}")
endforeach()
file(CHMOD ${paths} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# zip writes local time into its entries: UTC, so the time zone changes nothing.
set(ENV{TZ} UTC0)
execute_process(COMMAND touch -d "@${epoch}" ${entries} WORKING_DIRECTORY "${STAGING}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot set the dates of the package's files")
endif()

get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${output_dir}")
# zip adds to an existing archive; a new one is written beside it and moved.
file(REMOVE "${OUTPUT}.new")
execute_process(COMMAND "${ZIP}" -X -D -q -9 "${OUTPUT}.new" ${entries}
                WORKING_DIRECTORY "${STAGING}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "zip failed writing ${OUTPUT}")
endif()
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
