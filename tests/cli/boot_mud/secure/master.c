/*
 * Master of the boot test mudlib.  Every apply the boot runs reports on
 * standard output (write_socket from the master without a connection), so
 * the test sees the order of the boot steps.  The -f texts steer it:
 *   stop       shut down at once from flag()
 *   later      shut down from final_boot(), after preloading
 *   error      raise an error inside flag()
 *   name-stop  shut down from get_mud_name(), before preloading
 *   destruct   destruct the master inside flag(); the old code, no longer
 *              the master, goes on and asks for the shutdown
 */

static int stop_in_final_boot, stop_in_get_mud_name, zero;

static void
say(string s)
{
    write_socket(s + "\n");
}

void
create()
{
    say("create");
}

string *
define_include_dirs()
{
    say("define_include_dirs");
    return ({ "/secure/%s" });
}

string *
predef_defines()
{
    say("predef_defines");
    return ({ "FROM_MASTER=3" });
}

void
flag(string arg)
{
    say("flag " + arg);
    if (arg == "stop")
        debug("shutdown");
    else if (arg == "later")
        stop_in_final_boot = 1;
    else if (arg == "name-stop")
        stop_in_get_mud_name = 1;
    else if (arg == "error")
        zero = 1 / zero;
    else if (arg == "destruct") {
        destruct();
        debug("shutdown");
    }
}

string
get_mud_name()
{
    if (stop_in_get_mud_name)
        debug("shutdown");
    return "BOOT_MUD";
}

mixed *
start_boot(int eflag)
{
    say("start_boot " + eflag);
    return ({ "obj/first", "/obj/second.c" });
}

void
preload_boot(string file)
{
    say("preload " + file + ": " + call_other(file, "report"));
}

void
final_boot()
{
    write_socket(7);
    say(" final_boot");
    if (stop_in_final_boot)
        debug("shutdown");
}

string *
start_shutdown()
{
    say("start_shutdown");
    return ({ "a", "b" });
}

void
cleanup_shutdown(string s)
{
    say("cleanup_shutdown " + s);
}

void
final_shutdown()
{
    say("final_shutdown");
}

/* Refuses only "mud_port"; the master's own debug calls are not asked. */
int
valid_debug(mixed caller, string what)
{
    say("valid_debug " + what + " from " + (caller ? file_name(caller) : "a destructed object"));
    return what != "mud_port";
}

void
runtime_error(string message, mixed ob, string prog, string pos)
{
    write_socket("runtime_error " + message);
}
