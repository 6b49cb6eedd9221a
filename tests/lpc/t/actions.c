/*
 * Environments, actions and commands: moving objects and the meetings
 * that hand out actions, the verb kinds of add_action, the command
 * parser and its master hook, present, inventories and living names.
 * The helper objects are in obj/world/; obj/recorder collects what they
 * report.
 */
#define THING "obj/world/thing"
#define REC "obj/recorder"

static object
make(string label, string *ids, int is_living)
{
    object ob;

    ob = clone_object(THING);
    ob->setup(label, ids);
    /* live(1) makes the object call enable_commands() itself, which also makes it the command
       giver. */
    if (is_living)
        ob->live(1);
    return ob;
}

/* Element 0 of each commands() entry is the verb; the order of the list is kept, newest action
   first. */
static string *
verbs_of(object ob)
{
    mixed *c;
    string *v;
    int i;

    c = commands(ob);
    v = ({ });
    for (i = 0; i < sizeof(c); i++)
        v += ({ c[i][0] });
    return v;
}

/* Taking the notes also empties the recorder. A bare notes() before a step therefore throws away
   what the setup reported, and the next call returns that step's notes alone. */
static string *
notes()
{
    return call_other(REC, "take");
}

/* The room's init comes first because the mover is living, and the mover's init for the room comes
   last because the room is living. For each item in between, the mover's init runs first if that
   item is living, then the item's own. b is not living, so it gives one note where c and a give
   two. */
void
test_encounter_order_with_two_livings_in_a_living_room()
{
    object room, a, b, c, mover;

    room = make("room", ({ }), 1);
    a = make("a", ({ }), 1);
    b = make("b", ({ }), 0);
    c = make("c", ({ }), 1);
    a->move(room);
    b->move(room);
    c->move(room);
    mover = make("m", ({ }), 1);
    notes();
    mover->move(room);
    /* Inventory order is newest first: m, c, b, a. */
    expect(notes(), ({ "init room for m",
                       "init m for c", "init c for m",
                       "init b for m",
                       "init m for a", "init a for m",
                       "init m for room" }), "meetings");
    expect(all_inventory(room), ({ mover, c, b, a }), "inventory");
    expect(environment(mover), room, "environment");
}

/* e is living, so room and t would normally have their init called with e as command giver. Its
   program defines encounter(), which is called with each object met instead, in the same order:
   the room, then its contents. */
void
test_encounter_replaces_the_other_init()
{
    object room, e, t;

    room = make("room", ({ }), 0);
    e = clone_object("obj/world/encounter");
    e->setup("e", ({ }));
    e->live(1);
    t = make("t", ({ }), 0);
    t->move(room);
    notes();
    e->move(room);
    expect(notes(), ({ "encounter e meets room", "encounter e meets t" }), "no init of room or t");
}

void
test_leaving_takes_the_actions_back()
{
    object room, other, actor, box;

    room = make("room", ({ }), 0);
    other = make("other", ({ }), 0);
    actor = make("actor", ({ }), 1);
    box = make("box", ({ }), 0);
    box->set_verbs(({ ({ "open", 0, 1 }) }));
    room->set_verbs(({ ({ "look", 0, 1 }) }));
    box->move(room);
    actor->move(room);
    expect(sizeof(commands(actor)), 2, "actions of room and box");
    /* Elements 1 to 3 of an entry are the kind, the object that added the action and the name of
       its function. The room's init runs before the box's, so the box's action is the newer one. */
    expect(commands(actor)[0][1..3], ({ 0, box, "act" }), "newest first: the box's");
    expect(commands(actor)[0][0], "open", "verb");
    actor->move(other);
    expect(commands(actor), ({ }), "all taken back");
    expect(actor->do_command("open"), 0, "the box's verb is gone");
    /* Coming back runs both inits again, so the actor holds two actions when the box is destructed
       beside it. This covers losing an action without anybody moving. */
    actor->move(room);
    box->remove();
    expect(sizeof(commands(actor)), 1, "the destructed box's action is gone");
    expect(commands(actor)[0][0], "look", "the room's stays");
    expect(commands(0), ({ }), "commands of 0");
}

void
test_verb_kinds()
{
    object room, actor;
    mixed *cases;
    int i;

    /* Kind 0 needs the whole word. Kind 1 takes a typed word that begins with the verb, so "look"
       matches "l" but "lo" does not match "look". Kind 2 matches the start of the line and passes
       on the rest, so "'hello" gives the argument "hello". Blanks before the argument are skipped,
       while a tab at the end stays, along with the blank before it. */
    cases = ({
        /* verb, kind, command, taken, note */
        ({ "l", 1, "l", 1, "act t l/l -" }),
        ({ "l", 1, "look", 1, "act t look/l -" }),
        ({ "l", 1, "lo x", 1, "act t lo/l x" }),
        ({ "look", 1, "lo", 0, 0 }),
        ({ "'", 2, "'hello", 1, "act t '/' hello" }),
        ({ "'", 2, "' hello there", 1, "act t '/' hello there" }),
        ({ "", 2, "any thing", 1, "act t / any thing" }),
        ({ "", 1, "any thing", 1, "act t any/ thing" }),
        ({ "get", 0, "get", 1, "act t get/get -" }),
        ({ "get", 0, "get  all \t", 1, "act t get/get all \t" }),
        ({ "get", 0, "getall", 0, 0 }),
        ({ "get", 0, "ge", 0, 0 }),
    });
    for (i = 0; i < sizeof(cases); i++) {
        /* A new room and actor for each case leave one action to match, so no earlier case can
           take the command. */
        room = make("t", ({ }), 0);
        room->set_verbs(({ ({ cases[i][0], cases[i][1], 1 }) }));
        actor = make("actor", ({ }), 1);
        actor->move(room);
        notes();
        /* A taken command returns more than 1 because the cost is added, so the comparison reduces
           it to 1 or 0 for the table. */
        expect(actor->do_command(cases[i][2]) > 0, cases[i][3], "taken: " + cases[i][2]);
        expect(notes(), cases[i][4] ? ({ cases[i][4] }) : ({ }), "call: " + cases[i][2]);
    }
}

void
test_declining_actions_hand_on_and_a_removed_one_ends_the_search()
{
    object room, actor, leaver, last;

    room = make("room", ({ }), 0);
    room->set_verbs(({ ({ "push", 0, 1 }) }));
    last = make("last", ({ }), 0);
    last->set_verbs(({ ({ "push", 0, 0 }) }));
    actor = make("actor", ({ }), 1);
    last->move(room);
    actor->move(room);
    notes();
    /* Newest first: last's action declines, then the room's takes it. */
    expect(actor->do_command("push it") > 1000, 1, "taken, with the cost added");
    expect(notes(), ({ "act last push/push it", "act room push/push it" }), "order");

    leaver = make("leaver", ({ }), 0);
    leaver->set_verbs(({ ({ "push", 0, -1 }) }));
    /* Entering after the actor makes the leaver's action the newest, so it is asked before those
       of last and room. Result -1 makes act() move its object to the void before it returns 0, and
       the search ends there although two other "push" actions remain. */
    leaver->move(room);
    notes();
    expect(actor->do_command("push"), 0, "the leaver declined and was gone");
    expect(notes(), ({ "act leaver push/push -" }), "nobody else asked");

    notes();
    expect(actor->do_command("pull"), 0, "no such verb");
    expect(notes(), ({ }), "nothing called");
    expect(actor->do_command("   "), 0, "blank line");
}

void
test_query_verb_outside_and_inside_a_nested_command()
{
    object room, actor;

    expect(query_verb(), 0, "no verb outside an action");
    expect(query_trigverb(), 0, "no trigverb outside an action");
    room = make("room", ({ }), 0);
    /* Kind 1 lets "outer" match "out", and result -2 makes act() run "inner" as the giver before
       it notes its verbs a second time. If the nested command did not put the verbs back, the
       third note would read "after inner/inner" or show no verbs. */
    room->set_verbs(({ ({ "out", 1, -2 }), ({ "inner", 0, 1 }) }));
    actor = make("actor", ({ }), 1);
    actor->move(room);
    notes();
    expect(actor->do_command("outer") > 0, 1, "taken");
    expect(notes(), ({ "act room outer/out -", "act room inner/inner -", "after outer/out" }),
           "the outer verbs come back after the nested command");
    expect(query_verb(), 0, "cleared afterwards");
}

void
test_action_without_verb()
{
    object room, actor;

    room = make("room", ({ }), 0);
    /* An entry with one element makes init() call add_action without a verb. Typing "x" still
       reaches act(), but its result of 1 raises an error instead of counting as a command done. */
    room->set_verbs(({ ({ 1 }) }));
    actor = make("actor", ({ }), 1);
    actor->move(room);
    expect(commands(actor)[0][0..1], ({ 0, 0 }), "no verb");
    expect(catch(actor->do_command("x")),
           "*An 'action' did something, but returned 0 or had an undefined verb.\n", "reached");
}

void
test_error_in_init_stops_the_meetings_not_the_move()
{
    object room, bad, good, actor;

    room = make("room", ({ }), 0);
    good = make("good", ({ }), 0);
    bad = make("bad", ({ }), 0);
    bad->set_init_error(1);
    /* bad has to enter after good: the newest object is met first, so its error comes while good
       is still waiting. */
    good->move(room);
    bad->move(room);
    actor = make("actor", ({ }), 1);
    notes();
    /* The thrown text arrives unchanged, without the "*" that the driver's own errors begin with.
       The actor is already in the room when the meetings start, so the error does not undo the
       move. */
    expect(catch(actor->move(room)), "init failed", "the error passes");
    expect(environment(actor), room, "moved all the same");
    expect(notes(), ({ "init room for actor", "init bad for actor" }), "good was not met");
}

void
test_an_init_that_destructs_the_next_object()
{
    object room, first, second, actor;

    room = make("room", ({ }), 0);
    second = make("second", ({ }), 0);
    first = make("first", ({ }), 0);
    first->set_init_victim(second);
    /* second enters before first, so first is met earlier and its init destructs the very object
       whose turn comes next. The driver reports this as an error but leaves the actor where it is. */
    second->move(room);
    first->move(room);
    actor = make("actor", ({ }), 1);
    expect(catch(actor->move(room)), "*An object was destructed at call of init()\n", "next one gone");
    expect(environment(actor), room, "the move stands");
}

void
test_update_actions()
{
    object room, actor, box;

    room = make("room", ({ }), 0);
    box = make("box", ({ }), 0);
    box->set_verbs(({ ({ "open", 0, 1 }) }));
    box->move(room);
    actor = make("actor", ({ }), 1);
    actor->move(room);
    /* Changing the list alone does not touch the actions the actor already holds; they change when
       update() takes the box's actions back and has its init called again. "shut" is added before
       "lock", hence the reversed order, and "open" is gone. */
    box->set_verbs(({ ({ "shut", 0, 1 }), ({ "lock", 0, 1 }) }));
    notes();
    box->update();
    expect(notes(), ({ "init box for actor" }), "met again");
    expect(verbs_of(actor), ({ "lock", "shut" }), "new actions only");
}

void
test_living_and_living_names()
{
    object a, b;

    a = make("a", ({ }), 0);
    expect(living(a), 0, "not yet");
    expect(living(0), 0, "living(0)");
    a->live(1);
    expect(living(a), 1, "enabled");
    /* giver() returns this_player(), so this checks the side effect of enable_commands() on the
       command giver, and the later call checks that disable_commands() clears it. */
    expect(a->giver(), a, "and the command giver");
    a->live(0);
    expect(living(a), 0, "disabled");
    expect(a->giver(), 0, "no longer the command giver");

    /* A name can be set on an object that is not living. query_living_name() reports it at once,
       but find_living() passes over the object until live(1). */
    a->name("fred");
    expect(query_living_name(a), "fred", "query_living_name");
    expect(find_living("fred"), 0, "a name alone is not living");
    a->live(1);
    expect(find_living("fred"), a, "found");
    b = make("b", ({ }), 1);
    b->name("fred");
    /* With 1 as second argument find_living() returns an array of all the matches instead of a
       single object. */
    expect(find_living("fred", 1), ({ b, a }), "all of that name, newest first");
    expect(find_player("fred"), 0, "no user");
    a->remove();
    expect(find_living("fred", 1), ({ b }), "destruction drops the name");
    b->name("");
    expect(query_living_name(b), 0, "empty name clears it");
    expect(find_living("fred"), 0, "gone");
    /* notify_fail() returns 0, so an action can set the message and decline in one return
       statement. */
    expect(notify_fail("nothing here\n"), 0, "notify_fail");
}

void
test_add_action_needs_a_neighbour()
{
    object actor, stranger, room;

    room = make("room", ({ }), 0);
    actor = make("actor", ({ }), 1);
    actor->move(room);
    stranger = make("stranger", ({ }), 0);
    stranger->set_verbs(({ ({ "wave", 0, 1 }) }));
    /* actor's enable_commands made it the command giver. */
    actor->live(1);
    /* The stranger has no environment and the actor is not inside it, so init() has nobody near to
       give its action to. Calling init() directly skips the move that would have brought them
       together. */
    expect(catch(call_other(stranger, "init")), "*add_action from object that was not present.\n",
           "stranger");
    /* The actor is living and already in the room, so this move runs the stranger's init and adds
       the first "wave". */
    stranger->move(room);
    actor->live(1);
    expect(catch(call_other(stranger, "init")), 0, "neighbour");
    /* The direct call adds a second, equal entry: add_action does not merge duplicates. */
    expect(verbs_of(actor), ({ "wave", "wave" }), "from the move and from the call");
}

void
test_command_length_limit()
{
    object room, actor;
    string s;

    room = make("room", ({ }), 0);
    /* An empty verb of kind 2 matches every line, so the length alone decides the outcome. */
    room->set_verbs(({ ({ "", 2, 1 }) }));
    actor = make("actor", ({ }), 1);
    actor->move(room);
    s = "x" * 999;
    expect(actor->do_command(s) > 0, 1, "999 characters");
    expect(catch(actor->do_command(s + "x")), "*Too long command.\n", "1000 characters");
}

void
test_typed_verb_is_kept_up_to_99_characters()
{
    object room, actor;
    int *lengths;
    int i;
    string v;

    room = make("room", ({ }), 0);
    room->set_verbs(({ ({ "x", 1, 1 }) }));
    actor = make("actor", ({ }), 1);
    actor->move(room);
    /* The lengths lie on both sides of the limit: 98 and 99 are kept whole, 100 and 500 are both
       cut to 99. The argument stays "-", so the part cut off is not passed on as an argument. */
    lengths = ({ 98, 99, 100, 500 });
    for (i = 0; i < sizeof(lengths); i++) {
        notes();
        actor->do_command("x" * lengths[i]);
        v = "x" * (lengths[i] > 99 ? 99 : lengths[i]);
        expect(notes(), ({ "act room " + v + "/x -" }), "typed " + lengths[i]);
    }
}

void
test_modify_command_hook()
{
    object room, actor, hook;

    room = make("room", ({ }), 0);
    room->set_verbs(({ ({ "north", 0, 1 }) }));
    actor = make("actor", ({ }), 1);
    actor->move(room);
    hook = clone_object("obj/world/rewriter");
    call_other("secure/master", "set_command_hook", hook);
    notes();
    /* The blanks go before the master passes the line to the hook, which compares with exactly
       "n". */
    expect(actor->do_command("  n  ") > 0, 1, "rewritten to north");
    expect(notes(), ({ "modify n", "act room north/north -" }), "trimmed, then rewritten");
    /* The hook returns 0 for "stop", which ends the command as handled, so the result is above 0
       though no action ran. */
    expect(actor->do_command("stop") > 0, 1, "swallowed counts as done");
    expect(notes(), ({ "modify stop" }), "no verb tried");
    /* The master outlives this test, so a hook left in place would go on rewriting the commands of
       later tests. */
    call_other("secure/master", "set_command_hook", 0);
}

void
test_moving_into_itself_and_refused_moves()
{
    object a, b, c, d;

    a = make("a", ({ }), 0);
    b = make("b", ({ }), 0);
    c = make("c", ({ }), 0);
    b->move(a);
    c->move(b);
    expect(catch(a->move(a)), "*Can't move object inside itself.\n", "into itself");
    /* c lies in b and b in a, so this move would close a loop two levels deep. */
    expect(catch(a->move(c)), "*Can't move object inside itself.\n", "into its inventory");
    expect(environment(a), 0, "a did not move");
    d = make("d", ({ }), 0);
    d->set_no_enter(1);
    /* A refusal by the master's valid_move() raises no error; the only sign is that the
       environment stays 0. */
    a->move(d);
    expect(environment(a), 0, "valid_move refused");
    expect(catch(a->move("obj/world/no_such_room")) != 0, 1, "unknown destination name");
    a->move("obj/world/void");
    expect(environment(a), find_object("obj/world/void"), "destination by name");
}

void
test_present()
{
    object room, s1, s2, shield, bag, inner;

    room = make("room", ({ }), 0);
    shield = make("shield", ({ "shield" }), 0);
    s2 = make("s2", ({ "sword" }), 0);
    s1 = make("s1", ({ "sword", "blade" }), 0);
    shield->move(room);
    s2->move(room);
    s1->move(room);
    /* s1 entered last and is therefore searched first; the inventory is s1, s2, shield. */
    expect(present("sword", room), s1, "first");
    expect(present("sword 1", room), s1, "sword 1");
    expect(present("sword 2", room), s2, "second sword");
    expect(present("sword 3", room), 0, "no third");
    expect(present("sword 0", room), 0, "no zeroth");
    expect(present("blade", room), s1, "another id");
    expect(present(shield, room), shield, "by object");
    expect(present(shield, s1), 0, "by object, elsewhere");
    bag = make("bag", ({ }), 0);
    inner = make("inner", ({ "sword" }), 0);
    inner->move(bag);
    /* The count starts again in each place. The bag holds one sword, so the search goes on to the
       room and takes its second, s2; a count running over both places would have stopped at s1. */
    expect(present("sword 2", ({ bag, room })), s2, "counted per inventory");
    expect(present("sword", ({ bag, room })), inner, "array, first place");
    expect(present("shield", ({ bag, room })), shield, "array, second place");
    expect(present(" 2", room), 0, "nothing before the number");
}

void
test_inventories()
{
    object top, a, b, a1, a2, b1, a11;

    top = make("top", ({ }), 0);
    a = make("a", ({ }), 0);
    b = make("b", ({ }), 0);
    a1 = make("a1", ({ }), 0);
    a2 = make("a2", ({ }), 0);
    b1 = make("b1", ({ }), 0);
    a11 = make("a11", ({ }), 0);
    b->move(top);
    a->move(top);
    a2->move(a);
    a1->move(a);
    b1->move(b);
    a11->move(a1);
    expect(all_inventory(top), ({ a, b }), "all_inventory");
    /* a1 and a2 come before a11 because each level is listed before going deeper, yet b1 comes
       after a11 because the whole subtree of a is finished before that of b. A plain
       level-by-level walk would put b1 before a11. */
    expect(deep_inventory(top), ({ a, b, a1, a2, a11, b1 }), "level one, then each subtree");
    expect(deep_inventory(a11), ({ }), "empty");
    expect(deep_inventory(0), ({ }), "of 0");
}

/* Moves ob into dest, from ob itself as move_object requires. */
static void
move_into(object ob, object dest)
{
    /* ob must define enter(), as obj/world/void does; thing.c offers move() instead. */
    ob->enter(dest);
}

void
test_deep_nesting()
{
    object top, ob, prev;
    int i;

    top = make("top", ({ }), 0);
    prev = top;
    /* Each object goes into the one before, so the nesting grows as deep as the count and the walk
       is tested for depth as well as size. */
    for (i = 0; i < 29999; i++) {
        ob = clone_object("obj/world/void");
        move_into(ob, prev);
        prev = ob;
    }
    expect(sizeof(deep_inventory(top)), 29999, "one below the limit");
    move_into(clone_object("obj/world/void"), prev);
    expect(sizeof(deep_inventory(top)), 30000, "at the limit");
    /* prev still is the 29999th object, so its one content is the 30000th, found at the last
       index, 29999. */
    expect(deep_inventory(top)[29999], all_inventory(prev)[0], "the deepest last");
    /* This one goes directly into top. The total becomes 30001 without deeper nesting, so the
       error comes from the array size and not from the depth. */
    move_into(clone_object("obj/world/void"), top);
    expect(catch(deep_inventory(top)), "*Illegal array size.\n", "past the limit");
}
