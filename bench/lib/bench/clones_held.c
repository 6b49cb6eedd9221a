/*
 * 500,000 clones alive at once: nothing destructs them before the driver
 * shuts down, so the heap holds every object record, its variables and
 * its name at the peak.
 */
int
run()
{
    int i, total;

    for (i = 0; i < 500000; i++)
        total += clone_object("bench/kept")->g();
    return total;
}
