/*
 * Inherited by every test object: comparison helpers for the tests.
 */

static string
show(mixed v)
{
    int i;
    string s;

    if (stringp(v))
        return "\"" + v + "\"";
    if (pointerp(v)) {
        s = "({ ";
        /* The separator follows the last element too, so an array of 1 and 2 shows as "({ 1, 2,
           })". */
        for (i = 0; i < sizeof(v); i++)
            s += show(v[i]) + ", ";
        return s + "})";
    }
    if (intp(v) || floatp(v))
        return "" + v;
    if (objectp(v))
        return "OBJ(" + file_name(v) + ")";
    if (mappingp(v))
        return "([ " + sizeof(v) + " pairs ])";
    if (functionp(v))
        return "<function>";
    return "<unknown>";
}

/* Arrays are compared by content at every depth, because == on two arrays only asks whether they
   are the same array. Other values need equal types as well, so 1 and 1.0 differ. */
static int
same(mixed a, mixed b)
{
    int i;

    if (pointerp(a) && pointerp(b)) {
        if (sizeof(a) != sizeof(b))
            return 0;
        for (i = 0; i < sizeof(a); i++)
            if (!same(a[i], b[i]))
                return 0;
        return 1;
    }
    return typeof(a) == typeof(b) && a == b;
}

/* Throws a readable message when got differs from want. */
static void
expect(mixed got, mixed want, string what)
{
    if (!same(got, want))
        throw(what + ": got " + show(got) + ", want " + show(want));
}
