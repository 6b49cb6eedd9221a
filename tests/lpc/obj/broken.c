/* Does not compile. */

int
f()
{
    return undefined_variable;
}
