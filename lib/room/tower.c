/* The top of the old watchtower. */

inherit "std/room";

void
create()
{
    ::create();
    set_short("The watchtower");
    /* Day and night have separate texts here, unlike the inn, which gives one through set_long(). */
    set_day_long("From the top of the tower you see the whole town, the fields and\n" +
                 "the forest that goes on to the horizon.\n");
    set_night_long("Up here the wind is cold.  Below, the lanterns trace the streets\n" +
                   "of the town like a map drawn in light.\n");
    set_outdoors(1);
    /* The way back from the square's up exit, and the only exit added here. */
    add_exit("down", "room/square");
    reset();
}
