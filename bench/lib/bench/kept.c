/* A clone that stays: clones_held keeps every one of them loaded. */
int calls;

int
g()
{
    return ++calls + 2;
}
