/*
 * Master of the benchmark mudlib: -f"bench <name>" runs bench/<name> and
 * prints its checksum; -f"empty" does nothing, to time boot and shutdown.
 */

void
flag(string arg)
{
    string name, err;
    mixed sum;

    if (sscanf(arg, "bench %s", name) == 1) {
        err = catch(sum = call_other("bench/" + name, "run"));
        write_socket(err ? "error " + err : "checksum " + sum + "\n");
    }
    debug("shutdown");
}
