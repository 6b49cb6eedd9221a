# Every test of the tree, included by the top-level CMakeLists when
# DRIVER_TESTS is on (the only place that needs GoogleTest).
find_package(GTest REQUIRED)

# --- unit tests --------------------------------------------------------------
# The unit tests link the whole driver with the test build of main.cc, so
# that GoogleTest's main takes its place.
file(GLOB UNIT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.cc)
add_executable(unit_tests ${UNIT_TEST_SOURCES} $<TARGET_OBJECTS:driver_main_for_tests>)
target_link_libraries(unit_tests PRIVATE drivercore GTest::gtest GTest::gtest_main)
if(DRIVER_SANITIZE)
  # Most of the sanitizer tree's build time went into optimising the test
  # code; the driver code under test keeps its -O1.
  target_compile_options(unit_tests PRIVATE -O0)
endif()
include(GoogleTest)
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

# --- end-to-end checks of the driver process ---------------------------------------
add_test(NAME cli.command_line
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/cli/command_line.sh $<TARGET_FILE:driver>)
add_test(NAME cli.signals
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/cli/signals.sh $<TARGET_FILE:driver> ${CMAKE_SOURCE_DIR}/lib)
add_test(NAME cli.master_faults
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/cli/master_faults.sh $<TARGET_FILE:driver>)
add_test(NAME cli.cost_limit
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/cli/cost_limit.sh $<TARGET_FILE:driver>)
# get_vbfc_object and object_name, on a copy of the LPC test mudlib whose
# master has them.
add_test(NAME cli.text_applies
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/cli/text_applies.sh $<TARGET_FILE:driver>)
add_test(NAME cli.lpcdis
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/cli/lpcdis.sh $<TARGET_FILE:lpcdis>)
add_test(NAME cli.lpc_runner
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/cli/lpc_runner.sh $<TARGET_FILE:driver>
          ${CMAKE_SOURCE_DIR}/tests/lpc/run_test.sh)

# The build-time generators, run on small inputs of their own; the
# opcodegen test also checks the shape of this build's generated tables.
add_test(NAME gen.opcodegen
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/gen/opcodegen.sh $<TARGET_FILE:opcodegen> ${GEN_DIR})
add_test(NAME gen.symlister
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/gen/symlister.sh $<TARGET_FILE:symlister>)

# --- LPC tests: one driver process per test object in tests/lpc/t ------------------
file(GLOB LPC_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/lpc/t/*.c)
foreach(test_file ${LPC_TESTS})
  get_filename_component(test_name ${test_file} NAME_WE)
  add_test(NAME lpc.${test_name}
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/lpc/run_test.sh $<TARGET_FILE:driver>
            ${CMAKE_SOURCE_DIR}/tests/lpc t/${test_name})
endforeach()

# Compiler limits seen from outside: predefinitions at their length limits
# and programs at the widths of the code format.
file(GLOB COMPILE_SCRIPTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/compile/*.sh)
foreach(script ${COMPILE_SCRIPTS})
  get_filename_component(script_name ${script} NAME_WE)
  add_test(NAME compile.${script_name} COMMAND bash ${script} $<TARGET_FILE:driver>)
endforeach()

# The boot of the core objects, preload and shutdown, on a mudlib of its own.
add_test(NAME cli.boot
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/cli/boot.sh $<TARGET_FILE:driver>)

# Out of memory under a lowered address-space limit (skipped in the
# sanitizer tree, whose runtime cannot run under one).
add_test(NAME cli.out_of_memory
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/cli/out_of_memory.sh $<TARGET_FILE:driver>
          $<BOOL:${DRIVER_SANITIZE}>)
set_tests_properties(cli.out_of_memory PROPERTIES SKIP_RETURN_CODE 77)

# A save that fails for lack of space keeps the old save file.
add_test(NAME cli.save_disk_full
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/cli/save_disk_full.sh $<TARGET_FILE:driver>)

# What the library built-ins print on the standard streams.
add_test(NAME cli.library_output
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/cli/library_output.sh $<TARGET_FILE:driver>)

# The standard object's value-by-function-call properties, with a vbfc object.
add_test(NAME cli.native_vbfc
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/cli/native_vbfc.sh $<TARGET_FILE:driver>)

# Network: clients talking to a driver on free loopback ports, the telnet
# negotiation byte for byte, the service port, and the resolver program.
add_test(NAME net.session
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/net/session.py $<TARGET_FILE:driver>)
# The telnet options a mudlib offers: NAWS, TTYPE, CHARSET, MSSP, GMCP.
add_test(NAME net.telopt
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/net/telopt.py $<TARGET_FILE:driver>)
# The WebSocket port: its HTTP phase, frames both ways, sessions, limits.
add_test(NAME net.websock
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/net/websock.py $<TARGET_FILE:driver>)
set_tests_properties(net.websock PROPERTIES TIMEOUT 300)
# The web client page in headless Chromium (skipped without chromium).
add_test(NAME net.webclient
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/net/webclient.py $<TARGET_FILE:driver>)
set_tests_properties(net.webclient PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
add_test(NAME net.hname
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/net/hname_test.py $<TARGET_FILE:hname>)
# The TLS port (openssl s_client and Python's ssl against a certificate
# made at run time) and IPv6 beside IPv4 (skipped on a host without ::1).
add_test(NAME net.tls
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/net/tls.py $<TARGET_FILE:driver>)
set_tests_properties(net.tls PROPERTIES TIMEOUT 300)
add_test(NAME net.ipv6
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/net/ipv6.py $<TARGET_FILE:driver>)
set_tests_properties(net.ipv6 PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME net.faults
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/net/faults.py $<TARGET_FILE:driver>)
# 500 users at once, 200 commands each, bounded at 240 seconds of answers.
add_test(NAME net.load
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/net/load.py $<TARGET_FILE:driver>)
set_tests_properties(net.load PROPERTIES TIMEOUT 600)

# The line editor: sessions over loopback connections, files, options,
# saved buffers and automatic indentation.
add_test(NAME net.ed
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/net/ed_test.py $<TARGET_FILE:driver>)
set_tests_properties(net.ed PROPERTIES TIMEOUT 300)

# Statistics mode reports an expensive alarm.
add_test(NAME cli.alarm_statistics
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/cli/alarm_statistics.sh $<TARGET_FILE:driver>)

# The report files of the debug command.
add_test(NAME cli.operator_files
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/cli/operator_files.sh $<TARGET_FILE:driver>)

# A user's commands through the command parser over a loopback connection.
add_test(NAME net.commands
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/net/commands.sh $<TARGET_FILE:driver>)

# rename across file systems and a save on a full one, on a small tmpfs
# mounted inside a copy of the test mudlib (skipped without the right to
# mount).
add_test(NAME cli.small_fs
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/cli/small_fs.sh $<TARGET_FILE:driver>)
set_tests_properties(cli.small_fs PROPERTIES SKIP_RETURN_CODE 77)

# The bundled world of lib/, each run on a temporary copy: playing over raw
# connections, builders and the path gate, and real clients (telnet under
# tmux, tintin++).
add_test(NAME world.play
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/world/play.py $<TARGET_FILE:driver>)
add_test(NAME world.build
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/world/build.py $<TARGET_FILE:driver>)
add_test(NAME world.clients
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/world/clients.sh $<TARGET_FILE:driver>)
set_tests_properties(world.clients PROPERTIES TIMEOUT 300)
# make install into a temporary prefix (release tree only).
add_test(NAME cli.install
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/cli/install.sh ${CMAKE_SOURCE_DIR} $<BOOL:${DRIVER_SANITIZE}>)
set_tests_properties(cli.install PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
add_test(NAME world.time
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/world/time.py $<TARGET_FILE:driver>)

# The reference pages of doc/: every page's example runs and prints the
# result the page states.
add_test(NAME doc.examples
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/doc/run_examples.sh $<TARGET_FILE:driver>
          ${CMAKE_SOURCE_DIR}/doc)
# One driver process per page: about two minutes in the release tree.
set_tests_properties(doc.examples PROPERTIES TIMEOUT 1500)
