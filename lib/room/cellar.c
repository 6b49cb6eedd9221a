/* The cellar below the inn. */

inherit "std/room";

void
create()
{
    ::create();
    set_short("The inn's cellar");
    set_long("Barrels line the damp walls.  It smells of apples and old wine.\n");
    add_exit("up", "room/inn");
    add_thing("obj/bag");
    reset();
}
