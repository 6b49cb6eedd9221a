/*
 * Loading, inheriting on demand, cloning and destruction.  The helper
 * objects live in obj/; obj/recorder collects what they report.
 */

static string bad_clone =
    "*Cloning a bad object! (No Master, Master in environment or Master is clone)\n";

/* Taking the notes also empties the recorder, so a call whose result is ignored serves to discard
   earlier reports before a step under test. */
static string *
notes()
{
    return call_other("obj/recorder", "take");
}

void
test_spellings_of_a_name_denote_one_object()
{
    object ob;

    call_other("/obj/names.c", "ping");
    ob = find_object("obj/names");
    expect(objectp(ob), 1, "loaded through /obj/names.c");
    expect(file_name(ob), "/obj/names", "file_name");
    expect(find_object("/obj/names.c"), ob, "/a/b.c");
    expect(find_object("//obj/names.c.c"), ob, "//a/b.c.c");
    /* These calls use other spellings of the loaded object; if one of them loaded a second copy,
       the lookup below would no longer give ob. */
    call_other("//obj/names.c.c", "ping");
    call_other("obj/names", "ping");
    expect(find_object("obj/names"), ob, "no second load");
}

void
test_find_object_never_loads()
{
    expect(find_object("obj/never_loaded"), 0, "first look");
    /* The second look shows that the first one neither loaded the object nor left an entry behind. */
    expect(find_object("obj/never_loaded"), 0, "second look");
}

void
test_unloaded_inherits_are_loaded_first()
{
    /* The test depends on no earlier code having loaded either base object, or these two checks
       would fail. */
    expect(find_object("obj/base_one"), 0, "first inherit before");
    expect(find_object("obj/base_two"), 0, "second inherit before");
    expect(call_other("obj/inherit_two", "sum"), 3, "functions of both inherits");
    expect(objectp(find_object("obj/base_one")), 1, "first inherit loaded");
    expect(objectp(find_object("obj/base_two")), 1, "second inherit loaded");
}

void
test_inheriting_oneself_is_an_error()
{
    expect(catch(call_other("obj/self", "ping")), "*Illegal to inherit self.\n", "self");
    expect(find_object("obj/self"), 0, "nothing loaded");
}

void
test_inherit_chain_is_limited_to_42_levels()
{
    /* c0 needs 43 nested loads; c1 exactly 42. */
    expect(catch(call_other("obj/chain/c0", "depth")),
           "*Inherit chain too long: obj/chain/c43.c\n", "43 levels");
    /* The limit is hit when c43 is about to be loaded, and since a program needs its inherit
       first, none of those waiting above it could be completed. */
    expect(find_object("obj/chain/c43"), 0, "nothing of the chain loaded");
    /* c1 to c43 are 43 programs but need 42 nested loads, which is still allowed. This must come
       after the failing call, because it leaves the chain loaded. */
    expect(call_other("obj/chain/c1", "depth"), 43, "42 levels");
    /* c1 is now in memory, so c0 loads without descending the chain again. */
    expect(call_other("obj/chain/c0", "depth"), 43, "c0 once the rest is loaded");
}

void
test_load_errors()
{
    expect(catch(call_other("obj/no_such_file", "ping")),
           "*File not found: obj/no_such_file.c\n", "missing file");
    /* The path would lead to the existing obj/names.c, but it is refused for its ".." alone. */
    expect(catch(call_other("obj/../obj/names", "ping")),
           "*Illegal path name: obj/../obj/names.c\n", "..");
    expect(catch(call_other("obj/broken", "f")), "*Error in loading object\n", "compile error");
    expect(find_object("obj/broken"), 0, "nothing loaded after errors");
}

void
test_clone_names_count_across_programs()
{
    object a, b, c;
    int na, nb, nc;

    a = clone_object("obj/cloneable");
    b = clone_object("/obj/cloneable.c");
    c = clone_object("obj/other_clone");
    expect(sscanf(file_name(a), "/obj/cloneable#%d", na), 1, "first name");
    expect(sscanf(file_name(b), "/obj/cloneable#%d", nb), 1, "second name");
    expect(sscanf(file_name(c), "/obj/other_clone#%d", nc), 1, "third name");
    /* The starting number depends on how many clones were made before, so differences are
       compared. If a had number 5, b must have 6 and c 7, although c belongs to another program. */
    expect(({ nb - na, nc - na }), ({ 1, 2 }), "one counter");
    expect(find_object(file_name(b)), b, "clones are in the table");
    /* na now serves as the loop counter. A failed lookup breaks out early and leaves it below 300,
       which the check after the loop reports. */
    for (na = 0; na < 300; na++) {
        c = clone_object("obj/other_clone");
        if (find_object(file_name(c)) != c)
            break;
    }
    expect(na, 300, "every clone is found by its name");
    expect(b->ping(), 1, "clone shares the program");
    /* c is now the last clone made in the loop, not the one created at the top. */
    expect(c->ping(), 2, "other program");
}

void
test_cloning_errors()
{
    object a;

    a = clone_object("obj/cloneable");
    expect(catch(clone_object(file_name(a))), bad_clone, "clone of a clone");
    expect(catch(clone_object("obj/noclone")), bad_clone, "no_clone program");
    expect(catch(clone_object("obj/no_such_file")),
           "*File not found: obj/no_such_file.c\n", "missing file");
}

void
test_create_runs_once()
{
    object ob;

    expect(call_other("obj/counter", "query_created"), 1, "blueprint created at load");
    expect(call_other("obj/counter", "query_created"), 1, "blueprint only once");
    ob = clone_object("obj/counter");
    expect(ob->query_created(), 1, "clone");
    expect(ob->query_created(), 1, "clone only once");
    expect(ob->query_initialised(), 7, "initialisers ran");
}

void
test_when_clones_are_created()
{
    object first, second;

    /* Drops whatever earlier tests reported, so the exact comparisons below see just this test's
       events. */
    notes();
    /* The blueprint is loaded for the clone without create ... */
    first = clone_object("obj/lazy");
    expect(notes(), ({ "create " + file_name(first) }), "clone of an uncreated blueprint: at once");
    /* ... and is created on its own first call. */
    find_object("obj/lazy")->ping();
    expect(notes(), ({ "create /obj/lazy" }), "blueprint on its first call");
    second = clone_object("obj/lazy");
    /* With the blueprint already created, create() is put off until the clone is first called; the
       first clone above had it run at once. */
    expect(notes(), ({ }), "clone of a created blueprint: not yet");
    /* Two calls must leave a single note, which shows that the pending create() is not repeated. */
    second->ping();
    second->ping();
    expect(notes(), ({ "create " + file_name(second) }), "on the first call, once");
}

void
test_destructed_objects_read_as_zero()
{
    object ob;
    mixed *held;
    string name;

    ob = clone_object("obj/counter");
    held = ({ ob, 1 });
    /* The name must be saved before remove(), since ob reads as 0 afterwards and can no longer be
       asked. */
    name = file_name(ob);
    ob->remove();
    expect(ob, 0, "variable");
    expect(objectp(ob), 0, "objectp");
    expect(held[0], 0, "array element");
    expect(find_object(name), 0, "gone from the table");
    expect(call_other(ob, "query_created"), 0, "calls give 0");
}

void
test_destruct_finishes_the_running_function()
{
    object ob;

    ob = clone_object("obj/counter");
    /* The function destructs its own object and still runs on to return 42. */
    expect(ob->remove_and_go_on(), 42, "result after destruct()");
    expect(ob, 0, "destructed");
}

void
test_destructors_run_own_first_despite_errors()
{
    object ob;

    ob = clone_object("obj/dtor_top");
    ob->ping();
    /* Clears earlier reports so that what follows comes from the destruction; the program's own
       destructor must report before the inherited one. */
    notes();
    ob->remove();
    expect(notes(), ({ "top", "base" }), "both destructors");
    expect(ob, 0, "destructed");
}

void
test_resident_object_is_recompiled_in_place()
{
    object ob;

    call_other("obj/resident", "bump");
    ob = find_object("obj/resident");
    /* The second bump brings the counter to 2, the value that must survive the recompilation. */
    ob->bump();
    notes();
    ob->remove();
    /* For this object remove() replaces the program and not the object, so the reference held in
       ob stays valid where other tests see 0. */
    expect(objectp(ob), 1, "the object lives on");
    expect(file_name(ob), "/obj/resident", "same name");
    expect(ob->query_generation(), 2, "new program, recreate ran");
    expect(ob->query_count(), 2, "state taken from the old copy");
    /* The old copy gets the temporary name ending in #0 so that recreate can read its state from
       it; it is gone again by the next check. */
    expect(notes(), ({ "recreate /obj/resident#0" }), "recreate got the old copy");
    expect(find_object("obj/resident#0"), 0, "old copy destructed");
}

void
test_the_master_sees_every_clone()
{
    object ob = clone_object("obj/cloneable");
    object master = find_object("secure/master");

    expect(call_other(master, "query_last_cloned"), ({ this_object(), ob }), "cloner and clone");
    expect(clone_object("obj/refused"), 0, "a clone the master destructs gives 0");
    /* The refused clone is already destructed, so the size of the cloner and clone pair is checked
       instead of its contents. */
    expect(sizeof(call_other(master, "query_last_cloned")), 2, "it was reported");
    /* [0..12] takes 13 characters, the length of "/obj/refused#", and leaves out the clone number,
       which varies with earlier clones. */
    expect(call_other(master, "query_last_destructed")[0..12], "/obj/refused#",
           "and its destruction too");
}
