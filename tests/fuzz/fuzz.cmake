# The libFuzzer targets, included by the top-level CMakeLists when
# DRIVER_FUZZ is on (clang only; every unit already carries the coverage
# instrumentation).  tests/fuzz/run_fuzz.sh builds and runs them; CI only
# builds them, so that they keep compiling.
# Every fuzz_<name>.cc here is one target.
file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_*.cc)
foreach(source ${FUZZ_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  string(REGEX REPLACE "^fuzz_" "" target ${name})
  add_executable(fuzz_${target} ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_${target}.cc
                 $<TARGET_OBJECTS:driver_main_for_tests>)
  target_link_libraries(fuzz_${target} PRIVATE drivercore)
  target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer)
endforeach()
