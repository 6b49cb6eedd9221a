/* Reports each creation to the recorder. */

void
create()
{
    call_other("obj/recorder", "note", "create " + file_name(this_object()));
}

int
ping()
{
    return 1;
}
