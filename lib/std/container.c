/*
 * A thing that holds other things: "put apple in chest", "get all from
 * chest".  Its contents travel with it, into save files too.
 */

inherit "std/thing";

int query_container() { return 1; }

string
long()
{
    object *inv = all_inventory(this_object());
    string text = ::long();
    int i;

    if (!sizeof(inv))
        return text + "It is empty.\n";
    text += "It holds:\n";
    for (i = 0; i < sizeof(inv); i++)
        text += "  " + call_other(inv[i], "short") + "\n";
    return text;
}

mixed *
query_save_data()
{
    mixed *data = ::query_save_data();
    object *inv = all_inventory(this_object());
    int i;

    for (i = 0; i < sizeof(inv); i++)
        data[1] += ({ call_other(inv[i], "query_save_data") });
    return data;
}

void
remove()
{
    object *inv = all_inventory(this_object());
    int i;

    for (i = 0; i < sizeof(inv); i++)
        call_other(inv[i], "remove");
    destruct();
}
