/*
 * Mappings and function values nested far deeper than the C stack could
 * follow one level per call are released in constant stack depth; see
 * t/nesting.c.
 */

static mixed
keep(mixed x)
{
    return x;
}

static mixed
nested_mappings(int n)
{
    mixed m;
    int i;

    m = ([]);
    for (i = 0; i < n; i++)
        m = ([ i: m ]);
    return m;
}

/* Arrays inside mappings inside function values, in turn. */
static mixed
nested_mixture(int n)
{
    mixed v;
    int i;

    v = 0;
    for (i = 0; i < n; i++) {
        switch (i % 3) {
        case 0: v = ({ v, i }); break;
        case 1: v = ([ "next": v ]); break;
        case 2: v = &keep(v); break;
        }
    }
    return v;
}

void
test_deep_mappings_are_released_by_assignment()
{
    mixed v;

    v = nested_mappings(150000);
    expect(m_sizeof(v), 1, "built");
    v = 0;
}

void
test_deep_mixtures_are_released_with_their_frame()
{
    /* The result is dropped by the pop behind the call. */
    nested_mixture(100000);
    expect(1, 1, "survived");
}
