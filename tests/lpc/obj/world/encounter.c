/* A thing that is told about the objects it meets instead of their init. */
inherit "obj/world/thing";

void
encounter(object ob)
{
    call_other("obj/recorder", "note", "encounter " + query_label() + " meets " + name_of(ob));
}
