/* The end of the chain. */

int
depth()
{
    return 43;
}
