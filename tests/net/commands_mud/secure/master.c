/*
 * Master of the commands mudlib: every connection gets an obj/user, and
 * the driver's errors reach standard output.
 */
object
connect()
{
    return clone_object("obj/user");
}

void
runtime_error(string message, mixed ob, string prog, string pos)
{
    write_socket("error " + message);
}

void
log_error(string file, string message)
{
    write_socket(message);
}
