/* A heavy chest: it stays where it is, but holds things. */

inherit "std/container";

void
create()
{
    ::create();
    set_short("a heavy oak chest");
    set_long("An oak chest bound with iron, too heavy to lift.\n");
    set_ids(({ "chest" }));
    set_adjectives(({ "heavy", "oak" }));
    set_fixed(1);
    call_other(clone_object("obj/coin"), "move", this_object());
    call_other(clone_object("obj/apple"), "move", this_object());
}
