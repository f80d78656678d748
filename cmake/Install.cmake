# The installed layout (cmake --install, and the Debian package made from
# it). Relative to the prefix:
#   bin/qzcls, bin/qzvdf, bin/qzupdate   the programs on PATH (qzcls and
#                                  qzupdate links, below)
#   lib/qzcls/                     the private folder: the real qzcls, the
#                                  engine and archive libraries, the engine's
#                                  helper, the scan service; the program's
#                                  home directory is the folder of its real
#                                  path, so it finds them there without VDF
#   lib/qzcls/norquel.vdf          a link to the definitions in the state folder
#   sbin/qzscand                   a link to the scan service
#   share/man, share/doc/qzcls, share/bash-completion/completions
#   lib/systemd/system, lib/sysusers.d
# The definitions, which the update command replaces, and the service's
# configuration (and the update's settings, etc/default/NAME of NAME.default) are outside the prefix for the prefix /usr (/var/lib/qzcls,
# /etc/qzcls) and beneath it for any other (PREFIX/var/lib/qzcls,
# PREFIX/etc/qzcls), decided when the install runs, so that
# `cmake --install --prefix` and DESTDIR both hold.
set(QZ_PRIVATE_DIR lib/qzcls)

# Where one program goes:
#   PUBLIC   bin/
#   PRIVATE  the private folder, with a link in bin/ (finds what lies beside
#            its real path)
#   DAEMON   the private folder, with a link in sbin/
#   HELPER   the private folder alone (started by the engine)
# A program not built in this tree is passed over.
set(QZ_PROGRAM_LINKS "")
function(qz_install_program target kind)
  if(NOT TARGET ${target})
    return()
  endif()
  if(kind STREQUAL "PUBLIC")
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    return()
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${QZ_PRIVATE_DIR} LIBRARY DESTINATION ${QZ_PRIVATE_DIR})
  if(kind STREQUAL "PRIVATE")
    set_property(GLOBAL APPEND PROPERTY QZ_PROGRAM_LINKS "bin|$<TARGET_FILE_NAME:${target}>")
  elseif(kind STREQUAL "DAEMON")
    set_property(GLOBAL APPEND PROPERTY QZ_PROGRAM_LINKS "sbin|$<TARGET_FILE_NAME:${target}>")
  elseif(NOT kind STREQUAL "HELPER")
    message(FATAL_ERROR "qz_install_program: unknown kind ${kind} for ${target}")
  endif()
endfunction()

# Every installed program and library, one line each.
qz_install_program(qzcls PRIVATE)
qz_install_program(qze HELPER)
qz_install_program(qzpack HELPER)
qz_install_program(qzeunpack HELPER)
qz_install_program(qzscand DAEMON)
qz_install_program(qzvdf PUBLIC)
qz_install_program(qzupdate PRIVATE)

# The manual page of a program, made from man/PROGRAM.SECTION.in and the
# program's own help (its arguments joined by "|", the exit code it gives),
# so that the page and -h cannot disagree.
function(qz_manual_page program section help_args help_code)
  if(NOT TARGET ${program})
    return()
  endif()
  set(page ${CMAKE_BINARY_DIR}/man/${program}.${section})
  set(template ${CMAKE_SOURCE_DIR}/man/${program}.${section}.in)
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DHELP_ARGS=${help_args} -DHELP_CODE=${help_code}
            -DTEMPLATE=${template} -DOUTPUT=${page} -DPROJECT_VERSION=${PROJECT_VERSION}
            -DPRIVATE_DIR=/usr/${QZ_PRIVATE_DIR}
            -DDOC_DIR=/usr/share/doc/qzcls -P ${CMAKE_SOURCE_DIR}/cmake/manual_page.cmake
    DEPENDS ${program} ${template} ${CMAKE_SOURCE_DIR}/cmake/manual_page.cmake
    COMMENT "Writing the manual page ${program}.${section}"
    VERBATIM)
  add_custom_target(qz_manual_${program} ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()

# The help in English whatever the build's LANG says.
qz_manual_page(qzcls 1 "-lang=en|-q|-hh" 100)
qz_manual_page(qzvdf 1 "--help" 2)
qz_manual_page(qzscand 8 "--help" 2)
qz_manual_page(qzupdate 1 "--help" 2)

# Files beside the programs: the completion, the documents, the units.
install(FILES ${CMAKE_SOURCE_DIR}/tools/completion/qzcls DESTINATION share/bash-completion/completions)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/src/output/JSON_REPORT.md
        DESTINATION share/doc/qzcls)
install(FILES ${CMAKE_SOURCE_DIR}/service/README.md DESTINATION share/doc/qzcls/service)
file(GLOB QZ_SYSTEMD_UNITS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/deploy/systemd/*.service
     ${CMAKE_SOURCE_DIR}/deploy/systemd/*.socket ${CMAKE_SOURCE_DIR}/deploy/systemd/*.timer)
install(FILES ${QZ_SYSTEMD_UNITS} DESTINATION lib/systemd/system)
install(FILES ${CMAKE_SOURCE_DIR}/deploy/sysusers/qzcls.conf DESTINATION lib/sysusers.d)

# The definitions, the configuration and the links, when the install runs.
get_property(QZ_PROGRAM_LINKS GLOBAL PROPERTY QZ_PROGRAM_LINKS)
file(GLOB QZ_CONFIG_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/deploy/systemd/*.conf)
file(GLOB QZ_DEFAULT_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/deploy/systemd/*.default)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/install_layout.cmake CONTENT
"set(QZ_PRIVATE_DIR \"${QZ_PRIVATE_DIR}\")
set(QZ_DEFINITIONS \"${CMAKE_BINARY_DIR}/norquel.vdf\")
set(QZ_CONFIG_FILES \"${QZ_CONFIG_FILES}\")
set(QZ_DEFAULT_FILES \"${QZ_DEFAULT_FILES}\")
set(QZ_PROGRAM_LINKS \"${QZ_PROGRAM_LINKS}\")
include(\"${CMAKE_SOURCE_DIR}/cmake/install_layout.cmake\")
")
install(SCRIPT ${CMAKE_BINARY_DIR}/install_layout.cmake)
