// Quick statements: integer assignments to a local variable, run as one
// step of the dispatch loop.
//
// A statement such as `x = (x * 31 + i) % 1000003;` compiles to a push of
// x's lvalue, the stack code of the value, F_ASSIGN and F_POP_VALUE.  Run
// one instruction at a time, every operand and every intermediate result
// goes through a stack slot in memory.  When such a statement's value is
// built only from integer locals, constants and integer operators, the
// first run at its address translates it into a short list of operations
// on one accumulator; from then on the loop runs that list with the values
// in registers and stores only the result.
//
// The translation is a cache and changes nothing observable: the list runs
// only when every local it reads holds an integer, the target can take the
// result as F_ASSIGN's own fast path would, no divisor is zero, the stack
// has room for what the instructions would push, and the limit allows all
// the statement's instructions, which are all counted.  Otherwise, before
// anything has changed, the statement runs instruction by instruction.
//
// The jump back of a common `for` loop is translated the same way, with
// its step and its test (QUICK_FORS).
//
// Each program keeps its translations in a table found by code offset,
// built as statements first run and freed with the program.
#ifndef INTERPRET_QUICK_H
#define INTERPRET_QUICK_H

#include <cstdint>

#include "interpret_impl.h"

// One operation on the accumulator.  Each operator has two codes: even,
// the operand is the constant `k`; odd, it is the local numbered `k`, which
// must hold an integer.  (The R forms take the accumulator as their right
// operand.)  One of the QUICK_END codes closes the list: it stores the
// result as the statement does, `x = v;`, `x += v;` or a lone ++/-- on x,
// and its `k` packs the rest of the statement (quick_end_*).
#define QUICK_OPERATORS(X) \
    X(LOAD) X(ADD) X(SUB) X(RSUB) X(MUL) X(DIV) X(RDIV) X(MOD) X(RMOD) X(AND) X(OR) X(XOR) X(LSH) X(RLSH) X(RSH) X(RRSH)
// What each does to the accumulator `acc` with the operand `v`; QUICK_BAIL
// is how its user gives up (a zero divisor).
#define QUICK_OPERATIONS(X)                                              \
    X(LOAD, acc = v)                                                     \
    X(ADD, acc = wrap_add(acc, v))                                       \
    X(SUB, acc = wrap_sub(acc, v))                                       \
    X(RSUB, acc = wrap_sub(v, acc))                                      \
    X(MUL, acc = wrap_mul(acc, v))                                       \
    X(DIV, if (v == 0) QUICK_BAIL; acc = int_divide(acc, v))             \
    X(RDIV, if (acc == 0) QUICK_BAIL; acc = int_divide(v, acc))          \
    X(MOD, if (v == 0) QUICK_BAIL; acc = int_remainder(acc, v))          \
    X(RMOD, if (acc == 0) QUICK_BAIL; acc = int_remainder(v, acc))       \
    X(AND, acc &= v)                                                     \
    X(OR, acc |= v)                                                      \
    X(XOR, acc ^= v)                                                     \
    X(LSH, acc = shift_left(acc, v))                                     \
    X(RLSH, acc = shift_left(v, acc))                                    \
    X(RSH, acc = shift_right(acc, v))                                    \
    X(RRSH, acc = shift_right(v, acc))
#define QUICK_ENDS(X) X(END_ASSIGN) X(END_ADD_EQ) X(END_STEP)
// The jump back of a `for` loop whose step is ++ or -- on an integer
// variable and whose test compares that variable with a constant: the
// jump, the step (lvalue, ++, pop, jump) and the test (the variable, the
// constant, the comparison, the conditional jump), nine instructions.
// ops[0].k is the constant; ops[1] holds data: `op` the variable's slot
// and the step + 1 (quick_for_*), `k` the code offsets to go on at when
// the comparison holds and when it fails.
#define QUICK_FORS(X) X(FOR_LT) X(FOR_GT) X(FOR_LE) X(FOR_GE) X(FOR_EQ) X(FOR_NE)
enum quick_code : uint8_t {
#define QUICK_ENUM(name) QUICK_##name, QUICK_##name##_LOCAL,
    QUICK_OPERATORS(QUICK_ENUM)
#undef QUICK_ENUM
#define QUICK_ENUM(name) QUICK_##name,
    QUICK_ENDS(QUICK_ENUM) QUICK_FORS(QUICK_ENUM)
#undef QUICK_ENUM
    QUICK_NUM_CODES
};

// `op` is the code, or in the threaded loop the address of the code that
// runs it (see quick_translate).
struct quick_op {
    uintptr_t op;
    int64_t k;
};

// An end's `k`: the local assigned, the instructions after the first, the
// code offset behind the statement, and for END_STEP the step + 1.
constexpr int64_t quick_end_pack(unsigned target, unsigned cost, unsigned end, int step) {
    return static_cast<int64_t>(target | cost << 8 | end << 16 | static_cast<uint64_t>(step + 1) << 32);
}
inline unsigned quick_end_target(int64_t k) { return k & 0xff; }
inline unsigned quick_end_cost(int64_t k) { return (k >> 8) & 0xff; }
inline unsigned quick_end_offset(int64_t k) { return (k >> 16) & 0xffff; }
inline int quick_end_step(int64_t k) { return static_cast<int>((k >> 32) & 0xff) - 1; }

inline unsigned quick_for_slot(uintptr_t data) { return data & 0xff; }
inline int quick_for_step(uintptr_t data) { return static_cast<int>((data >> 8) & 0xff) - 1; }
inline unsigned quick_for_holds(int64_t k) { return k & 0xffff; }
inline unsigned quick_for_fails(int64_t k) { return (k >> 16) & 0xffff; }

// The instructions a for loop's piece counts after its jump.
constexpr int QUICK_FOR_COST = 8;

constexpr int QUICK_MAX_OPS = 7;  // the end included

// The most values a translated statement's instructions have on the stack
// at once: the loop runs the translation only with room for them.
constexpr int QUICK_MAX_DEPTH = 8;

// 128 bytes, so that finding one is a shift.
struct quick_stmt {
    quick_op ops[QUICK_MAX_OPS];
    uint8_t pad[16];
};
static_assert(sizeof(quick_stmt) == 128);

// `at[offset]`: 0 not yet looked at, 1 no quick form, n > 1 stmts[n - 2].
struct quick_table {
    uint16_t *at;
    quick_stmt *stmts;
    unsigned count, capacity;
};

// The entry for the statement at `offset` in prog's code (an
// F_PUSH_LOCAL_VARIABLE_LVALUE, or the F_JUMP of a for loop), translating
// it on its first run: as quick_table::at.  With `labels`, each op holds
// labels[code] instead of its code.  Programs without a reference count
// are not cached and always get 1.
unsigned quick_translate(program *prog, unsigned offset, void *const *labels);

void free_quick_table(program *prog);

// Runs the list up to its end on the locals at `frame`: false when an
// operand is not an integer or a divisor is zero.  Nothing is changed.
// (The threaded loop runs the ops itself, each jumping to the next.)
inline bool quick_value(const quick_op *ops, const svalue *frame, int64_t &result, const quick_op *&end) {
    int64_t acc = 0;
    for (const quick_op *o = ops;; o++) {
        int64_t v = o->k;
        switch (o->op) {
#define QUICK_BAIL return false
#define QUICK_CASES(name, expr)                          \
    case QUICK_##name##_LOCAL:                           \
        if (frame[v].type != T_INTEGER) return false;    \
        v = frame[v].u.number;                           \
        [[fallthrough]];                                 \
    case QUICK_##name:                                   \
        expr;                                            \
        break;
            QUICK_OPERATIONS(QUICK_CASES)
#undef QUICK_CASES
#undef QUICK_BAIL
        default:
            result = acc;
            end = o;
            return true;
        }
    }
}

#endif
