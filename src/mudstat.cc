// Statistics mode: the switch, the work counters and the line per
// expensive unit of work appended to "MUDstatistics".
#include "mudstat.h"

#include <sys/resource.h>
#include <sys/times.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "main.h"

int num_compile;
int num_mcall;
int num_fileread;
int num_filewrite;
int num_move;

static int mudstat_on;
static int mudstat_eval_limit;
static int mudstat_time_limit;

// Appends the switch line to "MUDstatistics"; the file may be missing or
// unwritable, in which case statistics simply go unrecorded.
static void note_switch(bool on, int eval_limit, int time_limit) {
    FILE *f = fopen("MUDstatistics", "a");
    if (!f) return;
    if (on)
        fprintf(f, "\n%-35s (%5.2f) %8d\n", "------ ON, Limits:", time_limit / 100.0, eval_limit);
    else
        fprintf(f, "\n%-35s\n", "------ OFF");
    fclose(f);
}

void mudstatus_set(int on, int eval_limit, int time_limit) {
    if (on) {
        s_flag = 1;
        note_switch(true, eval_limit, time_limit);
    } else {
        if (mudstat_on) note_switch(false, 0, 0);
        s_flag = 0;
    }
    mudstat_on = on;
    mudstat_eval_limit = eval_limit < 0 ? 25000 : eval_limit;
    mudstat_time_limit = time_limit < 0 ? 50 : time_limit;
}

// ---------------------------------------------------------------------------
// Per-activity reports

static long reset_process_ms;  // getrusage user + system at the last reset
static clock_t reset_ticks;     // times() at the last reset
static int num_pr;              // lines written, for repeating the header

static long process_ms() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000L + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000L;
}

static clock_t process_ticks() {
    struct tms t;
    times(&t);
    return t.tms_utime + t.tms_stime;
}

void reset_mudstatus() {
    reset_process_ms = process_ms();
    reset_ticks = process_ticks();
    num_compile = num_mcall = num_fileread = num_filewrite = num_move = 0;
}

long get_millitime() {
    long ticks_per_second = sysconf(_SC_CLK_TCK);
    if (ticks_per_second <= 0) ticks_per_second = 60;
    return static_cast<long>(process_ticks() - reset_ticks) * 100 / ticks_per_second;
}

long get_processtime() { return process_ms() - reset_process_ms; }

void print_mudstatus(const char *activity, int64_t eval, long timem, long tiproc) {
    if (!mudstat_on) return;
    if (timem < mudstat_time_limit && eval < mudstat_eval_limit) return;
    FILE *f = fopen("MUDstatistics", "a");
    if (!f) return;
    if (num_pr++ % 10 == 0)
        fprintf(f, "\n%-35s (%11s) %8s %3s %3s %3s %3s %3s\n", "Activity", "time:cpu", "evalcost", "cp", "mc", "rd", "wr",
                "mv");
    const char *fmt = "%-35s (%5.2f:%5.2f) %8d %3d %3d %3d %3d %3d\n";
    if (strlen(activity) >= 35) {
        fprintf(f, "%s\n", activity);
        activity = "";
    }
    fprintf(f, fmt, activity, timem / 100.0, tiproc / 1000.0, static_cast<int>(eval), num_compile, num_mcall,
            num_fileread, num_filewrite, num_move);
    fclose(f);
}
