// The instruction set: token numbering, the instruction descriptor table
// `instrs`, the built-in function table `predefs` and the argument type
// lists `efun_arg_types`.
//
// Every instruction has a token code (the parser's token number, from the
// generated "lang.tab.h") and an index, code - INSTR_TOKEN_BASE, which is
// what the code stream holds.  The numbering is fixed by the order of the
// grammar's token declarations: 77 core instructions, the 158 built-ins in
// byte order of their names, 30 parser-only tokens.  "instr_list.h" lists
// all 265 in index order, generated from the same header, and instrs.cc
// checks the tables against the numbering at compile time.
#ifndef INSTRS_H
#define INSTRS_H

#include <cstdint>
#include <string>

#include "instr_list.h"
#include "lang.tab.h"

constexpr int INSTR_TOKEN_BASE = 258;  // token code of instruction index 0
constexpr int NUM_INSTRS = 265;
constexpr int NUM_PREDEFS = 158;       // built-in functions

constexpr int instr_index(int token) { return token - INSTR_TOKEN_BASE; }

// Runtime type mask that admits every kind of value (all T_* bits).
constexpr uint8_t ARG_MASK_ANY = 254;

// Descriptor of one instruction.  `type` holds the runtime type masks the
// dispatch loop checks on the first two arguments (0: not checked); they
// are signed chars, so a mask with bit 7 set reads negative but still
// tests T_FUNCTION.
struct instr {
    int16_t max_arg;      // -1: any number
    int16_t min_arg;
    int8_t type[2];
    int16_t Default;      // token pushed for an omitted last argument, or 0
    int16_t ret_type;     // compile-time result type (TYPE_* of exec.h)
    const char *name;     // display name in messages; null when none
    int arg_index;        // first type list in efun_arg_types
};

// A word the lexer knows: the built-ins in `predefs`, the reserved words
// of the lexer (which use only `word` and `token`).
struct keyword {
    const char *word;
    int16_t token;
    int16_t min_args;
    int16_t max_args;
    int16_t ret_type;
    uint8_t arg_type1;
    uint8_t arg_type2;
    uint8_t arg_index;  // hence every run of type lists starts below 256
    int16_t Default;
};

// Handler of instruction i, called by the dispatch loop with the argument
// count; it pops the arguments and pushes the result.
using efun_handler = void (*)(int num_arg);

// The handler table, one entry per instruction index.  It is defined where
// the handlers are, from the generated list, so that no entry can be out
// of step with the numbering:
//     efun_handler efun_table[NUM_INSTRS] = { INSTR_LIST(INSTR_HANDLER) };
#define INSTR_HANDLER(token, handler) handler,
extern efun_handler efun_table[NUM_INSTRS];

extern instr instrs[NUM_INSTRS];
// Sorted by `word` in byte order (lookup_predef searches it).
extern const keyword predefs[NUM_PREDEFS];
// Per built-in, one list per declared argument: type codes ending with 0.
extern int efun_arg_types[];
extern const int num_efun_arg_types;

// Fills `instrs` from `predefs` and the core instructions' fixed entries;
// once at start-up.
void init_num_args();
// Display name of a token code, or "<OTHER code>" for a token without one.
std::string get_f_name(int token);
// The table's display name of a token code, or null when it has none.
const char *instr_name(int token);
// Token code of the built-in named `word`, or -1.
int lookup_predef(const char *word);

#endif
