/*
 * Master object of the editor test mudlib.  Every connection gets a fresh
 * obj/player.  The editor applies answer by rules the tests rely on:
 *   - reading is refused for paths holding "secret", writing for paths
 *     under "ro/";
 *   - relative names are taken from the root, except "bad", which has no
 *     absolute form;
 *   - setups are kept per user name; the user "nosave" cannot save;
 *   - a disconnected buffer goes to "dead/<name>.ed" (<name> from the
 *     buffer's file name), to "ro/dead.ed" for files holding "refuse", and
 *     nowhere for files holding "drop";
 *   - a missing file holding "tmpl" starts with two lines, one holding
 *     "str" with the text "a\nb\n".
 * The service request "kill <user>" destructs that user's object,
 * "shutdown" stops the driver.
 */

static mapping setups;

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

string *
start_boot(int eflag)
{
    setups = ([ ]);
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

string
incoming_service(string request)
{
    string who;
    object ob;

    if (sscanf(request, "kill %s", who) == 1) {
        ob = find_user(who);
        if (!ob)
            return "nobody\n";
        ob->remove();
        return "killed\n";
    }
    if (request == "shutdown") {
        debug("shutdown");
        return "bye\n";
    }
    return "ok\n";
}

int
valid_read(string path, object ob, string func)
{
    return !wildmatch("*secret*", path);
}

int
valid_write(string path, object ob, string func)
{
    return !wildmatch("*ro/*", path) || func != "ed_start";
}

mixed
make_path_absolute(string name)
{
    if (name == "bad")
        return 0;
    return "/" + name;
}

int
retrieve_ed_setup(object user)
{
    return setups[user->query_name()];
}

int
save_ed_setup(object user, int setup)
{
    if (user->query_name() == "nosave")
        return 0;
    setups[user->query_name()] = setup;
    return 1;
}

mixed
get_ed_buffer_save_file_name(string file)
{
    string *parts;

    if (wildmatch("*drop*", file))
        return 0;
    if (wildmatch("*refuse*", file))
        return "ro/dead.ed";
    parts = explode(file, "/");
    return "/dead/" + (sizeof(parts) ? parts[sizeof(parts) - 1] : "noname") + ".ed";
}

mixed
get_ed_empty_file(object user, string file)
{
    if (wildmatch("*tmpl*", file))
        return ({ "line one", "line two" });
    if (wildmatch("*str*", file))
        return "a\nb\n";
    return 0;
}

void
external_signal(string name)
{
    debug("shutdown");
}
