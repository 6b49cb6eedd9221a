/*
 * The native modules: sort and atoi of the simul_efun module, the
 * property routines of std/object and the language helpers.
 */

#define THING "obj/library/thing"
#define LANGUAGE "sys/global/language"

/* Written by colour() while a property function runs, and read by the tests afterwards to see
   which object was held as obj_previous at that moment. */
static object previous_seen;

/* Plain subtraction is enough as a comparator here, because the values sorted with it lie between
   0 and 999 and the difference cannot overflow. */
int by_value(int a, int b) { return a - b; }
int backwards(int a, int b) { return b - a; }
mixed not_a_number(mixed a, mixed b) { return "x"; }

void
test_atoi()
{
    expect(atoi("  -12abc"), -12, "blanks, sign and digits");
    expect(atoi("42"), 42, "digits");
    expect(atoi("abc"), 0, "no digits");
    expect(atoi(5), 0, "not a string");
    expect(atoi("9223372036854775807"), 9223372036854775807, "64-bit");
}

void
test_sort_without_comparator()
{
    mixed *a;

    a = ({ 3, "b", 1, "a" });
    /* In a mixed array each kind is sorted within itself, and the numbers come first. */
    expect(sort(a), ({ 1, 3, "a", "b" }), "numbers before strings");
    expect(a, ({ 1, 3, "a", "b" }), "sorted in place");
    /* 4294967296 is 2^32. A difference cut to 32 bits would be 0 and make these numbers look equal
       to 0. */
    expect(sort(({ 4294967296, 1, -4294967296, 0 })), ({ -4294967296, 0, 1, 4294967296 }),
           "numbers far apart keep their order");
    /* The difference of the two extremes does not fit 64 bits: it would wrap to -2 and reverse
       their order, so the sort has to compare and not subtract. */
    expect(sort(({ 9223372036854775807, -9223372036854775807, 0 })),
           ({ -9223372036854775807, 0, 9223372036854775807 }), "extremes");
    expect(sort(({ 2.5, 1.5, 2.0 })), ({ 1.5, 2.0, 2.5 }), "floats");
    expect(sort(({})), ({}), "empty");
    expect(sort(7), 7, "not an array");
}

void
test_sort_with_comparator()
{
    mixed *a;
    int i, seed;

    expect(sort(({ 3, 1, 2 }), backwards), ({ 3, 2, 1 }), "comparator order");
    /* Just the size is checked, since with all elements equal no particular order is promised. */
    expect(sizeof(sort(({ 3, 1, 2 }), not_a_number)), 3, "non-number results count as equal");
    expect(catch(sort(({ 2, 1 }), &this_object())), "*sort_array with efun function", "built-in value");
    a = allocate(2000);
    /* A fixed seed gives the same 2000 values on every run, so a failure can be repeated. */
    seed = 12345;
    for (i = 0; i < sizeof(a); i++) {
        /* The seed stays below 2^31, so the product stays below 2^62 and cannot overflow. The
           first step turns 12345 into 1406932606, which stores 606 in a[0]. */
        seed = (seed * 1103515245 + 12345) % 2147483648;
        /* 2000 elements share 1000 possible values, so duplicates are certain; the checks below
           therefore accept equal neighbours. */
        a[i] = seed % 1000;
    }
    sort(a, by_value);
    for (i = 1; i < sizeof(a); i++)
        if (a[i - 1] > a[i])
            throw("out of order at " + i);
    /* The array is already ascending here, which is the exact reverse of what this comparator asks
       for. */
    sort(a, backwards);
    for (i = 1; i < sizeof(a); i++)
        if (a[i - 1] < a[i])
            throw("out of order backwards at " + i);
}

void
test_article_and_plural()
{
    mixed *cases;
    int i;

    /* "theatre" merely begins with the letters of "the" and must be treated as an ordinary word,
       while "the box" already has its article. "Egg" shows that a capital vowel counts too. */
    cases = ({ ({ "Egg", "an" }), ({ "the box", "" }), ({ "The box", "" }), ({ "the", "" }),
               ({ "box", "a" }), ({ "umbrella", "an" }), ({ "theatre", "a" }), ({ "", "a" }) });
    for (i = 0; i < sizeof(cases); i++)
        expect(LANGUAGE->article(cases[i][0]), cases[i][1], "article of " + cases[i][0]);
    /* The expected forms are the module's own rules, not a dictionary's: "ox" stays "ox". "day"
       and "fly" differ because a vowel before the y keeps it. */
    cases = ({ ({ "knife", "knives" }), ({ "church", "churches" }), ({ "day", "days" }),
               ({ "fly", "flies" }), ({ "ox", "ox" }), ({ "staff", "staves" }), ({ "leaf", "leaves" }),
               ({ "tooth", "teeth" }), ({ "woman", "women" }), ({ "key", "keys" }),
               ({ "sheep", "sheep" }), ({ "box", "boxes" }), ({ "glass", "glasses" }),
               ({ "stone", "stones" }), ({ "sword", "swords" }), ({ "boy", "boys" }) });
    for (i = 0; i < sizeof(cases); i++)
        expect(LANGUAGE->plural_word(cases[i][0]), cases[i][1], "plural of " + cases[i][0]);
    expect(LANGUAGE->article(5), 0, "article of a number");
    expect(LANGUAGE->plural_word(0), 0, "plural of a number");
}

mixed
colour()
{
    /* The caller is the object whose property is being read. It has to be asked now, since it
       clears the value once this function returns. */
    previous_seen = previous_object()->query_obj_previous();
    return "red";
}

void
test_properties()
{
    object t, other;

    t = clone_object(THING);
    expect(t->add_prop("weight", 5), 0, "add_prop's result");
    expect(t->query_prop("weight"), 5, "stored value");
    expect(t->query_prop("missing"), 0, "missing property");
    t->change_prop("weight", 7);
    expect(t->query_prop("weight"), 7, "change_prop is add_prop");
    t->add_prop("colour", colour);
    expect(t->query_prop("colour"), "red", "a function value is called");
    expect(previous_seen, this_object(), "obj_previous holds the asker while it runs");
    expect(t->query_obj_previous(), 0, "and 0 afterwards");
    t->set_no_change(1);
    /* add_prop() gives 0 whether or not it stores the value, so the next line has to read the
       property to prove the freeze. */
    expect(t->add_prop("weight", 9), 0, "frozen add_prop's result");
    expect(t->query_prop("weight"), 7, "nothing changes while frozen");
    t->set_no_change(0);
    other = clone_object(THING);
    t->add_prop("friend", other);
    expect(t->query_prop("friend"), other, "an object");
    other->remove();
    expect(t->query_prop("friend"), 0, "a destructed object reads as 0");
    /* The key must survive; member_array() would give -1 if the whole entry had been dropped. */
    expect(member_array("friend", m_indexes(t->query_props())) >= 0, 1, "and is replaced by 0");
    other = clone_object(THING);
    /* The function value is bound to other, so destructing other leaves the property holding a
       function that can no longer run. */
    t->add_prop("fun", &other->query_prop("weight"));
    other->remove();
    expect(t->query_prop("fun"), 0, "a function value of a destructed object gives 0");
    t->remove();
}

void
test_check_call()
{
    object t;

    t = clone_object(THING);
    expect(t->check_call(5, this_object()), 5, "a plain value");
    expect(t->check_call(colour, t), "red", "a function value");
    /* t is passed here instead of this_object(), which shows that the second argument of
       check_call() decides the value. */
    expect(previous_seen, t, "obj_previous is the given object");
    expect(t->query_obj_previous(), 0, "and 0 afterwards");
    t->remove();
}

void
test_string_body_outside_a_module()
{
    /* call_other() has to load the object first, so the compile error surfaces in this catch. Its
       text is left open. */
    expect(catch(call_other("obj/library/bad_native", "f", "1")) != 0, 1, "does not compile");
}

#define LISTENER "obj/library/listener"

static mixed *notes = ({});

void
note(object who, mixed msg, object origin)
{
    notes += ({ ({ who, msg, origin }) });
}

static mixed *
take_notes()
{
    mixed *n;

    n = notes;
    /* A fresh array is assigned, so n keeps the old entries and the next step starts from none. */
    notes = ({});
    return n;
}

static object
listener()
{
    return clone_object(LISTENER);
}

/* The notes a message to `who` in order would leave. */
static mixed *
notes_for(object *who, mixed msg, object origin)
{
    mixed *n;
    int i;

    n = ({});
    /* The order of who is kept and repeated objects give repeated notes, so comparing with
       take_notes() checks delivery order as well as content. */
    for (i = 0; i < sizeof(who); i++)
        n += ({ ({ who[i], msg, origin }) });
    return n;
}

static object *
living_only(object *obs)
{
    object *out;
    int i;

    out = ({});
    /* Keeps the order of obs, on which the expected delivery order in the tests depends. */
    for (i = 0; i < sizeof(obs); i++)
        if (living(obs[i]))
            out += ({ obs[i] });
    return out;
}

static object *world;

/* A room holding a speaker, two other listeners and one that is not
 * living; the speaker carries a listener. */
static object *
make_world()
{
    object room, speaker, a, b, dead, inner;

    room = listener();
    speaker = listener();
    a = listener();
    b = listener();
    dead = listener();
    inner = listener();
    dead->set_living(0);
    a->enter(room);
    speaker->enter(room);
    dead->enter(room);
    b->enter(room);
    inner->enter(speaker);
    /* The tests pick objects out by position: 0 room, 1 speaker, 2 a, 3 b, 4 dead, 5 inner.
       Changing the order means changing them all. */
    world = ({ room, speaker, a, b, dead, inner });
    return world;
}

static void
remove_world()
{
    int i;

    /* Going backwards removes inner before the speaker that carries it, and the room last. An
       object already destructed reads as 0 and is skipped. */
    for (i = sizeof(world) - 1; i >= 0; i--)
        if (world[i])
            world[i]->remove();
}

void
test_say_delivery_order()
{
    object room, speaker, a, b, inner;
    object *around;

    make_world();
    room = world[0];
    speaker = world[1];
    a = world[2];
    b = world[3];
    inner = world[5];
    /* The expected order is taken from the room's real inventory, so the test does not depend on
       how enter() arranges it. */
    around = living_only(all_inventory(room));
    take_notes();
    speaker->do_say("hi");
    /* Delivery goes to the room's living contents, then to the room itself, then to what the
       speaker carries. */
    expect(take_notes(), notes_for(around - ({ speaker }) + ({ room, inner }), "hi", speaker),
           "default: all but the speaker");
    /* An explicit exclusion replaces the default one, so the speaker is reached once in the room's
       inventory and once more at the end. */
    speaker->do_say("yo", ({ b }));
    expect(take_notes(), notes_for(around - ({ b }) + ({ room, inner, speaker }), "yo", speaker),
           "an exclusion array: the speaker hears twice");
    speaker->do_say(({ "not", "a", "string" }), a);
    expect(take_notes(), notes_for(around - ({ a }) + ({ room, inner, speaker }), ({ "not", "a", "string" }), speaker),
           "one excluded object, any message");
    /* Here inner is the one talking and the speaker is its environment, so nobody in the room
       outside hears it. */
    inner->do_say("from inside");
    expect(take_notes(), notes_for(({ speaker }), "from inside", inner),
           "the environment hears, the speaker does not");
    remove_world();
}

void
test_tell_room()
{
    object room, speaker, a, b;
    object *around;

    make_world();
    room = world[0];
    speaker = world[1];
    a = world[2];
    b = world[3];
    around = living_only(all_inventory(room));
    take_notes();
    tell_room(room, "boom", ({ a }), speaker);
    /* Unlike do_say(), tell_room() does not reach inner, which is carried by the speaker and is
       not directly in the room. */
    expect(take_notes(), notes_for(around - ({ a }) + ({ room }), "boom", speaker), "room object");
    /* [1..] drops the leading slash of file_name(), so the room is looked up by a name without it. */
    tell_room(file_name(room)[1..], "bang", b);
    expect(take_notes(), notes_for(around - ({ b }) + ({ room }), "bang", 0), "room by name, no origin");
    tell_room("obj/library/no_such_room", "x");
    tell_room(5, "x");
    expect(take_notes(), ({}), "no room, nothing happens");
    remove_world();
}

void
test_write()
{
    object l;

    l = listener();
    l->do_write("text");
    l->do_write(({ 1 }));
    expect(l->take_told(), ({ "text", ({ 1 }) }), "to the command giver's catch_tell");
    l->remove();
}
