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

static mixed *seen;

/* A property's call text: notes its caller and obj_previous. */
string
query_colour()
{
    seen = ({ previous_object(), query_obj_previous() });
    return "blue";
}

mixed *
query_seen()
{
    return seen;
}
