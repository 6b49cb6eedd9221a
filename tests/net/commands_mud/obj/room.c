/* The room hands its verbs to everyone who enters. */
static void
tell(string text)
{
    call_other(this_player(), "catch_tell", text);
}

int
look(string arg)
{
    tell("A plain room.\n");
    return 1;
}

int
take(string arg)
{
    if (!arg)
        return notify_fail("Take what?\n");
    tell("Taken " + arg + ".\n");
    return 1;
}

/* A later message of priority 0 does not replace the first. */
int
wave(string arg)
{
    notify_fail("You cannot wave.\n");
    notify_fail("second\n", 0);
    return 0;
}

/* Without a priority the later message replaces the first. */
int
jump(string arg)
{
    notify_fail("first\n");
    notify_fail("Not here.\n");
    return 0;
}

int
say(string arg)
{
    tell("You say: " + arg + "\n");
    return 1;
}

int
who(string arg)
{
    tell(find_player("tester") == this_player() ? "found\n" : "missing\n");
    return 1;
}

int
quit(string arg)
{
    tell("Bye.\n");
    debug("shutdown");
    return 1;
}

void
init()
{
    add_action(&look(), "look");
    add_action(&take(), "take");
    add_action(&wave(), "wave");
    add_action(&jump(), "jump");
    add_action(&say(), "'", 2);
    add_action(&who(), "who");
    add_action(&quit(), "quit");
}
