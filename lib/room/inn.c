/* The inn, with a chest that anyone may use. */

inherit "std/room";

void
create()
{
    ::create();
    set_short("The Sleeping Lantern inn");
    set_long("A low room with a fire in the hearth and benches along the walls.\n" +
             "A heavy chest stands by the door; a trapdoor leads down.\n");
    add_exit("west", "room/square");
    add_exit("down", "room/cellar");
    add_thing("obj/chest");
    reset();
}
