# Fails when a file of a room includes a room that is not below it.
#
# RULES names a file of one line per room, tab-separated: the group of
# rooms (rooms of different groups never meet), the room's name, its folder,
# and the rooms below it that it may include (separated by ','). An include
# "NAME/..." whose NAME is a room of the same group must name the room
# itself or one of those below; other includes (libraries) are not rooms.
cmake_minimum_required(VERSION 3.25)

file(STRINGS ${RULES} rules)
set(rule_regex "^([^\t]*)\t([^\t]*)\t([^\t]*)\t?(.*)$")
foreach(rule ${rules})
  string(REGEX MATCH "${rule_regex}" ignored "${rule}")
  list(APPEND rooms_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()

set(found "")
foreach(rule ${rules})
  string(REGEX MATCH "${rule_regex}" ignored "${rule}")
  set(group ${CMAKE_MATCH_1})
  set(room ${CMAKE_MATCH_2})
  set(dir ${CMAKE_MATCH_3})
  string(REPLACE "," ";" below "${CMAKE_MATCH_4}")
  file(GLOB sources ${dir}/*.cc ${dir}/*.h)
  foreach(source ${sources})
    file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z0-9_]+/")
    foreach(line ${lines})
      string(REGEX MATCH "\"([A-Za-z0-9_]+)/" ignored "${line}")
      set(included ${CMAKE_MATCH_1})
      if(included STREQUAL room OR NOT included IN_LIST rooms_${group} OR included IN_LIST below)
        continue()
      endif()
      string(APPEND found "  ${source} (room ${room}): ${line}\n")
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "includes of rooms that are not below the including room:\n${found}")
endif()
