/* Counts its creations; the initialiser shows that the constructor ran. */

int created;
int initialised = 7;

void
create()
{
    created++;
}

int
query_created()
{
    return created;
}

int
query_initialised()
{
    return initialised;
}

void
remove()
{
    destruct();
}

/* Code after destruct() still runs to the end of the function. */
int
remove_and_go_on()
{
    destruct();
    return 42;
}
