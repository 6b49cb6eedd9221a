/* Destructs itself while being created, so loading it yields no object. */

void
create()
{
    destruct();
}

string
open()
{
    return "open";
}
