# Flags shared by every target of every build.
#
# -ffp-contract=off: a fused multiply-add changes results, and every formula
# is defined as separate double operations rounded once to float.
# -msse2 -mfpmath=sse on 32-bit x86: x87 excess precision would round twice.
add_compile_options(-ffp-contract=off -Wall -Wextra)
# The presets (and so scripts/run-tests.sh) build with warnings as errors, so
# that a warning fails the tests instead of scrolling past.
option(QYM_WERROR "Treat compiler warnings as errors" OFF)
if(QYM_WERROR)
  add_compile_options(-Werror)
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_options(-msse2 -mfpmath=sse)
endif()

if(QYM_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(QYM_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(WIN32)
  # Test programs and tools run under Wine with no MinGW runtime DLLs beside them.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

if(WIN32)
  # Release module files link only what they use (each function and datum in
  # a section of its own, unreferenced ones dropped at link time), and carry no
  # path of the machine that built them, so that two builds of one commit in
  # different folders give the same bytes.
  add_compile_options(-ffunction-sections -fdata-sections
                      -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                      -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
endif()

# qym_module_code(<target>): the target is module code, built without
# exceptions in every build. Nothing a module runs may throw (allocations
# use the nothrow forms and check for null), so no exception can reach the
# host, and on Windows the module files carry neither the unwinder nor
# libstdc++'s exception code nor unwind tables. The host, the tools and the
# tests keep exceptions.
function(qym_module_code target)
  target_compile_options(${target} PRIVATE -fno-exceptions)
  if(WIN32)
    target_compile_options(${target} PRIVATE -fno-asynchronous-unwind-tables -fno-unwind-tables)
  endif()
endfunction()

# Every build-system target defined so far, in `dir` and below.
function(qym_collect_targets dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    qym_collect_targets(${sub} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
