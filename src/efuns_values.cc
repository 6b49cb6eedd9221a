// Built-in functions on plain values: type predicates, sizes and the
// string, array and mapping wrappers around the value modules.
//
// Each handler finds its arguments on top of the stack (the dispatch loop
// has checked the first two against the declared masks) and replaces them
// with one result.
#include <cstring>

#include "array.h"
#include "interpret.h"
#include "interpret_impl.h"
#include "mapping.h"
#include "mstring.h"
#include "simulate.h"

// ---------------------------------------------------------------------------
// Type predicates

void f_intp(int) { return_number(1, sp->type == T_INTEGER); }
void f_stringp(int) { return_number(1, sp->type == T_STRING); }
void f_pointerp(int) { return_number(1, sp->type == T_ARRAY); }
void f_mappingp(int) { return_number(1, sp->type == T_MAPPING); }
void f_floatp(int) { return_number(1, sp->type == T_FLOAT); }
void f_objectp(int) { return_number(1, sp->type == T_OBJECT); }
// The result is the raw type tag, so renumbering the T_ constants changes what callers of this
// function see.
void f_typeof(int) { return_number(1, sp->type); }

// ---------------------------------------------------------------------------
// Sizes

void f_sizeof(int) { return_number(1, sp->type == T_ARRAY ? sp->u.vec->size : 0); }

// A value that is not a string counts as length 0, the same answer as for an empty string.
void f_strlen(int) {
    return_number(1, sp->type == T_STRING ? static_cast<int64_t>(svalue_strlen(sp)) : 0);
}

void f_m_sizeof(int) { return_number(1, sp->type == T_MAPPING ? card_mapping(sp->u.map) : 0); }

// ---------------------------------------------------------------------------
// Strings and arrays

void f_explode(int num_arg) {
    const svalue *s = sp - 1, *sep = sp;
    // A wrong type on either side gives the number 0 instead of an error.
    if (s->type != T_STRING || sep->type != T_STRING) {
        return_number(num_arg, 0);
        return;
    }
    vector *v = explode_string(s->u.string, sep->u.string);
    // The vector is built while both strings are still on the stack; only then are the arguments
    // replaced. A null result becomes the number 0.
    return_value(num_arg, v ? make_vector_value(v) : make_int(0));
}

void f_implode(int num_arg) {
    svalue *a = sp - 1;
    if (a->type != T_ARRAY || sp->type != T_STRING) {
        return_number(num_arg, 0);
        return;
    }
    // Runs before the join reads the elements, so implode_string works on the array as this call
    // leaves it.
    check_for_destr(a);
    char *joined = implode_string(a->u.vec, sp->u.string);
    return_value(num_arg, joined ? make_string_value(joined, STRING_MSTRING) : make_int(0));
}

void f_allocate(int num_arg) {
    // A size that is not an integer counts as 0. An integer goes to allocate_array unchanged,
    // negative ones included.
    int64_t n = sp->type == T_INTEGER ? sp->u.number : 0;
    return_value(num_arg, make_vector_value(allocate_array(n)));
}

// Searches from index 0 and stops at the first match: looking for 7 in an array of 5, 7, 7 gives
// 1. Both a missing value and a non-array second argument give -1, because 0 is a valid index.
void f_member_array(int num_arg) {
    svalue *a = sp;
    if (a->type != T_ARRAY) {
        return_number(num_arg, -1);
        return;
    }
    check_for_destr(a);
    const svalue *x = sp - 1;
    int64_t found = -1;
    for (int i = 0; i < a->u.vec->size; i++) {
        if (equal_svalue(x, &a->u.vec->item[i])) {
            found = i;
            break;
        }
    }
    return_number(num_arg, found);
}

// ---------------------------------------------------------------------------
// Mappings

void f_m_indexes(int num_arg) {
    if (sp->type != T_MAPPING) {
        return_number(num_arg, 0);
        return;
    }
    return_value(num_arg, make_vector_value(map_domain(sp->u.map)));
}

void f_m_values(int num_arg) {
    if (sp->type != T_MAPPING) {
        return_number(num_arg, 0);
        return;
    }
    return_value(num_arg, make_vector_value(map_codomain(sp->u.map)));
}

// The result is the mapping that remove_mapping returns for this mapping and key; compare
// f_m_delkey, which returns just 0.
void f_m_delete(int num_arg) {
    const svalue *m = sp - 1;
    if (m->type != T_MAPPING) {
        return_number(num_arg, 0);
        return;
    }
    return_value(num_arg, make_mapping_value(remove_mapping(m->u.map, sp)));
}

void f_m_delkey(int num_arg) {
    // The type of the first argument is not tested here, so the declared mask must admit mappings
    // only.
    remove_from_mapping(sp[-1].u.map, sp);
    return_number(num_arg, 0);
}

void f_mkmapping(int num_arg) {
    const svalue *keys = sp - 1, *values = sp;
    // One side may be a non-array: it is passed to make_mapping as a null vector. The error is
    // raised only when neither side is an array.
    if (keys->type != T_ARRAY && values->type != T_ARRAY)
        bad_arg_op(F_MKMAPPING, keys, values);
    mapping *m = make_mapping(keys->type == T_ARRAY ? keys->u.vec : nullptr,
                              values->type == T_ARRAY ? values->u.vec : nullptr);
    return_value(num_arg, make_mapping_value(m));
}
