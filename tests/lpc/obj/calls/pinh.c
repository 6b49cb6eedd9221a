/* Inherits hidden.c privately. */

private inherit "obj/calls/hidden";

/* A plain call would be refused by the compiler; call_self may reach it. */
string
inside()
{
    return call_self("plain");
}
