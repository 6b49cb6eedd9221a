/*
 * alarms: 10,000 objects each with one alarm repeating every millisecond,
 * until 200,000 alarms have run.  Prints the alarm runs per second of
 * alarm time and the time per run, then the checksum (the number of runs)
 * and shuts the driver down from inside the last alarm.
 */
#define OBJECTS 10000
#define RUNS 200000

int runs;
float started;

void
count()
{
    float took;

    if (++runs != RUNS)
        return;
    took = gettimeofday() - started;
    "secure/master"->report("alarm runs " + runs + " in " + ftoa(took) + " s, " +
                            ftoa(took * 1000000.0 / itof(runs)) + " us per run\n");
    "secure/master"->report("checksum " + runs + "\n");
    debug("shutdown");
}

/* The master waits for the workload to end itself when run() gives -1. */
int
run()
{
    int i;

    started = gettimeofday();
    for (i = 0; i < OBJECTS; i++)
        clone_object("bench/ticker")->start(0.001 * itof(i % 10));
    return -1;
}
