# qymhost's manual page (bin/qymhost.1, from its own help by help2man:
# cmake/make_manual.cmake) and its bash completion (bin/qymhost.bash, from
# completion/), beside the program, in the native builds that are not
# instrumented; scripts/build-modules.sh installs both beside bin/qymhost.
if(WIN32 OR QYM_SANITIZE OR QYM_TSAN OR QYM_FUZZ OR NOT TARGET qymhost)
  return()
endif()
find_program(QYM_HELP2MAN help2man)
if(NOT QYM_HELP2MAN)
  message(FATAL_ERROR "help2man not found (Debian package help2man; scripts/setup-toolchain.sh installs it)")
endif()
set(QYM_MANUAL ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/qymhost.1)
set(QYM_COMPLETION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/qymhost.bash)
add_custom_command(OUTPUT ${QYM_MANUAL}
  COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${QYM_HELP2MAN} -DQYMHOST=$<TARGET_FILE:qymhost>
          -DINCLUDE=${PROJECT_SOURCE_DIR}/docs/qymhost.h2m -DOUTPUT=${QYM_MANUAL} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -P ${CMAKE_CURRENT_LIST_DIR}/make_manual.cmake
  DEPENDS qymhost ${PROJECT_SOURCE_DIR}/docs/qymhost.h2m ${CMAKE_CURRENT_LIST_DIR}/make_manual.cmake
  COMMENT "Writing qymhost's manual page"
  VERBATIM)
add_custom_command(OUTPUT ${QYM_COMPLETION}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/completion/qymhost.bash ${QYM_COMPLETION}
  DEPENDS ${PROJECT_SOURCE_DIR}/completion/qymhost.bash
  VERBATIM)
add_custom_target(qymhost_manual ALL DEPENDS ${QYM_MANUAL} ${QYM_COMPLETION})
