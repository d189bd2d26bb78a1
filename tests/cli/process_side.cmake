# The validator's process side against modules that fight it: each ends in
# a clear verdict in bounded time, nothing of theirs is left running, and
# the validator keeps its summary, its JUnit file and a bounded memory.
# Included by CMakeLists.txt (qym_cli_test, ${seed}).

# What a module prints without end is counted, not kept: the validator's
# own peak memory stays far below what went through the pipe (1 GiB): under
# 250 MB, sanitizers included.
if(NOT WIN32 AND EXISTS /usr/bin/time)
  qym_cli_test(cli_hostile_floods_output STATUS 0
    COMMAND /usr/bin/time -f "validator peak %M kB" $<TARGET_FILE:qymhost> validate --seed ${seed} --check lifecycle
            $<TARGET_FILE:hostile_floods_output>
    EXPECT "passed   lifecycle" "module output \\(1073741824 bytes\\)" "validator peak ([0-9]?[0-9]?[0-9]?[0-9]?[0-9]|1[0-9][0-9][0-9][0-9][0-9]|2[0-4][0-9][0-9][0-9][0-9]) kB\n")
else()
  qym_cli_test(cli_hostile_floods_output STATUS 0
    COMMAND $<TARGET_FILE:qymhost> validate --seed ${seed} --check lifecycle $<TARGET_FILE:hostile_floods_output>
    EXPECT "passed   lifecycle" "module output \\(1073741824 bytes\\)")
endif()
set_tests_properties(cli_hostile_floods_output PROPERTIES TIMEOUT 120)

# The report says whether a module could reach the validator: on Linux it
# cannot where the kernel gives the checks namespaces of their own.
qym_cli_test(cli_validate_isolation STATUS 0
  COMMAND $<TARGET_FILE:qymhost> validate --seed ${seed} --check descriptor --json $<TARGET_FILE:broken_none>
  JSON_STDOUT
  EXPECT "\"isolated\": (true|false)")
if(WIN32)
  qym_cli_test(cli_validate_not_isolated STATUS 0
    COMMAND $<TARGET_FILE:qymhost> validate --seed ${seed} --check descriptor --json $<TARGET_FILE:broken_none>
    JSON_STDOUT
    EXPECT "\"isolated\": false" "\"notIsolated\": \"Windows gives a process no namespaces")
  return()
endif()

# A process that left its group and its parent is still found and ended.
qym_cli_test(cli_hostile_escapes STATUS 0
  COMMAND $<TARGET_FILE:qymhost> validate --seed ${seed} --check lifecycle --check descriptor $<TARGET_FILE:hostile_escapes>
  PID_FILE ${CMAKE_CURRENT_BINARY_DIR}/work/escapes.pids
  EXPECT "warning  lifecycle" "the module left 1 process running after the check; ended")

# Shared memory held through a descriptor counts against the limit.
qym_cli_test(cli_hostile_shared_memory STATUS 1
  COMMAND $<TARGET_FILE:qymhost> validate --seed ${seed} --memory-limit 512M --check lifecycle
          $<TARGET_FILE:hostile_shared_memory>
  EXPECT "CRASHED  lifecycle  \\(used more than the memory limit of 512 MiB")

# A module that stops its parent and its group stops only itself, which is
# a timeout; one that kills its parent kills nothing. The run ends with
# its summary and its JUnit file either way.
qym_cli_test(cli_hostile_stops_parent STATUS 1
  COMMAND $<TARGET_FILE:qymhost> validate --seed ${seed} --timeout 3 --check lifecycle --check descriptor
          --junit stops-parent.xml $<TARGET_FILE:hostile_stops_parent>
  EXPECT "CRASHED  lifecycle  \\(timed out after 3 s" "1 module, 2 checks: 1 passed, 0 warnings, 0 failed, 1 crashed"
  FILE ${CMAKE_CURRENT_BINARY_DIR}/work/stops-parent.xml
  FILE_EXPECT "tests=\"2\" failures=\"0\" errors=\"1\"")
qym_cli_test(cli_hostile_kills_parent STATUS 0
  COMMAND $<TARGET_FILE:qymhost> validate --seed ${seed} --check lifecycle --check descriptor
          --junit kills-parent.xml $<TARGET_FILE:hostile_kills_parent>
  EXPECT "passed   lifecycle" "1 module, 2 checks: 2 passed"
  FILE ${CMAKE_CURRENT_BINARY_DIR}/work/kills-parent.xml
  FILE_EXPECT "tests=\"2\" failures=\"0\" errors=\"0\"")
set_tests_properties(cli_hostile_escapes cli_hostile_shared_memory cli_hostile_stops_parent cli_hostile_kills_parent
                     PROPERTIES TIMEOUT 60)

# The same where the check's child runs as a command does, without
# namespaces of its own: what escaped comes to the validator, its subreaper.
qym_cli_test(cli_hostile_escapes_as_command STATUS 0
  COMMAND $<TARGET_FILE:qymhost> validate --seed ${seed} --check process.as-a-command $<TARGET_FILE:hostile_escapes>
  PID_FILE ${CMAKE_CURRENT_BINARY_DIR}/work/escapes-as-command.pids
  EXPECT "warning  process\\.as-a-command" "the module left 1 process running after the check; ended")
set_tests_properties(cli_hostile_escapes_as_command PROPERTIES TIMEOUT 60)
