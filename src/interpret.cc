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

#include <sys/time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "array.h"
#include "exec.h"
#include "instrs.h"
#include "interpret_impl.h"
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
double last_execution;

static FILE *trace_calls_file;
static long double profile_timebase = 60.0L;
static long double profile_exp_mtimebase = -expm1l(-1.0L / 60.0L);

double current_cpu() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec + tv.tv_usec * 1e-6;
}

void set_profile_timebase(long double t) {
    if (t <= 0) return;
    profile_timebase = t;
    profile_exp_mtimebase = -expm1l(-1.0L / t);
}

long double get_profile_timebase() { return profile_timebase; }

static double decay(double now, double last) {
    return exp(-(now - last) / static_cast<double>(profile_timebase));
}

void update_prog_profile(program *prog, double now, double delta, double) {
    double m = static_cast<double>(profile_exp_mtimebase);
    prog->cpu += delta;
    prog->cpu_avg = decay(now, prog->last_avg_update) * prog->cpu_avg + m * delta;
    prog->last_avg_update = now;
}

void update_func_profile(function *funp, double now, double delta, double tot_delta, int calls) {
    double m = static_cast<double>(profile_exp_mtimebase);
    double e = decay(now, funp->last_call_update);
    funp->num_calls += calls;
    funp->time_spent += delta;
    funp->tot_time_spent += tot_delta;
    funp->avg_time = e * funp->avg_time + m * delta;
    funp->avg_tot_time = e * funp->avg_tot_time + m * tot_delta;
    funp->avg_calls = e * funp->avg_calls + m * calls;
    funp->last_call_update = now;
}

void set_trace_calls(int on) {
    if (on && !trace_calls) {
        trace_calls_file = fopen("TRACE_CALLS", "w");
        if (!trace_calls_file) return;
        setvbuf(trace_calls_file, nullptr, _IOFBF, 1 << 20);
        trace_calls = 1;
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

void push_control_stack(object *ob, program *prog, function *funp) {
    if (csp >= control_stack + CONTROL_STACK_SIZE - 1) error("Too deep recursion.\n");
    csp++;
    csp->ob = current_object;
    csp->prev_ob = previous_ob;
    csp->prog = current_prog;
    csp->extern_call = 0;
    csp->ext_call = 0;
    csp->fp = fp;
    if (current_prog) csp->pc = static_cast<unsigned>(pc - program_code(current_prog));
    csp->funp = funp;
    csp->inh_offset = inh_offset;

    double now = current_cpu();
    if (trace_calls) {
        if (csp == control_stack)
            fprintf(trace_calls_file, "%.3f %.6f\n", (now - last_execution) * 1000, now);
        fprintf(trace_calls_file, "%*s%s %s %s()\n", 4 * frame_depth(csp), "",
                ob && ob->name ? ob->name : "", prog && prog->name ? prog->name : "",
                funp ? funp->name : "???");
    }
    if (csp > control_stack) csp[-1].frame_cpu += now - csp[-1].startcpu;
    csp->startcpu = csp->frame_start = now;
    csp->frame_cpu = 0;
}

void pop_control_stack() {
    DRIVER_CHECK(csp >= control_stack);
    double now = current_cpu();
    double delta = csp->frame_cpu + (now - csp->startcpu);
    double tot = now - csp->frame_start;
    if (current_prog) update_prog_profile(current_prog, now, delta, tot);
    if (csp->funp) update_func_profile(csp->funp, now, delta, tot, 1);
    if (csp == control_stack)
        last_execution = now;
    else
        csp[-1].startcpu = now;
    trace_frame_end(csp, delta, tot);
    if (trace_calls && csp == control_stack) fputc('\n', trace_calls_file);

    current_object = csp->ob;
    current_prog = csp->prog;
    if (current_prog) pc = program_code(current_prog) + csp->pc;
    previous_ob = csp->prev_ob;
    fp = csp->fp;
    inh_offset = csp->inh_offset;
    csp--;
}

// Unwinds frames down to (not including) `bottom`, accounting each as a
// return would.  The program running in a frame is current_prog for the
// top one and, below it, the prog saved by the frame above.
static void unwind_frames(struct control_stack *bottom) {
    if (csp <= bottom) return;
    double now = current_cpu();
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

unsigned char *setup_new_frame(function *funp) {
    previous_ob_access_time = current_object->time_of_ref;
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

const char *get_srccode_position_if_any() {
    if (!current_prog) return "";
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

static uint16_t read_address(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// F_CATCH: the operand is the address just behind the matching F_END_CATCH.
static void run_catch() {
    unsigned char *body = pc + 2;
    pc = program_code(current_prog) + read_address(pc);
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
        unsigned handler = read_address(pc);
        assign_svalue(&fp[pc[2]], &catch_value);
        pc = program_code(current_prog) + handler;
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
    error("Bad argument %d to %s(), received type was %s \n", n, get_f_name(index + INSTR_TOKEN_BASE),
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
    printf("eval_cost too big %lld (%s)\n", static_cast<long long>(eval_cost), get_srccode_position_if_any());
    eval_cost = 0;
    error("Too long evaluation. Execution aborted.\n");
}

void eval_instruction(unsigned char *p) {
    pc = p;
    for (;;) {
        int index = *pc;
        if (index == 0) {
            index = read_address(pc + 1);
            pc += 2;
        }
        pc++;
        if (++eval_cost > MAX_EVAL_COST && !unlimited) cost_exceeded();
        const instr &in = instrs[index];
        int num_arg = in.min_arg;
        if (in.min_arg != in.max_arg) num_arg = *pc++;
        check_first_arguments(in, num_arg);

        switch (index) {
        case instr_index(F_RETURN): {
            int leave = csp->extern_call;
            if (sp > fp) {
                svalue result = *sp--;
                while (sp >= fp) free_svalue(sp--);
                *++sp = result;
            }
            pop_control_stack();
            if (leave) return;
            break;
        }
        case instr_index(F_CATCH):
            run_catch();
            break;
        case instr_index(F_END_CATCH):
            push_pop_error_context(-1);
            catch_level--;
            push_number(0);
            return;
        case instr_index(F_TRY):
            run_try();
            break;
        case instr_index(F_END_TRY): {
            unsigned char *after = pc;
            push_pop_error_context(-1);
            catch_level--;
            pc = after;
            return;
        }
        default:
            efun_table[index](num_arg);
            break;
        }
    }
}
