# Tests that are not GoogleTest cases, included by the top-level
# CMakeLists after the test targets exist.

# The build-time generators, run on small inputs of their own; the
# opcodegen test also checks the shape of this build's generated tables.
add_test(NAME gen.opcodegen
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/gen/opcodegen.sh $<TARGET_FILE:opcodegen> ${GEN_DIR})
add_test(NAME gen.symlister
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/gen/symlister.sh $<TARGET_FILE:symlister>)
