/*
 * Runs out of memory on purpose; the driver runs under a lowered address
 * space limit.  -f"break" asks break_string for a result over the string
 * size limit; -f"fill" and -f"fill_text" keep memory until none is left,
 * with plain strings and with break_string results; -f"spike" takes one
 * chunk per alarm, so that the task that meets the end of memory finishes
 * on the reserve and the master hears of it.
 */

mixed *hog;
int chunks;

void
fill()
{
    int i;

    hog = ({});
    for (i = 0; ; i++)
        hog += ({ "x" * 4000000 + i });
}

void
fill_text()
{
    int i;
    string line;

    hog = ({});
    line = "word " * 200000;
    for (i = 0; ; i++)
        hog += ({ break_string(line + i, 60, 2) });
}

void
grow()
{
    hog += ({ "y" * 8000000 + chunks++ });
    set_alarm(0.0, 0.0, "grow");
}

void
memory_failure(int minutes)
{
    write_socket("memory_failure " + minutes + (chunks > 1 ? " after chunks" : "") + "\n");
    debug("shutdown");
}

void
flag(string arg)
{
    switch (arg) {
    case "break":
        write_socket("break " + catch(break_string("a\n" * 29000, 10, " " * 100000)));
        write_socket("still running\n");
        debug("shutdown");
        break;
    case "fill":
        fill();
        break;
    case "fill_text":
        fill_text();
        break;
    case "spike":
        hog = ({});
        set_alarm(0.0, 0.0, "grow");
        break;
    }
}
