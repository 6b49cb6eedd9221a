/* Its destructor fails; the inherited one must still run. */
inherit "obj/dtor_base";

>>()
{
    call_other("obj/recorder", "note", "top");
    throw("destructor failed");
}

int
ping()
{
    return 1;
}

void
remove()
{
    destruct();
}
