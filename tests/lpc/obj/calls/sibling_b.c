/* Defines an f() that competes with sibling_a's once both.c inherits the two. */
private string
f()
{
    return "b";
}
