>>()
{
    /* The note shows that this inherited destructor ran although the one in dtor_top.c throws. */
    call_other("obj/recorder", "note", "base");
}
