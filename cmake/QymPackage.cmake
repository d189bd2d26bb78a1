# The two release packages of the Windows build, in dist/ of the build folder
# (cmake/make_package.cmake writes both):
#   qym-math-<version>-win32.zip        the module files as built, the user's
#                                        guide with its pictures, the changelog,
#                                        the licence and SHA256SUMS;
#   qym-math-tools-<version>-win32.zip  qymhost.exe, its own short guide, the
#                                        changelog, the licence and SHA256SUMS.
# Part of every Windows build, so that the tests check the packages a user gets.
#
# The guide's pictures are drawn from this build's module files by a Linux
# qymhost (`plot`, through its relay to this build's qymhost.exe), so with
# QYM_GUIDE_PICTURES on the packages need the linux64 build's qymhost too
# (QYM_PLOT_HOST); scripts/build-modules.sh builds it first.
set(QYM_RELEASE_MODULES qym_math_f qym_math_i qym_math_v qym_math_gf qym_math_gi)
if(NOT WIN32)
  return()
endif()

find_program(QYM_ZIP zip)
if(NOT QYM_ZIP)
  message(FATAL_ERROR "zip not found (Debian package zip; scripts/setup-toolchain.sh installs it)")
endif()
if(NOT TARGET qymhost)
  message(FATAL_ERROR "the tools package needs qymhost.exe, which this build does not make (see cli/)")
endif()
# The switch for the guide's pictures, the same for every build (a cache
# option would keep an old setting), as a released package has them or not.
set(QYM_GUIDE_PICTURES ON)
set(QYM_PLOT_HOST "${PROJECT_SOURCE_DIR}/build/linux64/bin/qymhost"
    CACHE FILEPATH "The Linux qymhost that draws the guide's pictures")

set(QYM_PACKAGE_NAME qym-math-${PROJECT_VERSION})
set(QYM_PACKAGE ${CMAKE_BINARY_DIR}/dist/${QYM_PACKAGE_NAME}-win32.zip)
set(QYM_TOOLS_PACKAGE_NAME qym-math-tools-${PROJECT_VERSION})
set(QYM_TOOLS_PACKAGE ${CMAKE_BINARY_DIR}/dist/${QYM_TOOLS_PACKAGE_NAME}-win32.zip)
set(guide_dir ${PROJECT_SOURCE_DIR}/docs/guide)
set(package_dir ${CMAKE_BINARY_DIR}/package)

# The packages' files carry the release date of their version when the
# changelog has one, else the checked-out commit's date: they are made again
# when another commit is checked out (the reflog of HEAD changes then).
set(head_log "")
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} rev-parse --path-format=absolute --git-path logs/HEAD
                OUTPUT_VARIABLE head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT EXISTS "${head_log}")
  set(head_log "")
endif()

# The pictures: one line of docs/guide/pictures.txt each.
set(picture_files "")
set(picture_manifest "")
if(QYM_GUIDE_PICTURES)
  file(STRINGS ${guide_dir}/pictures.txt picture_lines REGEX "^[^#]")
  set(picture_dir ${package_dir}/pictures)
  foreach(line IN LISTS picture_lines)
    string(REPLACE "|" ";" fields "${line}")
    list(GET fields 0 picture)
    list(APPEND picture_files ${picture_dir}/${picture}.png)
    string(APPEND picture_manifest "copy|pictures/${picture}.png|${picture_dir}/${picture}.png\n")
  endforeach()
  set(plot_host_dependency "")
  if(EXISTS "${QYM_PLOT_HOST}")
    set(plot_host_dependency "${QYM_PLOT_HOST}")
  endif()
  add_custom_command(OUTPUT ${picture_files}
    COMMAND ${CMAKE_COMMAND} -DPLOT_HOST=${QYM_PLOT_HOST} -DWINDOWS_HOST=$<TARGET_FILE:qymhost>
            -DMODULE_DIR=$<TARGET_FILE_DIR:qym_math_f> -DLIST=${guide_dir}/pictures.txt -DOUTPUT_DIR=${picture_dir}
            -P ${CMAKE_CURRENT_LIST_DIR}/draw_package_pictures.cmake
    DEPENDS ${QYM_RELEASE_MODULES} qymhost ${guide_dir}/pictures.txt ${plot_host_dependency}
            ${CMAKE_CURRENT_LIST_DIR}/draw_package_pictures.cmake
    COMMENT "Drawing the guide's pictures from the module files"
    VERBATIM)
endif()

# What goes into each package: KIND|NAME IN THE PACKAGE|SOURCE, in this order.
# KIND: copy; strip (a program, without its symbols); guide (a guide's
# source: its check comments go, and its picture lines when there are no
# pictures); changelog (this version's entry and the older ones).
set(module_manifest "")
foreach(module IN LISTS QYM_RELEASE_MODULES)
  string(APPEND module_manifest "copy|${module}.sem|$<TARGET_FILE:${module}>\n")
endforeach()
set(changelog_line "changelog|CHANGELOG.md|${PROJECT_SOURCE_DIR}/CHANGELOG.md\n")
set(license_line "copy|LICENSE|${PROJECT_SOURCE_DIR}/LICENSE\n")
file(GENERATE OUTPUT ${package_dir}/${QYM_PACKAGE_NAME}.manifest
     CONTENT "${module_manifest}guide|GUIDE.md|${guide_dir}/GUIDE.md\n${picture_manifest}${changelog_line}${license_line}")
file(GENERATE OUTPUT ${package_dir}/${QYM_TOOLS_PACKAGE_NAME}.manifest
     CONTENT "strip|qymhost.exe|$<TARGET_FILE:qymhost>\nguide|GUIDE.md|${PROJECT_SOURCE_DIR}/docs/tools/GUIDE.md\n${changelog_line}${license_line}")

set(package_script ${CMAKE_CURRENT_LIST_DIR}/make_package.cmake)
set(common_inputs ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/LICENSE ${package_script} ${head_log})
foreach(kind modules tools)
  if(kind STREQUAL "modules")
    set(name ${QYM_PACKAGE_NAME})
    set(output ${QYM_PACKAGE})
    set(inputs ${QYM_RELEASE_MODULES} ${guide_dir}/GUIDE.md ${picture_files})
  else()
    set(name ${QYM_TOOLS_PACKAGE_NAME})
    set(output ${QYM_TOOLS_PACKAGE})
    set(inputs qymhost ${PROJECT_SOURCE_DIR}/docs/tools/GUIDE.md)
  endif()
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DZIP=${QYM_ZIP} -DSTRIP=${CMAKE_STRIP} -DOUTPUT=${output} -DNAME=${name}
            -DMANIFEST=${package_dir}/${name}.manifest -DSTAGING=${package_dir}/${kind}
            -DVERSION=${PROJECT_VERSION} -DCHANGELOG=${PROJECT_SOURCE_DIR}/CHANGELOG.md
            -DPICTURES=${QYM_GUIDE_PICTURES} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -P ${package_script}
    DEPENDS ${inputs} ${common_inputs} ${package_dir}/${name}.manifest
    COMMENT "Packing ${name}-win32.zip"
    VERBATIM)
endforeach()
add_custom_target(qym_package ALL DEPENDS ${QYM_PACKAGE} ${QYM_TOOLS_PACKAGE})
