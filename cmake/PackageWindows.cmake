# The Windows packages of the cross build (cmake/mingw-w64.cmake), from one
# install component of their own, "windows", laid out flat as a Windows
# program folder is:
#
#   tolvanadvd.exe, tolvanctl.exe    the statically linked programs
#   README.txt                       what the folder holds, how to install
#   doc/*.txt                        their manual pages as plain text
#
#   cpack -G ZIP    tolvanadvd-VERSION-win64.zip
#   cpack -G NSIS   tolvanadvd-VERSION-win64.exe, an installer into Program
#                   Files that registers the service (tolvanadvd.exe
#                   -install) and whose uninstaller removes it (-remove)
#                   before it deletes the files; /S runs either silently
#
# The manual pages are turned into text on the build machine (scdoc, then
# groff without any formatting), with Windows line ends.
set(TOLVAN_WIN_COMPONENT windows)
foreach(program tolvanadvd tolvanctl)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION . COMPONENT ${TOLVAN_WIN_COMPONENT})
  endif()
endforeach()
# The readme with its version and Windows line ends.
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/README.txt ${CMAKE_BINARY_DIR}/README.txt
  @ONLY NEWLINE_STYLE WIN32)
install(FILES ${CMAKE_BINARY_DIR}/README.txt DESTINATION . COMPONENT ${TOLVAN_WIN_COMPONENT})

find_program(TOLVAN_SCDOC scdoc)
find_program(TOLVAN_GROFF groff)
# The pages of the programs the packages hold (bmrdsim stays on Linux).
set(tolvan_win_pages ${CMAKE_SOURCE_DIR}/man/tolvanadvd.8.scd ${CMAKE_SOURCE_DIR}/man/tolvanctl.1.scd)
if(TOLVAN_SCDOC AND TOLVAN_GROFF)
  set(texts)
  foreach(src ${tolvan_win_pages})
    get_filename_component(page ${src} NAME)
    string(REGEX REPLACE "\\.scd$" "" page ${page})
    set(out ${CMAKE_BINARY_DIR}/doc/${page}.txt)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DSCDOC=${TOLVAN_SCDOC} -DGROFF=${TOLVAN_GROFF}
              -DIN=${src} -DOUT=${out} -P ${CMAKE_SOURCE_DIR}/cmake/ManText.cmake
      DEPENDS ${src} ${CMAKE_SOURCE_DIR}/cmake/ManText.cmake
      COMMENT "Manual page ${page} as text"
      VERBATIM)
    list(APPEND texts ${out})
  endforeach()
  add_custom_target(man_text ALL DEPENDS ${texts})
  install(FILES ${texts} DESTINATION doc COMPONENT ${TOLVAN_WIN_COMPONENT})
else()
  message(WARNING "scdoc or groff not found (scripts/deps.sh build windows): the Windows packages hold no manual pages")
endif()

set(CPACK_PACKAGE_NAME tolvanadvd)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "tolvanadvd maintainers")
set(CPACK_PACKAGE_CONTACT "tolvanadvd maintainers <maintainers@tolvanadvd.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "advertisement daemon of an audio-over-IP node")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY tolvanadvd)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY tolvanadvd)
set(CPACK_STRIP_FILES ON)
# Only the component above, whatever else the subfolders install.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};tolvanadvd;${TOLVAN_WIN_COMPONENT};/")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/packaging/copyright)
set(CPACK_GENERATOR ZIP)

# The installer: 64-bit (the programs are), into Program Files. The service
# is registered after the files are in place and removed (stopped first, if
# it runs) before they are deleted; it is not started, since the daemon
# announces the node on the audio network: `tolvanadvd.exe -start` does that.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_PACKAGE_NAME "Tolvan Brightmesh Advertisement Daemon")
set(CPACK_NSIS_DISPLAY_NAME "Tolvan Brightmesh Advertisement Daemon")
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS
  "  ExecWait '\\\"$INSTDIR\\\\tolvanadvd.exe\\\" -install' $0\n  DetailPrint \\\"tolvanadvd.exe -install: exit status $0\\\"")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS
  "  ExecWait '\\\"$INSTDIR\\\\tolvanadvd.exe\\\" -remove' $0\n  DetailPrint \\\"tolvanadvd.exe -remove: exit status $0\\\"")

include(CPack)
