/* The garden behind the square, where the cat likes to sleep. */

inherit "std/room";

void
create()
{
    ::create();
    set_short("The herb garden");
    set_day_long("Beds of sage, thyme and mint fill a small walled garden.  Bees\n" +
                 "hum among the flowers.\n");
    set_night_long("The garden smells of mint in the cool night air.\n");
    set_outdoors(1);
    add_exit("north", "room/square");
    add_thing("npc/cat");
    reset();
}
