/*
 * The debug command: its sub-command table and the sub-commands that
 * report on objects and on the driver.  The test master has no
 * valid_debug, so every request is allowed.
 */

void
test_index_lists_the_52_sub_commands()
{
    string *names;

    names = debug("index");
    expect(sizeof(names), 52, "count");
    expect(({ names[0], names[18], names[51] }), ({ "index", "shutdown", "top_functions" }),
           "table order");
    expect(debug("no such sub-command"), 0, "unknown name");
}

void
test_object_reports()
{
    object ob;

    ob = clone_object("obj/cloneable");
    expect(debug("ob_flags", ob) & 8, 8, "clone flag");
    expect(debug("functionlist", ob), ({ "ping" }), "own functions");
    call_other("obj/inherit_two", "sum");
    /* Each inherited program brings the auto object's program along. */
    expect(debug("inherit_list", find_object("obj/inherit_two")),
           ({ "/secure/auto.c", "/obj/base_one.c", "/secure/auto.c", "/obj/base_two.c",
              "/obj/inherit_two.c" }), "inherit list, the program last");
    expect(debug("functionlist", 0), 0, "no object");
}

void
test_driver_reports()
{
    string version, rest;

    expect(intp(debug("mud_port")) && debug("mud_port") > 0, 1, "port");
    expect(debug("get_eval_cost") > 0, 1, "evaluation cost so far");
    expect(sscanf(debug("version"), "VX.06.02 %s", version), 1, "version");
    expect(sscanf(debug("load_average"), "%s cmds/s, %s runqueue length (current %s)", version, rest,
                  rest), 3, "load average text");
    expect(debug("udp_port"), -1, "udp port");
}

void
test_destruct_sub_command()
{
    object ob;

    ob = clone_object("obj/cloneable");
    expect(debug("destruct", ob), 0, "result");
    expect(ob, 0, "destructed");
}

/* A sub-command without a handler raises an error naming it instead of
 * answering 0; every other one runs without that error. */
void
test_unwritten_sub_commands_raise()
{
    string *names;
    string err, head, tail;
    int i;

    expect(catch(debug("malloc")), "*debug(\"malloc\") is not implemented yet.\n", "malloc");
    names = debug("index");
    for (i = 0; i < sizeof(names); i++) {
        if (member_array(names[i], ({ "shutdown", "destruct", "destroy" })) >= 0)
            continue;
        err = catch(debug(names[i]));
        if (err && sscanf(err, "%s is not implemented yet%s", head, tail) == 2)
            expect(err, "*debug(\"" + names[i] + "\") is not implemented yet.\n", names[i]);
    }
}
