/* One alarm of the alarms workload: every millisecond, tell the counter. */
object counter;

void
tick()
{
    counter->count();
}

void
start(float delay)
{
    counter = previous_object();
    set_alarm(delay, 0.001, tick);
}
