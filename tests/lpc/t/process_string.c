/*
 * process_value and process_string: call texts, their arguments, the
 * pieces left alone, and the errors.
 */

string
short()
{
    return "a book";
}

/* Printing each parameter with %O tells an absent argument from an empty one: "join|a||b" supplies
   "a", "" and "b", and d, which gets no part, prints as 0. */
string
join(mixed a, mixed b, mixed c, mixed d)
{
    return sprintf("[%O|%O|%O|%O]", a, b, c, d);
}

int
number()
{
    return 5;
}

/* Being static keeps this function out of reach of a call text: the tables expect 0 from
   process_value() and unchanged text from process_string(). */
static string
hidden()
{
    return "secret";
}

void
fail()
{
    throw("boom\n");
}

void
test_substitution()
{
    mixed *cases;
    int i;

    /* ({ text, result of process_string }) */
    cases = ({
        ({ "You see @@short@@.", "You see a book." }),
        ({ "@@short@@", "a book" }),
        ({ "@@short@@@@short@@", "a booka book" }),
        ({ "a @@short", "a a book" }),
        ({ "@@join|a||b@@", "[\"a\"|\"\"|\"b\"|0]" }),
        ({ "@@join|@@", "[\"\"|0|0|0]" }),
        ({ "@@join@@", "[0|0|0|0]" }),
        ({ "@@number@@ and @@short@@", "@@number@@ and a book" }),
        ({ "@@1short@@ @@ short@@ @@short@@", "@@1short@@ @@ short@@ a book" }),
        ({ "@@query_short:obj/described@@!", "a red book!" }),
        ({ "@@query_short:/obj/described.c@@!", "a red book!" }),
        /* Nothing replaced: the text itself comes back. */
        ({ "You see @@missing@@.", "You see @@missing@@." }),
        ({ "@@hidden@@", "@@hidden@@" }),
        ({ "@@number@@", "@@number@@" }),
        ({ "@@query:/no/such/object@@", "@@query:/no/such/object@@" }),
        ({ "@@@@", "@@@@" }),
        ({ "no markers", "no markers" }),
        ({ "", "" }),
    });
    /* A call text does not load the object it names, so obj/described has to be loaded first;
       otherwise its two cases could come back unreplaced. */
    call_other("obj/described", "query_short");
    for (i = 0; i < sizeof(cases); i++)
        expect(process_string(cases[i][0]), cases[i][1], "process_string " + cases[i][0]);
}

void
test_values()
{
    mixed *cases;
    int i;

    /* Loaded here as well, so that this test does not depend on test_substitution() having run
       before it. */
    call_other("obj/described", "query_short");
    /* ({ text, result of process_value }) */
    cases = ({
        ({ "short", "a book" }),
        ({ "number", 5 }),
        ({ "join|x", "[\"x\"|0|0|0]" }),
        ({ "join|a|b|c|d|e", "[\"a\"|\"b\"|\"c\"|\"d\"]" }),
        ({ "query_short:obj/described", "a red book" }),
        ({ "query_caller:obj/described", "/t/process_string" }),
        ({ "missing", 0 }),
        ({ "hidden", 0 }),
        ({ "query:/no/such/object", 0 }),
        ({ "1short", 0 }),
        ({ " short", 0 }),
        ({ "|short", 0 }),
        ({ "", 0 }),
    });
    for (i = 0; i < sizeof(cases); i++)
        expect(process_value(cases[i][0]), cases[i][1], "process_value " + cases[i][0]);
}

void
test_objects_are_not_loaded()
{
    /* The object named here must not be loaded by anything else, or neither check would show that
       process_value() leaves it alone. */
    expect(process_value("ping:obj/never_loaded"), 0, "not loaded by process_value");
    expect(find_object("obj/never_loaded"), 0, "still not loaded");
}

void
test_errors()
{
    object ob;

    /* The second argument 1 asks for a vbfc object, and none is set here. The error comes only
       once a valid call text is found, which is why the "@@1short@@" case below passes with the
       same flag. */
    expect(catch(process_value("short", 1)), "*No vbfc object.\n", "process_value without vbfc object");
    expect(catch(process_string("a @@short@@", 1)), "*No vbfc object.\n",
           "process_string without vbfc object");
    expect(process_string("a @@1short@@", 1), "a @@1short@@", "no call text, no vbfc object needed");
    expect(catch(process_string("@@fail@@")), "boom\n", "an error in the called function");
    ob = clone_object("obj/described");
    /* The error text arrives as the function's return value, so there is no catch() on this side. */
    expect(ob->process_after_destruct(),
           "*object used by process_string/process_value destructed\n", "destructed object");
}

void
test_through_function_values()
{
    function f;

    f = &process_string();
    expect(f("x @@short@@"), "x a book", "process_string without the flag");
    f = &process_value();
    expect(f("number"), 5, "process_value without the flag");
}
