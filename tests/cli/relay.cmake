# The Linux qymhost given Windows module files runs qymhost.exe under Wine:
# the same commands, the same output.
#   -DLINUX_QYMHOST -DWINDOWS_QYMHOST -DMODULE_DIR (the .sem files) -DWORK
foreach(needed "${LINUX_QYMHOST}" "${WINDOWS_QYMHOST}" "${MODULE_DIR}/qym_math_f.sem" "${MODULE_DIR}/qym_math_v.sem")
  if(NOT EXISTS "${needed}")
    message("SKIPPED: ${needed} is not there (build the other preset first)")
    return()
  endif()
endforeach()
find_program(wine wine)
if(NOT wine)
  message("SKIPPED: no wine")
  return()
endif()
file(MAKE_DIRECTORY "${WORK}")
set(host "${LINUX_QYMHOST}" --windows-host "${WINDOWS_QYMHOST}")

function(expect_run)
  cmake_parse_arguments(ARG "" "" "COMMAND;EXPECT" ${ARGN})
  execute_process(COMMAND ${ARG_COMMAND} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors
                  WORKING_DIRECTORY "${WORK}")
  string(REPLACE ";" " " shown "${ARG_COMMAND}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${shown}\nexit status ${status}\n${output}${errors}")
  endif()
  foreach(pattern IN LISTS ARG_EXPECT)
    if(NOT output MATCHES "${pattern}")
      message(FATAL_ERROR "${shown}\noutput does not match ${pattern}:\n${output}${errors}")
    endif()
  endforeach()
endfunction()

expect_run(COMMAND ${host} info "${MODULE_DIR}/qym_math_f.sem" EXPECT "QYM Math Float" "PE 32-bit")
expect_run(COMMAND ${host} calc "${MODULE_DIR}/qym_math_f.sem" --formula "a/b->c" A=7 B=2
           EXPECT "\nC = 3\\.5\nError = false\n")
expect_run(COMMAND ${host} validate --seed 5 --check descriptor --check process.no-allocation "${MODULE_DIR}/qym_math_v.sem"
           EXPECT "2 checks: 2 passed")
# WAV output stays on the Linux side; the samples come across raw.
file(REMOVE "${WORK}/relay.wav")
expect_run(COMMAND ${host} render "${MODULE_DIR}/qym_math_v.sem" --formula "a*b->c" --a sine:440 --b 0.5
           --seconds 0.25 -o relay.wav EXPECT "rendered 11025 samples")
if(NOT EXISTS "${WORK}/relay.wav")
  message(FATAL_ERROR "the relayed render wrote no relay.wav")
endif()
file(SIZE "${WORK}/relay.wav" size)
if(size LESS 44100)
  message(FATAL_ERROR "relay.wav holds ${size} bytes, less than 11025 float samples")
endif()

# Hostile Windows modules through the relay: a clear verdict each, in JSON
# that stays one well-formed document whatever the module writes.
set(hostile "${MODULE_DIR}/hostile_forged_report.sem" "${MODULE_DIR}/hostile_prints_text.sem"
    "${MODULE_DIR}/hostile_hang.sem" "${MODULE_DIR}/hostile_memory_hog.sem")
foreach(needed IN LISTS hostile)
  if(NOT EXISTS "${needed}")
    message("SKIPPED: ${needed} is not there (build the tests of the other preset first)")
    return()
  endif()
endforeach()
execute_process(COMMAND ${host} validate --seed 7 --timeout 3 --memory-limit 512M --check lifecycle
                        --check process.writes-every-sample --json ${hostile}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors WORKING_DIRECTORY "${WORK}")
if(NOT status EQUAL 1)
  message(FATAL_ERROR "hostile modules through the relay: exit status ${status}, expected 1\n${output}${errors}")
endif()
string(JSON modules ERROR_VARIABLE jsonError LENGTH "${output}" modules)
if(jsonError OR NOT modules EQUAL 4)
  message(FATAL_ERROR "hostile modules through the relay: not one JSON document of 4 modules (${jsonError})\n${output}")
endif()
# module, check index, outcome, text in the crash or the module's output
set(verdicts
  "0|0|crashed|the child ended before its check finished"
  "1|0|passed|module says <hello>"
  "2|1|crashed|timed out after 3 s"
  "3|0|crashed|used more than the memory limit of 512 MiB")
foreach(verdict IN LISTS verdicts)
  string(REPLACE "|" ";" verdict "${verdict}")
  list(GET verdict 0 module)
  list(GET verdict 1 check)
  list(GET verdict 2 outcome)
  list(GET verdict 3 text)
  string(JSON got GET "${output}" modules ${module} checks ${check} outcome)
  string(JSON crash ERROR_VARIABLE none GET "${output}" modules ${module} checks ${check} crash)
  string(JSON printed GET "${output}" modules ${module} checks ${check} moduleOutput)
  string(FIND "${crash}${printed}" "${text}" found)
  if(NOT got STREQUAL outcome OR found EQUAL -1)
    message(FATAL_ERROR "hostile module ${module}, check ${check}: ${got} (${crash}), expected ${outcome} with \"${text}\"\n${output}")
  endif()
endforeach()

# The validator's own judgement through the relay: a module that forges a
# passing report with the secret from its own memory, one that behaves only
# in a validator's child, one that leaks with malloc. (module file, check,
# outcome)
set(judged
  "hostile_reads_secret|lifecycle|failed"
  "broken_detects_validator|process.writes-every-sample|passed"
  "broken_detects_validator|process.as-a-command|failed"
  "broken_malloc_leak|lifecycle|failed")
foreach(case IN LISTS judged)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 file)
  list(GET case 1 check)
  list(GET case 2 outcome)
  if(NOT EXISTS "${MODULE_DIR}/${file}.sem")
    message("SKIPPED: ${MODULE_DIR}/${file}.sem is not there (build the tests of the other preset first)")
    continue()
  endif()
  execute_process(COMMAND ${host} validate --seed 7 --check ${check} --json "${MODULE_DIR}/${file}.sem"
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors WORKING_DIRECTORY "${WORK}")
  string(JSON got ERROR_VARIABLE jsonError GET "${output}" modules 0 checks 0 outcome)
  if(jsonError OR NOT got STREQUAL outcome)
    message(FATAL_ERROR "${file} ${check} through the relay: ${got}, expected ${outcome} (${jsonError})\n${output}${errors}")
  endif()
endforeach()
