/*
 * Shared by the shadow tests' victims and shadows.
 */

mixed
try_shadow(object ob, int flag)
{
    return shadow(ob, flag);
}

void
remove()
{
    destruct();
}

void
enter(object where)
{
    move_object(where);
}
