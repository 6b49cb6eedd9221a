/*
 * The town cat: it wanders from room to room on its own, through a
 * random exit, every twenty to forty seconds (the master's wander time
 * to twice that).
 */

inherit "std/thing";

static void
next_walk()
{
    int t = call_other("secure/master", "query_wander_time");

    set_alarm(itof(t + random(t + 1)), 0.0, "wander");
}

void
create()
{
    ::create();
    set_short("a grey cat");
    set_long("A lean grey cat with one torn ear.  It looks at you as if you owed\n" +
             "it something.\n");
    set_ids(({ "cat" }));
    set_adjectives(({ "grey", "lean" }));
    set_fixed(1);
    enable_commands();
    next_walk();
}

static void
wander()
{
    object room = environment(), dest;
    mapping exits;
    string *dirs, dir;

    next_walk();
    if (!room)
        return;
    exits = call_other(room, "query_exits");
    if (!mappingp(exits) || !m_sizeof(exits))
        return;
    dirs = m_indexes(exits);
    dir = dirs[random(sizeof(dirs))];
    dest = load(exits[dir]);
    if (!dest)
        return;
    tell_room(room, "The grey cat pads away " + dir + ".\n", ({ this_object() }));
    move_object(dest);
    tell_room(dest, "A grey cat wanders in.\n", ({ this_object() }));
}
