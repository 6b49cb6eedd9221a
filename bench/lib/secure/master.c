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
        /* -1: the workload goes on in alarms and shuts down itself. */
        if (!err && sum == -1)
            return;
        write_socket(err ? "error " + err : "checksum " + sum + "\n");
    }
    debug("shutdown");
}

/* Output of workloads that end in an alarm. */
void
report(string text)
{
    write_socket(text);
}
