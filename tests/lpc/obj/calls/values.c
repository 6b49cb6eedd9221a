/*
 * Called by t/calls through an object value: results of every type, an
 * error, a destruct during the call, varargs and recursion.
 */

mixed
give(mixed v)
{
    return v;
}

int
fail(int n)
{
    return n / 0;
}

string
vanish()
{
    destruct();
    return "gone";
}

mixed
count(mixed first, ...)
{
    return argv;
}

int
depth(int n)
{
    return call_other(this_object(), "depth", n + 1);
}
