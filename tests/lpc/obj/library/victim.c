/*
 * An object to be shadowed.
 */
inherit "obj/library/shadow_base";

string
name()
{
    return "victim";
}

string
only_victim()
{
    return "victim's own";
}

/* Not defined by the shadows, so a call always reaches the victim. */
mixed
victim_shadow(object ob)
{
    return shadow(ob, 1);
}
