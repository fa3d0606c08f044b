# tolvan_library(NAME DEPS...): a static library of every .cc file in the
# current folder (an interface library while the folder has none yet; having
# no code, it links nothing).
function(tolvan_library name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
  endif()
endfunction()

# Debian's build flags for a package build (scripts/package.sh): what
# dpkg-buildflags gives with every hardening feature on (stack protector,
# fortified functions, format checks, position-independent code, full RELRO
# with immediate binding), added to every target's compile and link flags.
option(TOLVAN_DPKG_BUILDFLAGS "Add Debian's hardening build flags (dpkg-buildflags)" OFF)
if(TOLVAN_DPKG_BUILDFLAGS)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags_${kind} UNIX_COMMAND "${value}")
  endforeach()
  add_compile_options(${flags_CPPFLAGS})
  foreach(flag ${flags_CFLAGS})
    add_compile_options("$<$<COMPILE_LANGUAGE:C>:${flag}>")
  endforeach()
  foreach(flag ${flags_CXXFLAGS})
    add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${flag}>")
  endforeach()
  add_link_options(${flags_LDFLAGS})
  message(STATUS "Debian build flags: ${flags_CPPFLAGS} ${flags_CXXFLAGS} ${flags_LDFLAGS}")
endif()
