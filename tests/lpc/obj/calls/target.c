/*
 * Called by t/calls: functions of every visibility and probes of the
 * caller bookkeeping.
 */

static string
secret()
{
    return "secret";
}

string
open()
{
    return "open";
}

int
add(int a, int b)
{
    return a + b;
}

string
via_self(string fun)
{
    return call_self(fun);
}

string
via_plain()
{
    return secret();
}

object
prev()
{
    return previous_object();
}

object
prev_n(int n)
{
    return previous_object(n);
}

object
prev_via_self()
{
    return call_self("prev");
}

mixed
relay(object next, string fun, mixed arg)
{
    return call_other(next, fun, arg);
}

/* relay through one more frame, a call inside this object. */
mixed
relay_inside(object next, string fun, mixed arg)
{
    return relay(next, fun, arg);
}

string
cf()
{
    return calling_function();
}

string
cf_outer()
{
    return cf();
}

object
co(int n)
{
    return calling_object(n);
}

string
cp(int n)
{
    return calling_program(n);
}

object
me()
{
    return this_object();
}
