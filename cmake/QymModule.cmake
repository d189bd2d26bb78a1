# qym_add_module(<target> SOURCES ... [UNCHECKED] [OWN_EXPORTS] [EXCEPTIONS]
#                [SIZE_LIMIT <bytes>] [DEF <file>] [MAP <file>]): one module file built from the frame and the
# given sources. On Windows it is `<target>.sem`, exporting exactly
# getModuleProperties @1 and makeModule @2 and importing only system DLLs; the
# build checks both after every link. Natively it is `<target>.so` with the
# same two exports.
# The options serve test modules that break the export rules on purpose:
# UNCHECKED skips that check and the size report, OWN_EXPORTS leaves
# frame/exports.cpp out (the sources define the exports), DEF and MAP
# replace frame/module.def and frame/module.map. EXCEPTIONS builds the
# sources with exceptions and links the frame whose entries catch them, for
# test modules that throw out of their hooks; every other module is built
# without exceptions (qym_module_code), and on Windows the build checks
# after each link that no exception runtime came into the file. SIZE_LIMIT
# is the most bytes the Windows file may have: its size report fails the
# link above it, and the release test reads it back (target property
# QYM_SIZE_LIMIT).
set(QYM_CHECK_MODULE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/check_module.cmake)
set(QYM_SIZE_REPORT_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/size_report.cmake)
set(QYM_CHECK_NO_EXCEPTIONS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/check_no_exceptions.cmake)
find_program(QYM_CXXFILT NAMES c++filt)

function(qym_add_module target)
  cmake_parse_arguments(ARG "UNCHECKED;OWN_EXPORTS;EXCEPTIONS" "DEF;MAP;SIZE_LIMIT" "SOURCES" ${ARGN})
  if(NOT ARG_OWN_EXPORTS)
    list(APPEND ARG_SOURCES ${PROJECT_SOURCE_DIR}/frame/exports.cpp)
  endif()
  if(NOT ARG_DEF)
    set(ARG_DEF ${PROJECT_SOURCE_DIR}/frame/module.def)
  endif()
  if(NOT ARG_MAP)
    set(ARG_MAP ${PROJECT_SOURCE_DIR}/frame/module.map)
  endif()
  add_library(${target} MODULE ${ARG_SOURCES})
  if(ARG_EXCEPTIONS)
    target_link_libraries(${target} PRIVATE qym_frame_exceptions)
  else()
    target_link_libraries(${target} PRIVATE qym_frame)
    qym_module_code(${target})
  endif()
  set_target_properties(${target} PROPERTIES PREFIX "")
  if(ARG_SIZE_LIMIT)
    set_target_properties(${target} PROPERTIES QYM_SIZE_LIMIT ${ARG_SIZE_LIMIT})
  endif()
  if(WIN32)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/frame/dll_entry.cpp
                                     ${PROJECT_SOURCE_DIR}/frame/quiet_terminate.cpp
                                     ${PROJECT_SOURCE_DIR}/frame/runtime_threads.cpp
                                     ${PROJECT_SOURCE_DIR}/frame/module_allocation.cpp
                                     ${ARG_DEF})
    set_target_properties(${target} PROPERTIES SUFFIX ".sem")
    # Stripped, unreferenced sections dropped, no link time stamp: the file
    # is small and its bytes depend on the sources alone. The link map feeds
    # the size report.
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++ -s
                        -Wl,--gc-sections -Wl,--no-insert-timestamp -Wl,-Map=$<TARGET_FILE:${target}>.map)
    if(NOT ARG_UNCHECKED)
      add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:${target}> -DOBJDUMP=${CMAKE_OBJDUMP}
                -DFORMAT=pe -P ${QYM_CHECK_MODULE_SCRIPT}
        COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:${target}> -DMAP=$<TARGET_FILE:${target}>.map
                -DOBJDUMP=${CMAKE_OBJDUMP} -DCXXFILT=${QYM_CXXFILT} -DLIMIT=${ARG_SIZE_LIMIT}
                -P ${QYM_SIZE_REPORT_SCRIPT}
        VERBATIM)
      if(NOT ARG_EXCEPTIONS)
        add_custom_command(TARGET ${target} POST_BUILD
          COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:${target}> -DMAP=$<TARGET_FILE:${target}>.map
                  -P ${QYM_CHECK_NO_EXCEPTIONS_SCRIPT}
          VERBATIM)
      endif()
    endif()
  else()
    set_target_properties(${target} PROPERTIES SUFFIX ".so")
    target_link_options(${target} PRIVATE -Wl,--version-script=${ARG_MAP})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ARG_MAP})
    if(NOT QYM_SANITIZE AND NOT QYM_TSAN AND NOT QYM_FUZZ)
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
    if(NOT ARG_UNCHECKED)
      add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:${target}> -DNM=${CMAKE_NM}
                -DFORMAT=elf -P ${QYM_CHECK_MODULE_SCRIPT}
        VERBATIM)
    endif()
  endif()
endfunction()
