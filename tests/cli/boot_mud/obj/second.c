/* Preloaded: asks for a debug command that the master refuses to others. */

string
report()
{
    write_socket("output of an object without a connection is dropped\n");
    return "second " + debug("mud_port");
}
