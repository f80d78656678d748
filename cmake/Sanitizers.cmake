# Sanitized builds and fuzz targets.
#
# QZ_SANITIZE builds every target of the tree with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report ends the process, so a test or a
# fuzz run that meets one fails. QZ_FUZZ adds libFuzzer's coverage
# instrumentation to the whole tree (the engine library and the program's
# subsystems included) and defines qz_add_fuzz_target.

if(QZ_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QZ_FUZZ needs clang (libFuzzer): -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
  endif()
  set(QZ_SANITIZE ON)
endif()

if(QZ_SANITIZE)
  set(QZ_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${QZ_SANITIZER_FLAGS})
  add_link_options(${QZ_SANITIZER_FLAGS})
  # For the few tests that cannot run under the sanitizers.
  add_compile_definitions(QZ_SANITIZED)
  # The asserts of the code's invariants are checked here as well (a
  # release build leaves them out).
  add_compile_options(-UNDEBUG)
  # The leak check's defaults, in every executable of the tree.
  add_library(qz_sanitizer_defaults OBJECT ${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.cc)
  link_libraries($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:qz_sanitizer_defaults>)
endif()
if(QZ_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Link option of the shared libraries: every symbol resolved at link time.
# A sanitized shared library leaves the sanitizer runtime to the program
# that loads it, so the check is off there.
if(QZ_SANITIZE)
  set(QZ_SHARED_NO_UNDEFINED "")
else()
  set(QZ_SHARED_NO_UNDEFINED -Wl,--no-undefined)
endif()

# qz_add_fuzz_target(NAME source... [LIBS target...] [SEEDS path...]
#                    [DICT file...] [MAX_LEN bytes])
#
# A libFuzzer target build/fuzz/NAME from the sources, linked with LIBS.
# SEEDS are folders or files whose inputs start its corpus (one that does not
# exist is passed over, so an outside corpus may be missing); the DICT files
# together are its dictionary; MAX_LEN bounds the inputs (default 64 KiB).
# Inputs under tests/fuzz/regressions/NAME/ join the seeds and are run once
# by CTest. Does nothing unless QZ_FUZZ is on.
function(qz_add_fuzz_target name)
  if(NOT QZ_FUZZ)
    return()
  endif()
  cmake_parse_arguments(FUZZ "" "MAX_LEN" "LIBS;SEEDS;DICT" ${ARGN})
  add_executable(${name} ${FUZZ_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${FUZZ_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(NOT FUZZ_MAX_LEN)
    set(FUZZ_MAX_LEN 65536)
  endif()

  set(regressions ${PROJECT_SOURCE_DIR}/tests/fuzz/regressions/${name})
  set(seeds ${FUZZ_SEEDS})
  if(EXISTS ${regressions})
    list(APPEND seeds ${regressions})
  endif()
  set(dict "")
  if(FUZZ_DICT)
    set(dict ${CMAKE_BINARY_DIR}/fuzz/dicts/${name}.dict)
    set(text "")
    foreach(part ${FUZZ_DICT})
      get_filename_component(part ${part} ABSOLUTE)
      file(READ ${part} part_text)
      string(APPEND text "${part_text}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${part})
    endforeach()
    file(WRITE ${dict} "${text}")
  endif()
  # What tests/fuzz/run.sh reads: one line per target with its input limit,
  # dictionary and seeds, separated by tabs.
  list(JOIN seeds "\t" seed_text)
  set_property(GLOBAL APPEND_STRING PROPERTY QZ_FUZZ_TARGET_LINES
               "${name}\t${FUZZ_MAX_LEN}\t${dict}\t${seed_text}\n")

  if(EXISTS ${regressions})
    add_test(NAME fuzz_regressions.${name} COMMAND ${name} -runs=0 ${regressions})
    # As tests/fuzz/run.sh runs them: a C allocation of more than 2 GiB fails,
    # and the compound-file target takes allocation stacks with the full
    # unwinder (see there).
    set(asan_options "allocator_may_return_null=1:max_allocation_size_mb=2048")
    if(name MATCHES "ole2")
      string(APPEND asan_options ":fast_unwind_on_malloc=0")
    endif()
    set_tests_properties(fuzz_regressions.${name} PROPERTIES ENVIRONMENT "ASAN_OPTIONS=${asan_options}")
  endif()
endfunction()

# build/fuzz/targets.tsv, written once every directory has added its targets.
function(qz_write_fuzz_manifest)
  get_property(lines GLOBAL PROPERTY QZ_FUZZ_TARGET_LINES)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/targets.tsv "${lines}")
endfunction()
if(QZ_FUZZ)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qz_write_fuzz_manifest)
endif()
