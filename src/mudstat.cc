// Statistics mode.  Only the switch exists for now; the reports come with
// the status commands.
#include "mudstat.h"

int num_compile;
int num_mcall;
int num_fileread;
int num_filewrite;
int num_move;

static int mudstat_on;
static int mudstat_eval_limit;
static int mudstat_time_limit;

void mudstatus_set(int on, int eval_limit, int time_limit) {
    mudstat_on = on;
    mudstat_eval_limit = eval_limit;
    mudstat_time_limit = time_limit;
}
