/*
 * Simulated built-in functions of the bundled world: the message
 * functions every object uses.  All output reaches a player through its
 * catch_tell, which decides what goes to the socket.
 */

/* To the player whose command runs. */
void
write(string text)
{
    object who = this_player();

    if (who)
        call_other(who, "catch_tell", text);
}

void
tell_object(object ob, string text)
{
    if (ob)
        call_other(ob, "catch_tell", text);
}

/* To everything in a room except the objects in exclude. */
void
tell_room(mixed room, string text, object *exclude)
{
    object *all;
    int i;

    if (stringp(room))
        room = find_object(room);
    if (!objectp(room))
        return;
    all = all_inventory(room);
    if (exclude)
        all -= exclude;
    for (i = 0; i < sizeof(all); i++)
        call_other(all[i], "catch_tell", text);
}

/* To the others in the room of the player whose command runs. */
void
say(string text)
{
    object who = this_player();

    if (who && environment(who))
        tell_room(environment(who), text, ({ who }));
}

/* Loads a file if needed and gives its object. */
object
load(string file)
{
    call_other(file, "??");
    return find_object(file);
}
