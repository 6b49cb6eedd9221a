/*
 * A nomask function: nothing that redefines it may shadow this object.
 */
inherit "obj/library/shadow_base";

nomask int
fixed()
{
    return 1;
}
