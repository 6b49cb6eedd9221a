// Alarms: delayed and repeating function calls of LPC objects, kept in a
// timing wheel that the main loop scans once per pass.
#ifndef CALL_OUT_H
#define CALL_OUT_H

struct timeval;

// Alarm identifiers start at 1 and the wheel's scan time at 0.
void init_call_out();

// Queues a task for every object whose first alarm is due.  When `tvp` is
// not null it receives the time the main loop may wait for the next alarm,
// at most 3 seconds.  Returns non-zero when it queued a task.
int call_out(struct timeval *tvp);

#endif
