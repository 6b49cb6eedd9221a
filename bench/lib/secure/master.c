/*
 * Master of the benchmark mudlib: -f"bench <name>" runs bench/<name> and
 * prints its checksum; -f"empty" does nothing, to time boot and shutdown.
 */

void
flag(string arg)
{
    string name;

    if (sscanf(arg, "bench %s", name) == 1)
        write_socket("checksum " + call_other("bench/" + name, "run") + "\n");
    debug("shutdown");
}
