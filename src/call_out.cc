// Alarms.
//
// Each object keeps its alarms in `call_outs`, sorted by due time (equal
// times in order of creation).  An object with alarms is in exactly one of
// two places: the wheel slot of its first alarm (objects of a slot sorted
// by their first alarm's time, linked through `next_call_out`), or behind
// its `callout_task`, which runs one due alarm per turn.  Objects without
// alarms are in neither.
//
// The wheel has 16384 slots of 1/128 second, so one revolution is 128
// seconds and a slot may hold objects of later revolutions; the scan takes
// objects from a slot's head only while they are due, so those wait for
// their turn.  `last` is the alarm time the wheel has been scanned up to:
// an alarm due at or before it can no longer be found by the scan and goes
// straight to a task.
#include "call_out.h"

#include <sys/time.h>

#include <cmath>
#include <cstring>

#include "array.h"
#include "backend.h"
#include "interpret.h"
#include "interpret_closure.h"
#include "interpret_impl.h"
#include "main.h"
#include "mstring.h"
#include "mudstat.h"
#include "object.h"
#include "signals.h"
#include "simulate.h"

static object *call_outs[CALL_OUT_WHEEL_SIZE];
static double last;
static int64_t call_id;
int64_t num_call;
int64_t call_out_size;
int64_t current_call_out_id;
object *current_call_out_object;
int inhibitcallouts;

// Called once at boot, before the master can set the first alarm; without
// it (the -t switch) identifiers start at 0.
void init_call_out() {
    call_id = 1;
    last = 0;
}

// ---------------------------------------------------------------------------
// The wheel

// The slot of an alarm due at `when`.  Times too large for an exact slot
// number (an alarm set a practically infinite delay ahead) share slot 0;
// the scan never finds them due.
static int slot_of(double when) {
    double t = std::floor(when * CALL_OUT_SLOTS_PER_SECOND);
    if (!(t >= 0 && t < 9.0e15)) return 0;
    return static_cast<int>(static_cast<int64_t>(t) & (CALL_OUT_WHEEL_SIZE - 1));
}

static bool in_wheel(const object *ob) { return ob->call_outs && !ob->callout_task; }

// Inserts `ob` into the slot of its first alarm, before the first object
// due at the same time or later.
static void insert_in_slot(object *ob) {
    double when = ob->call_outs->when;
    object **link = &call_outs[slot_of(when)];
    while (*link && (*link)->call_outs->when < when) link = &(*link)->next_call_out;
    ob->next_call_out = *link;
    *link = ob;
}

// Takes `ob` out of the slot of its first alarm.
static void remove_from_slot(object *ob) {
    object **link = &call_outs[slot_of(ob->call_outs->when)];
    while (*link && *link != ob) link = &(*link)->next_call_out;
    DRIVER_CHECK(*link == ob);
    *link = ob->next_call_out;
    ob->next_call_out = nullptr;
}

// Gives `ob` (with alarms, in no slot, without a task) its alarm task.
static void start_task(object *ob) {
    ob->callout_task = create_task(run_call_out, ob);
}

// Puts `ob` (with alarms, in no slot, without a task) where its first
// alarm will be found: a task when the scan has passed that time already,
// else the alarm's slot.
static void place(object *ob) {
    if (ob->call_outs->when <= last)
        start_task(ob);
    else
        insert_in_slot(ob);
}

// ---------------------------------------------------------------------------
// Alarm records

static void free_call(call *c) {
    free_closure(c->func);
    if (c->command_giver) free_object(c->command_giver, "call_out");
    free(c);
    num_call--;
    call_out_size -= CALL_OUT_RECORD_BYTES;
}

// Links `c` into ob's list before the first alarm due strictly later
// (`after_equal`) or at the same time or later (otherwise).
static void link_call(object *ob, call *c, bool after_equal) {
    call **link = &ob->call_outs;
    if (after_equal)
        while (*link && (*link)->when <= c->when) link = &(*link)->next;
    else
        while (*link && (*link)->when < c->when) link = &(*link)->next;
    c->next = *link;
    *link = c;
}

int64_t new_call_out(closure *fun, double delay, double reload) {
    object *ob = current_object;
    if (ob->num_callouts >= MAX_CALL_OUTS_PER_OBJECT) {
        delete_all_calls(ob);
        error("too many alarms in object\n");
    }
    if (delay < 0) delay = 0;
    call *c = static_cast<call *>(xalloc(sizeof(call)));
    add_count16(fun->ref);
    c->func = fun;
    c->reload = reload < 0 ? -1.0 : reload;
    c->id = call_id++;
    c->when = alarm_time + delay;
    c->command_giver = command_giver;
    if (command_giver) add_ref(command_giver, "call_out");
    ob->num_callouts++;
    num_call++;
    call_out_size += CALL_OUT_RECORD_BYTES;

    // The object leaves its slot before its first alarm changes, because
    // the slot is found from that alarm.
    bool becomes_first = !ob->call_outs || c->when < ob->call_outs->when;
    if (becomes_first && in_wheel(ob)) remove_from_slot(ob);
    link_call(ob, c, true);
    if (becomes_first && !ob->callout_task) place(ob);
    return c->id;
}

void delete_call(object *ob, int64_t id) {
    call **link = &ob->call_outs;
    while (*link && (*link)->id != id) link = &(*link)->next;
    call *c = *link;
    if (!c) return;
    bool first = c == ob->call_outs;
    bool wheel = first && in_wheel(ob);
    if (wheel) remove_from_slot(ob);
    *link = c->next;
    ob->num_callouts--;
    free_call(c);
    if (wheel && ob->call_outs) insert_in_slot(ob);
}

void delete_all_calls(object *ob) {
    if (in_wheel(ob)) remove_from_slot(ob);
    while (call *c = ob->call_outs) {
        ob->call_outs = c->next;
        free_call(c);
    }
    ob->num_callouts = 0;
    // The running task is only unmarked here; the main loop releases it.
    remove_task(ob->callout_task);
    ob->callout_task = nullptr;
}

void call_out_swap_objects(object *ob1, object *ob2) {
    bool wheel1 = in_wheel(ob1), wheel2 = in_wheel(ob2);
    if (wheel1) remove_from_slot(ob1);
    if (wheel2) remove_from_slot(ob2);
    std::swap(ob1->call_outs, ob2->call_outs);
    std::swap(ob1->num_callouts, ob2->num_callouts);
    std::swap(ob1->callout_task, ob2->callout_task);
    if (ob1->callout_task) ob1->callout_task->arg = ob1;
    if (ob2->callout_task) ob2->callout_task->arg = ob2;
    if (wheel2) insert_in_slot(ob1);
    if (wheel1) insert_in_slot(ob2);
}

// ---------------------------------------------------------------------------
// The scan

// Takes every due object (first alarm at or before `end`) from the head of
// slot `s` into a task of its own.
static int take_due(int s, double end) {
    int queued = 0;
    while (object *ob = call_outs[s]) {
        if (ob->call_outs->when > end) break;
        call_outs[s] = ob->next_call_out;
        ob->next_call_out = nullptr;
        start_task(ob);
        queued++;
    }
    return queued;
}

// Seconds from `last` to the next alarm within the longest wait, found
// from the heads of the slots that cover that span; 0 for one that is due.
static double next_wait() {
    int64_t from = static_cast<int64_t>(std::floor(last * CALL_OUT_SLOTS_PER_SECOND));
    int64_t to = static_cast<int64_t>(std::floor((last + CALL_OUT_MAX_WAIT) * CALL_OUT_SLOTS_PER_SECOND));
    for (int64_t s = from; s <= to; s++) {
        object *ob = call_outs[s & (CALL_OUT_WHEEL_SIZE - 1)];
        if (!ob) continue;
        double when = ob->call_outs->when;
        if (when <= last) return 0;
        if (when - last < CALL_OUT_MAX_WAIT) return when - last;
    }
    return CALL_OUT_MAX_WAIT;
}

static void set_wait(struct timeval *tvp, double wait) {
    long sec = static_cast<long>(wait);
    long usec = std::lround((wait - static_cast<double>(sec)) * 1e6);
    if (usec >= 1000000) {
        sec++;
        usec -= 1000000;
    }
    tvp->tv_sec = sec;
    tvp->tv_usec = usec;
}

int call_out(struct timeval *tvp) {
    if (inhibitcallouts) {
        if (tvp) set_wait(tvp, CALL_OUT_MAX_WAIT);
        return 0;
    }
    int queued = 0;
    if (alarm_time - last >= CALL_OUT_WHEEL_SIZE / CALL_OUT_SLOTS_PER_SECOND) {
        // More than a revolution behind (the process was stopped, say):
        // one sweep over every slot finds everything that is due.
        for (int s = 0; s < CALL_OUT_WHEEL_SIZE; s++) queued += take_due(s, alarm_time);
        last = alarm_time;
    }
    while (last <= alarm_time) {
        double end = std::min(last + 2.0, alarm_time);
        int64_t from = static_cast<int64_t>(std::floor(last * CALL_OUT_SLOTS_PER_SECOND));
        int64_t to = static_cast<int64_t>(std::floor(end * CALL_OUT_SLOTS_PER_SECOND));
        for (int64_t s = from; s <= to; s++) queued += take_due(static_cast<int>(s & (CALL_OUT_WHEEL_SIZE - 1)), end);
        last = end;
        if (end >= alarm_time) break;
    }
    if (tvp) set_wait(tvp, next_wait());
    return queued;
}

// ---------------------------------------------------------------------------
// Running one alarm

// The command giver of the call: the alarm's own while it is alive and
// living, else the object itself when it is living, else none.  A
// destructed command giver is forgotten.
static object *alarm_command_giver(call *c, object *ob) {
    if (c->command_giver && object_destructed(c->command_giver)) {
        free_object(c->command_giver, "call_out");
        c->command_giver = nullptr;
    }
    if (c->command_giver && (c->command_giver->flags & O_ENABLE_COMMANDS)) return c->command_giver;
    if (ob->flags & O_ENABLE_COMMANDS) return ob;
    return nullptr;
}

// Moves a repeating alarm to the next point after now of its own grid.
static void reschedule_repeating(object *ob, call *c) {
    if (c->reload < 1e-12)
        c->when = alarm_time;
    else
        c->when = alarm_time - std::fmod(alarm_time - c->when, c->reload) + c->reload;
    if (c->when < alarm_time) c->when = alarm_time;
    link_call(ob, c, false);
}

// The statistics label of an alarm: "CAO:" and the printed function value.
static void report_alarm_cost(closure *f, int64_t cost) {
    char label[1024] = "CAO:";
    write_closure(f, label + 4, label + 4 + 1019);
    print_mudstatus(label, cost, get_millitime(), get_processtime());
}

// Calls the alarm's function value under an error context of its own;
// false when it raised an error.
static bool call_alarm(closure *f) {
    return with_error_context([&] {
        update_alarm_av();
        call_var(0, f);
        pop_stack();
    });
}

void run_call_out(void *arg) {
    object *ob = static_cast<object *>(arg);
    task *self = ob->callout_task;
    call *c = ob->call_outs;
    if (inhibitcallouts || !c || c->when > alarm_time) {
        ob->callout_task = nullptr;
        if (c) insert_in_slot(ob);
        return;
    }
    ob->call_outs = c->next;
    bool repeating = c->reload >= 0;
    int64_t id = c->id;
    current_call_out_id = repeating ? id : 0;
    if (repeating) reschedule_repeating(ob, c);

    object *giver = alarm_command_giver(c, ob);
    closure *f = c->func;
    if (s_flag) reset_mudstatus();
    eval_cost = 0;
    current_object = ob;
    current_call_out_object = ob;
    add_ref(ob, "run_call_out");
    if (giver) add_ref(giver, "run_call_out");
    command_giver = giver;
    current_interactive = nullptr;
    previous_ob = f->funobj != ob ? ob : nullptr;
    add_count16(f->ref);
    if (!repeating) {
        ob->num_callouts--;
        free_call(c);
    }

    bool ok = call_alarm(f);
    if (!ok) {
        clear_state();
        debug_message("Error in call out.\n");
        if (repeating) {
            debug_message("Call out %s turned off in %s.\n", getclosurename(f), ob->name);
            delete_call(ob, id);
        }
    } else if (s_flag) {
        report_alarm_cost(f, eval_cost);
    }
    free_closure(f);
    if (giver) free_object(giver, "run_call_out");
    current_call_out_object = nullptr;
    current_call_out_id = 0;
    previous_ob = nullptr;

    // The task may have changed hands meanwhile: destruction takes it away,
    // a swap of objects hands it (and its argument) to the other object.
    object *owner = static_cast<object *>(self->arg);
    if (owner->callout_task == self) {
        call *next = owner->call_outs;
        if (next && (next->when <= alarm_time || next->when <= last)) {
            reschedule_task(self);
        } else {
            owner->callout_task = nullptr;
            if (next) insert_in_slot(owner);
        }
    }
    free_object(ob, "run_call_out");
}

int set_inhibit_call_outs(int on) {
    int old = inhibitcallouts;
    inhibitcallouts = on;
    if (on || !old || !obj_list) return old;
    // Objects whose tasks ran while alarms were off went back to the slots
    // of alarms the scan had passed already; hand them tasks again.
    object *ob = obj_list;
    do {
        if (in_wheel(ob) && ob->call_outs->when <= last) {
            remove_from_slot(ob);
            start_task(ob);
        }
        ob = ob->next_all;
    } while (ob != obj_list);
    return old;
}

// ---------------------------------------------------------------------------
// Descriptions

static vector *describe(const call *c) {
    vector *v = allocate_array(5);
    v->item[0] = make_int(c->id);
    v->item[1] = make_string_value(make_mstring(getclosurename(c->func)), STRING_MSTRING);
    double left = c->when - alarm_time;
    v->item[2] = make_real(left > 0 ? left : 0.0);
    v->item[3] = make_real(c->reload);
    v->item[4] = make_vector_value(c->func->funargs);
    add_count16(c->func->funargs->ref);
    return v;
}

vector *get_call(object *ob, int64_t id) {
    for (call *c = ob->call_outs; c; c = c->next)
        if (c->id == id) return describe(c);
    return nullptr;
}

vector *get_calls(object *ob) {
    vector *v = allocate_array(ob->num_callouts);
    int i = 0;
    for (call *c = ob->call_outs; c && i < v->size; c = c->next) v->item[i++] = make_vector_value(describe(c));
    return v;
}

int dump_callouts(FILE *f) {
    int n = 0;
    if (!obj_list) return 0;
    object *ob = obj_list;
    do {
        for (call *c = ob->call_outs; c; c = c->next) {
            const char *giver = c->command_giver && !object_destructed(c->command_giver) ? c->command_giver->name
                                                                                          : "(void)";
            fprintf(f, "%s %s %9.6f %9.6f %s\n", ob->name, show_closure(c->func), c->when - alarm_time, c->reload,
                    giver);
            n++;
        }
        ob = ob->next_all;
    } while (ob != obj_list);
    return n;
}

// ---------------------------------------------------------------------------
// Built-in functions

// A new record calling what `f` calls, with `args` (taken over) as its
// bound arguments; `f` loses the caller's reference.  Records from the
// function-value cache are shared and must keep their empty arguments, so
// `f` itself is never changed.
static closure *with_arguments(closure *f, vector *args) {
    closure *g = alloc_closure(f->funtype);
    g->funno = f->funno;
    g->funinh = f->funinh;
    g->funobj = f->funobj;
    if (g->funobj) add_ref(g->funobj, "set_alarm");
    free_vector(g->funargs);
    g->funargs = args;
    free_closure(f);
    return g;
}

// The function value named `name` in the current object, or null when the
// name cannot be used.
static closure *named_alarm_function(const char *name, const char *who) {
    if (name[0] == '.' || !current_object || object_destructed(current_object)) return nullptr;
    return alloc_objclosurestr(FUN_LOCAL, name, current_object, who, 0);
}

// Schedules `f` (one reference, released here) and replaces the
// `num_arg` arguments by the id, or by 0 when `f` is null or its object is
// gone.
static void schedule_and_return(int num_arg, closure *f, double delay, double reload) {
    int64_t id = 0;
    if (f) {
        // The closure is released even when the limit error unwinds.
        struct holder {
            closure *f;
            ~holder() { free_closure(f); }
        } hold{f};
        if (!f->funobj || f->funtype == FUN_EFUN) error("set_alarm can only be called with a local function.");
        if (!object_destructed(f->funobj))
            id = new_call_out(f, delay > 0 ? delay : 0.0, reload > 0 ? reload : -1.0);
    }
    pop_n_elems(num_arg);
    push_number(id);
}

void f_set_alarm(int num_arg) {
    svalue *args = sp - num_arg + 1;
    svalue *fun = &args[2];
    double delay = args[0].u.real, reload = args[1].u.real;
    closure *f = nullptr;
    if (fun->type == T_STRING) {
        if (current_object) warnobsolete(current_object, "string as function in set_alarm");
        f = named_alarm_function(fun->u.string, "set_alarm");
        if (f && num_arg > 3) {
            // The extra arguments move into the alarm's own record.
            vector *v = allocate_array(num_arg - 3);
            for (int i = 0; i < num_arg - 3; i++) {
                v->item[i] = args[3 + i];
                args[3 + i] = const0;
            }
            f = with_arguments(f, v);
        }
    } else if (fun->type == T_FUNCTION && num_arg == 3) {
        f = fun->u.func;
        add_count16(f->ref);
    } else {
        bad_arg(3, F_SET_ALARM, fun);
    }
    schedule_and_return(num_arg, f, delay, reload);
}

void f_set_alarmv(int num_arg) {
    svalue *args = sp - num_arg + 1;
    if (args[2].type != T_STRING) bad_arg(3, F_SET_ALARMV, &args[2]);
    if (args[3].type != T_ARRAY) bad_arg(4, F_SET_ALARMV, &args[3]);
    if (current_object) warnobsolete(current_object, "set_alarmv");
    closure *f = named_alarm_function(args[2].u.string, "set_alarmv");
    if (f) {
        add_count16(args[3].u.vec->ref);  // shared with the caller's array
        f = with_arguments(f, args[3].u.vec);
    }
    schedule_and_return(num_arg, f, args[0].u.real, args[1].u.real);
}

void f_remove_alarm(int) {
    if (current_object) delete_call(current_object, sp->u.number);
    *sp = const0;
}

void f_get_alarm(int) {
    vector *v = current_object ? get_call(current_object, sp->u.number) : nullptr;
    *sp = v ? make_vector_value(v) : const0;
}

void f_get_all_alarms(int num_arg) {
    pop_n_elems(num_arg);
    push_vector(current_object ? get_calls(current_object) : allocate_array(0));
}
