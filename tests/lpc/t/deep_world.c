/*
 * Inventories nested far deeper than the C stack could follow by
 * recursion: destructing the outermost object destructs them all.
 */
void
test_destructing_a_deep_nest()
{
    object top, ob, prev;
    int i;

    top = clone_object("obj/world/void");
    prev = top;
    for (i = 0; i < 60000; i++) {
        ob = clone_object("obj/world/void");
        ob->enter(prev);
        prev = ob;
    }
    expect(environment(environment(prev)) != 0, 1, "nested");
    debug("destruct", top);
    expect(objectp(top), 0, "the outermost is gone");
    expect(objectp(prev), 0, "and the innermost");
}
