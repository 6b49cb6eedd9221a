/*
 * Master object of the LPC test mudlib.
 *
 * The driver is started with -f"test <file>": flag() loads that test
 * object, calls each of its functions whose name starts with "test_"
 * inside catch, prints "ok <name>" or "not ok <name>: <reason>", then the
 * summary line "N passed, N failed", and shuts the driver down.
 */

static int
is_test_name(string name)
{
    return strlen(name) > 5 && name[0..4] == "test_";
}

static void
run_tests(string file)
{
    object ob;
    string *names;
    mixed err;
    int i, passed, failed;

    err = catch(call_other(file, "load_test_object"));
    ob = find_object(file);
    if (err || !ob) {
        write_socket("not ok load " + file + ": " + (err ? err : "not loaded\n"));
        write_socket("0 passed, 1 failed\n");
        return;
    }
    names = debug("functionlist", ob);
    for (i = 0; i < sizeof(names); i++) {
        if (!is_test_name(names[i]))
            continue;
        err = catch(call_other(ob, names[i]));
        if (err) {
            failed++;
            write_socket("not ok " + names[i] + ": " + err + "\n");
        } else {
            passed++;
            write_socket("ok " + names[i] + "\n");
        }
    }
    write_socket(passed + " passed, " + failed + " failed\n");
}

void
flag(string arg)
{
    string file;

    if (sscanf(arg, "test %s", file) == 1)
        run_tests(file);
    else
        write_socket("Unknown flag: " + arg + "\n");
    debug("shutdown");
}

static mixed *last_cloned;

/* Every clone is reported here; clones of obj/refused are removed again. */
void
cloned_object(object cloner, object clone)
{
    last_cloned = ({ cloner, clone });
    if (file_name(clone)[0..12] == "/obj/refused#")
        call_other(clone, "remove");
}

mixed *
query_last_cloned()
{
    return last_cloned;
}

static string last_destructed;

/* Every ordinary destruction is reported here first. */
void
destructed_object(object ob)
{
    last_destructed = file_name(ob);
}

string
query_last_destructed()
{
    return last_destructed;
}

string *
define_include_dirs()
{
    return ({ "/secure/%s" });
}

void
runtime_error(string message, mixed ob, string prog, string pos)
{
    write_socket("runtime error: " + message + " in " + prog + pos + "\n");
}

void
log_error(string file, string message)
{
    write_socket("compile error: " + message);
}

/*
 * Environments and commands (t/actions.c, t/parse.c): a destination
 * that answers query_no_enter() refuses moves; a test may install an
 * object whose modify_command() rewrites every command line.
 */
static object command_hook;

void
set_command_hook(object ob)
{
    command_hook = ob;
}

mixed
modify_command(string cmd, object giver)
{
    if (command_hook)
        return call_other(command_hook, "modify_command", cmd, giver);
    return cmd;
}

int
valid_move(object ob, mixed dest)
{
    return !objectp(dest) || !call_other(dest, "query_no_enter");
}

/*
 * The default word lists of parse_command.  Extra default ids survive a
 * replacement of the master (t/parse_master.c), so that a test can see
 * the lists fetched again from the new master.
 */
static string *extra_ids = ({ });
void set_extra_ids(string *ids) { extra_ids = ids; }
string *query_extra_ids() { return extra_ids; }
void recreate(object old) { extra_ids = call_other(old, "query_extra_ids"); }
string *parse_command_id_list() { return ({ "thing" }) + extra_ids; }
string *parse_command_plural_id_list() { return ({ "things" }); }
string *parse_command_adjectiv_id_list() { return ({ "the", "a" }); }
string *parse_command_prepos_list() { return ({ "on top of", "in", "on", "with", "at", "into" }); }
string parse_command_all_word() { return "all"; }
