# The Windows build of tools/ (included by tools/CMakeLists.txt): tolvanctl
# alone. bmrdsim stays a Linux program; a lab runs it beside a Windows daemon.
# CLI11, nlohmann-json and cpp-httplib are header-only and come from the build
# tree's folder of them (cmake/Windows.cmake).

# The web page of `tolvanctl serve`, compiled in as byte arrays.
set(web_dir ${CMAKE_CURRENT_SOURCE_DIR}/ctl/web)
set(web_files index.html app.js style.css)
list(TRANSFORM web_files PREPEND ${web_dir}/ OUTPUT_VARIABLE web_paths)
set(web_cc ${CMAKE_CURRENT_BINARY_DIR}/serve_assets.cc)
add_custom_command(OUTPUT ${web_cc}
  COMMAND ${CMAKE_COMMAND} -DOUT=${web_cc} -DDIR=${web_dir} "-DFILES=${web_files}"
          -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFiles.cmake
  DEPENDS ${web_paths} ${PROJECT_SOURCE_DIR}/cmake/EmbedFiles.cmake
  COMMENT "Embedding the web page of tolvanctl serve" VERBATIM)

file(GLOB ctl_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ctl/*.cc)
file(GLOB ctl_win_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ctl/win/*.cc)
foreach(win_src ${ctl_win_srcs})
  get_filename_component(name ${win_src} NAME)
  list(REMOVE_ITEM ctl_srcs ${CMAKE_CURRENT_SOURCE_DIR}/ctl/${name})
endforeach()
add_library(tolvan_ctl STATIC ${ctl_srcs} ${ctl_win_srcs} ${web_cc})
target_include_directories(tolvan_ctl SYSTEM PUBLIC ${TOLVAN_HEADER_ONLY_DIR})
# Windows Sockets, the adapter list, secure random numbers and the registry.
target_link_libraries(tolvan_ctl PUBLIC tolvan_all ws2_32 iphlpapi advapi32)

add_executable(tolvanctl ${CMAKE_CURRENT_SOURCE_DIR}/tolvanctl.cc)
target_link_libraries(tolvanctl PRIVATE tolvan_ctl)
target_compile_definitions(tolvanctl PRIVATE TOLVAN_VERSION="${PROJECT_VERSION}")
install(TARGETS tolvanctl RUNTIME DESTINATION bin)
