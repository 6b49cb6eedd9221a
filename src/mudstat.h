// Statistics mode: per-file evaluation cost and time reports.
#ifndef MUDSTAT_H
#define MUDSTAT_H

// Counters of the work done since the last reset, kept while s_flag is set.
extern int num_compile;
extern int num_mcall;
extern int num_fileread;
extern int num_filewrite;
extern int num_move;

// Switches statistics on or off with an evaluation and a time limit (-1:
// none).
void mudstatus_set(int on, int eval_limit, int time_limit);

#endif
