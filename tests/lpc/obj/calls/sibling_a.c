/* Calls f virtually; sibling_b's private f wins the name lookup in both.c. */

string
f()
{
    return "a";
}

string
call_f()
{
    return f();
}

string
self_f()
{
    return call_self("f");
}
