/*
 * Frames: missing arguments start as 0 or take their defaults, surplus
 * arguments are dropped, and "..." collects them into argv.
 */

mixed *
collect(int a, ...)
{
    /* argv holds only what follows the named parameters, and is an empty array if nothing does. */
    return ({ a, argv });
}

/* Returns a local that is never assigned, to show that it starts as 0 even when surplus arguments
   were passed. */
mixed *
plain(int a, int b)
{
    int local;

    return ({ a, b, local });
}

/* The first parameter has no default, so it falls back to 0 when missing. */
mixed *
defaults(int a, int b = 2, int c = 3)
{
    return ({ a, b, c });
}

void
test_collected_arguments()
{
    /* Calling by name at run time lets each test pass any number of arguments, whatever the
       function declares. */
    expect(call_other(this_object(), "collect", 1), ({ 1, ({ }) }), "one argument");
    expect(call_other(this_object(), "collect", 1, 2), ({ 1, ({ 2 }) }), "two");
    expect(call_other(this_object(), "collect", 1, 2, 3, 4), ({ 1, ({ 2, 3, 4 }) }), "four");
    expect(call_other(this_object(), "collect"), ({ 0, ({ }) }), "none");
}

void
test_missing_and_surplus_arguments()
{
    expect(call_other(this_object(), "plain", 7), ({ 7, 0, 0 }), "missing argument and local are 0");
    expect(call_other(this_object(), "plain", 7, 8, 9, 10), ({ 7, 8, 0 }), "surplus dropped");
}

void
test_default_arguments()
{
    expect(call_other(this_object(), "defaults"), ({ 0, 2, 3 }), "none given");
    expect(call_other(this_object(), "defaults", 1), ({ 1, 2, 3 }), "one given");
    expect(call_other(this_object(), "defaults", 1, 5), ({ 1, 5, 3 }), "two given");
    expect(call_other(this_object(), "defaults", 1, 5, 6), ({ 1, 5, 6 }), "all given");
}
