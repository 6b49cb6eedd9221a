// Operating-system signals turned into tasks for the master, the driver's
// clocks and the random-number helpers.
#ifndef SIGNALS_H
#define SIGNALS_H

#include <csignal>
#include <cstdint>

#include "lint.h"

// Bit i is set while signal i of the signal table waits for delivery.  The
// handler writes it, hence volatile.
extern volatile uint64_t pending_signals;
extern sigset_t sigs_to_block;  // the signals of the table
extern task *signal_task;
extern double current_time;  // wall clock of the current task, seconds
extern double alarm_time;    // monotonic seconds since the first reading

void init_signals();
void sig_handler(int sig);
void deliver_signals();
void set_current_time();
const char *time_string(int64_t t);

// Observer for tests: when set, it is called with each signal name just
// before that name goes to the master's external_signal.
extern void (*signal_delivery_hook)(const char *name);

// set_current_time with `now` (seconds since the epoch) in place of the
// wall clock.
void set_current_time_from(double now);
// Forgets the first clock reading, so that the next one is alarm time 0.
void restart_alarm_clock();

// Random numbers from the drand48 family; a seed selects a private state so
// that the same seed always gives the same result.
double random_float(int seedlen, const unsigned char *seed);
int64_t random_number(int64_t n, int seedlen, const unsigned char *seed);
// The double in [0, 1) that two successive 31-bit draws a, b make.
double random_from_draws(long a, long b);

#endif
