// Alarms: delayed and repeating function calls of LPC objects, kept per
// object in due order and hung, object by object, in a timing wheel that
// the main loop scans once per pass.
#ifndef CALL_OUT_H
#define CALL_OUT_H

#include <cstdint>
#include <cstdio>

#include "lint.h"

struct timeval;

// One pending alarm, owned by its object's list.
struct call {
    call *next;              // next alarm of the same object
    closure *func;           // one counted reference; its funargs are the extra arguments
    double reload;           // repeat interval in seconds, -1.0 for a one-shot alarm
    double when;             // due time on the alarm clock
    int64_t id;              // identifier handed to LPC
    object *command_giver;   // one reference, or null
};

// The wheel: 16384 slots of 1/128 second, one revolution every 128 seconds.
constexpr int CALL_OUT_WHEEL_SIZE = 16384;
constexpr double CALL_OUT_SLOTS_PER_SECOND = 128.0;
// At most this many pending alarms per object; the next one is the error
// "too many alarms in object\n" and removes all of the object's alarms.
// (num_callouts is a signed 16-bit count.)
constexpr int MAX_CALL_OUTS_PER_OBJECT = 512;
// Bytes one pending alarm counts for in the status report.
constexpr int CALL_OUT_RECORD_BYTES = 40;
// The longest wait the scan hands to the main loop, in seconds.
constexpr int CALL_OUT_MAX_WAIT = 3;

extern int64_t num_call;
extern int64_t call_out_size;
extern int64_t current_call_out_id;
extern object *current_call_out_object;
extern int inhibitcallouts;

// Alarm identifiers start at 1 and the wheel's scan time at 0.
void init_call_out();

// Schedules `fun` (borrowed; the alarm takes its own reference) in
// current_object `delay` seconds from now, repeating every `reload`
// seconds when that is not negative.  Returns the alarm's id.
int64_t new_call_out(closure *fun, double delay, double reload);

// Queues a task for every object whose first alarm is due.  When `tvp` is
// not null it receives the time the main loop may wait for the next alarm,
// at most 3 seconds.  Returns non-zero when it queued a task.
int call_out(struct timeval *tvp);

// The task function: runs the first due alarm of the object `arg`.
void run_call_out(void *arg);

// Removes alarm `id` of `ob`; an unknown id does nothing.
void delete_call(object *ob, int64_t id);
// Removes all alarms of `ob` and its alarm task (destruction, overflow).
void delete_all_calls(object *ob);
// Exchanges the complete alarm state of two objects.
void call_out_swap_objects(object *ob1, object *ob2);

// The description ({ id, name, seconds left, reload, args }) of alarm `id`
// of `ob` as a new array, or null; get_calls gives all of them in due
// order (an empty array when there are none).
vector *get_call(object *ob, int64_t id);
vector *get_calls(object *ob);

// Switches alarms off (non-zero) or on again; returns the old setting.
int set_inhibit_call_outs(int on);

// Writes one line per alarm of every object to `f`; returns the number of
// lines.
int dump_callouts(FILE *f);

#endif
