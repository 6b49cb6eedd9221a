/* The road north of the town, at the edge of the forest. */

inherit "std/room";

void
create()
{
    ::create();
    set_short("The forest road");
    set_day_long("A rutted road runs between fields up to the dark edge of the\n" +
                 "forest.  The town lies south.\n");
    set_night_long("The road is lost in darkness a few steps ahead; behind you, to\n" +
                   "the south, the lanterns of the town glimmer.\n");
    set_outdoors(1);
    add_exit("south", "room/square");
    add_thing("obj/lantern");
    reset();
}
