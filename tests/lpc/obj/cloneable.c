/* Answers ping() with 1, which shows a caller that the object exists. */
int
ping()
{
    return 1;
}
