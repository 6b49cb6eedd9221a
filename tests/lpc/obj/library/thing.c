/*
 * Inherits the standard object behind other variables, so that the
 * module's variables lie at an offset in its variable block.
 */
inherit "obj/library/padding";
inherit "std/object";

int own_value;

void
remove()
{
    destruct();
}
