# qz_library_room(TARGET FOLDER SOURCES file... [PUBLIC_DEPENDS target...]
#                 [PRIVATE_DEPENDS target...])
#
# One room of a library: the static library TARGET of the sources in FOLDER (a
# folder of the current source directory), included as "FOLDER/FILE.h". Its
# include root holds that folder alone (a link in the build tree), so a room
# includes only itself and the rooms it depends on: an include of a higher
# room does not compile. Rooms are position independent, since they end up
# in shared objects. Each room is registered for the test that no room
# includes a room above it (cmake/room_includes.cmake): the rooms of a
# library are one group, named after the library's folder under libs/, and
# the rooms below a room are the rooms it depends on and all below them.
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

  file(RELATIVE_PATH group ${CMAKE_SOURCE_DIR}/libs ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" group ${group})
  set(below "")
  foreach(dep ${ROOM_PUBLIC_DEPENDS} ${ROOM_PRIVATE_DEPENDS})
    get_property(dep_folder GLOBAL PROPERTY QZ_LIBRARY_ROOM_FOLDER_${group}_${dep})
    if(dep_folder)
      get_property(dep_below GLOBAL PROPERTY QZ_LIBRARY_ROOM_BELOW_${group}_${dep})
      list(APPEND below ${dep_folder} ${dep_below})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES below)
  set_property(GLOBAL PROPERTY QZ_LIBRARY_ROOM_FOLDER_${group}_${target} ${folder})
  set_property(GLOBAL PROPERTY QZ_LIBRARY_ROOM_BELOW_${group}_${target} ${below})
  list(JOIN below "," below_text)
  set_property(GLOBAL APPEND_STRING PROPERTY QZ_ROOM_RULES
               "${group}\t${folder}\t${CMAKE_CURRENT_SOURCE_DIR}/${folder}\t${below_text}\n")
endfunction()
