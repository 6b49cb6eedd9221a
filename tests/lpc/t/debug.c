/*
 * The debug command: its sub-command table and the sub-commands that
 * report on objects and on the driver.  The test master has no
 * valid_debug, so every request is allowed.
 */

void
test_index_lists_the_52_sub_commands()
{
    string *names;

    /* The index is a plain array in table order, so sub-commands are checked by position.
       Positions 0, 18 and 51 cover both ends and one place in the middle; inserting an entry
       changes the count and shifts the names behind it. */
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
    /* The mask keeps the one bit under test, so other flags may be set without failing the check. */
    expect(debug("ob_flags", ob) & 8, 8, "clone flag");
    expect(debug("functionlist", ob), ({ "ping" }), "own functions");
    /* Calling a function by object name loads the object first; without this call the
       find_object() below could answer 0 and there would be no inherit list to report. */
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

    /* The type is tested first, so that an answer that is not an integer fails here instead of
       being compared with 0. */
    expect(intp(debug("mud_port")) && debug("mud_port") > 0, 1, "port");
    expect(debug("get_eval_cost") > 0, 1, "evaluation cost so far");
    /* sscanf() returns the number of fields it filled, so 1 means the fixed prefix matched and
       some text followed it. */
    expect(sscanf(debug("version"), "VX.06.02 %s", version), 1, "version");
    /* The variable rest is used for two fields on purpose: only the count of 3 matters, not the
       load figures themselves. */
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
    /* Nothing here assigns ob after the clone. A variable that refers to a destructed object reads
       as 0, and that is what shows the object is gone. */
    expect(ob, 0, "destructed");
}

/* Whether `part` occurs in `text`. */
static int
has(string text, string part)
{
    /* Cutting the text at each occurrence gives more than one piece exactly when the part is
       found. The added "<" and ">" keep a piece on both sides even if the part is at the very
       start or end: has("ab", "ab") cuts "<ab>" into "<" and ">", two pieces. */
    return sizeof(explode("<" + text + ">", part)) > 1;
}

/* A sub-command without a handler raises an error naming it instead of
 * answering 0; every other one runs without that error (those that write
 * files into the mudlib are left to the CLI tests). */
void
test_unwritten_sub_commands_raise()
{
    string *names;
    string err, head, tail;
    int i;

    names = debug("index");
    for (i = 0; i < sizeof(names); i++) {
        /* member_array() gives a position and -1 for a miss. "shutdown" is at position 0, so the
           test must be >= 0; a plain truth test would let it through and run it. */
        if (member_array(names[i], ({ "shutdown", "destruct", "destroy", "dump_objects", "dump_alarms" })) >= 0)
            continue;
        /* Each name is called without arguments and catch() gives 0 if nothing was raised. Only
           the "not implemented yet" error is looked at, so a sub-command may raise another error,
           such as one about its arguments. */
        err = catch(debug(names[i]));
        if (err && sscanf(err, "%s is not implemented yet%s", head, tail) == 2)
            expect(err, "*debug(\"" + names[i] + "\") is not implemented yet.\n", names[i]);
    }
}

/* Every line of the status report, in order, with its label. */
void
test_status_report()
{
    string *lines;
    string *labels;
    int i, a, b, c, d;

    lines = explode(debug("status"), "\n");
    labels = ({ "Sentences:", "Objects:", "Variables:", "Arrays:", "Call_outs:", "Mappings:",
                "Functions:", "Strings:", "Prog blocks:", "Programs:", "Memory reserved:", "Total:" });
    expect(sizeof(lines), sizeof(labels), "line count");
    /* Both sizes bound the loop, so a report with too few lines fails on the count above and does
       not raise an index error here. */
    for (i = 0; i < sizeof(labels) && i < sizeof(lines); i++)
        expect(lines[i][0..strlen(labels[i]) - 1], labels[i], "label " + i);
    /* Index 1 is the "Objects:" line and index 10 below is "Memory reserved:", following the order
       of the labels array. A new report line must be added to that array, and these two indices
       moved if it comes before them. */
    expect(sscanf(lines[1], "Objects:%d%d (%d dest, %d rmd)", a, b, c, d), 4, "objects line");
    expect(a > 0 && b > 0, 1, "objects counted");
    expect(sscanf(lines[10], "Memory reserved:%d", a), 1, "reserve line");
    /* The variable a was filled anew by the line above and no longer holds the object count.
       16777216 is 16 * 1024 * 1024. */
    expect(a, 16777216, "the reserve is held");
}

void
test_status_tables_report()
{
    string text, rest;
    int n;

    text = debug("status tables");
    /* The heading is 30 characters long with its newline, hence the range 0..29. */
    expect(text[0..29], "Hash table of living objects:\n", "living table first");
    /* The headings start with a newline, so they match only at the start of a line. They are
       searched one by one; their order is not checked. */
    foreach (string part : ({ "\nObject name hash table status:\n", "\nCall cache,   Tries: ",
                              "\nGlobal cache, Tries: ", "\nShared string hash table:\n",
                              "\nMalloced string table:\n",
                              "\nReferences:\n--------------------------------\nNull vector: " }))
        expect(has(text, part), 1, part);
    /* rest takes both the text before and the text after the number, and its value is not used.
       Two filled fields are enough, so the report may end right after this line. */
    expect(sscanf(text, "%sNull vector: %d\n%s", rest, n, rest) >= 2 && n > 0, 1, "null vector count");
    expect(text[strlen(text) - 1..], "\n", "ends with a newline");
}

void
test_switch_arguments()
{
    /* Bad arguments change nothing and say so. */
    expect(({ debug("mudstatus"), debug("mudstatus", 3), debug("mudstatus", "maybe"),
              debug("mudstatus", "on", "x") }), ({ 0, 0, 0, 0 }), "mudstatus");
    /* The answers show a counter: two times "on" gives 1 and 2, then "off" gives 1, 0 and 0 again.
       The calls must stay in this order, and they leave the counter at 0 for the tests that
       follow. A number is refused with -1. */
    expect(({ debug("call_warnings", "on"), debug("call_warnings", "on"),
              debug("call_warnings", "off"), debug("call_warnings", "off"),
              debug("call_warnings", "off"), debug("call_warnings", 1) }),
           ({ 1, 2, 1, 0, 0, -1 }), "call warnings never below 0");
    /* No user is connected while the tests run. */
    expect(({ debug("trace", 1), debug("trace"), debug("traceprefix", "x") }), ({ -1, -1, 0 }),
           "trace without a user");
    expect(debug("get_avg_response"), 0, "no commands yet");
}

void
test_object_info()
{
    object ob;
    string text;

    ob = clone_object("obj/cloneable");
    /* The number before the object selects the report: 0 gives the object's own state and 1 its
       program. Any other number is answered with a text, while a wrong type or a missing object
       gives 0. */
    text = debug("object_info", 0, ob);
    expect(has(text, "O_CLONE           : TRUE\n"), 1, "clone flag");
    expect(has(text, "O_DESTRUCTED      : FALSE\n"), 1, "not destructed");
    /* file_name() starts with a slash and the name in the report does not, so the first character
       is cut off. */
    expect(has(text, "name        : '" + file_name(ob)[1..] + "'\n"), 1, "name");
    text = debug("object_info", 1, ob);
    expect(text[0..13], "program ref's ", "program info");
    expect(has(text, "\nName obj/cloneable.c\n"), 1, "program name");
    expect(debug("object_info", 2, ob), "Bad number argument to object_info: 2\n", "bad number");
    expect(({ debug("object_info", 0), debug("object_info", "0", ob) }), ({ 0, 0 }), "bad arguments");
}

void
test_get_variables()
{
    object ob;
    mapping vars;

    ob = clone_object("obj/counter");
    vars = debug("get_variables", ob);
    /* The size of 2 shows that nothing but the two named variables is in the mapping. */
    expect(({ m_sizeof(vars), vars["created"], vars["initialised"] }), ({ 2, 1, 7 }), "all variables");
    expect(debug("get_variables", ob, "initialised"), 7, "one variable");
    /* A missing variable gives 0, the same answer as for a variable that holds 0. */
    expect(debug("get_variables", ob, "nothing"), 0, "missing variable");
    expect(debug("get_variables", 0), 0, "no object");
}

/* The profile of a function that ran: plain texts, arrays and averages. */
void
test_profiles()
{
    object ob;
    mixed *rows;
    string name;
    int calls, time, i;

    ob = clone_object("obj/cloneable");
    for (i = 0; i < 5; i++)
        ob->ping();
    expect(sscanf(debug("getprofile", ob)[0], "%d:%d: %s", calls, time, name), 3, "text shape");
    expect(({ calls, name }), ({ 5, "ping" }), "calls counted");
    /* The widths are 16 for the calls, 1 for the colon, 20 for the time, 2 for the colon and
       space, and 4 for "ping": 43 characters. */
    expect(strlen(debug("getprofile", ob)[0]), 16 + 1 + 20 + 2 + 4, "fixed widths");
    rows = debug("getprofile", ob, 1);
    /* In the array form column 0 is the name and column 3 the number of calls; columns 1 and 6 are
       floats. */
    expect(({ sizeof(rows[0]), rows[0][0], rows[0][3], floatp(rows[0][1]), floatp(rows[0][6]) }),
           ({ 7, "ping", 5, 1, 1 }), "array shape");
    expect(debug("getprofile", ob, 2), "Unknown format.\n", "unknown format");
    expect(sizeof(debug("getprofile_avg", ob)), 1, "averages");
    expect(debug("object_cpu", ob) >= 0 && debug("object_cpu") > 0, 1, "processor time");
    expect(intp(debug("object_cpu_avg", ob)), 1, "average processor time");
    foreach (string *list : ({ debug("top_ten_cpu"), debug("top_ten_cpu_avg") })) {
        /* In spite of the name, up to 100 entries are accepted. */
        expect(sizeof(list) > 0 && sizeof(list) <= 100, 1, "top ten size");
        expect(sscanf(list[0], "%d:%s", time, name), 2, "top ten text");
        /* A colon at index 16 means that the time takes the first 16 characters. */
        expect(list[0][16], ':', "time column width");
    }
}

void
test_profile_timebase()
{
    /* This expects the default, so a test that changes the timebase must put it back, as the last
       line here does. */
    expect(debug("profile_timebase"), 60.0, "default");
    expect(({ debug("profile_timebase", 0), debug("profile_timebase", -3),
              debug("profile_timebase", 0.0), debug("profile_timebase", "60") }),
           ({ 0, 0, 0, 0 }), "refused");
    /* An integer is accepted but read back as a float: 30 becomes 30.0. */
    expect(debug("profile_timebase", 30), 1, "integer");
    expect(debug("profile_timebase"), 30.0, "set");
    expect(debug("profile_timebase", 2.5), 1, "float");
    expect(debug("profile_timebase"), 2.5, "set again");
    /* The setting belongs to the driver and outlives this test, so the default is restored. */
    debug("profile_timebase", 60);
}

void
test_top_functions()
{
    mixed *top;
    int i, criterion;

    /* At least one function has then run before the ranking is read. */
    clone_object("obj/cloneable")->ping();
    for (criterion = 0; criterion <= 9; criterion++) {
        top = debug("top_functions", 3, criterion);
        expect(sizeof(top) > 0 && sizeof(top) <= 3, 1, "size " + criterion);
        for (i = 0; i < sizeof(top); i++) {
            expect(({ sizeof(top[i]), stringp(top[i][0]), stringp(top[i][1]), floatp(top[i][2]) }),
                   ({ 3, 1, 1, 1 }), "row shape " + criterion);
            /* Neighbours are compared with >=, since functions may well have equal values. */
            if (i > 0)
                expect(top[i - 1][2] >= top[i][2], 1, "highest first " + criterion);
        }
    }
    expect(sizeof(debug("top_functions", 1000, 0)) <= 1000, 1, "at the limit");
    /* In order: a count above 1000, a count of 0, a criterion above 9, a negative criterion, no
       criterion, and a count that is a string. */
    expect(({ debug("top_functions", 1001, 0), debug("top_functions", 0, 0),
              debug("top_functions", 3, 10), debug("top_functions", 3, -1),
              debug("top_functions", 3), debug("top_functions", "3", 0) }),
           ({ 0, 0, 0, 0, 0, 0 }), "bad arguments");
}
