# The Debian package, made by CPack from the install of cmake/Install.cmake
# (`cpack -G DEB` in the build folder, configured with the prefix /usr).
# Its dependencies are the shared libraries the programs link, named by
# dpkg-shlibdeps. The engine loads libarchive and the crypto library only
# when a run first needs them, by soname; qzvdf links both, so they are
# named all the same.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qzcls)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "On-demand virus scanner for the console, with its scan service")
set(CPACK_PACKAGE_CONTACT "QZCLS developers <qzcls@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The install runs with DESTDIR, so that the definitions and the
# configuration land in /var and /etc of the package.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The private libraries are loaded by path, never linked: no shlibs entry.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
file(GLOB QZ_PACKAGE_CONFFILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/deploy/systemd/*.conf)
list(TRANSFORM QZ_PACKAGE_CONFFILES REPLACE "^.*/" "/etc/qzcls/")
file(GLOB QZ_PACKAGE_DEFAULTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/deploy/systemd/*.default)
list(TRANSFORM QZ_PACKAGE_DEFAULTS REPLACE "^.*/([^/.]+)[.]default$" "/etc/default/\\1")
list(APPEND QZ_PACKAGE_CONFFILES ${QZ_PACKAGE_DEFAULTS})
list(JOIN QZ_PACKAGE_CONFFILES "\n" QZ_PACKAGE_CONFFILES)
file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "${QZ_PACKAGE_CONFFILES}\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles ${CMAKE_SOURCE_DIR}/deploy/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
