/*
 * The master object of the bundled world: the driver asks it every policy
 * question.  This world grants everything and logs errors to the console.
 */

void
flag(string arg)
{
    write_socket("Unknown flag: " + arg + "\n");
}

string *
start_boot(int eflag)
{
    return ({ });
}

void
log_error(string file, string message)
{
    write_socket(message);
}

void
runtime_error(string message, object ob, string prog, string pos)
{
    write_socket(message + (prog ? " in " + prog + pos : "") + "\n");
}

/* Ctrl-C, a hang-up or a termination request shut the world down. */
void
external_signal(string name)
{
    if (name == "INT" || name == "TERM" || name == "HUP")
        debug("shutdown");
}
