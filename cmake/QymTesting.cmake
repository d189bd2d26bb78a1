# GoogleTest from Debian's source package, built with this build's flags (so
# it works for -m32 and MinGW alike).
set(QYM_GTEST_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${QYM_GTEST_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# qym_add_test(<name> SOURCES ... [LIBS ...] [MODULES ...])
# A test program run once per build (under Wine on Windows). MODULES are the
# module files it loads at run time; they are built first.
function(qym_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;MODULES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE qym_test_main ${ARG_LIBS} GTest::gmock)
  if(ARG_MODULES)
    add_dependencies(${name} ${ARG_MODULES})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(QYM_SANITIZE OR QYM_FUZZ)
    # An allocation that cannot be made must come back as null, as it does
    # without the sanitizers (the frame answers an absurd pin count so);
    # leaks stay fatal.
    set_tests_properties(${name} PROPERTIES ENVIRONMENT
      "ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
  endif()
  if(QYM_TSAN)
    # Any report fails the test: the program stops at the first one.
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:exitcode=66")
  endif()
endfunction()
