/*
 * Helper of t/alarms: an object whose alarms the test sets from outside.
 */

string *recorded = ({});

void
record(string what)
{
    recorded += ({ what });
}

void
noop()
{
}

/* Sets n alarms far ahead; returns how many this object has now. */
int
set_many(int n)
{
    int i;

    for (i = 0; i < n; i++)
        set_alarm(1000.0 + itof(i), 0.0, noop);
    return sizeof(get_all_alarms());
}

int
count_alarms()
{
    return sizeof(get_all_alarms());
}

void
die()
{
    destruct();
}

/* Destructs itself from inside an alarm that has later alarms behind it. */
void
destruct_soon()
{
    set_alarm(0.01, 0.0, die);
    set_alarm(0.01, 0.0, noop);
    set_alarm(0.02, 0.5, noop);
}
