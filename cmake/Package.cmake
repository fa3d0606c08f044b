# The Debian package (cpack -G DEB): everything `cmake --install` installs,
# with its dependencies computed from the programs (dpkg-shlibdeps). Configure
# with -DCMAKE_INSTALL_PREFIX=/usr for a package; files installed to absolute
# paths (the systemd unit) land in the package too (CPACK_SET_DESTDIR).
set(CPACK_PACKAGE_NAME tolvanadvd)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "tolvanadvd maintainers")
set(CPACK_PACKAGE_CONTACT "tolvanadvd maintainers <maintainers@tolvanadvd.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "advertisement daemon of an audio-over-IP node")
# The extended description (the summary above is the synopsis line); CPack
# indents it and turns the empty line into the paragraph mark.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "tolvanadvd learns the node's settings and audio sources from the local
routing daemon, announces them to the audio network by multicast, keeps a
table of the other terminals it hears and runs a source allocation service.

The package holds the daemon with its systemd unit, tolvanctl (browse the
network, allocate sources, dump its messages) and bmrdsim (a stand-in for
the routing daemon).")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/prerm
  ${CMAKE_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_GENERATOR DEB)
include(CPack)
