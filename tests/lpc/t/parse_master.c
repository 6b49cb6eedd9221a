/*
 * The default word lists of parse_command are fetched from the master
 * when it is loaded and again when it is replaced, not at each parse.
 */
void
test_lists_are_fetched_again_when_the_master_is_replaced()
{
    object master, gizmo;
    mixed v;

    master = find_object("secure/master");
    gizmo = clone_object("obj/world/thing");
    call_other(master, "set_extra_ids", ({ "gizmo" }));
    expect(parse_command("get gizmo", ({ gizmo }), "'get' %o", v), 0, "the boot's lists still");
    debug("destruct", master);
    expect(find_object("secure/master"), master, "the same master record");
    expect(parse_command("get gizmo", ({ gizmo }), "'get' %o", v), 1, "the new master's lists");
    expect(v, gizmo, "found through the default id");
}
