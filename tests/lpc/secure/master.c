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

static object async_ob;
static int async_pending, async_passed, async_failed;

/*
 * A test object with a function async_tests() also has checks that need
 * the main loop (alarms): async_tests() starts them and returns how many
 * there are; each reports through async_result() when it has finished.
 * The summary waits for all of them, at most 30 seconds.
 */
void
async_result(string name, mixed err)
{
    if (previous_object() != async_ob || async_pending <= 0)
        return;
    if (err) {
        async_failed++;
        write_socket("not ok " + name + ": " + err + "\n");
    } else {
        async_passed++;
        write_socket("ok " + name + "\n");
    }
    if (--async_pending == 0) {
        write_socket(async_passed + " passed, " + async_failed + " failed\n");
        debug("shutdown");
    }
}

static void
async_timeout()
{
    write_socket("not ok async: " + async_pending + " checks did not finish\n");
    write_socket(async_passed + " passed, " + (async_failed + async_pending) + " failed\n");
    debug("shutdown");
}

/* Returns non-zero when asynchronous checks are still running. */
static int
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
        return 0;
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
    if (member_array("async_tests", names) >= 0) {
        async_ob = ob;
        async_passed = passed;
        async_failed = failed;
        err = catch(async_pending = call_other(ob, "async_tests"));
        if (err) {
            async_failed++;
            write_socket("not ok async_tests: " + err + "\n");
        } else if (async_pending > 0) {
            set_alarm(30.0, 0.0, async_timeout);
            return 1;
        }
        passed = async_passed;
        failed = async_failed;
    }
    write_socket(passed + " passed, " + failed + " failed\n");
    return 0;
}

void
flag(string arg)
{
    string file;

    if (sscanf(arg, "test %s", file) == 1) {
        if (run_tests(file))
            return;
    } else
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

static mixed *last_path_check;

/*
 * File permissions: everything is allowed except paths that contain the
 * word "forbidden".  The last question asked is kept for the tests.
 */
static int
path_allowed(string path, mixed ob, string op, int write)
{
    string a, b;

    last_path_check = ({ path, ob, op, write });
    return sscanf(" " + path + " ", "%sforbidden%s", a, b) != 2;
}

int
valid_read(string path, mixed ob, string op)
{
    return path_allowed(path, ob, op, 0);
}

int
valid_write(string path, mixed ob, string op)
{
    return path_allowed(path, ob, op, 1);
}

mixed *
query_last_path_check()
{
    return last_path_check;
}

static mixed shadow_answer = 1;

/* The answer query_allow_shadow gives, set by the shadow tests. */
void
set_shadow_answer(mixed answer)
{
    shadow_answer = answer;
}

mixed
query_allow_shadow(object ob)
{
    return shadow_answer;
}

/* The authority value becomes the setter's name and the value asked for. */
mixed
valid_set_auth(object setter, object ob, mixed value)
{
    return ({ file_name(setter), value });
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
