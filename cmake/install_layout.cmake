# Run by `cmake --install` after the targets (cmake/Install.cmake writes the
# variables): the definitions into the state folder, the service's
# configuration, and the relative links, so that the tree works wherever
# DESTDIR puts it.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(state_dir /var/lib/qzcls)
  set(etc_dir /etc)
else()
  set(state_dir ${CMAKE_INSTALL_PREFIX}/var/lib/qzcls)
  set(etc_dir ${CMAKE_INSTALL_PREFIX}/etc)
endif()
set(config_dir ${etc_dir}/qzcls)
set(root "$ENV{DESTDIR}")
set(private ${CMAKE_INSTALL_PREFIX}/${QZ_PRIVATE_DIR})

# file(INSTALL) puts DESTDIR in front of itself.
file(INSTALL ${QZ_DEFINITIONS} DESTINATION ${state_dir})
if(QZ_CONFIG_FILES)
  file(INSTALL ${QZ_CONFIG_FILES} DESTINATION ${config_dir})
endif()
foreach(settings ${QZ_DEFAULT_FILES})
  get_filename_component(name ${settings} NAME_WE)
  file(INSTALL ${settings} DESTINATION ${etc_dir}/default RENAME ${name})
endforeach()

# LINK_DIR|NAME: PREFIX/LINK_DIR/NAME -> the program in the private folder.
function(qz_relative_link target link)
  get_filename_component(link_dir ${link} DIRECTORY)
  file(RELATIVE_PATH relative ${link_dir} ${target})
  file(MAKE_DIRECTORY ${root}${link_dir})
  file(REMOVE ${root}${link})
  file(CREATE_LINK ${relative} ${root}${link} SYMBOLIC)
  message(STATUS "Installing: ${root}${link} -> ${relative}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES ${root}${link})
  set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} PARENT_SCOPE)
endfunction()

qz_relative_link(${state_dir}/norquel.vdf ${private}/norquel.vdf)
foreach(entry ${QZ_PROGRAM_LINKS})
  string(REPLACE "|" ";" parts ${entry})
  list(GET parts 0 link_dir)
  list(GET parts 1 name)
  qz_relative_link(${private}/${name} ${CMAKE_INSTALL_PREFIX}/${link_dir}/${name})
endforeach()
