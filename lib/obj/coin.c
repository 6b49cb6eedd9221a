/* A coin with a single adjective, set up after the inherited create() has run. */
inherit "std/thing";

void
create()
{
    ::create();
    set_short("a silver coin");
    set_long("A silver coin stamped with a lantern on one side.\n");
    set_ids(({ "coin" }));
    set_adjectives(({ "silver" }));
}
