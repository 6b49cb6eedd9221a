/*
 * The player of the bundled world: asks for a name, then knows three
 * commands: "say", "who" and "quit".
 */

static string name;

/* The arrival and say messages of other players come in through this call, so it cannot be static. */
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
    write_socket("Welcome.  What is your name? ");
    /* The next typed line goes to got_name(), which adds the commands; until then none of the
       three exists. */
    input_to("got_name");
}

static void
got_name(string text)
{
    object *all;
    int i;

    /* An empty line gives the name "someone", so later messages still have a name to show. */
    name = text == "" ? "someone" : text;
    enable_commands();
    add_action("cmd_say", "say");
    add_action("cmd_who", "who");
    add_action("cmd_quit", "quit");
    write_socket("Hello, " + name + ".  Commands: say <text>, who, quit.\n");
    all = users();
    /* Skips this player, who has just been greeted. */
    for (i = 0; i < sizeof(all); i++)
        if (all[i] != this_object())
            all[i]->catch_tell(name + " arrives.\n");
}

int
cmd_say(string text)
{
    object *all;
    int i;

    /* A bare "say" has no text; 0 tells the driver that the command was not handled. */
    if (!text)
        return 0;
    all = users();
    /* The speaker is in users() too and gets the "You say" form. */
    for (i = 0; i < sizeof(all); i++)
        all[i]->catch_tell((all[i] == this_object() ? "You say: " : name + " says: ") + text + "\n");
    return 1;
}

int
cmd_who(string arg)
{
    object *all;
    int i;

    all = users();
    for (i = 0; i < sizeof(all); i++)
        write_socket(all[i]->query_name() + "\n");
    return 1;
}

int
cmd_quit(string arg)
{
    write_socket("Goodbye.\n");
    destruct();
    return 1;
}
