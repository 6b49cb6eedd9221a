/* The market, where apples lie about. */

inherit "std/room";

void
create()
{
    ::create();
    set_short("The market");
    set_day_long("Stalls crowd the little market; the sellers shout their prices\n" +
                 "over each other.  Someone has left a few apples on a crate.\n");
    set_night_long("The stalls are shuttered for the night and the market is empty\n" +
                   "but for a cat's shadow.\n");
    set_outdoors(1);
    /* The square has the matching west exit; each room declares only its own side, so a changed
       direction needs both files. */
    add_exit("east", "room/square");
    add_thing("obj/apple");
    add_thing("obj/apple");
    add_thing("obj/apple");
    /* Runs last, after the exit and the three apples have been added. */
    reset();
}
