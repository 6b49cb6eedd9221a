/*
 * Runs the cost-limit checks from -f, outside any other catch, so that the
 * catches here are the outermost ones.
 */

static void
spin()
{
    while (1)
        ;
}

static int
count(int n)
{
    int i;

    for (i = 0; i < n; i++)
        ;
    return i;
}

void
flag(string arg)
{
    mixed inner, outer;

    if (arg == "single") {
        write_socket("caught " + catch(spin()));
        /* The outermost catch has 10,000 instructions left. */
        write_socket("counted " + count(100) + "\n");
        write_socket("not finished " + catch(count(100000)));
    } else if (arg == "nested") {
        inner = "unchanged";
        outer = catch(inner = catch(spin()));
        write_socket("outer " + outer);
        write_socket("inner " + inner + "\n");
    }
    debug("shutdown");
}
