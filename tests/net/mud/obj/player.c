/*
 * The player of the network test mudlib.  Login asks for a name and a
 * hidden password, then every line goes to command() through input_to,
 * until "parser" leaves lines to the command parser, whose one verb is
 * "echo".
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

string
query_name()
{
    return name;
}

void
logon()
{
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
    enable_commands();
    add_action("cmd_echo", "echo");
    input_to("command");
}

/* The verb that answers once lines go to the command parser. */
int
cmd_echo(string arg)
{
    write_socket(arg + "\n");
    return 1;
}

static object
find_user(string who)
{
    object *all;
    int i;

    all = users();
    for (i = 0; i < sizeof(all); i++)
        if (all[i]->query_name() == who)
            return all[i];
    return 0;
}

/* The new object of an exec takes over the name and the command loop,
 * or, with "exec parser", leaves the lines to the command parser. */
void
take_over(string who, int parser)
{
    name = who;
    write_socket("I am " + file_name(this_object()) + " now.\n");
    if (!parser) {
        input_to("command");
        return;
    }
    enable_commands();
    add_action("cmd_echo", "echo");
}

/* The sentence count of the status report. */
static int
sentences()
{
    int n;

    sscanf(debug("status"), "Sentences:%d", n);
    return n;
}

static void
command(string line)
{
    string arg;
    int n;
    object other;

    if (sscanf(line, "echo %s", arg) == 1) {
        write_socket(arg + "\n");
    } else if (sscanf(line, "say %s", arg) == 1) {
        write_socket(arg + "\n");
    } else if (sscanf(line, "width %d", n) == 1) {
        set_screen_width(n);
        write_socket("width " + query_screen_width() + "\n");
    } else if (sscanf(line, "flood %d", n) == 1) {
        write_socket("x" * n);
    } else if (line == "ip") {
        write_socket(query_ip_number() + " " + query_ip_name() + " " + query_idle(this_object()) + "\n");
    } else if (line == "users") {
        write_socket("users " + sizeof(users()) + "\n");
    } else if (sscanf(line, "snoop %s", arg) == 1) {
        other = find_user(arg);
        write_socket("snoop " + snoop(this_object(), other) + "\n");
    } else if (line == "unsnoop") {
        write_socket("unsnoop " + snoop(this_object()) + "\n");
    } else if (line == "exec" || line == "exec parser") {
        other = clone_object("obj/player");
        write_socket("exec " + exec(other, this_object()) + "\n");
        other->take_over(name, line != "exec");
        destruct();
        return;
    } else if (line == "sentences") {
        /* A pending input_to is a sentence; a refused one leaves none. */
        n = sentences();
        input_to("command");
        arg = "sentences " + n + " " + (sentences() - n);
        n = sentences();
        input_to("command");
        write_socket(arg + " " + (sentences() - n) + "\n");
        return;
    } else if (sscanf(line, "living %s", arg) == 1) {
        set_living_name(arg);
        write_socket("living " + arg + "\n");
    } else if (line == "quit") {
        write_socket("Bye.\n");
        destruct();
        return;
    } else if (line == "parser") {
        write_socket("parser\n");
        return;
    } else if (line == "hidden") {
        write_socket("Secret: ");
        input_to("command", 1);
        return;
    } else if (line == "error") {
        throw("command failed\n");
    } else if (line == "shutdown") {
        debug("shutdown");
    } else {
        write_socket("line [" + line + "]\n");
    }
    input_to("command");
}
