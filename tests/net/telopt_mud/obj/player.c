/*
 * The player of the telnet-option test mudlib.  Each line is a command:
 *   offer N           offers option N and prints 1 or 0
 *   on N              prints whether option N is in effect
 *   gmcp PKG [DATA]   sends a GMCP message and prints 1 or 0
 *   size              prints the last window size, or "none"
 *   long              prints a line that word wrap breaks at 20
 * Every apply of the options prints what it received.
 */

void
catch_tell(string text)
{
    write_socket(text);
}

void
remove()
{
    destruct();
}

void
logon()
{
    write_socket("hi\n");
    input_to("command");
}

static void
command(string line)
{
    int n;
    string pkg, data;
    int *size;

    if (sscanf(line, "offer %d", n) == 1)
        write_socket("offer " + telnet_offer(this_object(), n) + "\n");
    else if (sscanf(line, "on %d", n) == 1)
        write_socket("on " + query_telnet_option(this_object(), n) + "\n");
    else if (sscanf(line, "gmcp %s %s", pkg, data) == 2)
        write_socket("gmcp " + send_gmcp(this_object(), pkg, data) + "\n");
    else if (sscanf(line, "gmcp %s", pkg) == 1)
        write_socket("gmcp " + send_gmcp(this_object(), pkg, 0) + "\n");
    else if (line == "size") {
        size = query_window_size(this_object());
        write_socket(size ? "size " + size[0] + " " + size[1] + "\n" : "size none\n");
    } else if (line == "long")
        write_socket("aaaa bbbb cccc dddd eeee\n");
    input_to("command");
}

void
telnet_option_enabled(int option)
{
    write_socket("enabled " + option + "\n");
}

void
window_size(int width, int height)
{
    write_socket("window_size " + width + " " + height + "\n");
}

void
terminal_type(string name, int round)
{
    write_socket("terminal_type " + name + " " + round + "\n");
}

void
charset(string name)
{
    write_socket("charset [" + name + "]\n");
}

void
gmcp(string package, string data)
{
    write_socket("gmcp_in [" + package + "] [" + data + "]\n");
}
