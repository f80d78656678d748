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

# qz_add_fuzz_target(NAME source... [LIBS target...] [DICT file] [SEEDS path...])
#
# A libFuzzer target build/fuzz/NAME from the sources, linked with LIBS.
# SEEDS are files or directories whose files start its corpus (a directory
# that does not exist is passed over); DICT is a libFuzzer dictionary. Inputs
# under tests/fuzz/regressions/NAME/ join the seeds and are run once by
# CTest. Does nothing unless QZ_FUZZ is on.
function(qz_add_fuzz_target name)
  if(NOT QZ_FUZZ)
    return()
  endif()
  cmake_parse_arguments(FUZZ "" "DICT" "LIBS;SEEDS" ${ARGN})
  add_executable(${name} ${FUZZ_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${FUZZ_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)

  set(regressions ${PROJECT_SOURCE_DIR}/tests/fuzz/regressions/${name})
  set(seeds ${FUZZ_SEEDS})
  if(EXISTS ${regressions})
    list(APPEND seeds ${regressions})
  endif()
  set(dict "")
  if(FUZZ_DICT)
    get_filename_component(dict ${FUZZ_DICT} ABSOLUTE)
  endif()
  # What tests/fuzz/run.sh and .ci/run read: one line per target, its
  # dictionary and seeds separated by tabs.
  list(JOIN seeds "\t" seed_text)
  set_property(GLOBAL APPEND_STRING PROPERTY QZ_FUZZ_TARGET_LINES "${name}\t${dict}\t${seed_text}\n")
  set_property(GLOBAL APPEND PROPERTY QZ_FUZZ_TARGETS ${name})

  if(EXISTS ${regressions})
    add_test(NAME fuzz_regressions.${name}
             COMMAND ${CMAKE_BINARY_DIR}/fuzz/${name} -runs=1 ${regressions})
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
