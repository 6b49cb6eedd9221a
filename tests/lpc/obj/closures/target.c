/*
 * Functions that the closure tests bind to from outside.
 */

int
twice(int x)
{
    return 2 * x;
}

static int
hidden()
{
    return 1;
}

mixed *
three(mixed a, mixed b, mixed c)
{
    return ({ a, b, c });
}

object
caller()
{
    return previous_object();
}

/* Destructs this object and passes its argument on. */
mixed
vanish(mixed x)
{
    destruct();
    return x;
}

void
remove()
{
    destruct();
}
