/* Answers pings and destructs itself on request. */

int
ping()
{
    return 1;
}

int
remove_and_ping()
{
    destruct();
    return ping() + 1;
}
