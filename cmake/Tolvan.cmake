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
