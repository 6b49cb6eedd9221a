// Instruction handlers for constants, variables, lvalues, assignment,
// increment and decrement, indexing and ranges, the arithmetic, bit and
// comparison operators and the array and mapping literals.
//
// Stack discipline: a handler finds its operands in the topmost slots and
// leaves its one result in the slot of the lowest operand.  Operands stay
// on the stack until the result is complete, so an error raised on the way
// leaves them to the error path, which releases them; nothing a handler
// allocates is left unowned when it raises.
//
// Integer arithmetic wraps (see the helpers in interpret_impl.h, which the
// dispatch loop's fast paths share); a negative shift count -k shifts by
// 64 - k.
//
// An lvalue is a T_LVALUE stack slot pointing at the target; it owns no
// reference.  When an lvalue into an array or mapping element is pushed
// and the container is held by nothing but the consumed stack slot, the
// element is copied into a scratch slot and the lvalue points there, so the
// container can be freed at once; an assignment through it then has no
// lasting effect.  The scratch slots keep their last copy until the next
// use (or free_index_scratch).
//
// An lvalue pointing into a shared container must not outlive it, yet the
// right-hand side of the assignment may drop every other reference (as in
// `a[i] = (a = 0)`, or a called function that replaces a global array).
// So the container reference of the consumed stack slot is not released
// but kept in `lvalue_owner`, indexed by the slot the lvalue occupies, and
// released when the lvalue is consumed (release_lvalue_owner), when another
// lvalue is pushed into the same slot, or by free_index_scratch.
#include "interpret_impl.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "array.h"
#include "mapping.h"
#include "mstring.h"
#include "simulate.h"

// ---------------------------------------------------------------------------
// Argument errors

void bad_arg(int arg, int instr, const svalue *sv) {
    error("Bad argument %d to %s(), received type was %s \n", arg, get_f_name(instr).c_str(),
          get_typename(sv->type));
}

void bad_arg_op(int instr, const svalue *arg1, const svalue *arg2) {
    error("Bad arguments to %s(), received types were %s and %s\n", get_f_name(instr).c_str(),
          get_typename(arg1->type), get_typename(arg2->type));
}

// ---------------------------------------------------------------------------
// Helpers

// fmod, raising the modulus error when it reports a domain error.  The
// explicit zero test keeps the error in builds without errno reporting.
static double float_remainder(double a, double b, bool *domain_error) {
    errno = 0;
    double r = fmod(a, b);
    *domain_error = errno != 0 || b == 0.0;
    return r;
}

static bool both(const svalue *a, const svalue *b, int type) {
    return a->type == type && b->type == type;
}

// Replaces the `n` topmost slots by `result`, whose reference the caller
// hands over.
static void replace_top(int n, svalue result) {
    pop_n_elems(n);
    *++sp = result;
}

static svalue counted_string(char *s) { return make_string_value(s, STRING_MSTRING); }

static char *concat(const char *a, size_t la, const char *b, size_t lb) {
    char *r = allocate_mstring(static_cast<int64_t>(la + lb));
    memcpy(r, a, la);
    memcpy(r + la, b, lb);
    return r;
}

[[gnu::noinline]] static char *concat_strings(const svalue *a, const svalue *b) {
    return concat(a->u.string, svalue_strlen(a), b->u.string, svalue_strlen(b));
}

// The string with the number appended (in decimal), or prepended.
static char *string_and_number(const svalue *s, int64_t n, bool number_first) {
    char digits[DECIMAL_BUFFER_SIZE];
    int len = format_decimal(digits, n);
    size_t slen = svalue_strlen(s);
    if (number_first) return concat(digits, len, s->u.string, slen);
    return concat(s->u.string, slen, digits, len);
}

static svalue array_or_zero(vector *v) { return v ? make_vector_value(v) : const0; }

// ---------------------------------------------------------------------------
// Constants

void f_const0(int) { push_number(0); }

void f_const1(int) { push_number(1); }

void f_number(int) { push_number(read_i64()); }

void f_floatc(int) {
    double d = read_double();
    *push_zero_slot() = make_real(d);
}

// The constant is kept once in rodata; values of it are shared strings,
// which the program caches so that a push only adds a reference.
void f_string(int) {
    unsigned offset = read_u16();
    svalue *slot = push_zero_slot();
    *slot = make_string_value(prog_rodata_sstring(current_prog, offset), STRING_SSTRING);
}

// ---------------------------------------------------------------------------
// Variables

// The global variable named by the inherit and variable operand bytes.
// The inherit byte indexes current_prog's own table (OWN_VARIABLES:
// current_prog itself), which is mapped onto current_object's table
// through inh_offset.
static svalue *global_variable() {
    int inh = read_u8();
    int var = read_u8();
    if (inh == OWN_VARIABLES && var == UNDEFINED_VARIABLE_INDEX)
        error("Referencing undefined variable (inh == %d, var_num == %d, variables are %s).\n", inh,
              var, current_object->variables ? "defined" : "undefined");
    int relative = inh == OWN_VARIABLES ? 0 : inh - current_prog->num_inherited + 1;
    const inherit &entry = current_object->prog->inherit[inh_offset + relative];
    return &current_object->variables[entry.variable_index_offset + var];
}

void f_identifier(int) {
    svalue *var = global_variable();
    assign_rvalue_no_free(push_zero_slot(), var);
}

void f_push_identifier_lvalue(int) {
    svalue *var = global_variable();
    *push_zero_slot() = make_lvalue(var);
}

void f_local_name(int) {
    svalue *local = &fp[read_u8()];
    assign_rvalue_no_free(push_zero_slot(), local);
}

void f_push_local_variable_lvalue(int) {
    svalue *local = &fp[read_u8()];
    *push_zero_slot() = make_lvalue(local);
}

void f_indirect(int) {
    if (sp->type != T_LVALUE) bad_arg(1, F_INDIRECT, sp);
    assign_rvalue_no_free(sp, sp->u.lvalue);
    release_lvalue_owner(sp);
}

// ---------------------------------------------------------------------------
// Indexing

// Targets of lvalues into containers that were freed when the lvalue was
// pushed (see the design note).  Each holds one reference to its copy.
static svalue array_scratch = {T_INTEGER, 0, {.number = 0}};
static svalue mapping_scratch = {T_INTEGER, 0, {.number = 0}};
static svalue char_scratch = {T_INTEGER, 0, {.number = 0}};

// Container references held for pending lvalues into their elements,
// by stack slot.  Anything but an array or mapping is an empty entry; no
// entry at or above `owners_end` is occupied.
svalue lvalue_owner[EVALUATOR_STACK_SIZE];
static int owners_end;

static void keep_lvalue_owner(svalue *slot) {
    int i = static_cast<int>(slot - start_of_stack);
    lvalue_owner[i] = *slot;  // the slot's reference moves
    if (i >= owners_end) owners_end = i + 1;
}

void free_index_scratch() {
    free_svalue(&array_scratch);
    free_svalue(&mapping_scratch);
    free_svalue(&char_scratch);
    for (int i = 0; i < owners_end; i++) release_lvalue_owner(start_of_stack + i);
    owners_end = 0;
}

// Copies `element` into `scratch`, releasing the previous copy.
static svalue *hold_in_scratch(svalue *scratch, const svalue *element) {
    svalue copy;
    assign_svalue_no_free(&copy, element);
    free_svalue(scratch);
    *scratch = copy;
    return scratch;
}

static void check_index(const svalue *key) {
    if (key->type != T_INTEGER || key->u.number < 0) error("Illegal index\n");
}

// The element of `v` at the checked, non-negative index.
static svalue *array_element(vector *v, int64_t index) {
    if (index >= v->size)
        error("Index out of bounds. Vector size: %d, index: %lld\n", v->size,
              static_cast<long long>(index));
    return &v->item[index];
}

// The character code at `index` as a signed byte; 0 at or past the end.
static int64_t string_char(const svalue *s, int64_t index) {
    if (static_cast<uint64_t>(index) >= svalue_strlen(s)) return 0;
    return static_cast<signed char>(s->u.string[index]);
}

void f_index(int) {
    svalue *container = sp - 1, *key = sp;
    svalue result;
    if (container->type == T_MAPPING) {
        assign_rvalue_no_free(&result, get_map_value(container->u.map, key));
    } else {
        check_index(key);
        if (container->type == T_ARRAY)
            assign_rvalue_no_free(&result, array_element(container->u.vec, key->u.number));
        else if (container->type == T_STRING)
            result = make_int(string_char(container, key->u.number));
        else
            error("Indexing on illegal type.\n");
    }
    replace_top(2, result);
}

// A missing mapping key is inserted with the value 0, unless the mapping
// is about to be freed with the operands.
static svalue *indexed_target(svalue *container, const svalue *key) {
    if (container->type == T_MAPPING) {
        mapping *m = container->u.map;
        if (m->ref == 1) return hold_in_scratch(&mapping_scratch, get_map_value(m, key));
        return get_map_lvalue(m, key, 1);
    }
    check_index(key);
    if (container->type == T_ARRAY) {
        vector *v = container->u.vec;
        svalue *element = array_element(v, key->u.number);
        return v->ref == 1 ? hold_in_scratch(&array_scratch, element) : element;
    }
    if (container->type == T_STRING) {
        // Assigning to a character never changes the string.
        free_svalue(&char_scratch);
        char_scratch = make_int(string_char(container, key->u.number));
        return &char_scratch;
    }
    error("Indexing on illegal type.\n");
}

static bool is_scratch(const svalue *target) {
    return target == &array_scratch || target == &mapping_scratch || target == &char_scratch;
}

void f_push_indexed_lvalue(int) {
    svalue *container = sp - 1;
    svalue *target = indexed_target(container, sp);
    pop_stack();
    release_lvalue_owner(container);
    bool owned = !is_scratch(target);
    if (owned)
        keep_lvalue_owner(container);
    else
        free_svalue(container);
    *container = make_lvalue(target);
    if (owned) container->string_type = LVALUE_OWNED;
}

// ---------------------------------------------------------------------------
// Ranges

// s[from..to] with 32-bit bounds: a negative `from` counts from the end but
// not below 0, a negative `to` counts from the end, and `to` is cut at the
// last character.
static char *string_range(const svalue *s, int32_t from32, int32_t to32) {
    int64_t len = static_cast<int64_t>(svalue_strlen(s));
    int64_t from = from32, to = to32;
    if (from < 0) {
        from += len;
        if (from < 0) from = 0;
    }
    if (from >= len) return allocate_mstring(0);
    if (to < 0) to += len;
    if (to < from) return allocate_mstring(0);
    if (to >= len - 1) to = len - 1;
    return make_mstring_len(s->u.string + from, to - from + 1);
}

void f_range(int) {
    svalue *target = sp - 2, *from = sp - 1, *to = sp;
    if (from->type != T_INTEGER) bad_arg(2, F_RANGE, from);
    if (to->type != T_INTEGER) bad_arg(3, F_RANGE, to);
    svalue result;
    if (target->type == T_ARRAY) {
        result = array_or_zero(slice_array(target->u.vec, from->u.number, to->u.number));
    } else if (target->type == T_STRING) {
        // The conversions keep the low 32 bits, so the open end that the
        // compiler writes as INT64_MAX reads as -1, the last character.
        result = counted_string(string_range(target, static_cast<int32_t>(from->u.number),
                                             static_cast<int32_t>(to->u.number)));
    } else {
        bad_arg(1, F_RANGE, target);
    }
    replace_top(3, result);
}

// ---------------------------------------------------------------------------
// Assignment

void f_assign(int) {
    svalue *lv = sp - 1;
    if (lv->type != T_LVALUE) bad_arg(1, F_ASSIGN, lv);
    assign_svalue(lv->u.lvalue, sp);
    release_lvalue_owner(lv);
    *lv = *sp;  // the stack's reference moves down with the value
    sp--;
}

// The target of an operator-assignment; `message` is raised when the slot
// under the value is no lvalue.
static svalue *assignment_target(const char *message) {
    if (sp[-1].type != T_LVALUE) error("%s", message);
    return sp[-1].u.lvalue;
}

// Stores `result` (whose reference the caller hands over) into the target;
// a copy replaces the lvalue and the value as the expression's result.
static void store_result(svalue *target, svalue result) {
    pop_stack();
    free_svalue(target);
    *target = result;
    assign_svalue_no_free(sp, target);
    release_lvalue_owner(sp);
}

// ---------------------------------------------------------------------------
// The operators' type ladders.  Each computes a op b into *r for the type
// pairs that the operator and its assignment form share, and returns
// false for any other pair; the two forms add their own pairs, messages
// and in-place behaviour around it.  Operands are borrowed; *r is a new
// reference.

// Kept out of line so that the ladders' common string and number cases
// need no saved registers.
[[gnu::noinline]] static svalue add_arrays(svalue *a, svalue *b) {
    check_for_destr(a);
    check_for_destr(b);
    return make_vector_value(add_array(a->u.vec, b->u.vec));
}

[[gnu::always_inline]] static inline bool add_values(svalue *a, svalue *b, svalue *r) {
    if (both(a, b, T_INTEGER)) {
        *r = make_int(wrap_add(a->u.number, b->u.number));
    } else if (both(a, b, T_FLOAT)) {
        *r = make_real(a->u.real + b->u.real);
    } else if (both(a, b, T_STRING)) {
        *r = counted_string(concat_strings(a, b));
    } else if (a->type == T_STRING && b->type == T_INTEGER) {
        *r = counted_string(string_and_number(a, b->u.number, false));
    } else if (both(a, b, T_ARRAY)) {
        *r = add_arrays(a, b);
    } else {
        return false;
    }
    return true;
}

static bool subtract_values(svalue *a, svalue *b, svalue *r) {
    if (both(a, b, T_INTEGER)) {
        *r = make_int(wrap_sub(a->u.number, b->u.number));
    } else if (both(a, b, T_FLOAT)) {
        *r = make_real(a->u.real - b->u.real);
    } else if (both(a, b, T_ARRAY)) {
        check_for_destr(a);
        check_for_destr(b);
        *r = array_or_zero(subtract_array(a->u.vec, b->u.vec));
    } else {
        return false;
    }
    return true;
}

// Numbers, and the repetition of a string or an array by an integer in
// either order.
static bool multiply_values(const svalue *a, const svalue *b, svalue *r) {
    if (both(a, b, T_INTEGER))
        *r = make_int(wrap_mul(a->u.number, b->u.number));
    else if (both(a, b, T_FLOAT))
        *r = make_real(a->u.real * b->u.real);
    else if (a->type == T_INTEGER && b->type == T_STRING)
        *r = counted_string(multiply_string(b->u.string, a->u.number));
    else if (a->type == T_STRING && b->type == T_INTEGER)
        *r = counted_string(multiply_string(a->u.string, b->u.number));
    else if (a->type == T_INTEGER && b->type == T_ARRAY)
        *r = make_vector_value(multiply_array(b->u.vec, a->u.number));
    else if (a->type == T_ARRAY && b->type == T_INTEGER)
        *r = make_vector_value(multiply_array(a->u.vec, b->u.number));
    else
        return false;
    return true;
}

// The two forms raise different messages for a zero divisor.
static bool divide_values(const svalue *a, const svalue *b, svalue *r, const char *by_zero) {
    if (both(a, b, T_INTEGER)) {
        if (b->u.number == 0) error("%s", by_zero);
        *r = make_int(int_divide(a->u.number, b->u.number));
    } else if (both(a, b, T_FLOAT)) {
        if (b->u.real == 0.0) error("%s", by_zero);
        *r = make_real(a->u.real / b->u.real);
    } else {
        return false;
    }
    return true;
}

// A float remainder that fmod reports as a domain error sets *domain_error
// and still yields fmod's result: %= stores it before raising, % does not.
static bool remainder_values(const svalue *a, const svalue *b, svalue *r, bool *domain_error) {
    *domain_error = false;
    if (both(a, b, T_INTEGER)) {
        if (b->u.number == 0) error("Modulus by zero.\n");
        *r = make_int(int_remainder(a->u.number, b->u.number));
    } else if (both(a, b, T_FLOAT)) {
        *r = make_real(float_remainder(a->u.real, b->u.real, domain_error));
    } else {
        return false;
    }
    return true;
}

// The array result keeps the order of `a`.
static bool and_values(const svalue *a, const svalue *b, svalue *r) {
    if (both(a, b, T_INTEGER))
        *r = make_int(a->u.number & b->u.number);
    else if (both(a, b, T_ARRAY))
        *r = array_or_zero(intersect_array(a->u.vec, b->u.vec));
    else
        return false;
    return true;
}

static bool or_values(const svalue *a, const svalue *b, svalue *r) {
    if (both(a, b, T_INTEGER))
        *r = make_int(a->u.number | b->u.number);
    else if (both(a, b, T_ARRAY))
        *r = array_or_zero(union_array(a->u.vec, b->u.vec));
    else
        return false;
    return true;
}

static int64_t bit_xor(int64_t a, int64_t b) { return a ^ b; }

// ---------------------------------------------------------------------------
// Operator-assignments

// A counted string or an array that nothing but the target holds: += can
// grow it in place, which no other reference could notice.
static bool held_once(const svalue *target) {
    if (target->type == T_STRING)
        return target->string_type == STRING_MSTRING && mstring_header(target->u.string)->count == 1;
    if (target->type == T_ARRAY) return target->u.vec->ref == 1 && target->u.vec != &null_vector;
    return false;
}

// += of a string, a number or an array onto a target held once, in place
// (see held_once); false for every other pair.  Building a new value each
// time would make a loop of appends quadratic.
static bool append_in_place(svalue *target, svalue *value) {
    if (!held_once(target)) return false;
    if (target->type == T_STRING && value->type == T_STRING) {
        target->u.string = append_mstring(target->u.string, value->u.string,
                                          static_cast<int64_t>(svalue_strlen(value)));
    } else if (target->type == T_STRING && value->type == T_INTEGER) {
        char digits[DECIMAL_BUFFER_SIZE];
        int len = format_decimal(digits, value->u.number);
        target->u.string = append_mstring(target->u.string, digits, len);
    } else if (target->type == T_ARRAY && value->type == T_ARRAY) {
        check_for_destr(target);
        check_for_destr(value);
        target->u.vec = append_array(target->u.vec, value->u.vec);
    } else {
        return false;
    }
    return true;
}

// The target keeps the result; a copy replaces the lvalue and the value.
static void leave_target_as_result(svalue *target) {
    pop_stack();
    assign_svalue_no_free(sp, target);
    release_lvalue_owner(sp);
}

void f_add_eq(int) {
    svalue *target = assignment_target("Non-lvalue argument to +=");
    svalue *value = sp;
    svalue r;
    if (both(target, value, T_MAPPING)) {
        // In place: every other reference to the mapping sees the new pairs.
        check_for_destr(target);
        check_for_destr(value);
        addto_mapping(target->u.map, value->u.map);
        leave_target_as_result(target);
        return;
    }
    if (append_in_place(target, value)) {
        leave_target_as_result(target);
        return;
    }
    if (!add_values(target, value, &r)) bad_arg_op(F_ADD_EQ, target, value);
    store_result(target, r);
}

void f_sub_eq(int) {
    svalue *target = assignment_target("Non-lvalue argument to -=");
    svalue r;
    if (!subtract_values(target, sp, &r)) bad_arg_op(F_SUB_EQ, target, sp);
    store_result(target, r);
}

// The result type is string or array even when the target held an int.
void f_mult_eq(int) {
    svalue *target = assignment_target("Non-lvalue argument to *=");
    svalue r;
    if (!multiply_values(target, sp, &r)) bad_arg_op(F_MULT_EQ, target, sp);
    store_result(target, r);
}

void f_div_eq(int) {
    svalue *target = assignment_target("Non-lvalue argument to /=");
    svalue r;
    if (!divide_values(target, sp, &r, "Division by 0\n")) bad_arg_op(F_DIV_EQ, target, sp);
    store_result(target, r);
}

void f_mod_eq(int) {
    svalue *target = assignment_target("Non-lvalue argument to %=");
    svalue r;
    bool domain_error;
    if (!remainder_values(target, sp, &r, &domain_error)) bad_arg_op(F_MOD_EQ, target, sp);
    store_result(target, r);
    // The target keeps the float result; the error pops the result.
    if (domain_error) error("Modulus by zero.\n");
}

void f_and_eq(int) {
    svalue *target = assignment_target("Non-lvalue argument to &=");
    svalue r;
    if (!and_values(target, sp, &r)) bad_arg_op(F_AND_EQ, target, sp);
    store_result(target, r);
}

void f_or_eq(int) {
    svalue *target = assignment_target("Non-lvalue argument to |=");
    svalue r;
    if (!or_values(target, sp, &r)) bad_arg_op(F_OR_EQ, target, sp);
    store_result(target, r);
}

// The integer-only operator-assignments.
static void int_assign(int instr, const char *message, int64_t (*op)(int64_t, int64_t)) {
    svalue *target = assignment_target(message);
    if (!both(target, sp, T_INTEGER)) bad_arg_op(instr, target, sp);
    store_result(target, make_int(op(target->u.number, sp->u.number)));
}

void f_xor_eq(int) { int_assign(F_XOR_EQ, "Non-lvalue argument to ^=", bit_xor); }

void f_lsh_eq(int) { int_assign(F_LSH_EQ, "Non-lvalue argument to <<=", shift_left); }

void f_rsh_eq(int) { int_assign(F_RSH_EQ, "Non-lvalue argument to >>=", shift_right); }

// ---------------------------------------------------------------------------
// Increment and decrement

// Changes the integer target by `delta` in place; the result replaces the
// lvalue: the new value, or the old one for the postfix forms.
static void step_target(int instr, const char *message, int64_t delta, bool postfix) {
    if (sp->type != T_LVALUE) error("%s", message);
    svalue *target = sp->u.lvalue;
    if (target->type != T_INTEGER) bad_arg(1, instr, target);
    int64_t old = target->u.number;
    target->u.number = wrap_add(old, delta);
    *sp = make_int(postfix ? old : target->u.number);
    release_lvalue_owner(sp);
}

void f_inc(int) { step_target(F_INC, "Non-lvalue argument to ++\n", 1, false); }

void f_dec(int) { step_target(F_DEC, "Non-lvalue argument to --\n", -1, false); }

void f_post_inc(int) { step_target(F_POST_INC, "Non-lvalue argument to ++\n", 1, true); }

void f_post_dec(int) { step_target(F_POST_DEC, "Non-lvalue argument to --\n", -1, true); }

// ---------------------------------------------------------------------------
// Binary operators.  The result replaces both operands; a number result
// owns nothing and the operands that produced it own nothing either, so
// the numeric cases neither allocate nor release.

void f_add(int) {
    svalue *a = sp - 1, *b = sp;
    svalue r;
    if (a->type == T_INTEGER && b->type == T_STRING) {
        r = counted_string(string_and_number(b, a->u.number, true));
    } else if (both(a, b, T_MAPPING)) {
        check_for_destr(a);
        check_for_destr(b);
        r = make_mapping_value(add_mapping(a->u.map, b->u.map));
    } else if (!add_values(a, b, &r)) {
        bad_arg_op(F_ADD, a, b);
    }
    replace_top(2, r);
}

void f_subtract(int) {
    svalue r;
    if (!subtract_values(sp - 1, sp, &r)) bad_arg_op(F_SUBTRACT, sp - 1, sp);
    replace_top(2, r);
}

void f_multiply(int) {
    svalue r;
    if (!multiply_values(sp - 1, sp, &r)) bad_arg_op(F_MULTIPLY, sp - 1, sp);
    replace_top(2, r);
}

void f_divide(int) {
    svalue r;
    if (!divide_values(sp - 1, sp, &r, "Division by zero\n")) bad_arg_op(F_DIVIDE, sp - 1, sp);
    replace_top(2, r);
}

void f_mod(int) {
    svalue r;
    bool domain_error;
    if (!remainder_values(sp - 1, sp, &r, &domain_error)) bad_arg_op(F_MOD, sp - 1, sp);
    if (domain_error) error("Modulus by zero.\n");
    replace_top(2, r);
}

// The right operand is the first argument of the intersection: the result
// keeps its order.
void f_and(int) {
    svalue r;
    if (!and_values(sp, sp - 1, &r)) bad_arg_op(F_AND, sp - 1, sp);
    replace_top(2, r);
}

void f_or(int) {
    svalue r;
    if (!or_values(sp - 1, sp, &r)) bad_arg_op(F_OR, sp - 1, sp);
    replace_top(2, r);
}

// The integer-only operators.  The dispatch loop has checked both operand
// types; the check is repeated so that a handler reached any other way
// cannot misread a counted value as a number.
static void int_operator(int instr, int64_t (*op)(int64_t, int64_t)) {
    svalue *a = sp - 1, *b = sp;
    if (a->type != T_INTEGER) bad_arg(1, instr, a);
    if (b->type != T_INTEGER) bad_arg(2, instr, b);
    a->u.number = op(a->u.number, b->u.number);
    sp--;
}

void f_xor(int) { int_operator(F_XOR, bit_xor); }

void f_lsh(int) { int_operator(F_LSH, shift_left); }

void f_rsh(int) { int_operator(F_RSH, shift_right); }

// ---------------------------------------------------------------------------
// Comparisons

enum class order_test { lt, gt, le, ge };

template <class T>
static bool holds(order_test test, T x, T y) {
    switch (test) {
    case order_test::lt: return x < y;
    case order_test::gt: return x > y;
    case order_test::le: return x <= y;
    case order_test::ge: return x >= y;
    }
    return false;
}

// Integers as signed 64-bit numbers, floats by IEEE order (a NaN is never
// ordered), strings in strcmp order.
static void compare(int instr, order_test test) {
    svalue *a = sp - 1, *b = sp;
    bool r;
    if (both(a, b, T_INTEGER))
        r = holds(test, a->u.number, b->u.number);
    else if (both(a, b, T_FLOAT))
        r = holds(test, a->u.real, b->u.real);
    else if (both(a, b, T_STRING))
        r = holds(test, strcmp(a->u.string, b->u.string), 0);
    else
        bad_arg_op(instr, a, b);
    replace_top(2, make_int(r));
}

void f_lt(int) { compare(F_LT, order_test::lt); }

void f_gt(int) { compare(F_GT, order_test::gt); }

void f_le(int) { compare(F_LE, order_test::le); }

void f_ge(int) { compare(F_GE, order_test::ge); }

// The operator's equality is the key equality of mappings: the number 0
// equals a value that reads as 0, other types never match, and records
// are equal only to themselves (strings by text, destructed objects to
// each other).
void f_eq(int) { replace_top(2, make_int(equal_svalue(sp - 1, sp))); }

void f_ne(int) { replace_top(2, make_int(!equal_svalue(sp - 1, sp))); }

// ---------------------------------------------------------------------------
// Unary operators

void f_compl(int) {
    if (sp->type != T_INTEGER) bad_arg(1, F_COMPL, sp);
    sp->u.number = ~sp->u.number;
}

void f_negate(int) {
    if (sp->type == T_INTEGER)
        sp->u.number = wrap_sub(0, sp->u.number);
    else if (sp->type == T_FLOAT)
        sp->u.real = -sp->u.real;
    else
        bad_arg(1, F_NEGATE, sp);
}

// True only for the number 0 and the values that read as 0; a float, even
// 0.0, and every string, array and mapping are true.
void f_not(int) {
    bool r = (sp->type == T_INTEGER && sp->u.number == 0) || reads_as_zero(sp);
    replace_top(1, make_int(r));
}

// ---------------------------------------------------------------------------
// Array and mapping literals

void f_aggregate(int) {
    int n = read_u16();
    if (n == 0) {
        svalue *slot = push_zero_slot();
        *slot = make_vector_value(allocate_array(0));
        return;
    }
    // The size error leaves the values on the stack; otherwise their
    // references move into the array unchanged.
    vector *v = allocate_array(n);
    sp -= n;
    memcpy(static_cast<void *>(v->item), sp + 1, sizeof(svalue) * n);
    *++sp = make_vector_value(v);
}

// Pairs are stored from the bottom of the group up, so a later duplicate
// key overwrites an earlier one.  The group fits on the value stack, which
// keeps the mapping far below its size limit: filling it cannot raise.
void f_m_aggregate(int) {
    int n = read_u16();
    if (n == 0) {
        svalue *slot = push_zero_slot();
        *slot = make_mapping_value(allocate_map(0));
        return;
    }
    mapping *m = allocate_map(n);
    svalue *group = sp - n + 1;
    for (int i = 0; i + 1 < n; i += 2) assign_svalue(get_map_lvalue(m, &group[i], 1), &group[i + 1]);
    replace_top(n, make_mapping_value(m));
}
