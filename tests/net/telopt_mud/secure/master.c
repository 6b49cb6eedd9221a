/*
 * Master object of the telnet-option test mudlib: every connection gets
 * a fresh obj/player, and MSSP lists the variables below.
 */

object
connect()
{
    return clone_object("obj/player");
}

void
remove_interactive(object ob, int link_dead)
{
    if (ob != this_object())
        ob->remove();
}

mapping
mssp_variables()
{
    return ([ "NAME": "Kestrel", "PLAYERS": 1, "CODEBASE": ({ "LPC", "test" }),
              "BAD" + sprintf("%c", 1) + "NAME": "x", "BAD": ({ "a" + sprintf("%c", 255) }),
              "EMPTY": ({ }), 7: "number key" ]);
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
    write_socket("error " + message);
}

void
external_signal(string name)
{
    debug("shutdown");
}
