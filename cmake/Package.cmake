# The Debian packages (cpack -G DEB), two from the one build: tolvanadvd,
# everything `cmake --install` installs but the Wireshark dissector, and
# tolvan-wireshark, the dissector alone (component wireshark), so that a
# capture workstation needs no daemon. Dependencies are computed from the
# programs (dpkg-shlibdeps). Configure with -DCMAKE_INSTALL_PREFIX=/usr for a
# package; files installed to absolute paths (the systemd unit, the logrotate
# file) land in the package too (CPACK_SET_DESTDIR).
set(CPACK_PACKAGE_NAME tolvanadvd)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "tolvanadvd maintainers")
set(CPACK_PACKAGE_CONTACT "tolvanadvd maintainers <maintainers@tolvanadvd.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SOURCE tolvanadvd)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified wireshark)

# The daemon's package. The extended description follows the synopsis line;
# CPack indents it and turns the empty line into the paragraph mark.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME tolvanadvd)
set(CPACK_COMPONENT_UNSPECIFIED_DESCRIPTION "advertisement daemon of an audio-over-IP node")
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "advertisement daemon of an audio-over-IP node
tolvanadvd learns the node's settings and audio sources from the local
routing daemon, announces them to the audio network by multicast, keeps a
table of the other terminals it hears and runs a source allocation service.

The package holds the daemon with its systemd unit, tolvanctl (browse the
network, allocate sources, dump its messages) and bmrdsim (a stand-in for
the routing daemon).")
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_SHLIBDEPS ON)
# The service's system user is made by systemd-sysusers.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_DEPENDS "systemd | systemd-sysusers")
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_SUGGESTS "logrotate, tolvan-wireshark")
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/prerm
  ${CMAKE_SOURCE_DIR}/packaging/postrm ${CMAKE_SOURCE_DIR}/packaging/conffiles)

# The dissector's package: a Lua file in Wireshark's plugin directory of this
# architecture, hence not Architecture: all.
set(CPACK_DEBIAN_WIRESHARK_PACKAGE_NAME tolvan-wireshark)
set(CPACK_COMPONENT_WIRESHARK_DESCRIPTION "Wireshark dissector of the tolvanadvd audio-node protocols")
set(CPACK_DEBIAN_WIRESHARK_DESCRIPTION "Wireshark dissector of the tolvanadvd audio-node protocols
A Lua plugin for Wireshark and tshark that decodes trudp, the reliable
datagram transport of the audio network's nodes, and the tagged-field
messages inside it (adverts, full-information requests, allocation
requests and allocation adverts), with expert notes for malformed packets.")
set(CPACK_DEBIAN_WIRESHARK_PACKAGE_SECTION net)
set(CPACK_DEBIAN_WIRESHARK_PACKAGE_ENHANCES "wireshark, tshark")

set(CPACK_GENERATOR DEB)
include(CPack)
