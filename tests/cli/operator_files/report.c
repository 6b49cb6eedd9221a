/*
 * Run by tests/cli/operator_files.sh: switches statistics on with zero
 * limits, lets eleven alarms run (so the header is written twice), switches
 * them off and dumps the objects.
 */
int runs;
int pairs_before;

void
tick()
{
    runs++;
}

void
finish()
{
    object dumped, victim;
    string err;

    debug("mudstatus", "off");
    dumped = clone_object("t/dumped");
    victim = clone_object("obj/cloneable");
    dumped->keep(victim);
    debug("destruct", victim);
    pairs_before = dumped->query_pairs();
    debug("dump_objects");
    if (runs != 11)
        err = "runs " + runs;
    else if (pairs_before != 2 || dumped->query_pairs() != 1)
        err = "pairs " + pairs_before + " then " + dumped->query_pairs();
    "secure/master"->async_result("reports written", err);
}

int
async_tests()
{
    int i;

    debug("mudstatus", "on", 0, 0);
    for (i = 0; i < 11; i++)
        set_alarm(0.0, 0.0, tick);
    set_alarm(0.1, 0.0, finish);
    return 1;
}
