/* Answers ping() with 2 where cloneable.c answers 1, so the result tells the programs apart. */
int
ping()
{
    return 2;
}
