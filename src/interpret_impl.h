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

// ---------------------------------------------------------------------------
// Code-stream operands

inline uint16_t load_u16(const unsigned char *p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint64_t load_u64(const unsigned char *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
    return v;
}

inline uint8_t read_u8() { return *pc++; }
inline uint16_t read_u16() {
    uint16_t v = load_u16(pc);
    pc += 2;
    return v;
}
inline int64_t read_i64() {
    uint64_t bits = load_u64(pc);
    pc += 8;
    return static_cast<int64_t>(bits);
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
// Argument errors.  `instr` is a token code (F_ADD, ...); the messages name
// the instruction by its display name.

// "Bad argument %d to %s(), received type was %s \n"
[[noreturn]] void bad_arg(int arg, int instr, const svalue *sv);
// "Bad arguments to %s(), received types were %s and %s\n"
[[noreturn]] void bad_arg_op(int instr, const svalue *arg1, const svalue *arg2);

// ---------------------------------------------------------------------------
// Values read out of variables and containers

// True for the values that read as the number 0: a destructed object, a
// function value bound to a destructed object, and a composition with an
// illegal component.  The stored value itself is never changed.
inline bool reads_as_zero(const svalue *v) {
    if (v->type == T_OBJECT) return object_destructed(v->u.ob);
    if (v->type == T_FUNCTION) return !legal_closure(v->u.func);
    return false;
}

// Copies `from` into the uninitialised slot `to` under the zero rules.
inline void assign_rvalue_no_free(svalue *to, const svalue *from) {
    if (reads_as_zero(from))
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
