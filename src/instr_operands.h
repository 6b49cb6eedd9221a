// Operand layouts of the instructions: what follows an opcode (and its
// argument-count byte, present when the instruction's min_arg and max_arg
// differ) in the code stream.  One letter per operand, all little-endian
// and unaligned:
//   a  u16 code address (a jump target)     b  u8 number
//   w  u16 number                           s  u16 offset of a string in rodata
//   q  signed 64-bit number                 d  64-bit IEEE double
//   p  address of a native routine (pointer size)
//   k  F_BUILD_CLOSURE's kind byte, then the operands of that kind
//      (closure_kind_operands)
//   t  F_SWITCH's kind byte (0 numbers, 1 strings), then the addresses of
//      its case table, of the table's end and of the default code
// An instruction not listed has no operands.  Tools that walk code (the
// disassembler) read this table, so a new instruction with operands needs
// an entry here and nowhere else.
#ifndef INSTR_OPERANDS_H
#define INSTR_OPERANDS_H

#include "lang.tab.h"

constexpr const char *instr_operands(int token) {
    switch (token) {
    case F_JUMP:
    case F_JUMP_WHEN_ZERO:
    case F_JUMP_WHEN_NON_ZERO:
    case F_SKIP_NZ:
    case F_FOREACH:
    case F_FOREACH_M:
    case F_CATCH:
        return "a";
    case F_TRY:
        return "ab";
    case F_SWITCH:
        return "t";
    case F_NUMBER:
        return "q";
    case F_FLOATC:
        return "d";
    case F_STRING:
        return "s";
    case F_IDENTIFIER:
    case F_PUSH_IDENTIFIER_LVALUE:
        return "bb";
    case F_LOCAL_NAME:
    case F_PUSH_LOCAL_VARIABLE_LVALUE:
    case F_CALL_VAR:
    case F_PAPPLY:
    case F_SSCANF:
    case F_PARSE_COMMAND:
        return "b";
    case F_CALL_NON_VIRT:
    case F_CALL_VIRT:
        return "bwb";
    case F_CALL_SIMUL:
        return "bsb";
    case F_CALL_C:
        return "p";
    case F_AGGREGATE:
    case F_M_AGGREGATE:
        return "w";
    case F_BUILD_CLOSURE:
        return "k";
    default:
        return "";
    }
}

// The operands behind F_BUILD_CLOSURE's kind byte: inherit index and
// function index for kinds 1 and 7, a built-in's token for kind 3.
constexpr const char *closure_kind_operands(int kind) {
    return kind == 1 || kind == 7 ? "bw" : kind == 3 ? "w" : "";
}

#endif
