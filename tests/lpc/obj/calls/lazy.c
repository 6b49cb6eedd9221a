/* Reports every create call to log.c. */

void
create()
{
    call_other("obj/calls/log", "note");
}

string
open()
{
    return "open";
}
