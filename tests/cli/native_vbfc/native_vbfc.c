/*
 * Property values that are value-by-function-call strings, evaluated by
 * the standard-object module on behalf of the vbfc object (the master).
 * Run by tests/cli/native_vbfc.sh.
 */

#define THING "obj/library/thing"

void
test_call_texts()
{
    object t;

    t = clone_object(THING);
    t->add_prop("colour", "@@query_colour@@");
    expect(t->query_prop("colour"), "blue", "a whole call text");
    /* Element 0 is the object that made the call, element 1 the one that asked for the property. */
    expect(t->query_seen(), ({ find_object("secure/master"), this_object() }),
           "the vbfc object calls, obj_previous holds the asker");
    expect(t->query_obj_previous(), 0, "obj_previous is cleared");
    t->add_prop("colour", "@@query_colour");
    expect(t->query_prop("colour"), "blue", "without closing markers");
    t->add_prop("colour", "@@no_such_function@@");
    /* A failed lookup must leave the property readable, so the stored text comes back with its
       markers. */
    expect(t->query_prop("colour"), "@@no_such_function@@", "a call giving nothing: the text itself");
    t->add_prop("colour", "The @@query_colour@@ box");
    expect(t->query_prop("colour"), "The blue box", "embedded calls");
    t->add_prop("colour", "@@query_colour@@ box");
    /* This text also opens with the markers, but the tail must survive: "blue" plus " box". */
    expect(t->query_prop("colour"), "blue box", "text after the closing markers");
    t->add_prop("colour", "plain");
    expect(t->query_prop("colour"), "plain", "no calls");
    expect(t->check_call("@@query_colour@@", t), "blue", "check_call");
    /* Here the asker is the argument t, not this_object() as in the query_prop case above. */
    expect(t->query_seen()[1], t, "check_call's obj_previous is the given object");
    t->remove();
}
