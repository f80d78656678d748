# Fails when a public header of the platform includes a header of the
# system (any <NAME.h>): the operating system stays behind the .cc files,
# so that everything above the platform compiles without it.
file(GLOB headers ${HEADERS_DIR}/*.h)
set(found "")
foreach(header ${headers})
  file(STRINGS ${header} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<[^>]+\\.h>")
  foreach(line ${lines})
    get_filename_component(name ${header} NAME)
    string(APPEND found "  ${name}: ${line}\n")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "system headers in public platform headers:\n${found}")
endif()
