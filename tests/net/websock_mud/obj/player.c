/*
 * The player of the WebSocket test mudlib.  Login offers GMCP and NAWS, asks for
 * a name and a hidden password; then each line is a command:
 *   say TEXT          answers "You say: TEXT"
 *   colour            a line in red and bold green (ANSI)
 *   gmcp PKG DATA     sends a GMCP message and prints 1 or 0
 *   big               prints 15000 x and a newline
 *   peer              prints the peer's address
 *   size              prints the window size the client reported
 *   quit              says bye and leaves
 * A GMCP message from the client prints "gmcp_in [PKG] [DATA]".
 */

static string name;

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
    telnet_offer(this_object(), 201);
    telnet_offer(this_object(), 31);
    write_socket("Name: ");
    input_to("got_name");
}

static void
got_name(string text)
{
    name = text;
    write_socket("Password: ");
    input_to("got_password", 1);
}

static void
got_password(string text)
{
    write_socket("Hello " + name + ", " + strlen(text) + " characters.\n");
    input_to("command");
}

static void
command(string line)
{
    string pkg, data;
    int *size;

    if (sscanf(line, "say %s", data) == 1)
        write_socket("You say: " + data + "\n");
    else if (line == "colour")
        write_socket(sprintf("%c[31mred%c[0m and %c[1;32mgreen%c[0m\n", 27, 27, 27, 27));
    else if (sscanf(line, "gmcp %s %s", pkg, data) == 2)
        write_socket("gmcp " + send_gmcp(this_object(), pkg, data) + "\n");
    else if (line == "big")
        write_socket("x" * 15000 + "\n");
    else if (line == "size") {
        size = query_window_size(this_object());
        write_socket(size ? "size " + size[0] + " " + size[1] + "\n" : "size none\n");
    } else if (line == "peer")
        write_socket("peer " + query_ip_number(this_object()) + "\n");
    else if (line == "quit") {
        write_socket("bye\n");
        destruct();
        return;
    } else
        write_socket("What?\n");
    input_to("command");
}

void
gmcp(string package, string data)
{
    write_socket("gmcp_in [" + package + "] [" + data + "]\n");
}
