/* Supplies the 2 that sum() in inherit_two.c adds to one(), giving 3. */
int
two()
{
    return 2;
}
