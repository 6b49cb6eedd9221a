// Calls by name and by index: function lookup, the host entry points, the
// master applies, the call instructions and the call built-ins.
//
// Lookup.  A name is a shared-string pointer; s_f_f searches the object's
// own program and then its inherit table from the last entry down, each
// program through its function hash table.  A 16384-entry cache keyed by
// (program id_number, name pointer) remembers hits and misses; program ids
// are never reused, so an entry of a freed program can never match again.
//
// Frames.  Host code enters LPC through call_function, which pushes a
// frame with extern_call set and runs a nested eval_instruction to the
// function's return.  The call instructions push frames with neither flag
// and continue in the running loop.  Either way the callee's result ends
// up in the slot of its first argument.
//
// Visibility is decided by the effective modifiers of the lookup (the
// function's own modifiers combined with those of the inherit statement),
// except for calls the compiler bound by index, which never check it.
#include "interpret_call.h"

#include <cstring>

#include "array.h"
#include "exec.h"
#include "interpret.h"
#include "interpret_impl.h"
#include "main.h"
#include "mapping.h"
#include "master.h"
#include "mstring.h"
#include "mudstat.h"
#include "object.h"
#include "simul_efun.h"
#include "simulate.h"

#include "master.t"

uint64_t globcache_tries;
uint64_t globcache_hits;
uint64_t searches_needed;
uint64_t searches_done;
uint64_t global_first_saves;
uint64_t cache_tries;
uint64_t cache_hits;
uint64_t call_first_saves;
uint64_t call_cache_saves;
uint64_t global_cache_saves;

// ---------------------------------------------------------------------------
// Name lookup

fcache1 fcache[FUNCTION_CACHE_SIZE];

const fcache1 call_other_settled = {};

// Sets the lookup results for function `ix` of the program at inherit
// entry `k` of `prog`.  A private function stays private whatever the
// inherit statement says; a public one sheds a private inherit.
static void set_found(const program *prog, int k, int ix) {
    const inherit &in = prog->inherit[k];
    function_inherit_found = k;
    function_index_found = ix;
    function_prog_found = in.prog;
    int f = in.prog->functions[ix].type_flags & TYPE_MOD_MASK;
    int i = in.type & TYPE_MOD_MASK;
    if (f & TYPE_MOD_PRIVATE) i &= ~TYPE_MOD_PUBLIC;
    if (f & TYPE_MOD_PUBLIC) i &= ~TYPE_MOD_PRIVATE;
    function_type_mod_found = static_cast<unsigned short>(f | i);
}

// Index of `name` among the functions `p` defines itself, or -1.
static int find_in_hash(const program *p, const char *name) {
    int slot = static_cast<int>(function_name_hash(name) % p->num_functions);
    for (; slot >= 0; slot = p->func_hash[slot].next_hashed_function)
        if (p->func_hash[slot].name == name) return p->func_hash[slot].func_index;
    return -1;
}

static int search_and_cache(char *name, program *prog, fcache1 &e);

// s_f_f's cache hit inline, for the callers in this unit that run often.
[[gnu::always_inline]] static inline int lookup(char *name, program *prog) {
    if (name == nullptr) return 0;
    globcache_tries++;
    fcache1 &e = fcache_entry(name, prog);
    if (e.tp == prog->id_number && e.fn == name) {
        globcache_hits++;
        global_first_saves += static_cast<uint64_t>(static_cast<int64_t>(e.ff_saves));
        if (e.ff_inh < 0) {
            function_inherit_found = -1;
            function_prog_found = nullptr;
            return 0;
        }
        function_inherit_found = e.ff_inh;
        function_index_found = e.ff_ix;
        function_prog_found = e.ff_prog;
        function_type_mod_found = e.ff_mods;
        return 1;
    }
    return search_and_cache(name, prog, e);
}

int s_f_f(char *name, program *prog) { return lookup(name, prog); }

static bool is_prototype(const program *p, int ix) {
    return (p->functions[ix].type_flags & NAME_PROTOTYPE) != 0;
}

[[gnu::noinline]] static int search_and_cache(char *name, program *prog, fcache1 &e) {
    e = fcache1{name, nullptr, nullptr, prog->id_number, 0, -1, 0, prog->num_inherited + 1, 0};
    searches_needed += prog->num_inherited;
    // The program's own entry is the last one, so one downward walk visits
    // the program itself first and then the later inherits first.
    for (int k = prog->num_inherited - 1; k >= 0; k--) {
        const program *p = prog->inherit[k].prog;
        if (p->num_functions == 0) continue;
        searches_done++;
        int ix = find_in_hash(p, name);
        if (ix < 0) continue;
        searches_needed -= k;
        set_found(prog, k, ix);
        e.ff_inh = k;
        e.ff_ix = ix;
        e.ff_saves = prog->num_inherited - k;
        e.ff_prog = function_prog_found;
        e.ff_funp = &function_prog_found->functions[ix];
        e.ff_mods = function_type_mod_found;
        // What call_other may enter: code, neither static nor private, and
        // no name of the compiler's own ('.').
        if (name[0] != '.' && !is_prototype(function_prog_found, ix) &&
            !(function_type_mod_found & (TYPE_MOD_STATIC | TYPE_MOD_PRIVATE)))
            e.external_tp = e.tp;
        return 1;
    }
    return 0;
}

int search_for_function(const char *name, program *prog) { return s_f_f(find_sstring(name), prog); }

char *function_exists(const char *fun, object *ob) {
    if (fun[0] == '.') return nullptr;
    if (!s_f_f(find_sstring(fun), ob->prog)) return nullptr;
    if ((function_type_mod_found & (TYPE_MOD_STATIC | TYPE_MOD_PRIVATE)) && ob != current_object)
        return nullptr;
    // A declaration without a body defines nothing that could be called.
    if (is_prototype(function_prog_found, function_index_found)) return nullptr;
    return function_prog_found->name;
}

// ---------------------------------------------------------------------------
// Host calls

// Sets up the frame just pushed for `funp` (registers already switched to
// the callee) and runs it to its return in a nested loop.
static void run_pushed_frame(function *funp) {
    unsigned char *entry = setup_new_frame(funp);
    csp->extern_call = 1;
    eval_instruction(entry);
}

// Runs function `fun` of `defining`, the program at inherit entry
// `inh_index` of ob's program; the function has code.
static void enter_function(object *ob, int inh_index, program *defining, unsigned fun,
                           int num_arg) {
    function *funp = &defining->functions[fun];
    push_control_stack(ob, defining, funp);
    csp->ext_call = 1;
    csp->num_local_variables = num_arg;
    current_prog = defining;
    inh_offset = inh_index;
    previous_ob = current_object;
    current_object = ob;
    run_pushed_frame(funp);
}

void call_function(object *ob, int inh_index, unsigned fun, int num_arg) {
    program *own = ob->prog;
    program *defining = inh_index >= 0 && inh_index < own->num_inherited
                            ? own->inherit[inh_index].prog
                            : nullptr;
    // A prototype has no code to enter; its callers expect one value back.
    if (defining == nullptr || fun >= defining->num_functions || is_prototype(defining, fun)) {
        pop_n_elems(num_arg);
        push_number(0);
        return;
    }
    enter_function(ob, inh_index, defining, fun, num_arg);
}

// Whether the function just found in `ob` may be called by name.  The
// object calling itself internally reaches everything except the private
// functions of programs it inherits; everyone else only what is neither
// static nor private.
static bool callable(const object *ob, int external) {
    if (is_prototype(function_prog_found, function_index_found)) return false;
    if (ob == current_object && !external)
        return !(function_type_mod_found & TYPE_MOD_PRIVATE) ||
               function_inherit_found == ob->prog->num_inherited - 1;
    return !(function_type_mod_found & (TYPE_MOD_STATIC | TYPE_MOD_PRIVATE));
}

// Calls the function s_f_f just found in `ob` when `ob` may call it by
// name.  A found function that passes callable has code and lies in
// ob's inherit table, so call_function's checks are already settled.
static bool call_found(object *ob, int external, int num_arg) {
    if (!callable(ob, external)) return false;
    enter_function(ob, function_inherit_found, function_prog_found,
                   static_cast<unsigned>(function_index_found), num_arg);
    return true;
}

// apply_low for the shared string `name` of the text `fun` (null when the
// text is no shared string, which names no function).
// A created live object that neither shadows nor is shadowed: a call by
// name goes straight to its own program.
static bool plain_target(const object *ob) {
    return !ob->shadowed && !ob->shadowing && (ob->flags & O_CREATED) && !object_destructed(ob);
}

static int apply_shared(char *name, const char *fun, object *ob, int num_arg, int external) {
    if (fun[0] == '.') {
        pop_n_elems(num_arg);
        return 0;
    }
    // The common case: a created object that neither shadows nor is shadowed.
    if (plain_target(ob)) {
        if (s_f_f(name, ob->prog) && call_found(ob, external, num_arg)) return 1;
        pop_n_elems(num_arg);
        return 0;
    }
    // The outermost shadow gets the call, except that a shadow calling its
    // own victim reaches the victim.
    while (ob->shadowed && ob->shadowed != current_object) ob = ob->shadowed;
    for (; ob; ob = ob->shadowing) {
        if (object_destructed(ob)) break;
        if (!(ob->flags & O_CREATED)) {
            create_object(ob);
            if (object_destructed(ob)) break;
        }
        if (s_f_f(name, ob->prog) && call_found(ob, external, num_arg)) return 1;
    }
    pop_n_elems(num_arg);
    return 0;
}

int apply_low(const char *fun, object *ob, int num_arg, int external) {
    return apply_shared(find_sstring(fun), fun, ob, num_arg, external);
}

// The shared string of a string value: a shared string (what F_STRING
// pushes) is its own, anything else needs a search of the string table.
static char *shared_name(const svalue *v) {
    return v->string_type == STRING_SSTRING ? v->u.string : find_sstring(v->u.string);
}

static int apply_named_by(const svalue *fun, object *ob, int num_arg, int external) {
    return apply_shared(shared_name(fun), fun->u.string, ob, num_arg, external);
}

static svalue apply_ret_value = {T_INTEGER, 0, {.number = 0}};

svalue *sapply(const char *fun, object *ob, int num_arg, int ext) {
    if (ob == nullptr || object_destructed(ob)) {
        pop_n_elems(num_arg);
        return nullptr;
    }
    if (!apply_low(fun, ob, num_arg, ext)) return nullptr;
    // The previous result is released only now: the call may have run
    // host code that still read it.
    free_svalue(&apply_ret_value);
    apply_ret_value = *sp--;
    return &apply_ret_value;
}

svalue *apply(const char *fun, object *ob, int num_arg, int ext) { return sapply(fun, ob, num_arg, ext); }

// ---------------------------------------------------------------------------
// Master applies

// id_number of the master program the table was resolved against; a
// master replaced without a new resolution is resolved again on its first
// apply, so indexes of an old program are never used on a new one.
static int master_fkntab_prog_id;

void resolve_master_fkntab() {
    program *mp = master_ob && !object_destructed(master_ob) ? master_ob->prog : nullptr;
    master_fkntab_prog_id = mp ? mp->id_number : 0;
    for (fkntab *f = master_fkntab; f->name; f++) {
        if (mp && s_f_f(find_sstring(f->name), mp)) {
            f->inherit_index = static_cast<uint16_t>(function_inherit_found);
            f->function_index = static_cast<uint16_t>(function_index_found);
        } else {
            f->inherit_index = 0xffff;
            f->function_index = 0xffff;
        }
    }
}

static svalue master_ret_value = {T_INTEGER, 0, {.number = 0}};

// The table entry of apply `index`, or null when there is no master or it
// lacks the function.
static const fkntab *master_entry(int index) {
    if (master_ob == nullptr || object_destructed(master_ob)) return nullptr;
    if (master_ob->prog->id_number != master_fkntab_prog_id) resolve_master_fkntab();
    const fkntab &f = master_fkntab[index];
    if (f.inherit_index == 0xffff && f.function_index == 0xffff) return nullptr;
    return &f;
}

bool master_apply_missing(int index) {
    if (master_entry(index)) return false;
    if (s_flag) num_mcall++;
    return true;
}

svalue *apply_master_ob(int index, int num_arg) {
    if (s_flag) num_mcall++;
    const fkntab *entry = master_entry(index);
    if (!entry) {
        pop_n_elems(num_arg);
        return nullptr;
    }
    const fkntab &f = *entry;
    call_function(master_ob, f.inherit_index, f.function_index, num_arg);
    free_svalue(&master_ret_value);
    master_ret_value = *sp--;
    return &master_ret_value;
}

// ---------------------------------------------------------------------------
// Call instructions

// Enters `funp` of `p`, entry `inh` of the object's inherit table, as a
// call inside the running object: same object, same previous object, and
// the callee returns into this loop.
static inline void enter_internal(program *p, int inh, function *funp, int num_arg) {
    push_control_stack(current_object, p, funp);
    csp->num_local_variables = num_arg;
    csp->ext_call = 0;
    current_prog = p;
    inh_offset = inh;
    pc = setup_new_frame(funp);
}

// A private function found by name may only be entered from code of its
// own program or of a program inside the defining program's inherit
// block (entries found - num_inherited + 1 .. found).
static bool private_out_of_reach() {
    return (function_type_mod_found & TYPE_MOD_PRIVATE) &&
           function_inherit_found - function_prog_found->num_inherited >= inh_offset;
}

// Enters function `f` of entry `i` of the running program's own inherit
// table, exactly as the compiler bound it.
static void call_bound(int i, int f, int n) {
    program *p = current_prog->inherit[i].prog;
    enter_internal(p, inh_offset + i - current_prog->num_inherited + 1, &p->functions[f], n);
}

void f_call_non_virt(int) {
    int i = read_u8();
    int f = read_u16();
    int n = read_u8();
    call_bound(i, f, n);
}

void f_call_virt(int) {
    int i = read_u8();
    int f = read_u16();
    int n = read_u8();
    cache_tries++;
    program *own = current_object->prog;
    if (current_prog == own) {
        // The object's own program binds every call itself: no lookup.
        cache_hits++;
        call_first_saves += own->num_inherited - i;
        program *p = own->inherit[i].prog;
        enter_internal(p, i, &p->functions[f], n);
        return;
    }
    // Code of an inherited program: the most derived definition wins.  The
    // object's program contains the running one, so the name is found,
    // unless the object was given another program under running code; the
    // call then keeps the compiler's binding.
    char *name = current_prog->inherit[i].prog->functions[f].name;
    if (!s_f_f(name, own)) {
        call_bound(i, f, n);
        return;
    }
    if (private_out_of_reach()) error("Attempted call of private function.\n");
    enter_internal(function_prog_found, function_inherit_found,
                   &function_prog_found->functions[function_index_found], n);
}

void f_call_simul(int) {
    pc++;  // inherit byte, always 0
    const char *name = current_prog->rodata + read_u16();
    int n = read_u8();
    if (simul_efun_ob && current_prog != simul_efun_ob->prog &&
        apply_low(name, simul_efun_ob, n, 1))
        return;
    error("Simulated efun %s not found", name);
}

// ---------------------------------------------------------------------------
// call_other and call_self

// Replaces the slots from `first` to the top by `result`, whose reference
// the caller hands over.
static void replace_from(svalue *first, svalue result) {
    while (sp >= first) free_svalue(sp--);
    *++sp = result;
}

// Replaces the array on top of the stack by copies of its elements and
// returns their number.  The array stays on the stack while the copies are
// pushed, so a "Stack overflow\n" on the way releases everything.
static int spread_array_on_stack() {
    svalue *slot = sp;
    vector *v = slot->u.vec;
    int n = v->size;
    for (int i = 0; i < n; i++) push_svalue(&v->item[i]);
    svalue array = *slot;
    memmove(slot, slot + 1, sizeof(svalue) * n);
    sp--;
    free_svalue(&array);
    return n;
}

// The object an element of a call_other collection stands for: the object
// itself, or the object a string names (loaded if needed); null for
// anything else.
static object *collection_target(const svalue *v) {
    if (v->type == T_OBJECT) return v->u.ob;
    if (v->type != T_STRING) return nullptr;
    // The copy keeps the name alive should loading change the collection.
    push_svalue(v);
    object *ob = find_object(sp->u.string);
    pop_stack();
    return ob;
}

// Calls `fun` in every object of `targets` with copies of `extra`; each
// found call's result goes to the same index of `results`.  All three
// arrays are held by stack slots of the caller.
static void call_each(vector *targets, const svalue *fun, vector *extra, vector *results) {
    for (int i = 0; i < targets->size; i++) {
        object *ob = collection_target(&targets->item[i]);
        if (ob == nullptr || object_destructed(ob)) continue;
        for (int j = 0; j < extra->size; j++) push_svalue(&extra->item[j]);
        if (!apply_named_by(fun, ob, extra->size, 1)) continue;
        free_svalue(&results->item[i]);
        results->item[i] = *sp--;
    }
}

// call_other over an array or a mapping: the stack holds the collection,
// the name and `num_arg` - 2 extra arguments.
static void call_other_collection(svalue *args, int num_arg) {
    vector *extra = allocate_array(num_arg - 2);
    for (int i = 0; i < extra->size; i++) extra->item[i] = args[2 + i];  // moved
    sp = args + 1;
    push_vector(extra);
    const svalue *fun = &args[1];
    if (args[0].type == T_ARRAY) {
        vector *targets = args[0].u.vec;
        push_vector(allocate_array(targets->size));
        call_each(targets, fun, extra, sp->u.vec);
        svalue result = *sp--;
        replace_from(args, result);
        return;
    }
    mapping *m = args[0].u.map;
    push_vector(map_domain(m));
    push_vector(map_codomain(m));
    push_vector(allocate_array(sp->u.vec->size));
    call_each(sp[-1].u.vec, fun, extra, sp->u.vec);
    mapping *result = make_mapping(sp[-2].u.vec, sp->u.vec);
    replace_from(args, make_mapping_value(result));
}

// The work of call_other once the arguments are on the stack: target,
// name, extra arguments.
static void do_call_other(int num_arg) {
    svalue *args = sp - num_arg + 1;
    switch (args[0].type) {
    case T_INTEGER:
        if (args[0].u.number != 0) bad_arg(1, F_CALL_OTHER, &args[0]);
        replace_from(args, make_int(0));
        return;
    case T_ARRAY:
    case T_MAPPING:
        call_other_collection(args, num_arg);
        return;
    case T_STRING: {
        object *ob = find_object(args[0].u.string);
        if (ob == nullptr) error("call_other() failed\n");
        // Hold the object by its slot for the length of the call.
        free_svalue(&args[0]);
        add_ref(ob, "call_other");
        args[0] = make_object_value(ob);
        break;
    }
    case T_OBJECT:
        break;
    default:
        bad_arg(1, F_CALL_OTHER, &args[0]);
    }
    svalue result = const0;
    if (current_object && object_destructed(current_object))
        pop_n_elems(num_arg - 2);
    else if (apply_named_by(&args[1], args[0].u.ob, num_arg - 2, 1))
        result = *sp--;
    replace_from(args, result);
}

void f_call_other(int num_arg) { do_call_other(num_arg); }

// prepare_call_other past a cache hit: a lookup that needs a search, a
// cached miss, a function the caller may not reach, or a target that is
// shadowed, destructed or not yet created.
const fcache1 *prepare_call_other_slow(svalue *args) {
    clock_bracket();  // a search, a creation
    object *ob = args[0].u.ob;
    char *name = args[1].u.string;
    if (name[0] == '.' || !plain_target(ob) || (current_object && object_destructed(current_object)))
        return nullptr;
    if (!lookup(name, ob->prog) || !callable(ob, 1)) {
        replace_from(args, const0);
        return &call_other_settled;
    }
    // The lookup found the function and so left its entry in the cache.
    return &fcache_entry(name, ob->prog);
}

void f_call_otherv(int) {
    if (sp->type != T_ARRAY) bad_arg(3, F_CALL_OTHERV, sp);
    do_call_other(2 + spread_array_on_stack());
}

// call_self with the name under `num_arg` - 1 arguments: a virtual call
// in the current object, static functions included.  The callee runs to
// completion in a nested loop, as the built-in may also be reached from
// host code (a function value of call_self) where no loop would run it.
static void do_call_self(int num_arg) {
    svalue *args = sp - num_arg + 1;
    if (!s_f_f(shared_name(&args[0]), current_object->prog) || private_out_of_reach() ||
        is_prototype(function_prog_found, function_index_found)) {
        replace_from(args, make_int(0));
        return;
    }
    free_svalue(&args[0]);
    memmove(args, args + 1, sizeof(svalue) * (num_arg - 1));
    sp--;
    program *p = function_prog_found;
    function *funp = &p->functions[function_index_found];
    push_control_stack(current_object, p, funp);
    csp->num_local_variables = num_arg - 1;
    csp->ext_call = 0;
    current_prog = p;
    inh_offset = function_inherit_found;
    run_pushed_frame(funp);
}

void f_call_self(int num_arg) { do_call_self(num_arg); }

void f_call_selfv(int) {
    if (sp->type != T_ARRAY) bad_arg(2, F_CALL_SELFV, sp);
    do_call_self(1 + spread_array_on_stack());
}

// ---------------------------------------------------------------------------
// Callers and the current object

void f_this_object(int) { push_object(current_object); }
void f_this_player(int) { push_object(command_giver); }
void f_this_interactive(int) { push_object(current_interactive); }
void f_last_reference_time(int) { push_number(previous_ob_access_time); }

void f_previous_object(int) {
    int64_t n = sp->u.number;
    pop_stack();
    if (n == 0) {
        push_object(previous_ob);
        return;
    }
    // Each frame entered from outside the object counts one step back.
    struct control_stack *p = csp;
    for (; n < 0 && p > control_stack; p--)
        if (p->ext_call) n++;
    push_object(n > 0 || p <= control_stack ? nullptr : p->ob);
}

// Frame `csp + n` for calling_object and calling_program, or null when n
// is out of range or the frame is the bottom one or below it.
static struct control_stack *calling_frame(int64_t n) {
    if (n < -CONTROL_STACK_SIZE || n > 0) return nullptr;
    int64_t index = (csp - control_stack) + n;
    return index > 0 ? control_stack + index : nullptr;
}

void f_calling_object(int) {
    struct control_stack *p = calling_frame(sp->u.number);
    pop_stack();
    push_object(p ? p->ob : nullptr);
}

void f_calling_program(int) {
    struct control_stack *p = calling_frame(sp->u.number);
    pop_stack();
    if (p && p->prog && (!p->ob || !object_destructed(p->ob)))
        push_mstring(make_mstring(p->prog->name));
    else
        push_number(0);
}

void f_calling_function(int) {
    int64_t n = sp->u.number;
    pop_stack();
    // The range is checked before the index is computed, which cannot
    // overflow then.
    if (n < -CONTROL_STACK_SIZE || n > 0 || (csp - control_stack) + n - 1 < 0) {
        push_number(0);
        return;
    }
    int64_t index = (csp - control_stack) + n - 1;
    function *funp = control_stack[index].funp;
    if (funp == nullptr) {
        push_constant_string("<internal>");
        return;
    }
    push_number(0);
    reference_sstring(funp->name);
    *sp = make_string_value(funp->name, STRING_SSTRING);
}

void f_set_this_player(int) {
    if (sp->type == T_OBJECT) {
        object *ob = sp->u.ob;
        // Only an object that can give commands becomes the command giver.
        if (!object_destructed(ob) && (ob->flags & O_ENABLE_COMMANDS)) command_giver = ob;
    } else if (sp->u.number == 0) {
        command_giver = nullptr;
    } else {
        error("Bad argument 1 to set_this_player()\n");
    }
    free_svalue(sp);
    *sp = const0;
}

void f_function_exists(int) {
    svalue *args = sp - 1;
    char *name = nullptr;
    if (args[1].type == T_OBJECT && !object_destructed(args[1].u.ob))
        name = function_exists(args[0].u.string, args[1].u.ob);
    replace_from(args, name ? make_string_value(make_mstring(name), STRING_MSTRING) : make_int(0));
}
