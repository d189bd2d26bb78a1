# qym_add_module(<target> SOURCES ...): one module file built from the frame
# and the given sources. On Windows it is `<target>.sem`, exporting exactly
# getModuleProperties @1 and makeModule @2 and importing only system DLLs; the
# build checks both after every link. Natively it is `<target>.so` with the
# same two exports.
set(QYM_CHECK_MODULE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/check_module.cmake)

function(qym_add_module target)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/frame/exports.cpp)
  target_link_libraries(${target} PRIVATE qym_frame)
  set_target_properties(${target} PROPERTIES PREFIX "")
  if(WIN32)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/frame/dll_entry.cpp
                                     ${PROJECT_SOURCE_DIR}/frame/module.def)
    set_target_properties(${target} PROPERTIES SUFFIX ".sem")
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:${target}> -DOBJDUMP=${CMAKE_OBJDUMP}
              -DFORMAT=pe -P ${QYM_CHECK_MODULE_SCRIPT}
      VERBATIM)
  else()
    set_target_properties(${target} PROPERTIES SUFFIX ".so")
    target_link_options(${target} PRIVATE
      -Wl,--version-script=${PROJECT_SOURCE_DIR}/frame/module.map)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/frame/module.map)
    if(NOT QYM_SANITIZE AND NOT QYM_TSAN AND NOT QYM_FUZZ)
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:${target}> -DNM=${CMAKE_NM}
              -DFORMAT=elf -P ${QYM_CHECK_MODULE_SCRIPT}
      VERBATIM)
  endif()
endfunction()
