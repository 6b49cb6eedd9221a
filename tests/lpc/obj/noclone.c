/*
 * Answers pings from an object whose program is marked no_clone.
 */
#pragma no_clone

int
ping()
{
    return 1;
}
