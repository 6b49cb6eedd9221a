/*
 * A shadow: its clones stack up on a victim.
 */
inherit "obj/library/shadow_base";

string
name()
{
    return "shadow " + file_name(this_object());
}

/* A shadow calling its victim reaches the victim itself. */
string
victim_name(object victim)
{
    return victim->name();
}

int
fixed()
{
    return 2;
}

/* The object below this one in the chain of shadows. */
void
remove_victim(object victim)
{
    victim->remove();
}
