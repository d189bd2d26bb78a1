# Fails the build when a module file built without exceptions has linked any
# part of the exception runtime: a throw, a catch, the personality routine,
# the unwinder, a throwing operator new or one of libstdc++'s __throw_*
# helpers. Such a file could let an exception reach the host, or abort the
# host's process where the throw finds no handler; it also carries the
# unwinder's tens of kilobytes. Reads the symbols the link map lists as
# kept (names as the linker prints them, demangled or not).
#   -DMODULE=<file.sem> -DMAP=<link map>
set(forbidden
  "^__cxa_(throw|rethrow|begin_catch|allocate_exception|call_unexpected)$"
  "^__gxx_personality_[a-z0-9]+$"
  "^_Unwind_(SjLj_)?(RaiseException|Resume|Resume_or_Rethrow|ForcedUnwind)$"
  "^operator new(\\[\\])?\\(unsigned int(, std::align_val_t)?\\)$"
  "^_Zn[wa]j(St11align_val_t)?$"
  "^std::__throw_"
  "^_ZSt[0-9]+__throw_")

file(STRINGS "${MAP}" lines)
set(in_memory_map FALSE)
set(found "")
foreach(line IN LISTS lines)
  if(NOT in_memory_map)
    if(line MATCHES "^Linker script and memory map")
      set(in_memory_map TRUE)
    endif()
    continue()
  endif()
  # A symbol the link keeps: "<spaces>0xADDRESS<spaces>name", where a
  # section's line has a size and an object after the address instead.
  if(NOT line MATCHES "^ +0x[0-9a-f]+ +([^ ].*)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  if(name MATCHES "^0x")
    continue()
  endif()
  foreach(pattern IN LISTS forbidden)
    if(name MATCHES "${pattern}")
      list(APPEND found "${name}")
      break()
    endif()
  endforeach()
endforeach()
if(NOT in_memory_map)
  message(FATAL_ERROR "${MAP}: no memory map in the link map")
endif()
if(found)
  list(REMOVE_DUPLICATES found)
  string(JOIN ", " found_text ${found})
  get_filename_component(module_name "${MODULE}" NAME)
  message(FATAL_ERROR "${module_name} is built without exceptions but links the exception runtime: ${found_text}")
endif()
