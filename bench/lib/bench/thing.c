int
g()
{
    return 3;
}
