/*
 * The clock of the world: day and night follow each other, each lasting
 * the master's day length (300 seconds unless the command line says
 * otherwise).  At each turn the players in outdoor rooms are told.
 */

static int night;

void
create()
{
    float length = itof(call_other("secure/master", "query_day_length"));

    set_alarm(length, length, "turn");
}

int query_night() { return night; }

static void
turn()
{
    object *all = users();
    object room;
    int i;

    night = !night;
    for (i = 0; i < sizeof(all); i++) {
        room = environment(all[i]);
        if (room && call_other(room, "query_outdoors"))
            call_other(all[i], "catch_tell", night ?
                       "The sun sets, and the lanterns are lit one by one.\n" :
                       "The sun rises over the forest; the lanterns go out.\n");
    }
}
