/*
 * Inherited by obj/closures/derived: function values made in the code of
 * an inherited program.
 */

private int
inner(int x)
{
    return x + 100;
}

int
plus(int x)
{
    return x + 1000;
}

/* Bound to exactly this private function. */
function
inner_value()
{
    return &inner();
}

/* Resolved by name in the object, so a redefinition wins. */
function
plus_value()
{
    return &plus();
}
