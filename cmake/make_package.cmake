# Writes the release package: OUTPUT (a zip) holding the folder NAME with the
# module files, the user's guide (the part of README before "# Building and
# testing"), the licence and SHA256SUMS over all of them.
#   -DZIP=zip -DOUTPUT=... -DNAME=qym-math-<version> -DSTAGING=<folder>
#   -DMODULE_DIR=<folder> -DMODULES=a,b,... -DREADME=... -DLICENSE=...
#   -DSOURCE_DIR=<source tree, for the commit's date>
#
# The bytes depend on the inputs alone: every file gets the same date
# (SOURCE_DATE_EPOCH, else the date of the checked-out commit, else a fixed
# one), the same permissions and its place in a fixed order, and zip stores
# no owner, extra time stamps or folder entries.
cmake_minimum_required(VERSION 3.25)

if(DEFINED ENV{SOURCE_DATE_EPOCH} AND "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND git -C "${SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    set(epoch 946684800)  # 2000-01-01, for a tree that is no git checkout
  endif()
endif()

file(REMOVE_RECURSE "${STAGING}")
set(folder "${STAGING}/${NAME}")
file(MAKE_DIRECTORY "${folder}")

string(REPLACE "," ";" modules "${MODULES}")
set(files "")
foreach(module IN LISTS modules)
  file(COPY_FILE "${MODULE_DIR}/${module}.sem" "${folder}/${module}.sem")
  list(APPEND files "${module}.sem")
endforeach()

file(READ "${README}" readme)
string(FIND "${readme}" "\n# Building and testing" end)
if(end EQUAL -1)
  message(FATAL_ERROR "${README} has no \"# Building and testing\" part to end the user's guide at")
endif()
string(SUBSTRING "${readme}" 0 ${end} guide)
file(WRITE "${folder}/GUIDE.md" "${guide}\n")
file(COPY_FILE "${LICENSE}" "${folder}/LICENSE")
list(APPEND files GUIDE.md LICENSE)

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
