// Values and their references, function-value records, the evaluator
// value stack and the interpreter registers.
#ifndef INTERPRET_H
#define INTERPRET_H

#include <cstdint>

#include "lint.h"

// Kinds of function value.
enum : char {
    FUN_LOCAL = 1,
    FUN_SIMUL = 2,
    FUN_EFUN = 3,
    FUN_OBJECT = 4,
    FUN_COMPOSITE = 5,
    FUN_EMPTY = 6,
};

struct closure {
    uint16_t ref;      // 16-bit count, 0 = permanent
    char funtype;
    uint16_t funno;    // function index, or the built-in's token; 0xFFFF unset
    uint16_t funinh;   // inherit index in funobj's program
    object *funobj;    // counted reference for kinds 1, 2 and 4
    vector *funargs;   // bound arguments, never null once allocated
};

extern svalue const0;
extern svalue const1;
extern svalue constempty;
extern closure funcempty;
extern svalue catch_value;
extern int num_closures;
extern long total_closure_size;

constexpr int EVALUATOR_STACK_SIZE = 8192;

// The value stack: start_of_stack[0] is the bottom slot; `sp` points at the
// last pushed value, one below start_of_stack when the stack is empty (a
// guard cell lies there).
extern svalue *const start_of_stack;
extern svalue *sp;

// Interpreter registers.
extern unsigned char *pc;  // next byte of current_prog's code
extern svalue *fp;         // first argument of the executing function
extern int inh_offset;     // index of current_prog's entry in current_object's inherit table
extern object *current_object;
extern object *previous_ob;
extern object *command_giver;
extern object *current_interactive;
extern program *current_prog;
extern int64_t eval_cost;

inline svalue make_int(int64_t n) {
    svalue v;
    v.type = T_INTEGER;
    v.string_type = 0;
    v.u.number = n;
    return v;
}
inline svalue make_real(double d) {
    svalue v;
    v.type = T_FLOAT;
    v.string_type = 0;
    v.u.real = d;
    return v;
}
// Wraps a string without touching its count (the slot takes over it).
inline svalue make_string_value(char *s, int16_t string_type) {
    svalue v;
    v.type = T_STRING;
    v.string_type = string_type;
    v.u.string = s;
    return v;
}
inline svalue make_vector_value(vector *vec) {
    svalue v;
    v.type = T_ARRAY;
    v.string_type = 0;
    v.u.vec = vec;
    return v;
}
inline svalue make_mapping_value(mapping *m) {
    svalue v;
    v.type = T_MAPPING;
    v.string_type = 0;
    v.u.map = m;
    return v;
}

// Releases what *v holds and leaves integer 0 in it (lvalues are left alone).
void free_svalue(svalue *v);
// Copies `from` into the uninitialised slot `to`, adding one reference.
void assign_svalue_no_free(svalue *to, const svalue *from);
// free_svalue(dest) then assign_svalue_no_free(dest, v); a self-copy does nothing.
void assign_svalue(svalue *dest, const svalue *v);
// Replaces references to destructed objects inside an array, function value
// or mapping, in place.
void check_for_destr(svalue *v);

// Function values.
void free_closure(closure *f);
int legal_closure(closure *f);
// Calls `f` with the `num_arg` values on top of the stack; the result
// replaces them.
int call_var(int num_arg, closure *f);

// Value stack.  The typed push helpers raise "stack overflow\n" when the
// stack is full; push_svalue, used by the built-ins that call function
// values, raises "Stack overflow\n".
void push_svalue(const svalue *v);         // pushes a counted copy
void push_number(int64_t n);
void push_vector(vector *v);               // takes over the caller's reference
void push_mapping(mapping *m);             // takes over the caller's reference
void push_mstring(char *s);                // takes over the caller's reference
void push_constant_string(const char *s);  // text that outlives the value
void pop_stack();
void pop_n_elems(int n);
// Sets the time base, in seconds, of the decaying CPU-profile averages.
void init_profiling_time_base(double seconds);

// Unwinds all frames and pops every value.
void reset_machine();
void init_machine();

#endif
