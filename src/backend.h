// The run queue of tasks, per-task scratch memory, the main loop, the boot
// preload, the shutdown sequence and the load averages.
#ifndef BACKEND_H
#define BACKEND_H

#include <cstddef>

#include "lint.h"

struct timeval;

extern task task_head;  // sentinel of the circular run queue
extern long num_tasks;
extern task *shutdown_task;

void init_tasks();
task *create_task(void (*f)(void *), void *arg);
task *create_hiprio_task(void (*f)(void *), void *arg);
void remove_task(task *t);
void reschedule_task(task *t);

// The two halves of one busy pass around `runtask`.  dequeue_task takes the
// first task off the queue (null when it is empty) and detaches it;
// finish_task appends it again when it asked for that while it ran, and
// releases it otherwise.
task *dequeue_task();
void finish_task(task *t);

// Scratch memory released at the end of the current task.
void *tmpalloc(size_t size);
char *tmpstring_copy(const char *s);
void tmpclean();

extern void **tmpmem;    // blocks handed out by tmpalloc, oldest first
extern size_t tmp_size;  // capacity of tmpmem in entries
extern size_t tmp_cur;   // entries in use

void clear_state();
void remove_destructed_objects();
// Runs one task under a fresh error context with a clean interpreter state.
void runtask(task *t);
void preload_objects(int eflag);
// Calls `logon` in a new player's object; an object without one stops the
// driver.
void logon(object *ob);
void mainloop();
// The multiplexing routine of the main loop's passes, nd_select; tests put
// an observer in its place to see the waits the loop asks for without
// waiting.
extern void (*select_routine)(struct timeval *tvp);

// The SIGFPE handler that the main loop installs before its first pass.
void install_fpe_handler();

struct av_t {
    double avg1, avg5, avg15, last_time;
};
extern av_t load_av, compile_av, alarm_av, udp_av, tcp_av, runq_av;

// Records one event of weight `w` at time `now` in `av`.
void add_load_event(av_t *av, double w, double now);
void update_load_av();
void update_alarm_av();
void update_udp_av();
void update_tcp_av();
void update_compile_av(int lines);
const char *query_load_av();

#endif
