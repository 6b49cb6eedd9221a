// The instruction tables.  `predefs` and `efun_arg_types` are the text
// opcodegen generated from func_spec; `instrs` is filled at start-up from
// `predefs` and from the fixed entries of the core instructions below.
//
// The static_asserts tie these tables to the token numbering of the
// generated parser header: a func_spec, prelang.y or postlang.y whose
// token order no longer matches the instruction set fails the build here
// rather than misdecoding code at run time.
#include "instrs.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "exec.h"
#include "lint.h"
#include "simulate.h"

// The generated text ends the initialiser of predefs and then defines
// efun_arg_types; its type codes are those of exec.h, its masks the T_*
// codes of lint.h.  constexpr, so that its contents can be checked below.
constexpr keyword predefs[] =
#include "efun_defs.inc"

const int num_efun_arg_types = static_cast<int>(std::size(efun_arg_types));

instr instrs[NUM_INSTRS];

namespace {

constexpr int count_instrs() {
#define INSTR_COUNT(token, handler) +1
    return 0 INSTR_LIST(INSTR_COUNT);
#undef INSTR_COUNT
}

constexpr int byte_compare(const char *a, const char *b) {
    for (; *a && *a == *b; a++, b++) {}
    return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

// The built-ins occupy one token each, in the order of their names, and
// any default they name is an instruction.
constexpr bool predefs_follow_numbering() {
    for (int k = 0; k < NUM_PREDEFS; k++) {
        if (predefs[k].token != F_ABS + k) return false;
        if (k > 0 && byte_compare(predefs[k - 1].word, predefs[k].word) >= 0) return false;
        int deflt = predefs[k].Default;
        if (deflt != 0 && (deflt < F_EXT || deflt > F_DEFAULT)) return false;
    }
    return true;
}

static_assert(F_EXT == INSTR_TOKEN_BASE, "the first core instruction has index 0");
static_assert(F_THROW - F_EXT == 76, "prelang.y declares the 77 core instructions");
static_assert(F_ABS == F_THROW + 1 && F_WRITE_SOCKET == F_ABS + NUM_PREDEFS - 1,
              "the built-ins follow the core instructions");
static_assert(F_ELSE == F_WRITE_SOCKET + 1 && F_DEFAULT - F_EXT + 1 == NUM_INSTRS,
              "postlang.y declares the 30 parser-only tokens last");
static_assert(count_instrs() == NUM_INSTRS, "every token is an instruction");
static_assert(std::size(predefs) == NUM_PREDEFS, "func_spec declares every built-in");
static_assert(predefs_follow_numbering(), "predefs is sorted and matches the tokens");

// Core instructions that only need a display name.
struct core_name {
    int token;
    const char *name;
};

constexpr core_name core_names[] = {
    {F_JUMP, "jump"},
    {F_JUMP_WHEN_ZERO, "jump_when_zero"},
    {F_JUMP_WHEN_NON_ZERO, "jump_when_non_zero"},
    {F_POP_VALUE, "pop"},
    {F_DUP, "dup"},
    {F_CALL_NON_VIRT, "call_non_virtual"},
    {F_CALL_VIRT, "call_virtual"},
    {F_PUSH_IDENTIFIER_LVALUE, "push_identifier_lvalue"},
    {F_PUSH_LOCAL_VARIABLE_LVALUE, "push_local_variable_lvalue"},
    {F_PUSH_INDEXED_LVALUE, "push_indexed_lvalue"},
    {F_INDIRECT, "indirect"},
    {F_CONST0, "const0"},
    {F_CONST1, "const1"},
    {F_CALL_VAR, "call_var"},
    {F_BUILD_CLOSURE, "build_closure"},
    {F_PAPPLY, "papply"},
    {F_IDENTIFIER, "identifier"},
    {F_RETURN, "return"},
    {F_STRING, "string"},
    {F_FLOATC, "floatc"},
    {F_INC, "++x"},
    {F_DEC, "--x"},
    {F_POST_INC, "x++"},
    {F_POST_DEC, "x--"},
    {F_NUMBER, "number"},
    {F_ASSIGN, "assign"},
    {F_ADD_EQ, "+="},
    {F_SUB_EQ, "-="},
    {F_DIV_EQ, "/="},
    {F_MULT_EQ, "*="},
    {F_NEGATE, "neg"},
    {F_SWITCH, "switch"},
    {F_SSCANF, "sscanf"},
    {F_LOCAL_NAME, "local"},
    {F_MOD_EQ, "%="},
    {F_AGGREGATE, "aggregate"},
    {F_M_AGGREGATE, "m_aggregate"},
    {F_AND_EQ, "&="},
    {F_OR_EQ, "|="},
    {F_XOR_EQ, "^="},
    {F_LSH_EQ, "<<="},
    {F_RSH_EQ, ">>="},
    {F_FOREACH, "foreach"},
    {F_FOREACH_M, "foreach"},
    {F_CATCH, "catch"},
    {F_CALL_SIMUL, "call_simul"},
    {F_LAND, "&&"},
    {F_LOR, "||"},
    {F_BREAK, "break"},
};

// Operators whose operands the dispatch loop checks like the first two
// arguments of a built-in; min_arg = max_arg = num_arg.
struct core_operator {
    int token;
    const char *name;
    int num_arg;
    uint8_t type0, type1;
    int ret_type;
};

constexpr uint8_t INT_MASK = T_NUMBER;

constexpr core_operator core_operators[] = {
    {F_INDEX, "index", 2, ARG_MASK_ANY, ARG_MASK_ANY, TYPE_ANY},
    {F_ADD, "+", 2, ARG_MASK_ANY, ARG_MASK_ANY, TYPE_ANY},
    {F_SUBTRACT, "subtract", 2, ARG_MASK_ANY, ARG_MASK_ANY, TYPE_ANY},
    {F_MULTIPLY, "*", 2, ARG_MASK_ANY, ARG_MASK_ANY, TYPE_ANY},
    {F_DIVIDE, "/", 2, ARG_MASK_ANY, ARG_MASK_ANY, TYPE_ANY},
    {F_MOD, "%", 2, ARG_MASK_ANY, ARG_MASK_ANY, TYPE_ANY},
    {F_AND, "&", 2, ARG_MASK_ANY, ARG_MASK_ANY, TYPE_ANY},
    {F_OR, "|", 2, ARG_MASK_ANY, ARG_MASK_ANY, TYPE_ANY},
    {F_LT, "<", 2, ARG_MASK_ANY, ARG_MASK_ANY, TYPE_NUMBER},
    {F_GT, ">", 2, ARG_MASK_ANY, ARG_MASK_ANY, TYPE_NUMBER},
    {F_EQ, "==", 2, ARG_MASK_ANY, ARG_MASK_ANY, TYPE_NUMBER},
    {F_GE, ">=", 2, ARG_MASK_ANY, ARG_MASK_ANY, TYPE_NUMBER},
    {F_LE, "<=", 2, ARG_MASK_ANY, ARG_MASK_ANY, TYPE_NUMBER},
    {F_NE, "!=", 2, ARG_MASK_ANY, ARG_MASK_ANY, TYPE_NUMBER},
    {F_XOR, "^", 2, INT_MASK, INT_MASK, TYPE_NUMBER},
    {F_LSH, "<<", 2, INT_MASK, INT_MASK, TYPE_NUMBER},
    {F_RSH, ">>", 2, INT_MASK, INT_MASK, TYPE_NUMBER},
    {F_COMPL, "~", 1, INT_MASK, 0, TYPE_NUMBER},
    {F_NOT, "!", 1, ARG_MASK_ANY, 0, TYPE_NUMBER},
};

// The range instruction carries a mask (string or array) that is never
// applied: it takes no counted arguments.
constexpr uint8_t RANGE_MASK = T_STRING | T_POINTER;

void set_core_entries() {
    for (const core_name &c : core_names) instrs[instr_index(c.token)].name = c.name;
    for (const core_operator &op : core_operators) {
        instr &in = instrs[instr_index(op.token)];
        in.name = op.name;
        in.min_arg = in.max_arg = static_cast<int16_t>(op.num_arg);
        in.type[0] = static_cast<int8_t>(op.type0);
        in.type[1] = static_cast<int8_t>(op.type1);
        in.ret_type = static_cast<int16_t>(op.ret_type);
    }
    instr &range = instrs[instr_index(F_RANGE)];
    range.name = "range";
    range.type[0] = static_cast<int8_t>(RANGE_MASK);
}

}  // namespace

void init_num_args() {
    for (const keyword &k : predefs) {
        int i = instr_index(k.token);
        if (i < 0 || i >= NUM_INSTRS) fatal("Token %s has illegal value %d.\n", k.word, i);
        instr &in = instrs[i];
        in.min_arg = k.min_args;
        in.max_arg = k.max_args;
        in.type[0] = static_cast<int8_t>(k.arg_type1);
        in.type[1] = static_cast<int8_t>(k.arg_type2);
        in.Default = k.Default;
        in.ret_type = k.ret_type;
        in.name = k.word;
        in.arg_index = k.arg_index;
    }
    set_core_entries();
}

// Tokens outside the instruction range have no name either, so a corrupt
// code never indexes past the table.
const char *instr_name(int token) {
    int i = instr_index(token);
    return i >= 0 && i < NUM_INSTRS ? instrs[i].name : nullptr;
}

std::string get_f_name(int token) {
    if (const char *name = instr_name(token)) return name;
    return "<OTHER " + std::to_string(token) + ">";
}

// Binary search whose probe rule the lexer's reserved-word search shares:
// hi starts one past the end, and the search stops when the probe is lo.
int lookup_predef(const char *word) {
    int lo = 0, hi = NUM_PREDEFS;
    for (;;) {
        int mid = (lo + hi) / 2;
        int cmp = strcmp(word, predefs[mid].word);
        if (cmp == 0) return predefs[mid].token;
        if (mid == lo) return -1;
        if (cmp > 0)
            lo = mid;
        else
            hi = mid;
    }
}
