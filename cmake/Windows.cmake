# The Windows build (cmake/mingw-w64.cmake): the same layers over the Windows
# backend of platform/, programs linked statically so that they need no DLL
# beyond the system's, and the header-only libraries of the Linux build taken
# from Debian's /usr/include without the rest of that folder, whose C library
# headers are not the Windows ones.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
add_link_options(-static -static-libgcc -static-libstdc++)

set(TOLVAN_HEADER_ONLY_DIR ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${TOLVAN_HEADER_ONLY_DIR})
foreach(entry CLI nlohmann httplib.h)
  if(EXISTS /usr/include/${entry} AND NOT EXISTS ${TOLVAN_HEADER_ONLY_DIR}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${TOLVAN_HEADER_ONLY_DIR}/${entry} SYMBOLIC)
  endif()
endforeach()
