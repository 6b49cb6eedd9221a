// Values and the interpreter's machine state.
//
// Every value slot owns one reference to what it holds.  Strings, arrays,
// mappings and function values carry 16-bit counts where 0 means permanent;
// objects carry 32-bit counts that always change, with a reason text for
// the trace.  A released slot is left holding integer 0.
//
// Besides the value stack and the registers, this unit holds the engine:
// frames with their CPU profile, catch and try contexts, and the dispatch
// loop, which runs the hot instructions' common cases itself and every
// other instruction through its handler.
#include "interpret.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <new>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "array.h"
#include "exec.h"
#include "instrs.h"
#include "interpret_call.h"
#include "interpret_impl.h"
#include "interpret_profile.h"
#include "interpret_quick.h"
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

// Releasing a container releases its elements, and LPC code can nest
// arrays, mappings and function values to any depth, so the release of a
// container found while another one is being released is not done at
// once: its reference moves onto `deferred_releases`, which the outermost
// release works off in a loop.  The C stack stays flat however deep the
// nesting, and every count still drops exactly once.
static std::vector<svalue> deferred_releases;
static bool releasing_container;

static void release_container(const svalue &v) {
    switch (v.type) {
    case T_ARRAY:
        free_vector(v.u.vec);
        break;
    case T_MAPPING:
        free_mapping(v.u.map);
        break;
    case T_FUNCTION:
        free_closure(v.u.func);
        break;
    case T_INVALID:
    case T_LVALUE:
    case T_INTEGER:
    case T_STRING:
    case T_OBJECT:
    case T_FLOAT:
        fatal("Invalid value of variable!\n");
    }
}

[[gnu::noinline]] static void release_nested(const svalue &v) {
    if (releasing_container) {
        deferred_releases.push_back(v);
        return;
    }
    releasing_container = true;
    release_container(v);
    while (!deferred_releases.empty()) {
        svalue next = deferred_releases.back();
        deferred_releases.pop_back();
        release_container(next);
    }
    releasing_container = false;
}

void free_counted_svalue(svalue *v) {
    // Strings are the common case and need no saved registers.
    if (v->type == T_STRING) {
        free_string_svalue(v);
        *v = const0;
        return;
    }
    if (v->type & 1) return;  // lvalues (and any odd code) own nothing
    switch (v->type) {
    case T_INTEGER:
    case T_FLOAT:
        *v = const0;
        return;
    case T_STRING:
        free_string_svalue(v);
        *v = const0;
        return;
    case T_OBJECT:
        free_object(v->u.ob, "free_svalue");
        *v = const0;
        return;
    case T_ARRAY:
    case T_MAPPING:
    case T_FUNCTION:
        release_nested(*v);
        *v = const0;
        return;
    case T_INVALID:
    case T_LVALUE:
        break;
    }
    fatal("Invalid value of variable!\n");  // also any code that is no type at all
}

void reference_svalue(const svalue *from) {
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

bool reads_as_zero(const svalue *v) {
    if (v->type == T_OBJECT) return object_destructed(v->u.ob);
    if (v->type == T_FUNCTION) return !legal_closure(v->u.func);
    return false;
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
            if (stale_mapping_entry(&p->arg))
                unlink_map_pair(m, link);
            else
                link = &p->next;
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
// Value stack

void stack_overflow_error() { error("stack overflow\n"); }

static svalue *push_slot() {
    if (value_stack_full()) stack_overflow_error();
    return ++sp;
}

void push_svalue(const svalue *v) {
    if (value_stack_full()) error("Stack overflow\n");
    assign_svalue_no_free(++sp, v);
}

void push_vector(vector *v) { *push_slot() = make_vector_value(v); }

void push_mapping(mapping *m) { *push_slot() = make_mapping_value(m); }

void push_mstring(char *s) { *push_slot() = make_string_value(s, STRING_MSTRING); }

svalue object_value(object *ob, const char *reason) {
    if (!ob || object_destructed(ob)) return make_int(0);
    add_ref(ob, reason);
    return make_object_value(ob);
}

void push_object(object *ob) {
    svalue *slot = push_slot();
    *slot = object_value(ob);
}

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


// ---------------------------------------------------------------------------
// Control stack and registers
//
// A frame records the caller's registers; the callee's state lives in the
// registers themselves.  Saved pcs are offsets into the caller program's
// code, so they survive a move of the code block.

static struct control_stack control_frames[CONTROL_STACK_SIZE + 1];
struct control_stack *const control_stack = control_frames + 1;
struct control_stack *csp = control_frames;

int catch_level;
unsigned previous_ob_access_time;
int trace_calls;
// A frame transition at this eval_cost or later reads the clock (see
// below); INT64_MIN: the next one does.
static int64_t clock_next = INT64_MIN;
double last_execution;

static FILE *trace_calls_file;
void set_trace_calls(int on) {
    if (on && !trace_calls) {
        trace_calls_file = fopen("TRACE_CALLS", "w");
        if (!trace_calls_file) return;
        setvbuf(trace_calls_file, nullptr, _IOFBF, 1 << 20);
        trace_calls = 1;
        clock_next = INT64_MIN;
    } else if (!on && trace_calls) {
        fclose(trace_calls_file);
        trace_calls_file = nullptr;
        trace_calls = 0;
    }
}

static int frame_depth(const struct control_stack *f) { return static_cast<int>(f - control_stack); }

static void trace_frame_end(const struct control_stack *f, double own, double tot) {
    if (!trace_calls) return;
    fprintf(trace_calls_file, "%*s--- %.3f / %.3f\n", 4 * frame_depth(f), "", own * 1000, tot * 1000);
}

static void trace_frame_start(object *ob, program *prog, function *funp, double now) {
    if (csp == control_stack) fprintf(trace_calls_file, "%.3f %.6f\n", (now - last_execution) * 1000, now);
    fprintf(trace_calls_file, "%*s%s %s %s()\n", 4 * frame_depth(csp), "",
            ob && ob->name ? ob->name : "", prog && prog->name ? prog->name : "",
            funp ? funp->name : "???");
}

// ---------------------------------------------------------------------------
// The clock readings of frame transitions
//
// A frame's push ends its caller's own interval and starts its own; its pop
// ends it and resumes the caller's.  A clock reading costs more than the
// whole body of a short function, so a transition between two readings is
// logged with the instruction count at which it happened, and its time is
// put between the readings around it in proportion to the instructions
// run.  Only the loop's own fast paths, each a short and bounded piece of
// work, ever run inside such a window: a transition reads the clock itself
//  - while calls are traced (every trace line carries its own times),
//  - at the outermost frame and on a return to host code,
//  - once CLOCK_WINDOW instructions have run since the last reading, or
//    when the log is full,
//  - when clock_next says so: after anything that may take long (a handler,
//    the release of an array, a mapping, a closure or an object, the
//    search behind a call_other), which first resolves the log
//    (clock_bracket) so that the window before it closes at its start.
// A frame's times are thus exact sums of differences of readings, the
// figures of frames still add up exactly, and a time inside a window is
// off by at most the window's length: at most CLOCK_WINDOW instructions of
// fast paths, well under a microsecond, the resolution of gettimeofday.
//
// The timing fields of the frames (startcpu, frame_start, frame_cpu) are
// written only when the log is resolved, in the order of the transitions,
// so a frame slot popped and pushed again inside one window is accounted
// for as two frames.  Anything that reads them resolves the log first.

constexpr int CLOCK_LOG = 64;
constexpr int64_t CLOCK_WINDOW = 256;

namespace {
struct clock_entry {
    struct control_stack *frame;
    program *prog;    // a pop: the program whose code ran in the frame
    function *funp;   // a pop: the frame's function
    int64_t count;    // eval_cost at the transition
    bool pop;
};
}  // namespace

static clock_entry clock_log[CLOCK_LOG];
static int clock_pending;
static double clock_last;          // the last reading
static int64_t clock_last_count;   // eval_cost at that reading

static inline void frame_started(struct control_stack *f, double now) {
    // Below the outermost frame is the guard record, which nothing reads.
    f[-1].frame_cpu += now - f[-1].startcpu;
    f->startcpu = f->frame_start = now;
    f->frame_cpu = 0;
}

// The frame's own and total time, booked to its program and function.
struct frame_times {
    double own, total;
};
[[gnu::always_inline]] static inline frame_times frame_ended(struct control_stack *f, program *prog, function *funp,
                                                             double now) {
    double delta = f->frame_cpu + (now - f->startcpu);
    double tot = now - f->frame_start;
    update_frame_profile(prog, funp, now, delta, tot);
    f[-1].startcpu = now;  // the caller resumes (or the guard, as above)
    return {delta, tot};
}

// Gives the logged transitions their times between the last reading and
// `now`, taken at instruction count `count`.
//
// Each transition ends the own interval of one frame (a push: the caller;
// a pop: the frame itself) and starts another's, so the loop keeps the
// start of the running frame's interval in a register and writes it to
// the frame that runs at the end; only the running frame's startcpu is
// ever read.  The loop does the same for pushes and pops, without a
// branch on which it is (in a recursion that would be a guess per
// transition): a push starts its frame's times, and a pop's frame, whose
// figures have been read by then, is gone.  The returns found go to a
// second pass.
//
// The returns of one function follow each other within a window: a loop
// that calls it, or a recursion.  Their profile updates are made as one
// for each run of them (the calls, their summed times, the averages
// decayed to the last of them).  The decay between two returns of a window
// is within 2e-8 of 1 (a microsecond of a time base of at least 60 s), so
// this gives the averages the returns one by one would, to well within
// what the interpolated times themselves may be off.
static void clock_resolve(double now, int64_t count) {
    DRIVER_CHECK(clock_pending > 0);
    double span = now - clock_last;
    int64_t steps = count - clock_last_count;
    double per_step = steps > 0 && span > 0 ? span / static_cast<double>(steps) : 0;
    struct returned {
        program *prog;
        function *funp;
        double own, total, at;
    } returns[CLOCK_LOG];
    int n = 0;
    const clock_entry &first = clock_log[0], &last = clock_log[clock_pending - 1];
    double t = clock_last, running = (first.frame - 1 + first.pop)->startcpu;
    for (int i = 0; i < clock_pending; i++) {
        const clock_entry &e = clock_log[i];
        // Never past `now`, nor before an earlier transition.
        double at = clock_last + static_cast<double>(e.count - clock_last_count) * per_step;
        t = std::max(t, std::min(at, now));
        struct control_stack *f = e.frame, *ended = f - 1 + e.pop;
        double own = ended->frame_cpu + (t - running);
        ended->frame_cpu = own;
        running = t;
        returns[n] = {e.prog, e.funp, own, t - f->frame_start, t};
        n += e.pop;
        f->frame_start = t;
        f->frame_cpu = 0;
    }
    (last.frame - last.pop)->startcpu = running;
    for (int k = 0; k < n;) {
        // A run of returns of one function.
        const returned &r = returns[k];
        double own = 0, total = 0, at = r.at;
        int calls = 0;
        for (; k < n && returns[k].prog == r.prog && returns[k].funp == r.funp; k++, calls++) {
            own += returns[k].own;
            total += returns[k].total;
            at = returns[k].at;
        }
        update_frame_profile(r.prog, r.funp, at, own, total, calls);
    }
    clock_pending = 0;
    clock_last = now;
    clock_last_count = count;
}

// A reading of the clock at the current instruction count, which resolves
// the log.
[[gnu::always_inline]] static inline double clock_reading() {
    double now = current_cpu();
    if (clock_pending) [[unlikely]] {
        clock_resolve(now, eval_cost);
    } else {
        clock_last = now;
        clock_last_count = eval_cost;
    }
    clock_next = trace_calls ? INT64_MIN : eval_cost + CLOCK_WINDOW;
    return now;
}

// Before work that may take long: the log is resolved at its start, and
// the next transition reads the clock at its end.  eval_cost must be
// current.
[[gnu::always_inline]] static inline void bracket_clock() {
    if (clock_pending) [[unlikely]]
        clock_reading();
    clock_next = INT64_MIN;
}

void clock_bracket() { bracket_clock(); }

[[gnu::always_inline]] static inline bool clock_needed() {
    // Host code runs with clock_next at INT64_MIN (a return to it, an
    // error's unwinding and a bracket set it so), so the outermost frame's
    // push reads the clock; its return goes to host code, which does too.
    // So does a new task, whose count starts below the last reading's.
    return eval_cost >= clock_next || clock_pending == CLOCK_LOG;
}

// The frame routines proper, inline so that the call and return
// instructions of the dispatch loop run them without a call.  eval_cost
// must be current.  `in_loop`: called by the dispatch loop, whose
// current_prog is never null.
template <bool in_loop = false>
[[gnu::always_inline]] static inline void push_frame(object *ob, program *prog, function *funp) {
    if (csp >= control_stack + CONTROL_STACK_SIZE - 1) error("Too deep recursion.\n");
    struct control_stack *f = ++csp;
    f->ob = current_object;
    f->prev_ob = previous_ob;
    f->prog = current_prog;
    f->extern_call = 0;
    f->ext_call = 0;
    f->call_other = 0;
    f->fp = fp;
    if (in_loop || current_prog) f->pc = static_cast<unsigned>(pc - program_code(current_prog));
    f->funp = funp;
    f->inh_offset = inh_offset;

    if (!clock_needed()) [[likely]] {
        clock_entry &e = clock_log[clock_pending++];
        e.frame = f;
        e.count = eval_cost;
        e.pop = false;
        return;
    }
    double now = clock_reading();
    if (trace_calls) [[unlikely]]
        trace_frame_start(ob, prog, funp, now);
    frame_started(f, now);
}

static void trace_outermost_end() {
    if (trace_calls) fputc('\n', trace_calls_file);
}

// `to_host`: host code runs next (the frame was entered from it);
// otherwise the dispatch loop returns to the frame below, which it runs.
template <bool to_host>
[[gnu::always_inline]] static inline void pop_frame() {
    struct control_stack *f = csp;
    if (!to_host && !clock_needed()) [[likely]] {
        clock_entry &e = clock_log[clock_pending++];
        e.frame = f;
        e.prog = current_prog;
        e.funp = f->funp;
        e.count = eval_cost;
        e.pop = true;
    } else {
        double now = clock_reading();
        frame_times times = frame_ended(f, current_prog, f->funp, now);
        if (f == control_stack) last_execution = now;
        if (to_host) clock_next = INT64_MIN;
        if (trace_calls) [[unlikely]] {
            trace_frame_end(f, times.own, times.total);
            if (f == control_stack) trace_outermost_end();
        }
    }

    current_object = f->ob;
    current_prog = f->prog;
    if (!to_host || current_prog) pc = program_code(current_prog) + f->pc;
    previous_ob = f->prev_ob;
    fp = f->fp;
    inh_offset = f->inh_offset;
    csp = f - 1;
}

void push_control_stack(object *ob, program *prog, function *funp) { push_frame(ob, prog, funp); }

void pop_control_stack() {
    DRIVER_CHECK(csp >= control_stack);
    pop_frame<true>();
}

// Unwinds frames down to (not including) `bottom`, accounting each as a
// return would.  The program running in a frame is current_prog for the
// top one and, below it, the prog saved by the frame above.
static void unwind_frames(struct control_stack *bottom) {
    if (csp <= bottom) return;
    double now = clock_reading();
    clock_next = INT64_MIN;  // the error path goes on in host code
    csp->frame_cpu += now - csp->startcpu;
    program *running = current_prog;
    for (; csp > bottom; csp--) {
        double tot = now - csp->frame_start;
        if (running) update_prog_profile(running, now, csp->frame_cpu, tot);
        if (csp->funp) update_func_profile(csp->funp, now, csp->frame_cpu, tot, 1);
        trace_frame_end(csp, csp->frame_cpu, tot);
        running = csp->prog;
    }
    if (bottom >= control_stack) bottom->startcpu = now;
}

void reset_machine() {
    if (csp >= control_stack) {
        unwind_frames(control_stack - 1);
        last_execution = current_cpu();
        if (trace_calls) fputc('\n', trace_calls_file);
    }
    while (sp >= start_of_stack) free_svalue(sp--);
    free_index_scratch();
}

void init_machine() {
    sp = start_of_stack - 1;
    csp = control_stack - 1;
}

// setup_new_frame for any argument count and kind of function.
static unsigned char *setup_frame_general(function *funp) {
    int count = csp->num_local_variables;
    if ((funp->type_flags & TYPE_MOD_TRUE_VARARGS) && count >= funp->num_arg) {
        // Collect the surplus arguments, and the last declared one, into argv.
        int n = count - funp->num_arg + 1;
        vector *argv = allocate_array(n);
        svalue *first = sp - n + 1;
        for (int i = 0; i < n; i++) argv->item[i] = first[i];  // moved, not copied
        sp -= n;
        push_vector(argv);
        count = funp->num_arg;
    } else {
        for (; count > funp->num_arg; count--) pop_stack();
    }
    int called_args = count;
    for (; count < funp->num_arg + funp->num_local; count++) push_number(0);
    csp->num_local_variables = count;

    unsigned char *code = program_code(current_prog);
    unsigned entry;
    if (called_args == funp->num_arg) {
        entry = static_cast<uint16_t>(funp->offset + 2 * funp->num_arg);
    } else {
        const unsigned char *slot = code + funp->offset + 2 * called_args;
        entry = slot[0] | slot[1] << 8;
    }
    fp = sp - count + 1;
    return code + entry;
}

// The common case inline: exactly the declared arguments, no collection,
// and room for the locals (otherwise the general routine raises the
// overflow at the very push that fails).
[[gnu::always_inline]] static inline unsigned char *setup_frame(function *funp) {
    previous_ob_access_time = current_object->time_of_ref;
    int count = csp->num_local_variables;
    int locals = funp->num_local;
    if (count != funp->num_arg || (funp->type_flags & TYPE_MOD_TRUE_VARARGS) ||
        sp + locals > start_of_stack + EVALUATOR_STACK_SIZE - 1) [[unlikely]]
        return setup_frame_general(funp);
    svalue *s = sp;
    for (int i = 0; i < locals; i++) *++s = const0;
    sp = s;
    count += locals;
    csp->num_local_variables = count;
    fp = s - count + 1;
    return program_code(current_prog) + static_cast<uint16_t>(funp->offset + 2 * funp->num_arg);
}

unsigned char *setup_new_frame(function *funp) { return setup_frame(funp); }

void save_control_context(struct control_stack *cs) {
    cs->ob = current_object;
    cs->prev_ob = previous_ob;
    cs->prog = current_prog;
    if (current_prog) cs->pc = static_cast<unsigned>(pc - program_code(current_prog));
    cs->fp = fp;
    cs->inh_offset = inh_offset;
    cs->funp = nullptr;
    cs->extern_call = 0;
}

void restore_control_context(struct control_stack *cs) {
    current_object = cs->ob;
    previous_ob = cs->prev_ob;
    current_prog = cs->prog;
    if (current_prog) pc = program_code(current_prog) + cs->pc;
    fp = cs->fp;
    inh_offset = cs->inh_offset;
}

void stack_swap_objects(object *ob1, object *ob2) {
    auto swap_one = [&](object *&slot) {
        if (slot == ob1)
            slot = ob2;
        else if (slot == ob2)
            slot = ob1;
    };
    swap_one(current_object);
    swap_one(previous_ob);
    for (struct control_stack *f = csp; f >= control_stack; f--) {
        swap_one(f->ob);
        swap_one(f->prev_ob);
    }
}

void remove_object_from_stack(object *ob) {
    for (svalue *v = start_of_stack; v <= sp; v++) {
        if (v->type != T_OBJECT || v->u.ob != ob) continue;
        free_object(ob, "remove_object_from_stack");
        *v = const0;
    }
}

const char *get_typename(int type) {
    switch (type) {
    case T_INTEGER: return "Integer";
    case T_STRING: return "String";
    case T_ARRAY: return "Array";
    case T_OBJECT: return "Object";
    case T_MAPPING: return "Mapping";
    case T_FLOAT: return "Float";
    case T_FUNCTION: return "Function";
    default: return "Unknown";
    }
}

std::string get_srccode_position_if_any() {
    if (!current_prog) return std::string();
    return get_srccode_position(static_cast<int>(pc - program_code(current_prog)), current_prog);
}

// ---------------------------------------------------------------------------
// Catch and try contexts

struct error_context_stack {
    gdexception *exception;
    struct control_stack *save_csp;
    object *save_command_giver;
    svalue *save_sp;
    error_context_stack *next;
    struct control_stack cstack;
};

static error_context_stack *error_contexts;

void push_pop_error_context(int push) {
    if (push == 1) {
        auto *ec = static_cast<error_context_stack *>(xalloc(sizeof(error_context_stack)));
        save_control_context(&ec->cstack);
        ec->save_sp = sp;
        ec->save_csp = csp;
        ec->save_command_giver = command_giver;
        ec->exception = exception;
        ec->next = error_contexts;
        error_contexts = ec;
        return;
    }
    error_context_stack *ec = error_contexts;
    if (!ec) fatal("Catch: error context stack underflow\n");
    unwind_frames(ec->save_csp);
    while (sp > ec->save_sp) free_svalue(sp--);
    command_giver = ec->save_command_giver;
    exception = ec->exception;
    error_contexts = ec->next;
    restore_control_context(&ec->cstack);
    free(ec);
}

// After an error reached a catch: a cost-limit error leaves the catch just
// enough budget to finish, unless an outer catch is still running, which
// then gets the error again at its next instruction.
static void grant_cost_grace() {
    if (eval_cost == 0) eval_cost = catch_level > 0 ? MAX_EVAL_COST : MAX_EVAL_COST - 10000;
}

// F_CATCH: the operand is the address just behind the matching F_END_CATCH.
static void run_catch() {
    unsigned char *body = pc + 2;
    pc = program_code(current_prog) + load_u16(pc);
    push_pop_error_context(1);  // saves the continuation as the context's pc
    catch_level++;
    gdexception ctx{exception, 1};
    exception = &ctx;
    try {
        eval_instruction(body);  // F_END_CATCH pops the context and pushes 0
    } catch (const error_unwind &) {
        push_pop_error_context(-1);
        catch_level--;
        grant_cost_grace();
        push_svalue(&catch_value);
    } catch (const std::bad_alloc &) {
        // Not an LPC error: the catch gives up its context and the failure
        // goes on to the task's boundary.
        push_pop_error_context(-1);
        catch_level--;
        throw;
    }
    free_svalue(&catch_value);
    catch_value = const1;
}

// F_TRY: operands are the handler address and the local slot that receives
// the caught value.
static void run_try() {
    push_pop_error_context(1);  // the saved pc points at the operands
    catch_level++;
    unsigned char *body = pc + 3;
    gdexception ctx{exception, 1};
    exception = &ctx;
    try {
        eval_instruction(body);  // F_END_TRY pops the context
    } catch (const error_unwind &) {
        push_pop_error_context(-1);
        catch_level--;
        grant_cost_grace();
        unsigned handler = load_u16(pc);
        assign_svalue(&fp[pc[2]], &catch_value);
        pc = program_code(current_prog) + handler;
    } catch (const std::bad_alloc &) {
        push_pop_error_context(-1);
        catch_level--;
        throw;
    }
    free_svalue(&catch_value);
    catch_value = const1;
}

// throw(value): a catch receives the value itself.
void f_throw(int) {
    if (sp->type == T_INTEGER && sp->u.number == 0) error("Illegal throw.\n");
    assign_svalue(&catch_value, sp);
    pop_stack();
    throw_error();
}

// ---------------------------------------------------------------------------
// The dispatch loop

[[noreturn]] static void bad_argument(int n, int index, int type) {
    error("Bad argument %d to %s(), received type was %s \n", n, get_f_name(index + INSTR_TOKEN_BASE).c_str(),
          get_typename(type));
}

static void check_first_arguments(const instr &in, int num_arg) {
    if (num_arg >= 1 && in.type[0]) {
        int t = sp[1 - num_arg].type;
        if (!(t & static_cast<uint8_t>(in.type[0]))) bad_argument(1, static_cast<int>(&in - instrs), t);
    }
    if (num_arg >= 2 && in.type[1]) {
        int t = sp[2 - num_arg].type;
        if (!(t & static_cast<uint8_t>(in.type[1]))) bad_argument(2, static_cast<int>(&in - instrs), t);
    }
}

[[noreturn]] static void cost_exceeded() {
    clock_bracket();  // while eval_cost still counts the instructions run
    printf("eval_cost too big %lld (%s)\n", static_cast<long long>(eval_cost), get_srccode_position_if_any().c_str());
    eval_cost = 0;
    error("Too long evaluation. Execution aborted.\n");
}

// call_other's common case (see prepare_call_other_slow): a cache hit is
// two compares on the entry, inline in the loop; everything else,
// including the counting of a search, is left to the slow path.
[[gnu::always_inline]] static inline const fcache1 *prepare_call_other(svalue *args) {
    if (args[0].type != T_OBJECT || args[1].type != T_STRING || args[1].string_type != STRING_SSTRING)
        return nullptr;
    object *ob = args[0].u.ob;
    const char *name = args[1].u.string;
    program *own = ob->prog;
    const fcache1 &e = fcache_entry(name, own);
    if (e.fn != name || e.external_tp != own->id_number ||
        (reinterpret_cast<uintptr_t>(ob->shadowed) | reinterpret_cast<uintptr_t>(ob->shadowing)) ||
        (ob->flags & (O_CREATED | O_DESTRUCTED)) != O_CREATED ||
        (current_object && object_destructed(current_object))) [[unlikely]]
        return prepare_call_other_slow(args);
    globcache_tries++;
    globcache_hits++;
    global_first_saves += static_cast<uint64_t>(static_cast<int64_t>(e.ff_saves));
    return &e;
}

// F_CALL_VIRT from the object's own program, the case that needs no
// lookup; the operands are at pc.  Exactly what f_call_virt does for it.
[[gnu::always_inline]] static inline void call_own_virtual(program *own) {
    int i = pc[0];
    int f = load_u16(pc + 1);
    int n = pc[3];
    pc += 4;
    cache_tries++;
    cache_hits++;
    call_first_saves += own->num_inherited - i;
    program *p = own->inherit[i].prog;
    function *funp = &p->functions[f];
    push_frame<true>(current_object, p, funp);
    csp->num_local_variables = n;
    current_prog = p;
    inh_offset = i;
    pc = setup_frame(funp);
}

// Integer results are written and read field by field in the loop.  An
// operator stores only the number of the slot it reuses, and a 16-byte copy
// of that slot right after would have to wait for the narrow store to reach
// the cache instead of taking it from the store buffer: the integer paths
// therefore never read a whole slot.
//
// A slot is written and read as two 8-byte words, the head (type,
// string_type and padding) and the value, and a load contained in an
// earlier store is always forwarded.
static_assert(offsetof(svalue, type) == 0 && offsetof(svalue, u) == 8 && sizeof(svalue) == 16);
static inline uint64_t slot_head(const svalue *slot) {
    uint64_t head;
    memcpy(&head, slot, sizeof head);
    return head;
}
static inline void set_slot_head(svalue *slot, uint64_t head) { memcpy(slot, &head, sizeof head); }

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the integer head below is little-endian");
constexpr uint64_t INT_HEAD = static_cast<uint16_t>(T_INTEGER);  // string_type and padding 0

static inline void set_int(svalue *slot, int64_t n) {
    set_slot_head(slot, INT_HEAD);
    slot->u.number = n;
}

// Moves a value between slots (no reference changes) word by word.
static inline void move_slot(svalue *to, const svalue *from) {
    uint64_t head = slot_head(from);
    asm("" : "+r"(head));  // keeps the two words two loads
    set_slot_head(to, head);
    to->u = from->u;
}

// One source, two shapes.  The release tree threads the code: every
// instruction ends by fetching the next one and jumping through a table of
// label addresses.  The sanitizer and debug trees run the same cases as a
// plain switch, which debuggers and sanitizers follow more easily.
//
// The cases below are the instructions whose common operand types the loop
// runs itself; each falls back to the instruction's handler (SLOW) for
// anything else, before it has changed any state, so the handler sees the
// instruction exactly as the loop found it.  Every instruction with a case
// takes a fixed number of arguments, whose type masks admit the operand
// types a fast path accepts, so skipping the generic decoding there changes
// nothing (tests/unit/test_engine.cc checks these table entries).  All
// other instructions take the generic path: argument count, the type check
// of the first two arguments and the call through efun_table.
// DRIVER_THREADED_DISPATCH keeps the threaded shape in a sanitizer tree, so
// that the fused paths run under the sanitizers too.
#if (defined(DRIVER_SANITIZE) || !defined(NDEBUG)) && !defined(DRIVER_THREADED_DISPATCH)
#define DISPATCH_BY_SWITCH 1
#endif

// Counts the instruction against the limit: the loop keeps the
// instructions left before it, so a count is one decrement and a sign test.
#define CHARGE()                                    \
    do {                                            \
        if (--budget < 0) [[unlikely]] {            \
            save_registers();                       \
            cost_exceeded();                        \
        }                                           \
    } while (0)

// Code 0 escapes to a two-byte instruction index.  The threaded loop
// dispatches code 0 to a label that reads the index instead of testing
// every code for it.
#ifdef DISPATCH_BY_SWITCH
#define FETCH()                                                         \
    do {                                                                \
        index = *ip;                                                    \
        if (index == 0) [[unlikely]] {                                  \
            index = load_u16(ip + 1);                               \
            ip += 2;                                                    \
        }                                                               \
        ip++;                                                           \
        CHARGE();                                                       \
    } while (0)
#else
#define FETCH()          \
    do {                 \
        index = *ip++;   \
        CHARGE();        \
    } while (0)
#endif

#ifdef DISPATCH_BY_SWITCH
#define DISPATCH(i) switch (i)
#define CASE(token) case instr_index(token)
#define OTHERWISE default
#define NEXT goto next_instruction
#else
#define DISPATCH(i) goto *dispatch_table[i];
#define CASE(token) op_##token
#define OTHERWISE op_generic
#define NEXT                             \
    do {                                 \
        FETCH();                         \
        goto *dispatch_table[index];     \
    } while (0)
#endif
#define SLOW goto generic_instruction

// The two integer operands of a binary operator, or the handler.
#define INT_OPERANDS(a, b)                                              \
    svalue *b = top, *a = top - 1;                                        \
    if (a->type != T_INTEGER || b->type != T_INTEGER) [[unlikely]] SLOW

// a op= b in a's slot, which becomes the top (the integer b owns nothing).
#define INT_BINARY(expr)            \
    {                               \
        INT_OPERANDS(a, b);         \
        a->u.number = (expr);       \
        top = a;                     \
        NEXT;                       \
    }

// The comparisons leave a fresh number in a's slot, as replace_top does.
// A conditional jump right behind takes the result at once: it is run
// here, counted as FETCH would count it, and the number is never stored.
#define COMPARE_RESULT(a, result)                                                               \
    {                                                                                           \
        int next = *ip;                                                                         \
        if (next == instr_index(F_JUMP_WHEN_ZERO) || next == instr_index(F_JUMP_WHEN_NON_ZERO)) { \
            bool jump = (result) == (next == instr_index(F_JUMP_WHEN_NON_ZERO));                \
            ip++;                                                                               \
            CHARGE();                                                                           \
            top = (a) - 1;                                                                      \
            ip = jump ? code + load_u16(ip) : ip + 2;                                           \
            NEXT;                                                                               \
        }                                                                                       \
        set_int(a, result);                                                                     \
        top = a;                                                                                \
        NEXT;                                                                                   \
    }
#define INT_COMPARE(op)                                  \
    {                                                    \
        INT_OPERANDS(a, b);                              \
        bool result = a->u.number op b->u.number;         \
        COMPARE_RESULT(a, result)                        \
    }

// An expression statement ends in F_POP_VALUE of the integer the
// instruction just left on top: it is run at once, counted and
// cost-checked exactly as FETCH would.
#define POP_BEHIND()                                 \
    do {                                             \
        if (*ip == instr_index(F_POP_VALUE)) {       \
            ip++;                                    \
            CHARGE();                                \
            top--;                                   \
        }                                            \
    } while (0)

// An assignment as a statement: its value, which would replace the lvalue
// at `lv`, is popped at once (counted as FETCH would count it) and never
// stored.
#define STATEMENT_BEHIND(lv)                         \
    do {                                             \
        if (*ip == instr_index(F_POP_VALUE)) {       \
            ip++;                                    \
            CHARGE();                                \
            top = (lv) - 1;                          \
            NEXT;                                    \
        }                                            \
    } while (0)

// A statement that ends a loop body or a branch is often followed by the
// jump back or out, which is run at once, counted as FETCH would count it.
#define JUMP_BEHIND()                                \
    do {                                             \
        if (*ip == instr_index(F_JUMP)) {            \
            ip++;                                    \
            CHARGE();                                \
            ip = code + load_u16(ip);                \
        }                                            \
    } while (0)

// ++ and -- on an integer variable; the result replaces the lvalue.
#define STEP(delta, postfix)                                            \
    {                                                                   \
        if (top->type != T_LVALUE) SLOW;                                 \
        svalue *target = top->u.lvalue;                                  \
        if (target->type != T_INTEGER) SLOW;                            \
        int64_t old = target->u.number;                                 \
        int64_t now = wrap_add(old, (delta));                       \
        target->u.number = now;                                         \
        release_owner(top);                                             \
        set_int(top, (postfix) ? old : now);                            \
        POP_BEHIND();                                                   \
        JUMP_BEHIND();                                                  \
        NEXT;                                                           \
    }

// The cases that run the next instruction too recognise it by its one-byte code.
constexpr bool one_byte_codes(std::initializer_list<int> tokens) {
    for (int t : tokens)
        if (instr_index(t) <= 0 || instr_index(t) >= 256) return false;
    return true;
}
static_assert(one_byte_codes({F_RETURN, F_PUSH_LOCAL_VARIABLE_LVALUE, F_INC, F_DEC, F_POST_INC, F_POST_DEC, F_NUMBER, F_POP_VALUE, F_JUMP_WHEN_ZERO, F_JUMP_WHEN_NON_ZERO, F_ADD, F_SUBTRACT,
                              F_MULTIPLY, F_DIVIDE, F_MOD, F_AND, F_OR, F_XOR, F_LSH, F_RSH, F_LT, F_GT,
                              F_LE, F_GE, F_EQ, F_NE, F_JUMP, F_LOCAL_NAME}));

// The helpers below capture the loop's registers by reference: one call
// out of line would put those variables in memory for the whole loop, so
// they are always inlined.
#define ALWAYS_INLINE __attribute__((always_inline))

// The loop keeps the machine's pc and sp in the registers `ip` and `top`,
// and eval_cost as `budget`, the instructions the limit still allows; the
// globals are current only after save_registers.
// Before anything that can raise an error, call a handler or move the
// stacks the loop saves them, and afterwards it reloads them with
// load_registers.
void eval_instruction(unsigned char *p) {
    unsigned char *ip = p;
    svalue *top = sp;
    // Under -l the limit is out of reach (and far enough from the ends of
    // the range for the subtractions).
    const int64_t cost_limit = unlimited ? INT64_MAX / 2 : MAX_EVAL_COST;
    int64_t budget = cost_limit - eval_cost;
    auto save_registers = [&]() ALWAYS_INLINE {
        pc = ip;
        sp = top;
        eval_cost = cost_limit - budget;
    };
    // fp and the code of current_prog change only in calls, returns and
    // handlers, after each of which the registers are loaded again.
    svalue *frame = fp;
    unsigned char *code = current_prog ? program_code(current_prog) : nullptr;
    auto load_registers = [&]() ALWAYS_INLINE {
        ip = pc;
        top = sp;
        budget = cost_limit - eval_cost;
        frame = fp;
        code = current_prog ? program_code(current_prog) : nullptr;
    };
    auto stack_full = [&]() ALWAYS_INLINE { return top >= start_of_stack + EVALUATOR_STACK_SIZE - 1; };
    // release_lvalue_owner for a marked lvalue, whose freeing runs with
    // the registers saved.
    auto release_owner = [&](const svalue *slot) ALWAYS_INLINE {
        if (slot->string_type != LVALUE_OWNED) [[likely]]
            return;
        svalue *owner = &lvalue_owner[slot - start_of_stack];
        if (owner->type & (T_ARRAY | T_MAPPING)) {
            save_registers();
            clock_bracket();
            free_svalue(owner);
        }
    };
    pc = p;
    int index;
    int64_t n = 0;  // F_NUMBER's operand, also read by the operators it runs
    // A quick statement's accumulator, its operand and the op running.
    int64_t quick_acc = 0;
    [[maybe_unused]] int64_t quick_v = 0;
    const quick_op *quick_at = nullptr;
#ifndef DISPATCH_BY_SWITCH
    static void *dispatch_table[NUM_INSTRS];
    // What an F_NUMBER does by the one-byte code behind it when an integer
    // is on top: an integer operator takes the constant as its right
    // operand at once.
    static void *number_then[256];
    // The code of each quick operation (interpret_quick.h).
    static void *quick_labels[QUICK_NUM_CODES];
    if (!dispatch_table[0]) [[unlikely]] {
        for (void *&entry : dispatch_table) entry = &&op_generic;
#define SET_ENTRY(token) dispatch_table[instr_index(token)] = &&op_##token;
        LOOP_INSTRS(SET_ENTRY)
#undef SET_ENTRY
        dispatch_table[0] = &&op_escape;
        for (void *&entry : number_then) entry = &&number_plain;
#define SET_NUMBER_THEN(token, label) number_then[instr_index(token)] = &&label;
        SET_NUMBER_THEN(F_ADD, number_add)
        SET_NUMBER_THEN(F_SUBTRACT, number_subtract)
        SET_NUMBER_THEN(F_MULTIPLY, number_multiply)
        SET_NUMBER_THEN(F_DIVIDE, number_divide)
        SET_NUMBER_THEN(F_MOD, number_mod)
        SET_NUMBER_THEN(F_AND, number_and)
        SET_NUMBER_THEN(F_OR, number_or)
        SET_NUMBER_THEN(F_XOR, number_xor)
        SET_NUMBER_THEN(F_LSH, number_lsh)
        SET_NUMBER_THEN(F_RSH, number_rsh)
        SET_NUMBER_THEN(F_LT, number_lt)
        SET_NUMBER_THEN(F_GT, number_gt)
        SET_NUMBER_THEN(F_LE, number_le)
        SET_NUMBER_THEN(F_GE, number_ge)
        SET_NUMBER_THEN(F_EQ, number_eq)
        SET_NUMBER_THEN(F_NE, number_ne)
#undef SET_NUMBER_THEN
#define SET_QUICK(name)                                      \
        quick_labels[QUICK_##name] = &&quick_##name;         \
        quick_labels[QUICK_##name##_LOCAL] = &&quick_##name##_local;
        QUICK_OPERATORS(SET_QUICK)
#undef SET_QUICK
#define SET_QUICK(name) quick_labels[QUICK_##name] = &&quick_##name;
        QUICK_ENDS(SET_QUICK) QUICK_FORS(SET_QUICK)
#undef SET_QUICK
    }
#define QUICK_LABELS quick_labels
#else
#define QUICK_LABELS nullptr
#endif
    // The translation of the instruction just fetched (interpret_quick.h),
    // made on its first run, when it has one and the stack has room for
    // what its instructions push; null otherwise.
#ifdef DISPATCH_BY_SWITCH
    // The switch loop goes to the code of a translation's first op or end.
#define QUICK_GOTO_CASE(name) \
    case QUICK_##name:        \
        goto quick_##name;
#endif
    auto quick_ops = [&]() ALWAYS_INLINE -> const quick_op * {
        unsigned offset = static_cast<unsigned>(ip - 1 - code);
        const quick_table *quick = current_prog->quick;
        unsigned entry = quick ? quick->at[offset] : 0;
        if (entry == 0) [[unlikely]] {
            save_registers();  // for the trace, should memory run out
            entry = quick_translate(current_prog, offset, QUICK_LABELS);
            quick = current_prog->quick;
        }
        if (entry > 1 && top < start_of_stack + EVALUATOR_STACK_SIZE - 1 - QUICK_MAX_DEPTH)
            return quick->stmts[entry - 2].ops;
        return nullptr;
    };
    for (;;) {
#ifdef DISPATCH_BY_SWITCH
    next_instruction:
#endif
        FETCH();
        DISPATCH(index) {
        CASE(F_LOCAL_NAME): {
            // A value that reads as 0 (destructed object, dead closure)
            // goes through the handler.
            svalue *local = &frame[ip[0]];
            if (stack_full()) SLOW;
            if (local->type == T_INTEGER) {
                ip++;
                set_int(++top, local->u.number);
                NEXT;
            }
            if (local->type == T_FUNCTION) SLOW;
            if (local->type == T_OBJECT) {
                object *ob = local->u.ob;
                if (object_destructed(ob)) SLOW;
                add_ref(ob, "ass to var");
                ip++;
                move_slot(++top, local);
                NEXT;
            }
            ip++;
            assign_svalue_no_free(top + 1, local);
            top++;
            NEXT;
        }
        CASE(F_NUMBER): {
            n = load_i64(ip);
#ifndef DISPATCH_BY_SWITCH
            // The slot below the stack is never an integer.
            if (top->type == T_INTEGER) goto *number_then[ip[8]];
        number_plain:
#endif
            if (stack_full()) SLOW;
            ip += 8;
            *++top = make_int(n);
            NEXT;
#ifndef DISPATCH_BY_SWITCH
            // The operator is counted as FETCH would count it; a zero
            // divisor is left to the operator's own case.
#define NUMBER_THEN(fn)                       \
            top->u.number = fn(top->u.number, n); \
            ip += 9;                          \
            CHARGE();                         \
            NEXT;
        number_add: NUMBER_THEN(wrap_add)
        number_subtract: NUMBER_THEN(wrap_sub)
        number_multiply: NUMBER_THEN(wrap_mul)
        number_and: NUMBER_THEN([](int64_t a, int64_t b) { return a & b; })
        number_or: NUMBER_THEN([](int64_t a, int64_t b) { return a | b; })
        number_xor: NUMBER_THEN([](int64_t a, int64_t b) { return a ^ b; })
        number_lsh: NUMBER_THEN(shift_left)
        number_rsh: NUMBER_THEN(shift_right)
        number_divide:
            if (n == 0) goto number_plain;
            NUMBER_THEN(int_divide)
        number_mod:
            if (n == 0) goto number_plain;
            NUMBER_THEN(int_remainder)
#undef NUMBER_THEN
            // A comparison with the constant, and the jump behind it.
#define NUMBER_COMPARE(op)                        \
            {                                     \
                ip += 9;                          \
                CHARGE();                         \
                bool result = top->u.number op n; \
                COMPARE_RESULT(top, result)       \
            }
        number_lt: NUMBER_COMPARE(<)
        number_gt: NUMBER_COMPARE(>)
        number_le: NUMBER_COMPARE(<=)
        number_ge: NUMBER_COMPARE(>=)
        number_eq: NUMBER_COMPARE(==)
        number_ne: NUMBER_COMPARE(!=)
#undef NUMBER_COMPARE
#endif
        }
        CASE(F_CONST0):
            if (stack_full()) SLOW;
            *++top = make_int(0);
            NEXT;
        CASE(F_CONST1):
            if (stack_full()) SLOW;
            *++top = make_int(1);
            NEXT;
        CASE(F_ADD): INT_BINARY(wrap_add(a->u.number, b->u.number))
        CASE(F_SUBTRACT): INT_BINARY(wrap_sub(a->u.number, b->u.number))
        CASE(F_MULTIPLY): INT_BINARY(wrap_mul(a->u.number, b->u.number))
        CASE(F_DIVIDE): {
            // A zero divisor raises in the handler; -1 wraps like negation.
            INT_OPERANDS(a, b);
            if (b->u.number == 0) SLOW;
            a->u.number = int_divide(a->u.number, b->u.number);
            top = a;
            NEXT;
        }
        CASE(F_MOD): {
            INT_OPERANDS(a, b);
            if (b->u.number == 0) SLOW;
            a->u.number = int_remainder(a->u.number, b->u.number);
            top = a;
            NEXT;
        }
        CASE(F_AND): INT_BINARY(a->u.number & b->u.number)
        CASE(F_OR): INT_BINARY(a->u.number | b->u.number)
        CASE(F_XOR): INT_BINARY(a->u.number ^ b->u.number)
        CASE(F_LSH): INT_BINARY(shift_left(a->u.number, b->u.number))
        CASE(F_RSH): INT_BINARY(shift_right(a->u.number, b->u.number))
        CASE(F_LT): INT_COMPARE(<)
        CASE(F_GT): INT_COMPARE(>)
        CASE(F_LE): INT_COMPARE(<=)
        CASE(F_GE): INT_COMPARE(>=)
        CASE(F_EQ): INT_COMPARE(==)
        CASE(F_NE): INT_COMPARE(!=)
        CASE(F_JUMP): {
            // The jump back of `for (...; i < 10; i++)` runs the step and
            // the test with it when its translation can run here (see
            // QUICK_FORS); a jump to anything but an lvalue push is never
            // one.
            if (code[load_u16(ip)] == instr_index(F_PUSH_LOCAL_VARIABLE_LVALUE)) {
                quick_at = quick_ops();
                if (quick_at) {
#ifdef DISPATCH_BY_SWITCH
                    switch (quick_at->op) {
                        QUICK_FORS(QUICK_GOTO_CASE)
                    default: break;
                    }
#else
                    goto *reinterpret_cast<void *>(quick_at->op);
#endif
                }
            }
        jump_plain:
            ip = code + load_u16(ip);
            // `return e;` ends in a jump to the function's closing return.
            if (*ip == instr_index(F_RETURN)) {
                ip++;
                CHARGE();
                goto return_instruction;
            }
            NEXT;
        }
        CASE(F_JUMP_WHEN_ZERO): {
            if (top->type != T_INTEGER) SLOW;
            bool zero = top->u.number == 0;
            top--;
            ip = zero ? code + load_u16(ip) : ip + 2;
            NEXT;
        }
        CASE(F_JUMP_WHEN_NON_ZERO): {
            if (top->type != T_INTEGER) SLOW;
            bool zero = top->u.number == 0;
            top--;
            ip = zero ? ip + 2 : code + load_u16(ip);
            NEXT;
        }
        CASE(F_POP_VALUE):
            if (top->type != T_INTEGER) SLOW;
            top--;
            NEXT;
        CASE(F_PUSH_LOCAL_VARIABLE_LVALUE): {
            {
                // An integer statement on a local runs as one step when
                // its translation can run here (interpret_quick.h).  (The
                // limit is checked at the end, before anything changes.)
                const quick_op *ops = quick_ops();
                if (ops) {
#ifdef DISPATCH_BY_SWITCH
                    if (quick_value(ops, frame, quick_acc, quick_at)) {
                        switch (quick_at->op) {
                            QUICK_ENDS(QUICK_GOTO_CASE)
                        default: break;
                        }
                    }
#else
                    quick_at = ops;
                    goto *reinterpret_cast<void *>(quick_at->op);
#endif
                }
            }
        quick_bail:
            if (stack_full()) SLOW;
            svalue *local = &frame[*ip++];
            *++top = make_lvalue(local);
            // An assignment's right-hand side often starts with an integer
            // variable: its F_LOCAL_NAME is run at once, counted as FETCH
            // would count it.
            if (*ip == instr_index(F_LOCAL_NAME) && frame[ip[1]].type == T_INTEGER && !stack_full()) {
                ip++;
                CHARGE();
                set_int(top + 1, frame[*ip++].u.number);
                top++;
            }
            NEXT;
        }
        CASE(F_ASSIGN): {
            // An integer into a variable holding a number: nothing to
            // release but a container kept for the lvalue.
            svalue *lv = top - 1;
            if (lv->type != T_LVALUE || top->type != T_INTEGER) SLOW;
            svalue *target = lv->u.lvalue;
            // A number, a float or an invalid slot: nothing to release.
            if ((target->type & ~(T_INTEGER | T_FLOAT)) || target == top) SLOW;
            int64_t value = top->u.number;
            set_int(target, value);
            release_owner(lv);
            STATEMENT_BEHIND(lv);
            set_int(lv, value);
            top = lv;
            NEXT;
        }
        CASE(F_ADD_EQ): {
            svalue *lv = top - 1;
            if (lv->type != T_LVALUE || top->type != T_INTEGER) SLOW;
            svalue *target = lv->u.lvalue;
            if (target->type != T_INTEGER) SLOW;
            int64_t sum = wrap_add(target->u.number, top->u.number);
            target->u.number = sum;
            release_owner(lv);
            STATEMENT_BEHIND(lv);
            set_int(lv, sum);
            top = lv;
            NEXT;
        }
        CASE(F_INC): STEP(1, false)
        CASE(F_DEC): STEP(-1, false)
        CASE(F_POST_INC): STEP(1, true)
        CASE(F_POST_DEC): STEP(-1, true)
        CASE(F_CALL_VIRT): {
            program *own = current_object->prog;
            if (current_prog != own) SLOW;
            save_registers();
            call_own_virtual(own);
            load_registers();
            NEXT;
        }
        CASE(F_CALL_OTHER): {
            // The callee runs in this loop; its return (below) puts the
            // result in place of the target and the name.
            int num_arg = ip[0];
            save_registers();
            const fcache1 *t = prepare_call_other(top - num_arg + 1);
            if (t == nullptr) SLOW;
            if (t == &call_other_settled) {
                pc = ip + 1;
                load_registers();
                NEXT;
            }
            pc = ip + 1;
            object *ob = top[1 - num_arg].u.ob;
            program *callee = t->ff_prog;
            function *funp = t->ff_funp;
            push_frame<true>(ob, callee, funp);
            csp->ext_call = 1;
            csp->call_other = 1;
            csp->num_local_variables = num_arg - 2;
            current_prog = callee;
            inh_offset = t->ff_inh;
            previous_ob = current_object;
            current_object = ob;
            pc = setup_frame(funp);
            load_registers();
            NEXT;
        }
        CASE(F_STRING): {
            if (stack_full()) SLOW;
            unsigned offset = load_u16(ip);
            const program *running = current_prog;
            const rodata_sstring *slot = running->string_cache
                                             ? &running->string_cache[offset & running->string_cache_mask]
                                             : nullptr;
            char *str;
            if (slot && slot->offset == offset && slot->str) [[likely]] {
                str = slot->str;
                reference_sstring(str);
            } else {
                save_registers();
                str = probe_string_cache(current_prog, offset);
            }
            ip += 2;
            *++top = make_string_value(str, STRING_SSTRING);
            NEXT;
        }
        CASE(F_RETURN):
        return_instruction: {
            int leave = csp->extern_call;
            int call_other_return = csp->call_other;
            if (top > frame) {
                // Numbers and floats own nothing: only other values are
                // released (and their slots zeroed, as the release does).
                // The scan for them calls nothing.
                svalue result;
                move_slot(&result, top);
                svalue *s = top - 1;
                while (s >= frame && !(s->type & ~(T_INTEGER | T_FLOAT))) s--;
                for (; s >= frame; s--)
                    if (s->type & ~(T_INTEGER | T_FLOAT)) {
                        // Freeing a container may take long; a string is quick.
                        if (s->type != T_STRING) {
                            save_registers();
                            clock_bracket();
                        }
                        free_svalue(s);
                    }
                top = frame;
                move_slot(top, &result);
            }
            save_registers();
            if (leave) {
                DRIVER_CHECK(csp >= control_stack);
                pop_frame<true>();
                return;
            }
            pop_frame<false>();
            load_registers();
            if (call_other_return) {
                // The name is a shared string and the target an object:
                // their releases are inline.
                svalue result;
                move_slot(&result, top);
                top -= 2;
                save_registers();
                if (top[1].type == T_STRING && top[1].string_type == STRING_SSTRING)
                    free_sstring(top[1].u.string);
                else
                    free_svalue(top + 1);
                if (top->type == T_OBJECT)
                    free_object(top->u.ob, "free_svalue");
                else
                    free_svalue(top);
                move_slot(top, &result);
            }
            NEXT;
        }
        CASE(F_CATCH):
            save_registers();
            run_catch();
            load_registers();
            NEXT;
        CASE(F_END_CATCH):
            save_registers();
            push_pop_error_context(-1);
            catch_level--;
            push_number(0);
            return;
        CASE(F_TRY):
            save_registers();
            run_try();
            load_registers();
            NEXT;
        CASE(F_END_TRY): {
            save_registers();
            push_pop_error_context(-1);
            catch_level--;
            pc = ip;
            return;
        }
        // The ends of quick statements, and in the threaded loop their
        // operations, each of which jumps to the next.  Whatever fails
        // leaves everything as it was and runs the statement one
        // instruction at a time.
#ifndef DISPATCH_BY_SWITCH
#define QUICK_BAIL goto quick_bail
#define QUICK_BLOCKS(name, expr)                                    \
        quick_##name##_local:                                       \
            if (frame[quick_at->k].type != T_INTEGER) goto quick_bail; \
            quick_v = frame[quick_at->k].u.number;                  \
            goto quick_##name##_run;                                \
        quick_##name:                                               \
            quick_v = quick_at->k;                                  \
        quick_##name##_run: {                                       \
            int64_t &acc = quick_acc, &v = quick_v;                 \
            expr;                                                   \
        }                                                           \
            quick_at++;                                             \
            goto *reinterpret_cast<void *>(quick_at->op);
        QUICK_OPERATIONS(QUICK_BLOCKS)
#undef QUICK_BLOCKS
#undef QUICK_BAIL
#endif
        // A for loop's piece: all nine instructions are counted, and with
        // fewer left before the limit they run one by one, so that the
        // limit strikes where it would.
#define QUICK_FOR_BLOCK(name, cmp)                                                        \
        quick_##name: {                                                                  \
            uintptr_t data = quick_at[1].op;                                             \
            svalue *var = &frame[quick_for_slot(data)];                                  \
            if (var->type != T_INTEGER || budget < QUICK_FOR_COST) goto jump_plain;      \
            int64_t now = wrap_add(var->u.number, quick_for_step(data));                 \
            var->u.number = now;                                                         \
            budget -= QUICK_FOR_COST;                                                    \
            int64_t to = quick_at[1].k;                                                  \
            ip = code + (now cmp quick_at->k ? quick_for_holds(to) : quick_for_fails(to)); \
            NEXT;                                                                        \
        }
        QUICK_FOR_BLOCK(FOR_LT, <)
        QUICK_FOR_BLOCK(FOR_GT, >)
        QUICK_FOR_BLOCK(FOR_LE, <=)
        QUICK_FOR_BLOCK(FOR_GE, >=)
        QUICK_FOR_BLOCK(FOR_EQ, ==)
        QUICK_FOR_BLOCK(FOR_NE, !=)
#undef QUICK_FOR_BLOCK
        // The ends store the result once the limit allows the statement's
        // instructions and the target can take it.  As F_ASSIGN's own
        // case: a number, a float or an invalid slot holds nothing to
        // release; += and ++ take an integer.
#define QUICK_END(name, takes, store)                           \
        quick_##name: {                                         \
            int64_t k = quick_at->k;                            \
            svalue *target = &frame[quick_end_target(k)];       \
            if (budget < quick_end_cost(k) || !(takes)) goto quick_bail; \
            store;                                              \
            budget -= quick_end_cost(k);                        \
            ip = code + quick_end_offset(k);                    \
            NEXT;                                               \
        }
        QUICK_END(END_ASSIGN, !(target->type & ~(T_INTEGER | T_FLOAT)), set_int(target, quick_acc))
        QUICK_END(END_ADD_EQ, target->type == T_INTEGER,
                  target->u.number = wrap_add(target->u.number, quick_acc))
        QUICK_END(END_STEP, target->type == T_INTEGER,
                  target->u.number = wrap_add(target->u.number, quick_end_step(k)))
#undef QUICK_END
#ifndef DISPATCH_BY_SWITCH
        op_escape:
            index = load_u16(ip);
            ip += 2;
            goto *dispatch_table[index];
#endif
        OTHERWISE:
        generic_instruction: {
            const instr &in = instrs[index];
            int num_arg = in.min_arg;
            if (in.min_arg != in.max_arg) num_arg = *ip++;
            save_registers();
            bracket_clock();
            check_first_arguments(in, num_arg);
            efun_table[index](num_arg);
            load_registers();
            NEXT;
        }
        }
    }
}
