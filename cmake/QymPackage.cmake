# The release package of the Windows build, dist/qym-math-<version>-win32.zip
# in the build folder: the module files as built, the user's guide, the
# licence and SHA256SUMS (cmake/make_package.cmake). Part of every Windows
# build, so that the tests check the package a user gets.
set(QYM_RELEASE_MODULES qym_math_f qym_math_i qym_math_v qym_math_gf qym_math_gi)
if(NOT WIN32)
  return()
endif()

find_program(QYM_ZIP zip)
if(NOT QYM_ZIP)
  message(FATAL_ERROR "zip not found (Debian package zip; scripts/setup-toolchain.sh installs it)")
endif()
set(QYM_PACKAGE_NAME qym-math-${PROJECT_VERSION})
set(QYM_PACKAGE ${CMAKE_BINARY_DIR}/dist/${QYM_PACKAGE_NAME}-win32.zip)
string(JOIN "," module_names ${QYM_RELEASE_MODULES})
# The package's files carry the checked-out commit's date: it is made again
# when another commit is checked out (the reflog of HEAD changes then).
set(head_log "")
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} rev-parse --path-format=absolute --git-path logs/HEAD
                OUTPUT_VARIABLE head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT EXISTS "${head_log}")
  set(head_log "")
endif()
add_custom_command(OUTPUT ${QYM_PACKAGE}
  COMMAND ${CMAKE_COMMAND} -DZIP=${QYM_ZIP} -DOUTPUT=${QYM_PACKAGE} -DNAME=${QYM_PACKAGE_NAME}
          -DSTAGING=${CMAKE_BINARY_DIR}/package -DMODULE_DIR=$<TARGET_FILE_DIR:qym_math_f>
          -DMODULES=${module_names} -DREADME=${PROJECT_SOURCE_DIR}/README.md
          -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -P ${CMAKE_CURRENT_LIST_DIR}/make_package.cmake
  DEPENDS ${QYM_RELEASE_MODULES} ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
          ${CMAKE_CURRENT_LIST_DIR}/make_package.cmake ${head_log}
  COMMENT "Packing ${QYM_PACKAGE_NAME}-win32.zip"
  VERBATIM)
add_custom_target(qym_package ALL DEPENDS ${QYM_PACKAGE})
