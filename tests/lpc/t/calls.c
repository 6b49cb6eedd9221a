/*
 * Calls between objects: call_other and its forms, call_self, visibility
 * seen from outside and inside, lazy creation, and the caller bookkeeping
 * (previous_object, calling_object, calling_program, calling_function).
 * The called objects live in obj/calls/.
 */

static string target = "obj/calls/target";
// Declared mixed, so that the number reaches call_otherv() as a value of a wrong type when the
// call is made.
static mixed not_an_array = 7;

static string
own_static()
{
    return "own static";
}

private string
own_private()
{
    return "own private";
}

// What counts is the way of calling, not who calls: even on this object itself, call_other()
// treats the caller as an outsider and gives 0 for a static function, while call_self() reaches
// static and private ones. A function that cannot be reached gives 0, not an error.
void
test_static_functions_are_reachable_only_from_inside()
{
    expect(call_other(target, "secret"), 0, "call_other to a static function");
    expect(call_other(target, "open"), "open", "call_other to a plain function");
    expect(call_other(target, "via_plain"), "secret", "plain call inside");
    expect(call_other(target, "via_self", "secret"), "secret", "call_self inside");
    expect(call_other(this_object(), "own_static"), 0, "call_other on oneself");
    expect(call_self("own_static"), "own static", "call_self on oneself");
    expect(call_self("own_private"), "own private", "own private by call_self");
    expect(call_self("no_such_function"), 0, "call_self of nothing");
}

// Under a private inherit, plain() is hidden from other objects but still works for call_self()
// and for the inherited program. A function declared public stays visible, and function_exists()
// names the inherited file that defines it, not the object asked about.
void
test_private_inherit_hides_all_but_public_functions()
{
    string p;

    p = "obj/calls/pinh";
    expect(call_other(p, "inside"), "plain", "call_self within the object");
    expect(call_other(p, "plain"), 0, "from outside");
    expect(call_other(p, "declared_public"), "public", "declared public");
    expect(call_other(p, "call_plain"), "plain", "called by the inherited program itself");
    expect(function_exists("plain", find_object(p)), 0, "function_exists from outside");
    expect(function_exists("declared_public", find_object(p)), "obj/calls/hidden.c",
           "function_exists of the public one");
}

// The answer is the file that defines the function, so expect() is found in secure/auto.c and not
// here. Without a second argument the question is about this object, and static functions are then
// found as well.
void
test_function_exists()
{
    object ob;

    ob = find_object(target);
    expect(function_exists("open", ob), "obj/calls/target.c", "plain");
    expect(function_exists("secret", ob), 0, "static, asked from outside");
    expect(function_exists("own_static"), "t/calls.c", "static, asked about oneself");
    expect(function_exists("expect"), "secure/auto.c", "inherited");
    expect(function_exists("nothing", ob), 0, "missing");
}

// The same call in sibling_a works when that object runs alone and fails in the combined object,
// where f resolves to the other sibling's private function. A direct call raises an error there;
// call_self() hides the problem and gives 0.
void
test_virtual_call_into_a_foreign_private_function_is_an_error()
{
    expect(catch(call_other("obj/calls/both", "call_f")),
           "*Attempted call of private function.\n", "sibling's private f");
    expect(call_other("obj/calls/sibling_a", "call_f"), "a", "alone it is fine");
    expect(call_other("obj/calls/both", "self_f"), 0, "call_self gives 0 instead");
    expect(call_other("obj/calls/sibling_a", "self_f"), "a", "call_self alone");
}

// The number 0 stands for no object and quietly gives 0, whereas another number is an error. A
// name raises an error too if its file is missing or if no object is left after loading.
void
test_call_other_number_targets()
{
    expect(call_other(0, "open", 1, 2), 0, "the number 0");
    expect(catch(call_other(1, "open")),
           "*Bad argument 1 to call_other(), received type was Integer \n", "another number");
    expect(catch(call_other("obj/calls/suicide", "open")), "*call_other() failed\n",
           "a name that yields no object");
    expect(catch(call_other("obj/calls/no_such_file", "open")),
           "*File not found: obj/calls/no_such_file.c\n", "loading errors propagate");
}

// Argument counts are adjusted to the function called: add(2) works out 2 + 0, and add(1, 2, 3)
// drops the 3 and gives 1 + 2.
void
test_call_other_passes_arguments_and_returns_the_result()
{
    expect(call_other(target, "add", 2, 40), 42, "two arguments");
    expect(call_other(target, "add", 2), 2, "a missing argument is 0");
    expect(call_other(target, "add", 1, 2, 3), 3, "surplus ones are dropped");
    expect(call_otherv(target, "add", ({ 5, 6 })), 11, "call_otherv");
    expect(call_otherv(target, "add", ({})), 0, "call_otherv without arguments");
    expect(catch(call_otherv(target, "add", not_an_array)),
           "*Bad argument 3 to call_otherv(), received type was Integer \n", "not an array");
    expect(call_selfv("own_static", ({})), "own static", "call_selfv");
}

// The result has one entry for each target, in the same order. Targets that would raise an error
// on their own, such as the number 5 or the name that yields no object, give 0 here and do not
// stop the others.
void
test_call_other_over_an_array()
{
    object ob;

    ob = find_object(target);
    expect(call_other(({ ob, "obj/calls/suicide", 0 }), "open"), ({ "open", 0, 0 }),
           "only the object is called");
    expect(call_other(({ target, ob, 5 }), "add", 1, 2), ({ 3, 3, 0 }),
           "names and objects, with arguments");
    expect(call_other(({ ob }), "secret"), ({ 0 }), "static stays hidden");
    expect(call_other(({}), "open"), ({}), "empty");
    expect(call_otherv(({ ob, ob }), "add", ({ 4, 5 })), ({ 9, 9 }), "call_otherv");
}

// The values are the targets and the keys are kept, so each result is found under the key of its
// target. The number 7 gives 0, as it would in an array.
void
test_call_other_over_a_mapping()
{
    mapping m;

    m = call_other(([ "a" : target, "b" : find_object(target), "c" : 7 ]), "add", 20, 1);
    expect(m_sizeof(m), 3, "same keys");
    expect(m["a"], 21, "by name");
    expect(m["b"], 21, "by object");
    expect(m["c"], 0, "not an object");
}

void
test_call_other_from_a_destructed_object_does_nothing()
{
    object ob;

    ob = clone_object("obj/calls/doomed");
    expect(call_other(ob, "call_after_destruct", find_object(target)), 0, "result");
}

// Reading the log also resets it: take gives 1 after a creation and 0 when asked again. The first
// take therefore discards the blueprint's own entry, so that the later numbers concern the clone
// alone. Even a call to a missing function creates the clone, but function_exists() does not.
void
test_objects_are_created_on_the_first_call_even_of_a_missing_function()
{
    object ob;

    call_other("obj/calls/lazy", "open");
    call_other("obj/calls/log", "take");
    ob = clone_object("obj/calls/lazy");
    expect(call_other("obj/calls/log", "take"), 0, "a clone of a created blueprint waits");
    expect(function_exists("open", ob), "obj/calls/lazy.c", "function_exists does not create");
    expect(call_other("obj/calls/log", "take"), 0, "still waiting");
    expect(call_other(ob, "no_such_function"), 0, "missing function");
    expect(call_other("obj/calls/log", "take"), 1, "created by that call");
    expect(call_other(ob, "open"), "open", "later call");
    expect(call_other("obj/calls/log", "take"), 0, "created once");
}

// Index 0 is the direct caller, and each step down goes one object further back. Through the relay
// the chain seen by the other clone is ob, this object, then the master. Positive indexes and
// those past the bottom give 0.
void
test_previous_object()
{
    object ob, other, master;

    ob = find_object(target);
    other = clone_object(target);
    master = find_object("secure/master");
    expect(call_other(ob, "prev"), this_object(), "direct call");
    expect(call_other(ob, "prev_via_self"), this_object(), "call_self keeps it");
    expect(call_other(ob, "relay", other, "prev"), ob, "relayed");
    expect(call_other(ob, "relay", other, "prev_n", -1), this_object(), "one further");
    expect(call_other(ob, "relay", other, "prev_n", -2), master, "two further");
    expect(call_other(ob, "relay_inside", other, "prev_n", -2), master,
           "frames of calls inside an object do not count");
    expect(call_other(ob, "relay", other, "prev_n", -50), 0, "past the bottom");
    expect(call_other(ob, "prev_n", 1), 0, "positive");
    expect(previous_object(), master, "the master called this test");
}

// Reached by a plain call inside the object, so calling_function() names the function that called
// this one.
static string
caller_name()
{
    return calling_function();
}

void
test_calling_function_object_and_program()
{
    object ob;

    ob = find_object(target);
    expect(caller_name(), "test_calling_function_object_and_program", "plain call");
    expect(call_other(ob, "cf"), "test_calling_function_object_and_program", "call_other");
    expect(call_other(ob, "cf_outer"), "cf_outer", "inside the other object");
    expect(call_other(ob, "co", 0), this_object(), "calling_object");
    expect(call_other(ob, "co", -1), find_object("secure/master"), "one further");
    expect(call_other(ob, "co", 1), 0, "positive");
    // Indexes far below the bottom of the call chain give 0 instead of an error, here and for
    // calling_program() further down.
    expect(call_other(ob, "co", -5000), 0, "out of range");
    expect(call_other(ob, "cp", 0), "t/calls.c", "calling_program");
    expect(call_other(ob, "cp", -1), "secure/master.c", "one further");
    expect(call_other(ob, "cp", -1024), 0, "below the bottom");
}

/* The frame index is checked before it is computed: the extreme numbers
 * give 0 like any other index out of range. */
void
test_caller_queries_at_the_integer_limits()
{
    int big, small;

    big = 9223372036854775807;
    // The smallest integer is one further from zero than the largest, so its digits without the
    // sign would not fit; it is computed from big instead.
    small = -big - 1;
    expect(({ calling_function(big), calling_function(small) }), ({ 0, 0 }), "calling_function");
    expect(({ calling_object(big), calling_object(small) }), ({ 0, 0 }), "calling_object");
    expect(({ calling_program(big), calling_program(small) }), ({ 0, 0 }), "calling_program");
}

void
test_this_object_and_this_player()
{
    object ob;

    ob = find_object(target);
    expect(call_other(ob, "me"), ob, "this_object");
    expect(this_object(), find_object("t/calls"), "this_object here");
    set_this_player(ob);
    // set_this_player() raises no error for an object that gives no commands, it just leaves
    // this_player() at 0. A number other than 0 does raise one, as checked below.
    expect(this_player(), 0, "an object that gives no commands is ignored");
    set_this_player(0);
    expect(this_player(), 0, "cleared");
    expect(this_interactive(), 0, "no user started this");
    expect(catch(set_this_player(5)), "*Bad argument 1 to set_this_player()\n", "a number");
    expect(intp(last_reference_time()), 1, "last_reference_time");
}

test_call_other_through_an_object_value()
{
    object ob = clone_object("obj/calls/values");
    // One value of each kind, from numbers to an object, so that a result damaged on its way back
    // shows up whatever its type.
    mixed *vals = ({ 0, 7, -1, 2.5, "text", ({ 1, "two" }), ([ "k" : 3 ]), this_object() });
    int i;

    foreach (mixed v : vals)
        expect(call_other(ob, "give", v), v, "returned as given");
    expect(call_other(ob, "give", ob), ob, "the target itself");
    expect(call_other(ob, "count", 1, 2, 3), ({ 2, 3 }), "collected arguments");
    expect(call_other(ob, "count"), ({ }), "none to collect");
    // Thousands of calls, each one leaving exactly its result.
    for (i = 0; i < 20000; i++)
        if (call_other(ob, "give", i) != i) break;
    // The loop breaks at the first wrong result, so on failure i is the number of the call that
    // went wrong.
    expect(i, 20000, "every result in place");
    expect(catch(call_other(ob, "fail", 3)), "*Division by zero\n", "error in the callee");
    expect(call_other(ob, "give", 5), 5, "callable after the error");
    expect(catch(call_other(ob, "depth", 0)), "*Too deep recursion.\n", "unbounded recursion");
    // The callee is destructed during the call but its result still arrives. After that ob reads
    // as 0, and the last call behaves like one to the number 0.
    expect(call_other(ob, "vanish"), "gone", "the result of a callee that destructed itself");
    expect(ob, 0, "and it is gone");
    expect(call_other(ob, "give", 1), 0, "a destructed target gives 0");
}
