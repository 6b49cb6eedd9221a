/* Destructs itself in its only call; the function still runs to its end. */
int
g()
{
    destruct();
    return 3;
}
