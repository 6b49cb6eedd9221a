// The run queue, per-task scratch memory, the main loop and its neighbours:
// the boot preload, the shutdown sequence and the load averages.
//
// All LPC work after boot runs in tasks.  The queue is a circular doubly
// linked list through the sentinel `task_head`.  A running task is
// detached (null links); links pointing at the task itself mark it for
// re-queueing when it returns, which puts it behind everything queued while
// it ran.  The loop runs at most one task between two select passes, so a
// long queue never starves the network: with work queued, select only
// polls.
//
// Each task runs under a host-level error context of its own, with a
// cleared interpreter state and a full evaluation budget; afterwards its
// scratch memory and the objects destructed meanwhile are released.
#include "backend.h"

#include <sys/time.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "call_out.h"
#include "comm.h"
#include "ed.h"
#include "interpret.h"
#include "main.h"
#include "master.h"
#include "mudstat.h"
#include "ndesc.h"
#include "interpret_call.h"
#include "object.h"
#include "signals.h"
#include "simulate.h"
#include "super_snoop.h"

task task_head;
long num_tasks;
task *shutdown_task;
void (*select_routine)(struct timeval *tvp) = nd_select;

// ---------------------------------------------------------------------------
// Run queue

static bool queue_empty() { return task_head.next == &task_head; }

// Links the detached task `t` in front of `before`; the sentinel as
// `before` makes `t` the tail.
static void link_before(task *t, task *before) {
    t->next = before;
    t->prev = before->prev;
    before->prev->next = t;
    before->prev = t;
}

static void unlink_task(task *t) {
    t->prev->next = t->next;
    t->next->prev = t->prev;
    t->next = t->prev = nullptr;
}

// A detached task has null links, or links to itself when it is marked for
// re-queueing; anything else is a queued task.
static bool task_queued(const task *t) { return t->next != nullptr && t->next != t; }

void init_tasks() {
    task_head.fkn = nullptr;
    task_head.arg = nullptr;
    task_head.next = task_head.prev = &task_head;
    num_tasks = 0;
}

static task *new_task(void (*f)(void *), void *arg) {
    task *t = static_cast<task *>(xalloc(sizeof(task)));
    t->fkn = f;
    t->arg = arg;
    num_tasks++;
    return t;
}

task *create_task(void (*f)(void *), void *arg) {
    task *t = new_task(f, arg);
    link_before(t, &task_head);
    return t;
}

task *create_hiprio_task(void (*f)(void *), void *arg) {
    task *t = new_task(f, arg);
    link_before(t, task_head.next);
    return t;
}

void remove_task(task *t) {
    if (!t) return;
    if (!task_queued(t)) {
        // The running task: dropping a re-queue request is all it takes,
        // the loop releases the record when the task returns.
        t->next = t->prev = nullptr;
        return;
    }
    unlink_task(t);
    num_tasks--;
    free(t);
}

void reschedule_task(task *t) {
    if (!t || t->next == t) return;
    if (!t->next) {
        t->next = t->prev = t;
        return;
    }
    // Moving within the queue leaves num_tasks as it is.
    unlink_task(t);
    link_before(t, &task_head);
}

task *dequeue_task() {
    if (queue_empty()) return nullptr;
    task *t = task_head.next;
    unlink_task(t);
    num_tasks--;
    return t;
}

void finish_task(task *t) {
    if (t->next == t) {
        link_before(t, &task_head);
        num_tasks++;
    } else {
        free(t);
    }
}

// ---------------------------------------------------------------------------
// Per-task scratch memory

void **tmpmem;
size_t tmp_size;
size_t tmp_cur;

// The pointer array grows in steps of this many entries and never shrinks.
static const size_t TMPMEM_STEP = 1024;

void *tmpalloc(size_t size) {
    if (tmp_cur == tmp_size) {
        void **bigger = static_cast<void **>(xalloc((tmp_size + TMPMEM_STEP) * sizeof(void *)));
        if (tmp_cur) memcpy(bigger, tmpmem, tmp_cur * sizeof(void *));
        free(tmpmem);
        tmpmem = bigger;
        tmp_size += TMPMEM_STEP;
    }
    void *block = xalloc(size);
    tmpmem[tmp_cur++] = block;
    return block;
}

char *tmpstring_copy(const char *s) {
    size_t len = strlen(s);
    char *copy = static_cast<char *>(tmpalloc(len + 1));
    memcpy(copy, s, len + 1);
    return copy;
}

void tmpclean() {
    while (tmp_cur > 0) free(tmpmem[--tmp_cur]);
}

// ---------------------------------------------------------------------------
// Running one task

void clear_state() {
    current_object = nullptr;
    command_giver = nullptr;
    current_interactive = nullptr;
    previous_ob = nullptr;
    current_prog = nullptr;
    reset_machine();
}

// destruct2 releases what the object still holds and the list's
// reference, so the record goes once no value refers to it any more.  The
// list is taken from its head until empty because finishing one object may
// destruct and list others.
void remove_destructed_objects() {
    while (object *ob = obj_list_destruct) {
        obj_list_destruct = ob->next_all;
        ob->next_all = nullptr;
        destruct2(ob);
    }
}

static void task_cleanup() {
    clear_state();
    tmpclean();
    remove_destructed_objects();
    eval_cost = 0;
}

// The shared constant 0 is handed out by pointer to readers (a missing
// mapping key, for one); a write through such a pointer would change every
// later 0 read from it.  Debug builds check it after every task.
static void check_shared_zero() {
#ifndef NDEBUG
    DRIVER_CHECK(const0.type == T_INTEGER && const0.string_type == 0 && const0.u.number == 0);
#endif
}

void runtask(task *t) {
    // The context has no outer one: an error the task does not catch
    // unwinds to here and never further.
    gdexception ctx{nullptr, 0};
    gdexception *outer = exception;
    exception = &ctx;
    try {
        task_cleanup();
        t->fkn(t->arg);
    } catch (const error_unwind &) {
        // Already reported by error(); the clean-up below is all that is left.
    } catch (const std::bad_alloc &) {
        // Abandons the task like an uncaught error; the reserve goes (the
        // master hears of it from the loop) or the process ends.
        memory_exhausted();
    }
    // The clean-up runs under this context whatever the task left behind.
    exception = &ctx;
    task_cleanup();
    exception = outer;
    check_shared_zero();
}

// ---------------------------------------------------------------------------
// Main loop

// Tells the master that memory ran short.  The request is taken before the
// call so that a failing memory_failure is not retried on every pass.
static void slow_shut_down(void *) {
    shutdown_task = nullptr;
    int minutes = slow_shut_down_to_do;
    slow_shut_down_to_do = 0;
    push_number(minutes);
    apply_master_ob(M_MEMORY_FAILURE, 1);
}

static void check_slow_shut_down() {
    if (slow_shut_down_to_do && !shutdown_task)
        shutdown_task = create_hiprio_task(slow_shut_down, nullptr);
}

static void set_no_wait(struct timeval *tv) {
    tv->tv_sec = 0;
    tv->tv_usec = 0;
}

// An arithmetic trap cannot be resumed (returning would run the faulting
// instruction again) and no exception may leave a signal handler, so the
// LPC error "Floating point error.\n" cannot be raised from here.  The
// interpreter checks its operands before dividing instead, which makes a
// real trap a driver fault: it is reported and the process aborts.  A
// SIGFPE sent by a process (kill, sigqueue: si_code <= 0) is no fault and
// is ignored.
static void fpe_handler(int, siginfo_t *info, void *) {
    if (info->si_code <= 0) return;
    static const char msg[] = "Floating point error.\n";
    ssize_t ignored = write(2, msg, sizeof msg - 1);
    (void)ignored;
    abort();
}

void install_fpe_handler() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = fpe_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigaction(SIGFPE, &sa, nullptr);
}

// The descriptor callbacks run inside select; memory running out there
// goes into the out-of-memory path instead of ending the loop.
static void guarded_select(struct timeval *tv) {
    try {
        select_routine(tv);
    } catch (const std::bad_alloc &) {
        memory_exhausted();
    }
}

// One pass with nothing queued: signals and due alarms may produce work;
// otherwise select waits until the next alarm, at most 3 seconds.
static void idle_pass() {
    struct timeval tv;
    set_current_time();
    deliver_signals();
    call_out(&tv);
    if (!queue_empty()) set_no_wait(&tv);
    guarded_select(&tv);
    check_slow_shut_down();
}

// One task, then one select pass that only polls while work is waiting.
static void busy_pass() {
    set_current_time();
    task *t = dequeue_task();
    // The task's duration is taken on the alarm clock, which never runs
    // backwards; it equals the wall-clock duration otherwise.
    double started = alarm_time;
    runtask(t);
    set_current_time();
    add_load_event(&runq_av, (num_tasks + 1) * (alarm_time - started), current_time);
    deliver_signals();

    struct timeval tv;
    bool requeue = t->next == t;
    if (!queue_empty() || requeue) {
        call_out(nullptr);
        set_no_wait(&tv);
    } else if (call_out(&tv)) {
        set_no_wait(&tv);
    }
    guarded_select(&tv);
    check_slow_shut_down();
    finish_task(t);
}

static void shutdown_game();

void logon(object *ob) {
    object *save = current_object;
    current_object = ob;
    if (apply("logon", ob, 0, 1)) {
        current_object = save;
        return;
    }
    add_message("prog %s:\n", ob->name);
    fatal("Could not find logon on the player %s\n", ob->name);
}

void mainloop() {
    read_snoop_file();
    printf("Setting up ipc.\n");
    fflush(stdout);
    prepare_ipc();
    install_fpe_handler();
    for (;;) {
        // Only looked at between tasks: an idle pass never ends the loop.
        if (game_is_being_shut_down) {
            shutdown_game();
            return;
        }
        while (queue_empty()) idle_pass();
        busy_pass();
    }
}

// ---------------------------------------------------------------------------
// Boot preload and shutdown

static void report_anomaly() {
    clear_state();
    add_message("Anomaly in the fabric of world space.\n");
}

// Calls master apply `index` with a copy of `arg` under an error context of
// its own and a fresh evaluation budget; an error is reported as an anomaly
// and the caller goes on.
static void master_step(int index, const svalue *arg) {
    eval_cost = 0;
    if (!with_error_context([&] {
            push_svalue(arg);
            apply_master_ob(index, 1);
        }))
        report_anomaly();
}

static void preload_one(const svalue *file) {
    set_current_time();
    if (s_flag) reset_mudstatus();
    eval_cost = 0;
    if (!with_error_context([&] {
            push_svalue(file);
            apply_master_ob(M_PRELOAD_BOOT, 1);
            if (s_flag)
                print_mudstatus(file->type == T_STRING ? file->u.string : "", eval_cost, get_millitime(),
                                get_processtime());
        }))
        report_anomaly();
    tmpclean();
}

void preload_objects(int eflag) {
    set_current_time();
    // The master's result cell is overwritten by the next master call, so
    // `files` holds a reference of its own while the elements are loaded.
    svalue files = const0;
    bool started = with_error_context([&] {
        push_number(eflag);
        svalue *ret = apply_master_ob(M_START_BOOT, 1);
        if (ret && ret->type == T_ARRAY && ret->u.vec->size > 0) assign_svalue_no_free(&files, ret);
    });
    if (!started) {
        clear_state();
        add_message("Error in start_boot() in master_ob.\n");
        return;
    }
    if (files.type != T_ARRAY) return;
    for (int i = 0; i < files.u.vec->size; i++) preload_one(&files.u.vec->item[i]);
    free_svalue(&files);
    set_current_time();
}

// The master's start_shutdown, cleanup_shutdown for every element it
// returns and final_shutdown, each under its own error context; then the
// network goes down.  Tasks still queued are not run.
static void shutdown_game() {
    svalue list = const0;
    eval_cost = 0;
    if (!with_error_context([&] {
            svalue *ret = apply_master_ob(M_START_SHUTDOWN, 0);
            if (ret && ret->type == T_ARRAY) assign_svalue_no_free(&list, ret);
        }))
        report_anomaly();
    if (list.type == T_ARRAY) {
        for (int i = 0; i < list.u.vec->size; i++) master_step(M_CLEANUP_SHUTDOWN, &list.u.vec->item[i]);
        free_svalue(&list);
    }
    eval_cost = 0;
    if (!with_error_context([] { apply_master_ob(M_FINAL_SHUTDOWN, 0); })) report_anomaly();
    // Open editor sessions are saved as at a disconnect; closing the
    // connections alone would drop their buffers unsaved.
    save_all_ed_buffers();
    ipc_remove();
}

// ---------------------------------------------------------------------------
// Load averages

av_t load_av, compile_av, alarm_av, udp_av, tcp_av, runq_av;

// 1 - exp(-1/T) for the horizons T of 60, 300 and 900 seconds: the share
// one event of weight 1 adds to each average.
static const double AV_FACTOR_1 = 0.01652854617838251;
static const double AV_FACTOR_5 = 0.0033277839454767255;
static const double AV_FACTOR_15 = 0.0011104940557207232;

void add_load_event(av_t *av, double w, double now) {
    double dt = now - av->last_time;
    // A wall clock set back counts as no time passing; a negative interval
    // would multiply the averages instead of decaying them.
    if (dt < 0) dt = 0;
    av->last_time = now;
    av->avg1 = exp(-dt / 60.0) * av->avg1 + w * AV_FACTOR_1;
    av->avg5 = exp(-dt / 300.0) * av->avg5 + w * AV_FACTOR_5;
    av->avg15 = exp(-dt / 900.0) * av->avg15 + w * AV_FACTOR_15;
}

void update_load_av() { add_load_event(&load_av, 1, current_time); }
void update_alarm_av() { add_load_event(&alarm_av, 1, current_time); }
void update_udp_av() { add_load_event(&udp_av, 1, current_time); }
void update_tcp_av() { add_load_event(&tcp_av, 1, current_time); }
void update_compile_av(int lines) { add_load_event(&compile_av, lines, current_time); }

// The run-queue average is only fed by the loop and not decayed here.
const char *query_load_av() {
    static char buf[1024];
    for (av_t *av : {&load_av, &compile_av, &alarm_av, &udp_av, &tcp_av}) add_load_event(av, 0, current_time);
    snprintf(buf, sizeof buf - 1,
             "%.2f/%.2f/%.2f cmds/s, %.2f/%.2f/%.2f comp lines/s, %.2f/%.2f/%.2f alarms/s, "
             "%.2f/%.2f/%.2f udp requests/s, %.2f/%.2f/%.2f service requests/s, "
             "%.2f/%.2f/%.2f runqueue length (current %ld)",
             load_av.avg1, load_av.avg5, load_av.avg15, compile_av.avg1, compile_av.avg5,
             compile_av.avg15, alarm_av.avg1, alarm_av.avg5, alarm_av.avg15, udp_av.avg1,
             udp_av.avg5, udp_av.avg15, tcp_av.avg1, tcp_av.avg5, tcp_av.avg15, runq_av.avg1,
             runq_av.avg5, runq_av.avg15, num_tasks + 1);
    return buf;
}
