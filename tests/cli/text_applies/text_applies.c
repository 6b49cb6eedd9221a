/*
 * Run by tests/cli/text_applies.sh with a master that has get_vbfc_object
 * and object_name (master_applies.c).
 */

void
test_vbfc_object_is_the_caller()
{
    call_other("obj/described", "query_short");
    expect(process_value("query_caller:obj/described", 1), "/secure/master", "process_value with the flag");
    expect(process_value("query_caller:obj/described"), "/t/text_applies", "process_value without");
    expect(process_string("by @@query_caller:obj/described@@", 1), "by /secure/master",
           "process_string with the flag");
    /* The flag makes the call run as the master, so both this_object() and previous_object() must
       be back afterwards. */
    expect(file_name(this_object()), "/t/text_applies", "the running object is restored");
    expect(file_name(previous_object()), "/secure/master", "the caller is restored");
}

void
test_object_name_in_the_value_printer()
{
    object ob;

    ob = find_object("obj/described");
    /* The master returns <"described"> for this object; the printer puts it between (" and ")
       without escaping the inner quotes. */
    expect(sprintf("%O", ob), "obj/described (\"<\"described\">\")", "a string from object_name");
    expect(sprintf("%O", this_object()), "t/text_applies", "a non-string from object_name");
    /* The master's object_name calls sprintf itself, so the formatter is re-entered while this
       column is being built. */
    expect(sprintf("%-=20O|", ({ ob })),
           "({ /* sizeof() == 1 |\n*/\n  obj/described\n(\"<\"described\">\") })",
           "object_name inside a column");
}

static mapping held;
static object *victims;

/* object_name of a counter clone destructs both clones and empties the
 * mapping that is being printed. */
void
object_name_called(object ob)
{
    int i;

    /* Drops the mapping's reference to the array while the printer is still walking it. */
    m_delkey(held, "k");
    for (i = 0; i < sizeof(victims); i++)
        if (victims[i])
            call_other(victims[i], "remove");
}

void
test_object_name_changing_the_printed_value()
{
    string first;

    victims = ({ clone_object("obj/counter"), clone_object("obj/counter") });
    /* Strips the leading slash, because %O prints object names without it. */
    first = file_name(victims[0])[1..];
    held = ([ "k" : victims ]);
    /* Adding an empty array makes a copy, so victims no longer shares the array that held refers
       to. */
    victims = victims + ({ });
    /* Printing the first clone destructs both, so its name still appears but the second element
       prints as 0. */
    expect(sprintf("%O", held),
           "([ /* sizeof() == 1 */\n  \"k\" : ({ /* sizeof() == 2 */\n    " + first + ",\n    0 }) ])",
           "the printer keeps what it prints");
    expect(m_sizeof(held), 0, "the mapping was emptied");
}

void
test_error_in_object_name()
{
    object ob;

    ob = clone_object("obj/cloneable");
    expect(catch(sprintf("%-=5s|%O|%#8s", "a b c d e f", ({ 1, ({ ob }) }), "x\ny\nz")),
           "object_name failed\n", "the error reaches the caller");
    /* Text left over from the aborted column above would show up here; "a b cd" wraps at width 5. */
    expect(sprintf("%-=5s|", "a b cd"), "a b  |\ncd", "the next call starts afresh");
}
