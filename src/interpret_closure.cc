// Function values: the closure records, their creation, partial
// application, calls, validity, names and printed form, and the handlers
// of the function-value instructions and built-ins.
//
// A record is immutable once built: partial application makes a new one.
// So a record can be shared by any number of slots, and a cached record
// (the 8-slot cache of freshly created values, whose bound arguments are
// always empty) can be handed out again.  Bound arguments that are
// the placeholder funcempty are holes, filled by the arguments of the
// eventual call in order.  A composition keeps its two components in
// funargs[0] (applied first) and funargs[1]; anything papply appends
// behind them is carried along and ignored.
//
// References: a record holds one on its bound-argument array and, for the
// object-bound kinds, one on its object.  call_var holds one on the record
// it runs, so that a callee dropping the last other reference cannot free
// it underneath; handlers that pop a value into a C++ local keep its
// reference in an owner whose destructor releases it, also when an error
// unwinds through the handler.
#include "interpret_closure.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "array.h"
#include "exec.h"
#include "instrs.h"
#include "interpret_call.h"
#include "interpret_impl.h"
#include "main.h"
#include "mstring.h"
#include "object.h"
#include "simul_efun.h"
#include "simulate.h"

// Debug-log bit for the details of function-value calls with a wrong
// argument count; the error itself is raised either way.
constexpr int D_FLAG_CALL_COUNTS = 0x2000;

constexpr uint16_t NO_FUNCTION = 0xFFFF;
// The F_BUILD_CLOSURE kinds 1 to 6 are the closure kinds they build.
static_assert(BUILD_CLOSURE_NAMED == FUN_LOCAL && BUILD_CLOSURE_SIMUL == FUN_SIMUL &&
              BUILD_CLOSURE_EFUN == FUN_EFUN && BUILD_CLOSURE_OBJECT == FUN_OBJECT &&
              BUILD_CLOSURE_COMPOSE == FUN_COMPOSITE && BUILD_CLOSURE_PLACEHOLDER == FUN_EMPTY);
constexpr int CLOSURE_RECORD_SIZE = 16;  // as counted in total_closure_size

static closure *funccache[CLOSURE_CACHE_SIZE];
static int funccache_next;

namespace {

// Owns one reference to a record for the life of a C++ scope.
struct closure_owner {
    closure *f;
    explicit closure_owner(closure *held) : f(held) {}
    closure_owner(const closure_owner &) = delete;
    closure_owner &operator=(const closure_owner &) = delete;
    ~closure_owner() { free_closure(f); }
};

struct vector_owner {
    vector *v;
    explicit vector_owner(vector *held) : v(held) {}
    vector_owner(const vector_owner &) = delete;
    vector_owner &operator=(const vector_owner &) = delete;
    ~vector_owner() { free_vector(v); }
};

}  // namespace

static bool is_hole(const svalue *v) { return v->type == T_FUNCTION && v->u.func->funtype == FUN_EMPTY; }

static int bound_count(const closure *f) { return f->funargs ? f->funargs->size : 0; }

static int count_holes(const vector *args) {
    int h = 0;
    for (int i = 0; i < args->size; i++) h += is_hole(&args->item[i]);
    return h;
}

// Component `i` (0 or 1) of a composition, or null when the slot holds no
// function value.
static closure *component(const closure *f, int i) {
    if (bound_count(f) <= i || f->funargs->item[i].type != T_FUNCTION) return nullptr;
    return f->funargs->item[i].u.func;
}

// Stores `f` into a slot holding the number 0 (from push_zero_slot),
// taking over the caller's reference; a null record leaves the 0.
static void store_closure(svalue *slot, closure *f) {
    if (f == nullptr) return;
    slot->type = T_FUNCTION;
    slot->u.func = f;
}

// ---------------------------------------------------------------------------
// Records, release, validity and the cache

closure *alloc_closure(int ftype) {
    auto *f = static_cast<closure *>(xalloc(sizeof(closure)));
    f->ref = 1;
    f->funtype = static_cast<char>(ftype);
    f->funno = NO_FUNCTION;
    f->funinh = 0;
    f->funobj = nullptr;
    f->funargs = allocate_array(0);
    num_closures++;
    total_closure_size += CLOSURE_RECORD_SIZE;
    return f;
}

void free_closure(closure *f) {
    if (f->funtype == FUN_EMPTY) return;
    if (!drop_count16(f->ref)) return;
    if (f->funargs) free_vector(f->funargs);
    if (f->funobj) free_object(f->funobj, "free_closure");
    free(f);
    num_closures--;
    total_closure_size -= CLOSURE_RECORD_SIZE;
}

int legal_closure(closure *f) {
    if (f->funobj && object_destructed(f->funobj)) return 0;
    if (f->funtype != FUN_COMPOSITE) return 1;
    for (int i = 0; i < 2; i++) {
        closure *part = component(f, i);
        if (part && !legal_closure(part)) return 0;
    }
    return 1;
}

static closure *cache_lookup(int ftype, int inh, int no, object *ob) {
    for (closure *f : funccache) {
        if (f && f->funtype == ftype && f->funobj == ob && f->funno == no && f->funinh == inh) {
            add_count16(f->ref);
            return f;
        }
    }
    return nullptr;
}

// The cache slot at the next index takes one reference to `f`; the record
// it held before loses its reference.
static void cache_insert(closure *f) {
    closure *old = funccache[funccache_next];
    add_count16(f->ref);
    funccache[funccache_next] = f;
    funccache_next = (funccache_next + 1) % CLOSURE_CACHE_SIZE;
    if (old) free_closure(old);
}

void clear_closure_cache() {
    for (closure *&f : funccache) {
        closure *old = f;
        f = nullptr;
        if (old) free_closure(old);
    }
    funccache_next = 0;
}

// ---------------------------------------------------------------------------
// Creation

closure *alloc_objclosure(int ftype, int inh, int no, object *ob, const char *refstr, int usecache) {
    if (ftype == FUN_EMPTY) fatal("Empty closure allocated\n");
    if (usecache) {
        closure *hit = cache_lookup(ftype, inh, no, ob);
        if (hit) return hit;
    }
    closure *f = alloc_closure(ftype);
    f->funno = static_cast<uint16_t>(no);
    f->funinh = static_cast<uint16_t>(inh);
    if (ob) {
        f->funobj = ob;
        add_ref(ob, refstr);
    }
    cache_insert(f);
    return f;
}

// A private function is usable only from code inside the defining
// program's inheritance block (the test of virtual calls).
static bool private_out_of_reach() {
    if (!(function_type_mod_found & TYPE_MOD_PRIVATE)) return false;
    return function_inherit_found - function_prog_found->num_inherited >= inh_offset;
}

closure *alloc_objclosurestr(int ftype, const char *funstr, object *ob, const char *refstr,
                             int usecache) {
    if (ob == nullptr || object_destructed(ob) || ob->prog == nullptr) return nullptr;
    if (!search_for_function(funstr, ob->prog)) return nullptr;
    if (ob != current_object && (function_type_mod_found & (TYPE_MOD_STATIC | TYPE_MOD_PRIVATE)))
        return nullptr;
    if (private_out_of_reach()) return nullptr;
    if (ftype == FUN_OBJECT && ob == current_object) ftype = FUN_LOCAL;
    return alloc_objclosure(ftype, function_inherit_found, function_index_found, ob, refstr, usecache);
}

// Number of non-composite values in the tree of `f`.  Every composition
// in existence is within MAX_COMPOSITION_PARTS, so this walk is bounded.
static int composition_parts(const closure *f) {
    if (f->funtype != FUN_COMPOSITE) return 1;
    int n = 0;
    for (int i = 0; i < 2; i++) {
        closure *part = component(f, i);
        if (part) n += composition_parts(part);
    }
    return n;
}

// F_BUILD_CLOSURE 5: the two function values on top become {top, lower}.
static void build_composition() {
    svalue *lower = sp - 1;
    svalue *top = sp;
    if (lower->type != T_FUNCTION) error("Bad argument 1 to '@'\n");
    if (top->type != T_FUNCTION) error("Bad argument 2 to '@'\n");
    if (composition_parts(lower->u.func) + composition_parts(top->u.func) > MAX_COMPOSITION_PARTS)
        error("Too large function composition.\n");
    closure *f = alloc_closure(FUN_COMPOSITE);
    vector *parts = allocate_array(2);
    parts->item[0] = *top;  // both values move into the array
    parts->item[1] = *lower;
    free_vector(f->funargs);
    f->funargs = parts;
    sp -= 2;
    store_closure(push_zero_slot(), f);
}

// F_BUILD_CLOSURE 4: an object, or a name finding one, below the function
// name.
static void build_object_closure() {
    if (sp->type != T_STRING) fatal("Not a string in f_build_closure\n");
    svalue *target = sp - 1;
    object *ob;
    if (target->type == T_OBJECT) {
        ob = target->u.ob;
    } else if (target->type == T_STRING) {
        ob = find_object(target->u.string);
        if (ob == nullptr) error("Bad object in &\"ob\"->fun\n");
    } else {
        error("Bad object type in &ob->fun\n");
    }
    closure *f = alloc_objclosurestr(FUN_OBJECT, sp->u.string, ob, "f_build_closure", 0);
    pop_n_elems(2);
    store_closure(push_zero_slot(), f);
}

// F_BUILD_CLOSURE 1 and 2: the function name on top is replaced.
static void build_named_closure(int ftype, object *ob) {
    closure *f = alloc_objclosurestr(ftype, sp->u.string, ob, "f_build_closure", 1);
    pop_stack();
    store_closure(push_zero_slot(), f);
}

void f_build_closure(int) {
    int kind = read_u8();
    switch (kind) {
    case FUN_LOCAL:
        pc += 3;  // the compiler's inherit and function index are not used
        if (sp->type != T_STRING) fatal("Not a string in f_build_closure\n");
        build_named_closure(FUN_LOCAL, current_object);
        return;
    case FUN_SIMUL:
        if (sp->type != T_STRING) fatal("Not a string in f_build_sclosure\n");
        if (simul_efun_ob == nullptr) error("No simul_efun object");
        build_named_closure(FUN_SIMUL, simul_efun_ob);
        return;
    case FUN_EFUN: {
        int token = read_u16();
        svalue *slot = push_zero_slot();
        store_closure(slot, alloc_objclosure(FUN_EFUN, 0, token, nullptr, "f_build_closure", 0));
        return;
    }
    case FUN_OBJECT:
        build_object_closure();
        return;
    case FUN_COMPOSITE:
        build_composition();
        return;
    case FUN_EMPTY:
        *push_zero_slot() = constempty;
        return;
    case BUILD_CLOSURE_EXACT: {
        // Exactly the function the compiler bound (private and nomask
        // functions): no lookup and no visibility test.
        int inh = read_u8();
        int no = read_u16();
        inh += inh_offset - current_prog->num_inherited + 1;
        closure *f = alloc_objclosure(FUN_LOCAL, inh, no, current_object, "f_build_closure", 1);
        pop_stack();
        store_closure(push_zero_slot(), f);
        return;
    }
    default:
        fatal("Bad type in build_closure\n");
    }
}

// ---------------------------------------------------------------------------
// Partial application

// The bound arguments of `old` with the holes filled from `args` in order
// and the rest of `args` appended.
static vector *merge_bound_args(const vector *old, const svalue *args, int n) {
    int k = old->size;
    int h = count_holes(old);
    vector *r = allocate_array(n > h ? k + n - h : k);
    int used = 0;
    for (int i = 0; i < k; i++) {
        const svalue *from = is_hole(&old->item[i]) && used < n ? &args[used++] : &old->item[i];
        assign_svalue_no_free(&r->item[i], from);
    }
    for (int j = k; used < n; j++) assign_svalue_no_free(&r->item[j], &args[used++]);
    return r;
}

void papply(int num_arg) {
    svalue *fv = sp - num_arg;
    // The placeholder is never a target: it has no record to copy.
    if (fv->type != T_FUNCTION || fv->u.func->funtype == FUN_EMPTY) bad_arg(1, F_PAPPLY, fv);
    closure *old = fv->u.func;
    vector *args = merge_bound_args(old->funargs, fv + 1, num_arg);
    closure *f = alloc_closure(old->funtype);
    f->funno = old->funno;
    f->funinh = old->funinh;
    if (old->funobj) {
        f->funobj = old->funobj;
        add_ref(f->funobj, "f_papply");
    }
    free_vector(f->funargs);
    f->funargs = args;
    pop_n_elems(num_arg + 1);
    store_closure(push_zero_slot(), f);
}

void f_papply(int) { papply(read_u8()); }

void f_papplyv(int) {
    if (sp[-1].type != T_FUNCTION) fatal("Non-function in f_papply_array\n");
    if (sp->type != T_ARRAY) fatal("Non-array in f_papply_array\n");
    vector *v = sp->u.vec;
    // The array's slot is reused, so it needs room for size - 1 more.
    if (v->size > 0 && sp + (v->size - 1) > start_of_stack + EVALUATOR_STACK_SIZE - 1)
        error("Stack overflow\n");
    vector_owner hold(v);  // the stack's reference
    sp--;
    for (int i = 0; i < v->size; i++) assign_svalue_no_free(++sp, &v->item[i]);
    papply(v->size);
}

// ---------------------------------------------------------------------------
// Calls

// Replaces the `num_arg` call arguments on top of the stack by the final
// argument list: the bound arguments with each hole taking the next call
// argument, followed by the call arguments left over.  Returns its length.
static int spread_bound_args(int num_arg, closure *f) {
    int k = bound_count(f);
    if (k == 0) return num_arg;
    const vector *bound = f->funargs;
    int h = count_holes(bound);
    if (num_arg < h) {
        if (d_flag & D_FLAG_CALL_COUNTS)
            debug_message("bad call empty=%d, num=%d, f=%s\n", h, num_arg, show_closure(f));
        error("Too few arguments supplied in function call\n");
    }
    if (sp + k > start_of_stack + EVALUATOR_STACK_SIZE - 1) error("stack overflow\n");
    svalue *first = sp - num_arg + 1;
    // Moved up out of the way; every slot written below lies under the
    // call argument it may take, so nothing is overwritten before use.
    memmove(first + k, first, sizeof(svalue) * num_arg);
    svalue *next_arg = first + k;
    for (int i = 0; i < k; i++) {
        if (is_hole(&bound->item[i]))
            first[i] = *next_arg++;
        else
            assign_svalue_no_free(&first[i], &bound->item[i]);
    }
    int rest = num_arg - h;
    memmove(first + k, next_arg, sizeof(svalue) * rest);
    sp = first + k + rest - 1;
    return k + rest;
}

static void call_object_function(int num_arg, closure *f) {
    if (f->funobj == nullptr) error("ob=0 in call_var\n");
    if (object_destructed(f->funobj)) error("Call to function in destructed object\n");
    int count = spread_bound_args(num_arg, f);
    if (f->funno == NO_FUNCTION) fatal("bad function index\n");
    call_function(f->funobj, f->funinh, f->funno, count);
}

// Runs the instruction of the default argument, which pushes the value
// the compiler would have supplied for an omitted last argument.
static void push_default_argument(int token) {
    const instr &d = instrs[instr_index(token)];
    efun_table[instr_index(token)](d.min_arg == d.max_arg ? d.min_arg : 0);
}

static int check_efun_count(const instr &in, int index, int count) {
    if (in.min_arg != in.max_arg) {
        if (in.min_arg != -1 && count < in.min_arg) error("Too few arguments to efun.\n");
        if (in.max_arg != -1 && count > in.max_arg) error("Too many arguments to efun.\n");
        return count;
    }
    if (count == in.min_arg) return count;
    if (in.Default && count == in.min_arg - 1) {
        push_default_argument(in.Default);
        return count + 1;
    }
    if (d_flag & D_FLAG_CALL_COUNTS) debug_message("call_efun %d numa=%d min_arg=%d\n", index, count, in.min_arg);
    error("Bad number of arguments to efun.\n");
}

static void call_efun_value(int num_arg, closure *f) {
    int token = f->funno;
    if (token < INSTR_TOKEN_BASE || token >= INSTR_TOKEN_BASE + NUM_INSTRS)
        fatal("Undefined instruction %s (%d)\n", get_f_name(token).c_str(), token);
    int index = instr_index(token);
    const instr &in = instrs[index];
    int count = check_efun_count(in, index, spread_bound_args(num_arg, f));
    // The argument check the dispatch loop makes for compiled calls.
    for (int i = 0; i < 2 && i < count; i++) {
        const svalue *arg = &sp[i + 1 - count];
        if (in.type[i] && !(arg->type & static_cast<uint8_t>(in.type[i]))) bad_arg(i + 1, token, arg);
    }
    efun_table[index](count);
}

// Callers count on exactly one result in the slot of the first argument.
// A callee that left anything else is reported and the stack is brought
// back into shape, keeping the topmost value as the result.
static void check_result_slot(svalue *first) {
    if (sp == first) return;
    printf("Bad sp in call_var %d\n", static_cast<int>(sp - first));
    if (sp > first) {
        svalue result = *sp--;
        while (sp >= first) pop_stack();
        *++sp = result;
    }
    while (sp < first) push_number(0);
}

int call_var(int num_arg, closure *f) {
    if (f == nullptr) fatal("NULL closure in call_var\n");
    add_count16(f->ref);
    closure_owner hold(f);
    svalue *first = sp - num_arg + 1;
    switch (f->funtype) {
    case FUN_LOCAL:
    case FUN_SIMUL:
    case FUN_OBJECT:
        call_object_function(num_arg, f);
        break;
    case FUN_EFUN:
        call_efun_value(num_arg, f);
        break;
    case FUN_COMPOSITE: {
        closure *inner = component(f, 0);
        closure *outer = component(f, 1);
        if (!inner || !outer) fatal("bad type in call_var\n");
        if (!call_var(num_arg, inner)) return 0;
        call_var(1, outer);
        break;
    }
    case FUN_EMPTY:
        error("Calling EMPTY closure\n");
    default:
        fatal("bad type in call_var\n");
    }
    check_result_slot(first);
    return 1;
}

void f_call_var(int) {
    int num_arg = read_u8();
    if (sp->type != T_FUNCTION) error("Bad function argument in function call.\n");
    closure_owner hold(sp->u.func);  // the stack slot's reference
    sp--;
    if (!call_var(num_arg, hold.f)) error("Call of function failed\n");
}

// ---------------------------------------------------------------------------
// Names and the printed form

const char *getclosurename(closure *f) {
    switch (f->funtype) {
    case FUN_EFUN: {
        // Such values are only made for built-ins, which all have names.
        const char *name = instr_name(f->funno);
        return name ? name : "<OTHER>";
    }
    case FUN_COMPOSITE:
        return "@";
    case FUN_EMPTY:
        return "_";
    default:
        break;
    }
    object *ob = f->funobj;
    if (ob == nullptr || object_destructed(ob) || ob->prog == nullptr) return "<<DESTRUCTED>>";
    program *p = ob->prog;
    if (f->funinh >= p->num_inherited) return "<<DESTRUCTED>>";
    program *defining = p->inherit[f->funinh].prog;
    if (f->funno >= defining->num_functions) return "<<DESTRUCTED>>";
    return defining->functions[f->funno].name;
}

namespace {

// Collects the printed form, however long it gets.
struct text_writer {
    std::string text;
    void put(const char *s, size_t n) { text.append(s, n); }
    void put(const char *s) { text.append(s); }
};

}  // namespace

static void put_closure(text_writer &w, closure *f);

static void put_bound_marks(text_writer &w, const vector *args) {
    w.put("(");
    for (int i = 0; i < args->size; i++) {
        if (i > 0) w.put(",");
        w.put(is_hole(&args->item[i]) ? "_" : "?");
    }
    w.put(")");
}

static void put_closure(text_writer &w, closure *f) {
    if (f->funtype == FUN_EMPTY) {
        w.put("_");
        return;
    }
    if (f->funtype == FUN_COMPOSITE) {
        closure *inner = component(f, 0);
        closure *outer = component(f, 1);
        if (outer) put_closure(w, outer);
        w.put(" @ ");
        if (inner) put_closure(w, inner);
        return;
    }
    bool bound = bound_count(f) > 0;
    if (bound) w.put("&");
    if (f->funobj) {
        w.put("\"/");
        w.put(f->funobj->name ? f->funobj->name : "");
        w.put("\"->");
    }
    w.put(getclosurename(f));
    if (bound) put_bound_marks(w, f->funargs);
}

std::string closure_text(closure *f) {
    text_writer w;
    put_closure(w, f);
    return w.text;
}

char *write_closure(closure *f, char *buf, char *end) {
    if (buf >= end) return buf;
    std::string text = closure_text(f);
    size_t n = std::min(text.size(), static_cast<size_t>(end - buf) - 1);
    memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return buf + n;
}

char *show_closure(closure *f) {
    static std::string last;
    last = closure_text(f);
    return last.data();
}

// ---------------------------------------------------------------------------
// Built-ins

void f_function_name(int) {
    std::string text = closure_text(sp->u.func);
    char *name = make_mstring_len(text.data(), static_cast<int64_t>(text.size()));
    pop_stack();
    push_mstring(name);
}

void f_function_object(int) {
    object *ob = sp->u.func->funobj;
    if (ob && object_destructed(ob)) ob = nullptr;
    if (ob) add_ref(ob, "push_object");  // before the value, and maybe its record, goes
    pop_stack();
    svalue *slot = push_zero_slot();
    if (ob) {
        slot->type = T_OBJECT;
        slot->u.ob = ob;
    }
}

void f_functionp(int) {
    int valid = sp->type == T_FUNCTION && legal_closure(sp->u.func);
    free_svalue(sp);
    *sp = make_int(valid);
}

void f_mkfunction(int) {
    closure *f = alloc_objclosurestr(FUN_OBJECT, sp[-1].u.string, sp->u.ob, "mkfunction", 0);
    pop_n_elems(2);
    store_closure(push_zero_slot(), f);
}
