/* Where players wait while the room they were in is rebuilt. */

inherit "std/room";

void
create()
{
    ::create();
    set_short("The void");
    set_long("Grey mist, and nothing else.  The square is down.\n");
    add_exit("down", "room/square");
    reset();
}
