/*
 * Clones with a kind, for grouping, clone lists and walks that destruct.
 */

static string kind;

void
set_kind(string k)
{
    kind = k;
}

string
query_kind()
{
    return kind;
}

void
remove()
{
    destruct();
}

/* Destructs itself when given 2, for walks whose function dies midway. */
int
self_destruct(int x)
{
    if (x == 2)
        destruct();
    return x;
}

/* Destructs the other object, for walks whose elements die midway. */
string
kill(object other)
{
    if (other)
        other->remove();
    return kind;
}
