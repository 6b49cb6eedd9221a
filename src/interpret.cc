// Values and the interpreter's machine state.
//
// Every value slot owns one reference to what it holds.  Strings, arrays,
// mappings and function values carry 16-bit counts where 0 means permanent;
// objects carry 32-bit counts that always change, with a reason text for
// the trace.  A released slot is left holding integer 0.
//
// The evaluator itself (frames, dispatch, calls) is added to this unit with
// the compiler; what exists here is the value stack that driver routines
// push arguments on, and the registers every task clears.
#include "interpret.h"

#include <cstdlib>

#include "array.h"
#include "main.h"
#include "mapping.h"
#include "mstring.h"
#include "object.h"
#include "simulate.h"

// Statically initialised as well as set up at boot, so that code running
// before boot (and the unit tests) sees proper values.
svalue const0 = {T_INTEGER, 0, {.number = 0}};
svalue const1 = {T_INTEGER, 0, {.number = 1}};
closure funcempty = {0, FUN_EMPTY, 0xFFFF, 0, nullptr, nullptr};
svalue constempty = {T_FUNCTION, 0, {.func = &funcempty}};
svalue catch_value = {T_INTEGER, 0, {.number = 0}};
int num_closures;
long total_closure_size;

// One guard cell below the bottom so that the empty stack's `sp` points
// into the array.
static svalue value_stack[EVALUATOR_STACK_SIZE + 1];
svalue *const start_of_stack = value_stack + 1;
svalue *sp = value_stack;

unsigned char *pc;
svalue *fp;
int inh_offset;
object *current_object;
object *previous_ob;
object *command_giver;
object *current_interactive;
program *current_prog;
int64_t eval_cost;

static double profiling_time_base = 60.0;

// ---------------------------------------------------------------------------
// Copy and release

static void free_string_svalue(svalue *v) {
    switch (v->string_type) {
    case STRING_MSTRING:
        free_mstring(v->u.string);
        break;
    case STRING_SSTRING:
        free_sstring(v->u.string);
        break;
    case STRING_CSTRING:
        break;
    default:
        fatal("Bad string type %d\n", v->string_type);
    }
}

void free_svalue(svalue *v) {
    if (v->type & 1) return;  // lvalues (and any odd code) own nothing
    switch (v->type) {
    case T_INTEGER:
    case T_FLOAT:
        break;
    case T_STRING:
        free_string_svalue(v);
        break;
    case T_ARRAY:
        free_vector(v->u.vec);
        break;
    case T_OBJECT:
        free_object(v->u.ob, "free_svalue");
        break;
    case T_MAPPING:
        free_mapping(v->u.map);
        break;
    case T_FUNCTION:
        free_closure(v->u.func);
        break;
    default:
        fatal("Invalid value of variable!\n");
    }
    *v = const0;
}

void assign_svalue_no_free(svalue *to, const svalue *from) {
    if (to == from) return;
    *to = *from;
    switch (from->type) {
    case T_STRING:
        switch (from->string_type) {
        case STRING_MSTRING:
            reference_mstring(from->u.string);
            break;
        case STRING_SSTRING:
            reference_sstring(from->u.string);
            break;
        case STRING_CSTRING:
            break;
        default:
            fatal("Bad string type %d\n", from->string_type);
        }
        break;
    case T_ARRAY:
        add_count16(from->u.vec->ref);
        break;
    case T_OBJECT:
        add_ref(from->u.ob, "ass to var");
        break;
    case T_MAPPING:
        add_count16(from->u.map->ref);
        break;
    case T_FUNCTION:
        add_count16(from->u.func->ref);
        break;
    default:
        break;  // integers, floats and lvalues carry no reference
    }
}

void assign_svalue(svalue *dest, const svalue *v) {
    if (dest == v) return;
    free_svalue(dest);
    assign_svalue_no_free(dest, v);
}

// A value that must not reach code that expects live objects.
static bool destructed_object_value(const svalue *v) {
    return v->type == T_OBJECT && object_destructed(v->u.ob);
}

// Values a mapping may no longer hold: destructed objects and function
// values that are no longer callable.
static bool stale_mapping_entry(const svalue *v) {
    if (destructed_object_value(v)) return true;
    if (v->type != T_FUNCTION) return false;
    closure *f = v->u.func;
    if (f->funobj && object_destructed(f->funobj)) return true;
    return f->funtype == FUN_COMPOSITE && !legal_closure(f);
}

static void clear_destructed_elements(vector *v) {
    for (int i = 0; i < v->size; i++) {
        if (destructed_object_value(&v->item[i])) free_svalue(&v->item[i]);
    }
}

static void clear_stale_pairs(mapping *m) {
    for (int b = 0; b < m->size; b++) {
        for (apair *p = m->pairs[b]; p; p = p->next) {
            if (stale_mapping_entry(&p->val)) free_svalue(&p->val);
        }
    }
    for (int b = 0; b < m->size; b++) {
        apair **link = &m->pairs[b];
        while (apair *p = *link) {
            if (!stale_mapping_entry(&p->arg)) {
                link = &p->next;
                continue;
            }
            *link = p->next;
            free_svalue(&p->arg);
            free_svalue(&p->val);
            free(p);
            m->card--;
            total_mapping_size -= 48;
        }
    }
}

void check_for_destr(svalue *v) {
    switch (v->type) {
    case T_ARRAY:
        clear_destructed_elements(v->u.vec);
        break;
    case T_FUNCTION:
        if (v->u.func->funargs) clear_destructed_elements(v->u.func->funargs);
        break;
    case T_MAPPING:
        clear_stale_pairs(v->u.map);
        break;
    default:
        error("Strange type to check_for_destr.\n");
    }
}

// ---------------------------------------------------------------------------
// Function values

void free_closure(closure *f) {
    if (!drop_count16(f->ref)) return;
    if (f->funargs) free_vector(f->funargs);
    if (f->funobj) free_object(f->funobj, "free_closure");
    free(f);
    num_closures--;
    total_closure_size -= 16;
}

int legal_closure(closure *f) {
    if (f->funobj && object_destructed(f->funobj)) return 0;
    if (f->funtype == FUN_COMPOSITE && f->funargs) {
        for (int i = 0; i < f->funargs->size; i++) {
            const svalue *part = &f->funargs->item[i];
            if (part->type == T_FUNCTION && !legal_closure(part->u.func)) return 0;
        }
    }
    return 1;
}

int call_var(int, closure *) {
    // Function values need the evaluator, which is not part of the driver
    // yet; refuse loudly instead of pretending.
    error("Calling function values is not supported yet.\n");
}

// ---------------------------------------------------------------------------
// Value stack

static bool stack_full() { return sp >= start_of_stack + EVALUATOR_STACK_SIZE - 1; }

static svalue *push_slot() {
    if (stack_full()) error("stack overflow\n");
    return ++sp;
}

void push_svalue(const svalue *v) {
    if (stack_full()) error("Stack overflow\n");
    assign_svalue_no_free(++sp, v);
}

void push_number(int64_t n) { *push_slot() = make_int(n); }

void push_vector(vector *v) { *push_slot() = make_vector_value(v); }

void push_mapping(mapping *m) { *push_slot() = make_mapping_value(m); }

void push_mstring(char *s) { *push_slot() = make_string_value(s, STRING_MSTRING); }

void push_constant_string(const char *s) {
    *push_slot() = make_string_value(const_cast<char *>(s), STRING_CSTRING);
}

void pop_stack() {
    DRIVER_CHECK(sp >= start_of_stack);
    free_svalue(sp--);
}

void pop_n_elems(int n) {
    while (n-- > 0) pop_stack();
}

void reset_machine() {
    while (sp >= start_of_stack) free_svalue(sp--);
}

void init_machine() { sp = start_of_stack - 1; }

void init_profiling_time_base(double seconds) { profiling_time_base = seconds; }
