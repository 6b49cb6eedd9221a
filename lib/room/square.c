/* The town square, where every character starts. */

inherit "std/room";

/* The master's start_boot() names this room, so it is loaded at boot. */
void
create()
{
    ::create();
    set_short("The town square");
    /* The directions in this text repeat the exits below and must change with them. */
    set_day_long("You stand on the cobbled square of Lanternfall.  A well of grey\n" +
                 "stone stands in the middle; the inn lies to the east, the market\n" +
                 "to the west, and a road leaves north towards the forest.  A narrow\n" +
                 "stair climbs the old watchtower.\n");
    set_night_long("The square is dark but for the lanterns on their iron posts; their\n" +
                   "light pools on the cobbles around the old well.  The inn's windows\n" +
                   "glow to the east.\n");
    set_outdoors(1);
    /* Each of the five neighbours declares its own way back, as the inn does with west, so moving
       an exit means editing both rooms. */
    add_exit("east", "room/inn");
    add_exit("west", "room/market");
    add_exit("north", "room/road");
    add_exit("up", "room/tower");
    add_exit("south", "room/garden");
    reset();
}
