/* Keeps the low three bits of its argument, so 13 gives 5. */
int
f(int i)
{
    return i & 7;
}
