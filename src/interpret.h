// Values and their references, function-value records, the evaluator
// value stack and the interpreter registers.
#ifndef INTERPRET_H
#define INTERPRET_H

#include <cstdint>
#include <string>

#include "lint.h"

struct function;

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
// Wraps an object pointer without taking a reference.
inline svalue make_object_value(object *ob) {
    svalue v;
    v.type = T_OBJECT;
    v.string_type = 0;
    v.u.ob = ob;
    return v;
}
inline svalue make_mapping_value(mapping *m) {
    svalue v;
    v.type = T_MAPPING;
    v.string_type = 0;
    v.u.map = m;
    return v;
}

// The out-of-line halves of free_svalue and assign_svalue_no_free, for the
// values that carry a counted reference.
void free_counted_svalue(svalue *v);
void reference_svalue(const svalue *v);

// Releases what *v holds and leaves integer 0 in it (lvalues are left alone).
// Numbers own nothing, so the common case stays inline.
inline void free_svalue(svalue *v) {
    if (v->type == T_INTEGER || v->type == T_FLOAT) {
        *v = const0;
        return;
    }
    free_counted_svalue(v);
}
// Copies `from` into the uninitialised slot `to`, adding one reference.
inline void assign_svalue_no_free(svalue *to, const svalue *from) {
    if (to == from) return;
    *to = *from;
    if (from->type != T_INTEGER && from->type != T_FLOAT) reference_svalue(from);
}
// True for the values that read as the number 0: a destructed object, a
// function value bound to a destructed object, and a composition with an
// illegal component.  The stored value itself is never changed.
bool reads_as_zero(const svalue *v);
// free_svalue(dest) then assign_svalue_no_free(dest, v); a self-copy does nothing.
void assign_svalue(svalue *dest, const svalue *v);
// Replaces references to destructed objects inside an array, function value
// or mapping, in place.
void check_for_destr(svalue *v);

// One call frame.  Also used alone as a saved register context (the catch
// and try contexts), where only ob, prev_ob, prog, pc, fp, extern_call,
// funp and inh_offset count.
struct control_stack {
    object *ob;          // caller's current_object
    object *prev_ob;     // caller's previous_ob
    program *prog;       // caller's current_prog; null for a call from the host
    int num_local_variables;
    unsigned pc;         // caller's pc as an offset into prog's code
    unsigned pc_save;
    svalue *fp;          // caller's fp
    int extern_call;     // 1: returning from this frame leaves eval_instruction
    function *funp;      // the called function; null for a state-saving frame
    int inh_offset;      // caller's inh_offset
    char ext_call;       // 1 when the call entered the object from outside
    char call_other;     // 1: a call_other run in its caller's loop, whose
                         // return also replaces the target and the name
    double startcpu;     // when this frame last resumed its own code
    double frame_cpu;    // own seconds so far
    double frame_start;  // when the frame was pushed
};

constexpr int CONTROL_STACK_SIZE = 1024;
constexpr int64_t MAX_EVAL_COST = 5000000;

// control_stack[0] is the outermost frame; `csp` is the top frame, one
// below control_stack (a guard record) when no frame is active.
extern struct control_stack *const control_stack;
extern struct control_stack *csp;
extern int catch_level;
extern unsigned previous_ob_access_time;
extern int trace_calls;
extern double last_execution;

// Runs code from `p` until a frame entered from the host returns, or an
// F_END_CATCH / F_END_TRY ends the nested loop of a catch or try.
void eval_instruction(unsigned char *p);
// Pushes a frame recording the caller's registers; `ob` and `prog` are the
// callee's, used for the trace only.
void push_control_stack(object *ob, program *prog, function *funp);
void pop_control_stack();
// Fits the arguments on the stack to `funp` (collecting, dropping or
// padding), creates its locals, sets fp and returns the entry address.
unsigned char *setup_new_frame(function *funp);
void save_control_context(struct control_stack *cs);
void restore_control_context(struct control_stack *cs);
// Enters (1) or leaves (-1) a catch or try body.
void push_pop_error_context(int push);
void stack_swap_objects(object *ob1, object *ob2);
void remove_object_from_stack(object *ob);

// The profile clock and the profile updates are in interpret_profile.h.
// Starts or stops writing the call trace to "TRACE_CALLS".
void set_trace_calls(int on);
const char *get_typename(int type);
// Source position of pc in current_prog, or "" without a program.
std::string get_srccode_position_if_any();


// Value stack.  The typed push helpers raise "stack overflow\n" when the
// stack is full; push_svalue, used by the built-ins that call function
// values, raises "Stack overflow\n".
void push_svalue(const svalue *v);         // pushes a counted copy
// Raises "stack overflow\n", the typed push helpers' error.
[[noreturn]] void stack_overflow_error();
// True when no slot is left for one more push.
inline bool value_stack_full() { return sp >= start_of_stack + EVALUATOR_STACK_SIZE - 1; }
inline void push_number(int64_t n) {
    if (value_stack_full()) stack_overflow_error();
    *++sp = make_int(n);
}
void push_vector(vector *v);               // takes over the caller's reference
void push_mapping(mapping *m);             // takes over the caller's reference
void push_mstring(char *s);                // takes over the caller's reference
void push_constant_string(const char *s);  // text that outlives the value
// Pushes `ob` with a new reference, or the number 0 for null or a destructed
// object.
void push_object(object *ob);
// `ob` as a value with a new reference tagged `reason`, or the number 0
// for null or a destructed object (push_object's rule, for a value that is
// stored rather than pushed).
svalue object_value(object *ob, const char *reason = "push_object");
void pop_stack();
void pop_n_elems(int n);

// Unwinds all frames and pops every value.
// Before work that may take long in the middle of LPC code: the profile's
// pending frame transitions get their times now, and the next transition
// reads the clock (eval_cost must be current).
void clock_bracket();
void reset_machine();
void init_machine();

// free_closure, legal_closure and call_var are declared by their unit, for
// the value routines everywhere that need them.
#include "interpret_closure.h"

#endif
