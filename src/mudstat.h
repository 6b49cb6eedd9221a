// Statistics mode: per-file evaluation cost and time reports.
#ifndef MUDSTAT_H
#define MUDSTAT_H

#include <cstdint>

// Counters of the work done since the last reset, kept while s_flag is set.
extern int num_compile;
extern int num_mcall;
extern int num_fileread;
extern int num_filewrite;
extern int num_move;

// Switches statistics on or off with an evaluation and a time limit (-1:
// none).
void mudstatus_set(int on, int eval_limit, int time_limit);

// Starts the counters and processor clocks of one unit of work.
void reset_mudstatus();
// Processor time since the reset: hundredths of a second (times) and
// milliseconds (getrusage).
long get_millitime();
long get_processtime();
// Appends the line of one expensive unit of work to "MUDstatistics" when
// statistics are on and a limit was reached.
void print_mudstatus(const char *activity, int64_t eval, long timem, long tiproc);

#endif
