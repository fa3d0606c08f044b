# The Windows test build (included by tests/CMakeLists.txt when WIN32): the
# same test programs, one per folder, built with mingw-w64 and run under Wine
# by CTest through the cross-compiling emulator (scripts/wine-run.sh), each
# run in a private network namespace with a Wine prefix of its own.
#
# - GoogleTest is built here from the sources Debian's libgtest-dev ships.
# - Every test source builds, but those listed in tolvan_linux_only_tests,
#   which test what only Linux has or drive the test through Linux's own
#   interfaces; folders named win_* hold the Windows-only tests.
# - tests/support/win/NAME.cc replaces tests/support/NAME.cc; headers in
#   tests/support/win/ come first on the include path of every test.
# - One CTest test per program, or per shard of it (tolvan_win_shards: a
#   namespace with a booted Wine prefix costs about 2 s, a process in it
#   0.1 s, so a test per case would cost more than the cases themselves).

set(gtest_src /usr/src/googletest)
if(NOT EXISTS ${gtest_src}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest's sources are missing in ${gtest_src} (Debian packages "
                      "libgtest-dev and libgmock-dev: scripts/deps.sh windows)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${gtest_src} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(lib gtest gmock)
  # GoogleTest is not ours to warn about.
  target_compile_options(${lib} PRIVATE -w)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()

# Test sources that do not build for Windows, with the reason.
set(tolvan_linux_only_tests
  # the file key store (the registry mirror's tests are in win_service), the
  # system-log and notify sockets, io_uring, flock, fork and seccomp
  platform/keystore_test.cc platform/syslog_test.cc platform/receive_ahead_test.cc
  platform/instance_lock_test.cc
  service/systemd_manager_test.cc service/notify_test.cc service/sandbox_test.cc
  service/process_test.cc service/service_test_util.cc service/runtime_test.cc
  service/commands_test.cc
  state/log_test.cc
  # AF_PACKET capture, fork/exec of the Linux programs, AF_UNIX sockets,
  # glibc's heap figures, the ELF exports
  core/multihomed_test.cc core/daemon_test.cc core/daemon_end_to_end_test.cc
  core/options_test.cc core/stall_test.cc core/churn_test.cc core/exports_test.cc
  # the tools' reader of the file key store, and the replay of the fuzz corpus
  tools/allocations_test.cc tools/ctl_decode_replay_test.cc
  # the shell-pattern matcher checked against the C library's fnmatch
  tools/wildcard_test.cc
  alloc/mirror_replay_test.cc
  # BSD sockets used directly (a port to platform/socket.h, as raw_peer.h
  # has, is still to come for these, lossy_relay and the fuzz harnesses)
  alloc/end_to_end_test.cc alloc/lossy_alloc_test.cc advert/lossy_adverts_test.cc
  advert/net_replay_test.cc core/loop_pieces_test.cc
  rudp/inet_test.cc rudp/lossy_send_test.cc rudp/spoofed_flood_test.cc
  tools/serve_test.cc tools/view_hostile_test.cc)

# Cases of the programs above that check what only Linux does, with the reason.
set(tolvan_linux_only_cases
  # one recvmmsg takes a whole burst; Windows reads one datagram a call
  ServerTest.BurstIsHandedOutOneByOneInOrder)
# The uptime run is a test of its own (below), not part of its program's run.
list(JOIN tolvan_linux_only_cases ":" linux_only_cases)
set(linux_only_cases "${linux_only_cases}:Uptime.*")

# Shards of the longer programs, each a CTest test of its own.
set(tolvan_win_shards_core 2)

# The support library: tests/support/win/NAME.cc instead of its namesake;
# the lossy relay (a pipe in its poll) serves only tests listed above.
file(GLOB support_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cc)
list(REMOVE_ITEM support_srcs ${CMAKE_CURRENT_SOURCE_DIR}/support/lossy_relay.cc)
file(GLOB win_support_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/win/*.cc)
foreach(src ${win_support_srcs})
  get_filename_component(name ${src} NAME)
  list(REMOVE_ITEM support_srcs ${CMAKE_CURRENT_SOURCE_DIR}/support/${name})
endforeach()
add_library(tolvan_test_support STATIC ${support_srcs} ${win_support_srcs})
target_include_directories(tolvan_test_support BEFORE PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support/win/include)
target_compile_options(tolvan_test_support PUBLIC
  -include ${CMAKE_CURRENT_SOURCE_DIR}/support/win/include/posix_compat.h)
target_link_libraries(tolvan_test_support PUBLIC tolvan_all GTest::gtest GTest::gmock ws2_32)
target_compile_definitions(tolvan_test_support PRIVATE
  TOLVAN_DEFAULT_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TOLVAN_DEFAULT_BINARY_DIR="${CMAKE_BINARY_DIR}")

file(GLOB dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
foreach(dir ${dirs})
  get_filename_component(name ${dir} NAME)
  if(NOT IS_DIRECTORY ${dir} OR name MATCHES "^(support|system|data|launch)$")
    continue()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cc)
  foreach(skip ${tolvan_linux_only_tests})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${skip})
  endforeach()
  # The tools' tests need tolvanctl's library, which a Windows build may lack.
  if(NOT srcs OR (name MATCHES "^(win_)?tools$" AND NOT TARGET tolvan_ctl))
    continue()
  endif()
  add_executable(tests_${name} ${srcs})
  target_link_libraries(tests_${name} PRIVATE tolvan_test_support)
  if(name MATCHES "^(win_)?tools$")
    target_link_libraries(tests_${name} PRIVATE tolvan_ctl)
    # tests/win_tools runs tolvanctl.exe itself.
    add_dependencies(tests_${name} tolvanctl)
  endif()
  if(DEFINED tolvan_win_shards_${name})
    set(shards ${tolvan_win_shards_${name}})
  else()
    set(shards 1)
  endif()
  foreach(shard RANGE 1 ${shards})
    if(shards EQUAL 1)
      set(test_name tests_${name})
    else()
      set(test_name tests_${name}.${shard})
    endif()
    math(EXPR index "${shard} - 1")
    # add_test with a target runs it through the emulator.
    add_test(NAME ${test_name} COMMAND tests_${name})
    set_tests_properties(${test_name} PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77
      ENVIRONMENT "TOLVAN_SOURCE_DIR=${CMAKE_SOURCE_DIR};TOLVAN_BINARY_DIR=${CMAKE_BINARY_DIR};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index};GTEST_FILTER=-${linux_only_cases}")
  endforeach()
endforeach()

# The uptime run through the wrap of the tick counter: one day around it
# (each pass of the loop costs about 1.4 ms under Wine, two days some four
# minutes), labelled long, started first.
add_test(NAME Uptime.OneDayAroundTheWrap COMMAND tests_core --gtest_filter=Uptime.*)
set_tests_properties(Uptime.OneDayAroundTheWrap PROPERTIES TIMEOUT 900 COST 10000 LABELS long
  SKIP_RETURN_CODE 77
  ENVIRONMENT "TOLVAN_UPTIME_DAYS=1;TOLVAN_SOURCE_DIR=${CMAKE_SOURCE_DIR};TOLVAN_BINARY_DIR=${CMAKE_BINARY_DIR}")
