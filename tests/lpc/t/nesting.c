/*
 * Values nested far deeper than the C stack could follow one level per
 * call: releasing them runs in constant stack depth.  A recursive release
 * crashed at about 200,000 levels of arrays in the release tree (fewer in
 * the sanitizer tree).  The evaluation budget of the one task that runs a
 * test file limits the depth; t/nesting_more.c takes mappings and function
 * values.
 */

static mixed
nested_arrays(int n)
{
    mixed a;
    int i;

    a = ({});
    for (i = 0; i < n; i++)
        a = ({ a });
    return a;
}

void
test_deep_arrays_are_released()
{
    mixed a, b;

    a = nested_arrays(300000);
    b = ({ a, ([ 1: a ]), a });
    a = 0;
    expect(b[0] == b[1][1] && b[1][1] == b[2], 1, "one record, three references");
    b = 0;
    expect(b, 0, "released with the last reference");
}
