/*
 * Run by tests/cli/alarm_statistics.sh with -S: an expensive alarm gets
 * a line in MUDstatistics, a cheap one does not.
 */
int sum;

void
expensive()
{
    int i;

    for (i = 0; i < 20000; i++)
        sum += i;
}

void
cheap()
{
    sum++;
}

void
finish()
{
    "secure/master"->async_result("alarms ran", sum > 20000 ? 0 : "sum " + sum);
}

int
async_tests()
{
    set_alarm(0.0, 0.0, expensive);
    set_alarm(0.01, 0.0, cheap);
    set_alarm(0.05, 0.0, finish);
    return 1;
}
