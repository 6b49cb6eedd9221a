/* A bag one can carry, with things in it. */

inherit "std/container";

void
create()
{
    ::create();
    set_short("a leather bag");
    set_long("A worn leather bag with a drawstring.\n");
    set_ids(({ "bag" }));
    set_adjectives(({ "leather", "worn" }));
}
