// Private to the interpreter's handler units (interpret_*.cc): the
// declarations of every instruction handler, the readers of code-stream
// operands, the argument-error messages, and the zero rules for values read
// out of variables and containers.
//
// Operands follow the opcode unaligned and little-endian; every reader
// takes its bytes at `pc` and moves `pc` past them.  Code addresses are
// unsigned 16-bit offsets from the start of current_prog's code block.
#ifndef INTERPRET_IMPL_H
#define INTERPRET_IMPL_H

#include <cstdint>
#include <cstring>

#include "exec.h"
#include "instrs.h"
#include "interpret.h"
#include "object.h"

// Every handler of the instruction list, whichever unit defines it; the
// dispatch loop passes the argument count it decoded.
#define DECLARE_INSTR_HANDLER(token, handler) void handler(int num_arg);
INSTR_LIST(DECLARE_INSTR_HANDLER)
#undef DECLARE_INSTR_HANDLER

// Every instruction that has a case of its own in the dispatch loop
// (interpret.cc).  All but F_CALL_OTHER take a fixed number of arguments
// whose type masks admit integers, which lets the loop skip the generic
// decoding; tests/unit/test_engine.cc checks that over this list.
#define LOOP_INSTRS(X)                                                                          \
    X(F_LOCAL_NAME) X(F_NUMBER) X(F_CONST0) X(F_CONST1) X(F_ADD) X(F_SUBTRACT) X(F_MULTIPLY)    \
    X(F_DIVIDE) X(F_MOD) X(F_AND) X(F_OR) X(F_XOR) X(F_LSH) X(F_RSH) X(F_LT) X(F_GT) X(F_LE)    \
    X(F_GE) X(F_EQ) X(F_NE) X(F_JUMP) X(F_JUMP_WHEN_ZERO) X(F_JUMP_WHEN_NON_ZERO) X(F_POP_VALUE) \
    X(F_PUSH_LOCAL_VARIABLE_LVALUE) X(F_ASSIGN) X(F_ADD_EQ) X(F_INC) X(F_DEC) X(F_POST_INC)    \
    X(F_POST_DEC) X(F_CALL_VIRT) X(F_RETURN) X(F_CATCH) X(F_END_CATCH) X(F_TRY) X(F_END_TRY)     \
    X(F_STRING) X(F_CALL_OTHER)

// ---------------------------------------------------------------------------
// Code-stream operands

inline uint16_t load_u16(const unsigned char *p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint64_t load_u64(const unsigned char *p) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
#else
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
    return v;
#endif
}
inline int64_t load_i64(const unsigned char *p) { return static_cast<int64_t>(load_u64(p)); }

inline uint8_t read_u8() { return *pc++; }
inline uint16_t read_u16() {
    uint16_t v = load_u16(pc);
    pc += 2;
    return v;
}
inline int64_t read_i64() {
    int64_t v = load_i64(pc);
    pc += 8;
    return v;
}
inline double read_double() {
    uint64_t bits = load_u64(pc);
    pc += 8;
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

// Continues at code offset `addr` of the running program.
inline void jump_to(uint16_t addr) { pc = program_code(current_prog) + addr; }

// ---------------------------------------------------------------------------
// Integer arithmetic, shared by the dispatch loop and the handlers.
//
// 64-bit two's complement that wraps: sums, differences, products and
// negation are computed on the unsigned bit patterns, where overflow is
// defined.  Division and remainder of the most negative number by -1 follow
// the same wrap (quotient INT64_MIN, remainder 0) instead of trapping.
// Shift counts are taken modulo 64, so no shift is ever undefined.

inline int64_t wrap_add(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t wrap_sub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline int64_t wrap_mul(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
inline int64_t shift_left(int64_t a, int64_t count) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) << (count & 63));
}
// Logical: the bit pattern moves, so negative numbers become large positive ones.
inline int64_t shift_right(int64_t a, int64_t count) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) >> (count & 63));
}
// Truncating division; the caller has rejected a zero divisor.
inline int64_t int_divide(int64_t a, int64_t d) { return d == -1 ? wrap_sub(0, a) : a / d; }
// The remainder has the sign of the dividend; x % -1 is 0 for every x.
inline int64_t int_remainder(int64_t a, int64_t d) { return d == -1 ? 0 : a % d; }

// ---------------------------------------------------------------------------
// Argument errors.  `instr` is a token code (F_ADD, ...); the messages name
// the instruction by its display name.

// "Bad argument %d to %s(), received type was %s \n"
[[noreturn]] void bad_arg(int arg, int instr, const svalue *sv);
// "Bad arguments to %s(), received types were %s and %s\n"
[[noreturn]] void bad_arg_op(int instr, const svalue *arg1, const svalue *arg2);

// ---------------------------------------------------------------------------
// Values read out of variables and containers

// Copies `from` into the uninitialised slot `to` under the zero rules
// (reads_as_zero, which only objects and function values can meet).
inline void assign_rvalue_no_free(svalue *to, const svalue *from) {
    if ((from->type & (T_OBJECT | T_FUNCTION)) && reads_as_zero(from))
        *to = const0;
    else
        assign_svalue_no_free(to, from);
}

// Pushes the number 0 (raising "stack overflow\n" on a full stack) and
// returns the new slot, for handlers that then store their own value.
inline svalue *push_zero_slot() {
    push_number(0);
    return sp;
}

// Replaces the `num_arg` arguments (possibly none) by `v`, whose reference
// the caller hands over.  With no argument to replace and a full stack, v
// is released before "stack overflow\n" is raised.
inline void return_value(int num_arg, svalue v) {
    if (num_arg == 0) {
        if (value_stack_full()) {
            free_svalue(&v);
            stack_overflow_error();
        }
        *++sp = v;
        return;
    }
    pop_n_elems(num_arg - 1);
    free_svalue(sp);
    *sp = v;
}
inline void return_number(int num_arg, int64_t n) { return_value(num_arg, make_int(n)); }

inline svalue make_lvalue(svalue *target) {
    svalue v;
    v.type = T_LVALUE;
    v.string_type = 0;
    v.u.lvalue = target;
    return v;
}

// An lvalue whose container reference is kept in `lvalue_owner` (below)
// carries this mark in its string_type; the dispatch loop skips the
// release for unmarked ones, the lvalues of variables.
constexpr int16_t LVALUE_OWNED = 1;

// An lvalue into an element of a shared array or mapping keeps the
// container's reference on the side, by the stack slot the lvalue occupies,
// so that the container outlives the right-hand side of the assignment.
// Every handler that consumes an lvalue calls this for the lvalue's slot
// once it has stored through it (a slot without such a reference is left
// alone).  `lvalue_owner` holds those references by stack slot (anything
// but an array or mapping is an empty entry); it is inline for the
// dispatch loop's assignment fast path.
extern svalue lvalue_owner[EVALUATOR_STACK_SIZE];
inline void release_lvalue_owner(const svalue *slot) {
    svalue *owner = &lvalue_owner[slot - start_of_stack];
    if (owner->type == T_ARRAY || owner->type == T_MAPPING) free_svalue(owner);
}

// Releases what the indexing scratch slots still hold (copies of elements
// of containers that were freed when an lvalue into them was pushed) and
// every container reference still kept for an lvalue (after an error
// abandoned it).  For machine resets and for tests that count references;
// no lvalue into a container may be pending.
void free_index_scratch();

#endif
