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
