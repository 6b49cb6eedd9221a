/* An apple that runs the inherited create() first, then sets its own texts. */
inherit "std/thing";

void
create()
{
    ::create();
    set_short("a red apple");
    set_long("A round red apple, shiny and firm.\n");
    set_ids(({ "apple" }));
    set_adjectives(({ "red", "round" }));
}
