// Built-in functions of the library: pattern matching, the array and
// mapping walks through function values (map, filter, reduce,
// unique_array), match_path, shadows, crypt, the object queries and the
// authority value, and F_CALL_C, the entry into native routines.
//
// Each handler finds its arguments on top of the stack (the dispatch loop
// has checked the first two against the declared masks) and replaces them
// with one result.  Values the handlers keep while LPC code runs (the
// function value, the collection, the accumulator) stay on the value
// stack, so that an error in a call releases them.
#include <crypt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "array.h"
#include "exec.h"
#include "interface.h"
#include "interpret.h"
#include "interpret_call.h"
#include "interpret_closure.h"
#include "interpret_impl.h"
#include "main.h"
#include "mapping.h"
#include "mstring.h"
#include "object.h"
#include "regexp.h"
#include "signals.h"
#include "simulate.h"
#include "wildmat.h"
#include "master.h"

static svalue vector_or_zero(vector *v) { return v ? make_vector_value(v) : make_int(0); }

// Wraps a function value; the slot takes over the caller's reference.
static svalue make_function_value(closure *f) {
    svalue v;
    v.type = T_FUNCTION;
    v.string_type = 0;
    v.u.func = f;
    return v;
}

// ---------------------------------------------------------------------------
// Patterns

void f_regexp(int num_arg) {
    svalue *arr = sp - 1;
    if (arr->type != T_ARRAY || sp->type != T_STRING) {
        return_number(num_arg, 0);
        return;
    }
    vector *v = match_regexp(arr->u.vec, sp->u.string);
    return_value(num_arg, vector_or_zero(v));
}

void f_wildmatch(int num_arg) {
    svalue *pattern = sp - 1;
    int result = 0;
    if (pattern->type == T_STRING && sp->type == T_STRING)
        result = wildmat(sp->u.string, pattern->u.string);
    return_number(num_arg, result);
}

// match_path(m, path): the value of the longest prefix of the normalised
// path (runs of '/' read as one) that is a key of m.
void f_match_path(int num_arg) {
    svalue *m = sp - 1;
    if (m->type != T_MAPPING || sp->type != T_STRING) {
        return_number(num_arg, 0);
        return;
    }
    const char *path = sp->u.string;
    std::string prefix;
    svalue result = const0;
    auto look_up = [&] {
        char *text = make_mstring(prefix.c_str());
        svalue key = make_string_value(text, STRING_MSTRING);
        const svalue *found = get_map_value(m->u.map, &key);
        if (found != &const0) {
            free_svalue(&result);
            assign_svalue_no_free(&result, found);
        }
        free_svalue(&key);
    };
    const char *p = path;
    if (*p == '/') {
        while (*p == '/') p++;
        prefix = "/";
        look_up();
    }
    while (*p) {
        const char *end = p;
        while (*end && *end != '/') end++;
        if (!prefix.empty() && prefix.back() != '/') prefix += '/';
        prefix.append(p, end);
        look_up();
        p = end;
        while (*p == '/') p++;
    }
    return_value(num_arg, result);
}

// ---------------------------------------------------------------------------
// map and filter

namespace {
enum class walk_kind { map, filter };
}

// A new function value calling what `f` calls with the bound arguments
// {hole, *value}.  Records from the closure cache may be shared, so `f`
// itself is never changed.
static closure *with_hole_and(closure *f, const svalue *value, const char *refstr) {
    closure *g = alloc_closure(f->funtype);
    g->funno = f->funno;
    g->funinh = f->funinh;
    if (f->funobj) {
        g->funobj = f->funobj;
        add_ref(g->funobj, refstr);
    }
    vector *bound = allocate_array(2);
    bound->item[0] = constempty;
    assign_svalue_no_free(&bound->item[1], value);
    free_vector(g->funargs);
    g->funargs = bound;
    return g;
}

// Turns the name in `args[1]` into a function value of the object given
// by args[2] (an object, or the name of one), with args[3] bound behind a
// hole when present.  Returns false, with the message printed, when the
// function cannot be used.
static bool function_value_from_name(svalue *args, int num_arg, int instr, const char *what) {
    object *ob = nullptr;
    svalue *where = &args[2];
    if (where->type == T_OBJECT)
        ob = where->u.ob;
    else if (where->type == T_STRING)
        ob = find_object(where->u.string);
    if (ob == nullptr || object_destructed(ob)) bad_arg(3, instr, where);
    const char *name = args[1].u.string;
    int kind = ob == current_object ? FUN_LOCAL : FUN_OBJECT;
    closure *f = alloc_objclosurestr(kind, name, ob, what, 0);
    if (f == nullptr) {
        printf("Function used in %s could not be found: %s\n", what, name);
        fflush(stdout);
        return false;
    }
    if (num_arg == 4) {
        closure *plain = f;
        f = with_hole_and(plain, &args[3], what);
        free_closure(plain);
    }
    free_svalue(&args[1]);
    args[1] = make_function_value(f);
    if (current_object && !(current_object->flags & O_OBSOLETE_WARNED)) {
        std::string warning = std::string("string as function in ") + what;
        warnobsolete(current_object, warning.c_str());
    }
    return true;
}

static void walk_collection(int num_arg, walk_kind kind) {
    int instr = kind == walk_kind::map ? F_MAP : F_FILTER;
    const char *what = kind == walk_kind::map ? "map" : "filter";
    svalue *args = sp - num_arg + 1;
    bool by_value = num_arg == 2 && args[1].type == T_FUNCTION;
    bool by_name = num_arg >= 3 && args[1].type == T_STRING;
    if (!by_value && !by_name) error("Bad arguments to %s\n", what);
    if (by_name && !function_value_from_name(args, num_arg, instr, what)) {
        return_number(num_arg, 0);
        return;
    }
    closure *f = args[1].u.func;
    svalue result = const0;
    if (args[0].type == T_ARRAY) {
        check_for_destr(&args[0]);
        vector *v = kind == walk_kind::map ? map_array(args[0].u.vec, f) : filter_arr(args[0].u.vec, f);
        result = vector_or_zero(v);
    } else if (args[0].type == T_MAPPING) {
        check_for_destr(&args[0]);
        mapping *m = kind == walk_kind::map ? map_map(args[0].u.map, f) : filter_map(args[0].u.map, f);
        result = m ? make_mapping_value(m) : make_int(0);
    }
    return_value(num_arg, result);
}

void f_map(int num_arg) { walk_collection(num_arg, walk_kind::map); }
void f_filter(int num_arg) { walk_collection(num_arg, walk_kind::filter); }

// reduce(f, a, initial): folds the array with f(accumulator, element).
void f_reduce(int num_arg) {
    svalue *args = sp - num_arg + 1;
    if (args[0].type != T_FUNCTION || args[1].type != T_ARRAY) {
        return_number(num_arg, 0);
        return;
    }
    closure *f = args[0].u.func;
    vector *v = args[1].u.vec;  // held by its argument slot
    int i = 0;
    if (num_arg == 3) {
        push_svalue(&args[2]);
    } else {
        if (v->size == 0) {
            return_number(num_arg, 0);
            return;
        }
        push_svalue(&v->item[0]);
        i = 1;
    }
    // The accumulator stays on the stack; each call replaces it and the
    // element by its result.
    for (; i < v->size; i++) {
        push_svalue(&v->item[i]);
        call_var(2, f);
    }
    svalue acc = *sp--;
    return_value(num_arg, acc);
}

// unique_array(a, f, skip): groups the objects of a by f's result; a name
// groups by call_other(element, name).
void f_unique_array(int num_arg) {
    svalue *args = sp - num_arg + 1;
    if (args[0].type != T_ARRAY) {
        return_number(num_arg, 0);
        return;
    }
    if (args[1].type == T_STRING) {
        closure *efun = alloc_closure(FUN_EFUN);
        efun->funno = F_CALL_OTHER;
        closure *f = with_hole_and(efun, &args[1], "unique_array");
        free_closure(efun);
        free_svalue(&args[1]);
        args[1] = make_function_value(f);
    } else if (args[1].type != T_FUNCTION) {
        bad_arg(2, F_UNIQUE_ARRAY, &args[1]);
    }
    check_for_destr(&args[0]);
    const svalue *skip = num_arg == 3 ? &args[2] : &const0;
    vector *v = make_unique(args[0].u.vec, args[1].u.func, skip);
    return_value(num_arg, vector_or_zero(v));
}

// ---------------------------------------------------------------------------
// Shadows

// The object on top of ob's chain of shadows.
static object *top_of_shadows(object *ob) {
    while (ob->shadowed) ob = ob->shadowed;
    return ob;
}

// Whether the current object may shadow ob as far as ob's programs say:
// false for a program compiled with no_shadow; a nomask function that the
// shadow would redefine is an error.  The compiler's own functions (names
// beginning with '.') are never called by name, so they cannot be masked.
static bool programs_allow_shadow(object *ob, object *shadow) {
    program *p = ob->prog;
    for (int i = p->num_inherited - 1; i >= 0; i--) {
        program *q = p->inherit[i].prog;
        if (q->flags & PROG_NO_SHADOW) return false;
        for (int j = 0; j < q->num_functions; j++) {
            function &fn = q->functions[j];
            if (!(fn.type_flags & TYPE_MOD_NO_MASK) || fn.name[0] == '.') continue;
            if (s_f_f(fn.name, shadow->prog))
                error("Illegal to shadow 'nomask' function \"%s\".\n", fn.name);
        }
    }
    return true;
}

// The master's query_allow_shadow, which refuses only with the number 0.
static bool master_allows_shadow(object *ob) {
    if (current_object == master_ob) return true;
    if (master_ob == nullptr) return false;
    push_object(ob);
    svalue *r = apply_master_ob(M_QUERY_ALLOW_SHADOW, 1);
    if (r == nullptr || object_destructed(ob)) return false;
    return !(r->type == T_INTEGER && r->u.number == 0);
}

// The checks of the current object made before the master is asked; they
// are made again after it answered, since the master's code may have
// moved, shadowed or destructed it.
static bool may_start_shadowing(object *cur) {
    return !object_destructed(cur) && !cur->shadowing && !cur->shadowed && !cur->super;
}

// 1 when the current object may shadow ob: its own state, ob's programs
// and the master agree.  The refusals of the current object's state and
// of nomask functions are errors; the others give 0.
static int validate_shadowing(object *ob) {
    object *cur = current_object;
    if (cur->shadowing) error("shadow: Already shadowing.\n");
    if (cur->shadowed) error("shadow: Can't shadow when shadowed.\n");
    if (cur->super) error("The shadow must not reside inside another object.\n");
    if (ob->shadowing || ob == cur) error("Can't shadow a shadow.\n");
    if (!programs_allow_shadow(ob, cur)) return 0;
    if (!master_allows_shadow(ob)) return 0;
    return may_start_shadowing(cur) && !object_destructed(ob) && !ob->shadowing;
}

static object *start_shadowing(object *ob) {
    if (!validate_shadowing(ob)) return nullptr;
    object *cur = current_object;
    object *top = top_of_shadows(ob);
    cur->shadowing = top;
    add_ref(top, "f_shadow-1");
    top->shadowed = cur;
    add_ref(cur, "f_shadow-2");
    return top;
}

void f_shadow(int num_arg) {
    svalue *target = sp - 1;
    if (target->type != T_OBJECT) {
        return_number(num_arg, 0);
        return;
    }
    object *ob = target->u.ob;
    object *result;
    if (sp->type == T_INTEGER && sp->u.number == 0)
        result = ob->shadowed;
    else
        result = start_shadowing(ob);
    if (result && object_destructed(result)) result = nullptr;
    if (result) add_ref(result, "f_shadow");
    return_value(num_arg, result ? make_object_value(result) : make_int(0));
}

// ---------------------------------------------------------------------------
// crypt

static const char salt_chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789./";

static void append_random_salt(std::string &salt, int n) {
    for (int i = 0; i < n; i++) salt += salt_chars[random_number(64, 0, nullptr)];
}

// The salt for crypt(s, salt).  A given salt of two or more characters is
// used as it is (so stored hashes check against themselves); one holding
// exactly two '$' names a method and gets 16 random characters and the
// closing '$'.  Without a usable salt the hash is SHA-512 with a random
// salt, not the 2-character DES hash, whose 8-character limit and 12-bit
// salt make it unfit for storing passwords.
static std::string crypt_salt(const svalue *salt) {
    std::string s;
    if (salt->type == T_STRING && svalue_strlen(salt) >= 2) {
        s = salt->u.string;
        if (std::count(s.begin(), s.end(), '$') != 2) return s;
        append_random_salt(s, 16);
        s += '$';
        return s;
    }
    s = "$6$";
    append_random_salt(s, 16);
    s += '$';
    return s;
}

void f_crypt(int num_arg) {
    svalue *text = sp - 1;
    if (text->type != T_STRING) bad_arg(1, F_CRYPT, text);
    std::string salt = crypt_salt(sp);
    crypt_data data;
    memset(&data, 0, sizeof data);
    const char *hashed = crypt_r(text->u.string, salt.c_str(), &data);
    // libcrypt reports a salt it cannot use with a text starting with '*'
    // or a null result; the caller gets that text (or "*") as the hash,
    // which never equals a stored one.
    return_value(num_arg, make_string_value(make_mstring(hashed ? hashed : "*"), STRING_MSTRING));
}

// ---------------------------------------------------------------------------
// Object queries and the authority value

void f_object_clones(int num_arg) {
    if (sp->type != T_OBJECT) {
        return_number(num_arg, 0);
        return;
    }
    program *p = sp->u.ob->prog;
    // The clones of a program stand together on the object list, newest
    // first, from p->clones on.
    vector *v = allocate_array(p->num_clones);
    object *o = p->clones;
    for (int i = 0; i < v->size && o != nullptr; i++, o = o->next_all) {
        add_ref(o, "object_clones");
        v->item[i] = make_object_value(o);
    }
    return_value(num_arg, make_vector_value(v));
}

void f_object_time(int num_arg) {
    int64_t t = sp->type == T_OBJECT ? sp->u.ob->created : 0;
    return_number(num_arg, t);
}

void f_obsolete(int num_arg) {
    if (sp->type == T_STRING && current_object && !(current_object->flags & O_OBSOLETE_WARNED))
        warnobsolete(current_object, sp->u.string);
    return_number(num_arg, 0);
}

// The authority value lives in the cell in front of the variables.
static svalue *auth_slot(object *ob) { return &ob->variables[-1]; }

void f_query_auth(int num_arg) {
    if (sp->type != T_OBJECT || sp->u.ob->variables == nullptr) {
        return_number(num_arg, 0);
        return;
    }
    const svalue *auth = auth_slot(sp->u.ob);
    svalue copy;
    if (auth->type == T_ARRAY)
        copy = make_vector_value(slice_array(auth->u.vec, 0, auth->u.vec->size - 1));
    else if (auth->type == T_MAPPING)
        copy = make_mapping_value(copy_mapping(auth->u.map));
    else
        assign_rvalue_no_free(&copy, auth);
    return_value(num_arg, copy);
}

void f_set_auth(int num_arg) {
    svalue *target = sp - 1;
    if (target->type != T_OBJECT) bad_arg(1, F_SET_AUTH, target);
    object *ob = target->u.ob;
    if (master_ob != nullptr) {
        push_object(current_object);
        push_object(ob);
        push_svalue(sp - 2);
        svalue *r = apply_master_ob(M_VALID_SET_AUTH, 3);
        if (r != nullptr && !object_destructed(ob) && ob->variables != nullptr)
            assign_svalue(auth_slot(ob), r);
    }
    return_number(num_arg, 0);
}

// ---------------------------------------------------------------------------
// Native routines

// F_CALL_C: the routine's address follows the opcode.  The routine reads
// the frame's arguments from fp and pushes its one result, which the
// F_RETURN behind this instruction returns.
void f_call_c(int) {
    cfun_routine routine;
    memcpy(&routine, pc, sizeof routine);
    pc += sizeof routine;
    routine(fp);
}
