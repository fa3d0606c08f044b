# The Windows build of tools/ (included by tools/CMakeLists.txt): tolvanctl
# alone. bmrdsim stays a Linux program; a lab runs it beside a Windows daemon.
# CLI11 and nlohmann-json are header-only and come from the build tree's
# folder of them (cmake/Windows.cmake).

file(GLOB ctl_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ctl/*.cc)
file(GLOB ctl_win_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ctl/win/*.cc)
foreach(win_src ${ctl_win_srcs})
  get_filename_component(name ${win_src} NAME)
  list(REMOVE_ITEM ctl_srcs ${CMAKE_CURRENT_SOURCE_DIR}/ctl/${name})
endforeach()
# The web server of `serve` is left out: Debian's cpp-httplib is a header of
# declarations and a Linux shared library, which a Windows program cannot use
# (win/cmd_serve.cc says so when asked). The rest of serve's pieces are plain
# C++ and stay in, so its tests build here too.
list(REMOVE_ITEM ctl_srcs ${CMAKE_CURRENT_SOURCE_DIR}/ctl/serve_http.cc)
add_library(tolvan_ctl STATIC ${ctl_srcs} ${ctl_win_srcs})
target_include_directories(tolvan_ctl SYSTEM PUBLIC ${TOLVAN_HEADER_ONLY_DIR})
# Windows Sockets, the adapter list, secure random numbers and the registry.
target_link_libraries(tolvan_ctl PUBLIC tolvan_all ws2_32 iphlpapi advapi32)

add_executable(tolvanctl ${CMAKE_CURRENT_SOURCE_DIR}/tolvanctl.cc)
target_link_libraries(tolvanctl PRIVATE tolvan_ctl)
target_compile_definitions(tolvanctl PRIVATE TOLVAN_VERSION="${PROJECT_VERSION}")
install(TARGETS tolvanctl RUNTIME DESTINATION bin)
