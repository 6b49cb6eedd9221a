# Generation of the instruction set, included by the top-level CMakeLists.
#
#   func_spec --cpp--> func_spec.i --opcodegen--> efun_defs.inc (predefs and
#   efun_arg_types, included by instrs.cc) and lang.y (prelang.y, one token
#   per built-in, postlang.y) --bison--> lang.tab.cc, lang.tab.h
#   --this file in script mode--> instr_list.h (every instruction by index)
#
# Everything lands in ${GEN_DIR}; nothing generated is kept in the sources.
#
# Run as a script (cmake -DTOKENS=lang.tab.h -DOUT=instr_list.h -P this file)
# it writes instr_list.h: the token enumerators of the parser header in code
# order, as the X-macro INSTR_LIST(X) with X(token, handler) per
# instruction.  Token codes must run from 258 without a gap, since the code
# stream holds code - 258.
if(CMAKE_SCRIPT_MODE_FILE)
  file(STRINGS "${TOKENS}" enumerators REGEX "^ *F_[A-Z0-9_]+ = [0-9]+")
  set(text "// Generated from lang.tab.h: every instruction in index order.\n")
  string(APPEND text "// X(token, handler) where handler is \"f_\" and the lower-case name.\n")
  string(APPEND text "#define INSTR_LIST(X)")
  set(expected 258)
  foreach(line IN LISTS enumerators)
    string(REGEX MATCH "(F_[A-Z0-9_]+) = ([0-9]+)" unused "${line}")
    if(NOT CMAKE_MATCH_2 EQUAL expected)
      message(FATAL_ERROR "${TOKENS}: ${CMAKE_MATCH_1} is ${CMAKE_MATCH_2}, expected ${expected}")
    endif()
    string(SUBSTRING "${CMAKE_MATCH_1}" 2 -1 base)
    string(TOLOWER "${base}" handler)
    string(APPEND text " \\\n    X(${CMAKE_MATCH_1}, f_${handler})")
    math(EXPR expected "${expected} + 1")
  endforeach()
  string(APPEND text "\n")
  set(old "")
  if(EXISTS "${OUT}")
    file(READ "${OUT}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${OUT}" "${text}")
  endif()
  return()
endif()

set(SPEC_SRC ${CMAKE_SOURCE_DIR}/src)
find_program(BISON bison REQUIRED)

# A program of its own: it links nothing of the driver.
add_executable(opcodegen ${SPEC_SRC}/opcodegen.cc)

# The preprocessor keeps its line markers, so that opcodegen's messages
# name lines of func_spec itself.
add_custom_command(
  OUTPUT ${GEN_DIR}/func_spec.i
  COMMAND ${CMAKE_CXX_COMPILER} -E -x c ${SPEC_SRC}/func_spec -o ${GEN_DIR}/func_spec.i
  DEPENDS ${SPEC_SRC}/func_spec
  COMMENT "Preprocessing func_spec"
  VERBATIM)

# opcodegen works in the current directory: it reads func_spec.i,
# prelang.y and postlang.y there and writes lang.y.  The table goes through
# a temporary name so that a failed run leaves no truncated efun_defs.inc.
add_custom_command(
  OUTPUT ${GEN_DIR}/efun_defs.inc ${GEN_DIR}/lang.y
  COMMAND ${CMAKE_COMMAND} -E copy ${SPEC_SRC}/prelang.y ${SPEC_SRC}/postlang.y ${GEN_DIR}
  COMMAND opcodegen > efun_defs.inc.tmp
  COMMAND ${CMAKE_COMMAND} -E rename efun_defs.inc.tmp efun_defs.inc
  DEPENDS opcodegen ${GEN_DIR}/func_spec.i ${SPEC_SRC}/prelang.y ${SPEC_SRC}/postlang.y
  WORKING_DIRECTORY ${GEN_DIR}
  COMMENT "Generating the built-in function table and lang.y"
  VERBATIM)

add_custom_command(
  OUTPUT ${GEN_DIR}/lang.tab.cc ${GEN_DIR}/lang.tab.h
  COMMAND ${BISON} -o lang.tab.cc --defines=lang.tab.h lang.y
  DEPENDS ${GEN_DIR}/lang.y
  WORKING_DIRECTORY ${GEN_DIR}
  COMMENT "Generating the parser"
  VERBATIM)

add_custom_command(
  OUTPUT ${GEN_DIR}/instr_list.h
  COMMAND ${CMAKE_COMMAND} -DTOKENS=${GEN_DIR}/lang.tab.h -DOUT=${GEN_DIR}/instr_list.h
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${GEN_DIR}/lang.tab.h ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Generating the instruction list"
  VERBATIM)

list(APPEND GENERATED_SOURCES ${GEN_DIR}/lang.tab.h ${GEN_DIR}/instr_list.h
     ${GEN_DIR}/efun_defs.inc)
list(APPEND GENERATED_CORE_SOURCES ${GEN_DIR}/lang.tab.cc)
