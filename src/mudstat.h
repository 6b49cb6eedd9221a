// Statistics mode: per-file evaluation cost and time reports.
#ifndef MUDSTAT_H
#define MUDSTAT_H

// Switches statistics on or off with an evaluation and a time limit (-1:
// none).
void mudstatus_set(int on, int eval_limit, int time_limit);

#endif
