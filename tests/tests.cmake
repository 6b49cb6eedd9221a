# Tests that are not GoogleTest cases, included by the top-level
# CMakeLists after the test targets exist.

# The build-time generators, run on small inputs of their own; the
# opcodegen test also checks the shape of this build's generated tables.
add_test(NAME gen.opcodegen
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/gen/opcodegen.sh $<TARGET_FILE:opcodegen> ${GEN_DIR})
add_test(NAME gen.symlister
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/gen/symlister.sh $<TARGET_FILE:symlister>)

# LPC tests: one driver process per test object in tests/lpc/t.
file(GLOB LPC_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/lpc/t/*.c)
foreach(test_file ${LPC_TESTS})
  get_filename_component(test_name ${test_file} NAME_WE)
  add_test(NAME lpc.${test_name}
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/lpc/run_test.sh $<TARGET_FILE:driver>
            ${CMAKE_SOURCE_DIR}/tests/lpc t/${test_name})
endforeach()

# The boot of the core objects, preload and shutdown, on a mudlib of its own.
add_test(NAME cli.boot
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/cli/boot.sh $<TARGET_FILE:driver>)

# Network: clients talking to a driver on free loopback ports, the telnet
# negotiation byte for byte, the service port, and the resolver program.
add_test(NAME net.session
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/net/session.py $<TARGET_FILE:driver>)
add_test(NAME net.hname
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/net/hname_test.py $<TARGET_FILE:hname>)
add_test(NAME net.faults
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/net/faults.py $<TARGET_FILE:driver>)
# 500 users at once, 200 commands each, bounded at 240 seconds of answers.
add_test(NAME net.load
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/net/load.py $<TARGET_FILE:driver>)
set_tests_properties(net.load PROPERTIES TIMEOUT 600)

# get_vbfc_object and object_name, on a copy of the LPC test mudlib whose
# master has them.
add_test(NAME cli.text_applies
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/cli/text_applies.sh $<TARGET_FILE:driver>)
