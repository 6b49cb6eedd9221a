/* Sets two ids, lantern and lamp, after the inherited create() has run. */
inherit "std/thing";

void
create()
{
    ::create();
    set_short("a brass lantern");
    set_long("A small brass lantern with a glass chimney.  It is not lit.\n");
    set_ids(({ "lantern", "lamp" }));
    set_adjectives(({ "brass", "small" }));
}
