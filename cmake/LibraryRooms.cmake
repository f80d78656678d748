# qz_library_room(TARGET FOLDER SOURCES file... [PUBLIC_DEPENDS target...]
#                 [PRIVATE_DEPENDS target...])
#
# One room of a library: the static library TARGET of the sources in FOLDER (a
# folder of the current source directory), included as "FOLDER/FILE.h". Its
# include root holds that folder alone (a link in the build tree), so a room
# includes only itself and the rooms it depends on: an include of a higher
# room does not compile. Rooms are position independent, since they end up
# in shared objects.
function(qz_library_room target folder)
  cmake_parse_arguments(ROOM "" "" "SOURCES;PUBLIC_DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/include_roots/${target})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  list(TRANSFORM ROOM_SOURCES PREPEND ${folder}/)
  add_library(${target} STATIC ${ROOM_SOURCES})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${target} PUBLIC ${root})
  target_link_libraries(${target} PUBLIC ${ROOM_PUBLIC_DEPENDS} PRIVATE ${ROOM_PRIVATE_DEPENDS})
endfunction()
