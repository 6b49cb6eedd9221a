/*
 * parse_command: literal, optional and alternative words, the word
 * classes, object names with adjectives, counts, ordinals and plurals,
 * prepositions from the master or from the caller, and list functions
 * that misbehave.  The objects are obj/world/thing clones; the master
 * supplies the default lists (ids "thing", plural "things", adjectives
 * "the" and "a", the prepositions and the all-word "all").
 */
#define THING "obj/world/thing"
/* Addressed by its path through call_other(); it hands back the notes that the things make when
   their list functions are called. */
#define REC "obj/recorder"

/* Clones a thing with its names and adjectives set. The label is separate from the ids, so two
   things can share an id and still be told apart, as in the notes "ids a" and "ids b". */
static object
make(string label, string *ids, string *adjectives)
{
    object ob;

    ob = clone_object(THING);
    ob->setup(label, ids);
    ob->set_adjectives(adjectives);
    return ob;
}

/* Keeps characters 0 to 18 of a caught message, the 19 of "*Bad argument 2 to ", so the rest of
   the text is not compared. Without an error it returns 0, which matches none of the expected
   prefixes. */
static string
error_start(string err)
{
    return err ? err[0..18] : 0;
}

void
test_counts_ordinals_and_all_with_items()
{
    object s1, s2;
    mixed items;

    s1 = make("s1", ({ "sword" }), ({ }));
    s2 = make("s2", ({ "sword" }), ({ }));
    expect(parse_command("get two swords", ({ s1, s2 }), "'get' %i", items), 1, "two swords");
    /* %i gives an array with the number in front and the matching objects behind it. Picking that
       many is left to the caller. */
    expect(items, ({ 2, s1, s2 }), "count first, then every sword");
    expect(parse_command("get sword", ({ s1, s2 }), "'get' %i", items), 1, "sword");
    /* The singular gives the number 1 but still lists both swords. */
    expect(items, ({ 1, s1, s2 }), "singular");
    expect(parse_command("get swords", ({ s1, s2 }), "'get' %i", items), 1, "swords");
    /* 0 stands for no limit; a plural without a number and the word "all" both give it. */
    expect(items, ({ 0, s1, s2 }), "plural without number");
    expect(parse_command("get all", ({ s1, s2 }), "'get' %i", items), 1, "all");
    expect(items, ({ 0, s1, s2 }), "every candidate");
    expect(parse_command("get second sword", ({ s1, s2 }), "'get' %i", items), 1, "second");
    /* Ordinals are negative, so -2 is the second one and cannot be confused with the count 2. */
    expect(items[0], -2, "ordinal");
    expect(parse_command("get things", ({ s1, s2 }), "'get' %i", items), 1, "default plural id");
    expect(items, ({ 0, s1, s2 }), "both through the master's list");
    expect(parse_command("get shield", ({ s1, s2 }), "'get' %i", items), 0, "no match");
}

void
test_object_names_with_adjectives()
{
    object apple, bag, a, b;

    apple = make("apple", ({ "apple" }), ({ "red" }));
    bag = make("bag", ({ "bag" }), ({ }));
    expect(parse_command("put red apple in bag", ({ apple, bag }), "'put' %o 'in' %o", a, b), 1, "red");
    expect(({ a, b }), ({ apple, bag }), "objects");
    /* Each word in front of the name has to be a known adjective; one unknown word makes the
       object fail to match. */
    expect(parse_command("put big red apple in bag", ({ apple, bag }), "'put' %o 'in' %o", a, b), 0,
           "big is no adjective");
    /* If the lists were kept from one parse to the next, "big" would still be unknown in the parse
       below. */
    apple->set_adjectives(({ "red", "big" }));
    expect(parse_command("put big red apple in bag", ({ apple, bag }), "'put' %o 'in' %o", a, b), 1,
           "both adjectives, asked again in the next parse");
    expect(parse_command("put the apple in a bag", ({ apple, bag }), "'put' %o 'in' %o", a, b), 1,
           "default adjectives");
    /* The first %o matches the apple, but no word is left for 'in', and a pattern that is only
       partly used is a failure. */
    expect(parse_command("put apple", ({ apple, bag }), "'put' %o 'in' %o", a, b), 0, "words run out");
}

void
test_strings_words_and_optional_words()
{
    object troll, axe, box, ob;
    string s, w;

    troll = make("troll", ({ "troll" }), ({ }));
    axe = make("axe", ({ "axe" }), ({ }));
    box = make("box", ({ "box" }), ({ }));
    /* %s takes words up to the point where the next element, here 'with', matches. */
    expect(parse_command("hit the troll with axe", ({ troll, axe }), "%s 'with' %o", s, ob), 1, "%s");
    expect(({ s, ob }), ({ "hit the troll", axe }), "text before, object after");
    expect(parse_command("look at box", ({ box }), "'look' [at] %o", ob), 1, "with the optional word");
    expect(parse_command("look box", ({ box }), "'look' [at] %o", ob), 1, "without it");
    expect(parse_command("say hello there", ({ }), "'say' %w %s", w, s), 1, "%w then %s");
    expect(({ w, s }), ({ "hello", "there" }), "word and rest");
    expect(parse_command("say", ({ }), "'say' %s", s), 1, "%s may take nothing");
    expect(s, "", "empty text");
    expect(parse_command("take box", ({ box }), "'get' / 'take' %o", ob), 1, "second alternative");
    expect(parse_command("drop box", ({ box }), "'get' / 'take' %o", ob), 0, "no alternative");
    expect(parse_command("get box now", ({ box }), "'get' %o", ob), 0, "words left over");
    /* Cleared so that finding the box in it afterwards proves that the failing parse stored it. */
    ob = 0;
    expect(parse_command("get box to table", ({ box }), "'get' %o 'from' %o", ob, ob), 0, "fails late");
    /* A result of 0 does not mean the variables are untouched: the first %o was stored before
       'from' met "to". Callers have to check the result before they use the values. */
    expect(ob, box, "values stored before the failure stay");
    expect(parse_command("", ({ box }), "%s", s), 0, "empty command");
    expect(parse_command("x", ({ box }), "", s), 0, "empty pattern");
    /* The command splits into "two", an empty word and "blanks", so the pattern needs '' to match
       the middle one. */
    expect(parse_command("two  blanks", ({ }), "'two' '' 'blanks'", s), 1, "blanks make empty words");
    /* The unknown element consumes no word, so "anything" is still there for %w. */
    expect(parse_command("anything", ({ }), "?odd %w", s), 1, "unknown element matches nothing");
}

void
test_numbers()
{
    mixed *cases;
    int i, n;

    /* Each row holds a word, the expected result and the value. Ordinals are negative, so
       "twentyfirst" is -21, and "all" is 0. Compounds are one word without a hyphen, and neither
       "0" nor "-3" is accepted as a number. */
    cases = ({
        ({ "7", 1, 7 }), ({ "twentyone", 1, 21 }), ({ "twentyfirst", 1, -21 }),
        ({ "nineteen", 1, 19 }), ({ "twentieth", 1, -20 }), ({ "ninetynine", 1, 99 }),
        ({ "all", 1, 0 }), ({ "0", 0, 0 }), ({ "-3", 0, 0 }), ({ "twenty-one", 0, 0 }),
        ({ "lots", 0, 0 }),
    });
    for (i = 0; i < sizeof(cases); i++) {
        /* No row expects 12345, so a parse that reports a match without storing a number is
           noticed. */
        n = 12345;
        expect(parse_command("count " + cases[i][0], ({ }), "'count' %d", n), cases[i][1],
               "matched: " + cases[i][0]);
        if (cases[i][1])
            expect(n, cases[i][2], "value: " + cases[i][0]);
    }
}

void
test_prepositions()
{
    object box, table, x, y;
    mixed p;

    box = make("box", ({ "box" }), ({ }));
    table = make("table", ({ "table" }), ({ }));
    /* p works in both directions: it brings in the list of prepositions to try and carries the
       outcome back. */
    p = ({ "on", "onto" });
    expect(parse_command("put box onto table", ({ box, table }), "'put' %o %p %o", x, p, y), 1,
           "the caller's list");
    /* With a list from the caller the result is again an array, with the matched word moved to the
       front. */
    expect(p, ({ "onto", "on" }), "matched entry first");
    /* Without an array in p the master's prepositions are used, and p then receives the matched
       text as a string instead of an array. */
    p = 0;
    expect(parse_command("put box on top of table", ({ box, table }), "'put' %o %p %o", x, p, y), 1,
           "the master's list, several words");
    expect(({ x, p, y }), ({ box, "on top of", table }), "values");
    expect(parse_command("put box under table", ({ box, table }), "'put' %o %p %o", x, p, y), 0,
           "no preposition");
}

void
test_living_objects()
{
    object dog, stone, bob, l;

    dog = make("dog", ({ "dog" }), ({ }));
    dog->live(1);
    /* The stone carries the id "dog" too and stands first among the candidates, so only the check
       for living things can rule it out. */
    stone = make("stone", ({ "dog" }), ({ }));
    expect(parse_command("pat dog", ({ stone, dog }), "'pat' %l", l), 1, "a living candidate");
    expect(l, ({ 1, dog }), "only the living one");
    /* bob has no ids and is not among the candidates below, so he can be found only through his
       living name. */
    bob = make("bob", ({ }), ({ }));
    bob->live(1);
    bob->name("bob");
    expect(parse_command("pat bob", ({ stone }), "'pat' %l", l), 1, "by living name");
    /* The two ways of matching %l give different shapes: an array with a number for a candidate,
       the bare object for a living name. Callers have to handle both. */
    expect(l, bob, "the object itself");
    expect(parse_command("pat nobody", ({ stone }), "'pat' %l", l), 0, "nobody");
}

void
test_plurals()
{
    mixed *cases;
    object ob;
    mixed v;
    int i;

    /* Each row is a singular id and its plural. The things supply only the singular, so the parser
       has to form the plural. "pair of shoes" changes the word before "of", while "red sword"
       changes its last word. */
    cases = ({
        ({ "knife", "knives" }), ({ "leaf", "leaves" }), ({ "church", "churches" }),
        ({ "dish", "dishes" }), ({ "bus", "buses" }), ({ "box", "boxes" }), ({ "fly", "flies" }),
        ({ "soliloquy", "soliloquies" }), ({ "day", "days" }), ({ "mouse", "mice" }),
        ({ "tooth", "teeth" }), ({ "woman", "women" }), ({ "sheep", "sheep" }),
        ({ "month", "months" }), ({ "ox", "ox" }), ({ "pair of shoes", "pairs of shoes" }),
        ({ "red sword", "red swords" }),
    });
    for (i = 0; i < sizeof(cases); i++) {
        ob = make("p", ({ cases[i][0] }), ({ }));
        /* The number two asks for the plural form. It matches with a single object present,
           because the count is not compared with the number of candidates. */
        expect(parse_command("get two " + cases[i][1], ({ ob }), "'get' %i", v), 1,
               cases[i][0] + " -> " + cases[i][1]);
    }
    ob = make("p", ({ "gem" }), ({ }));
    /* A plural list of the object's own replaces the derived plurals, so "gems" is no longer
       understood. */
    ob->set_plurals(({ "jewels" }));
    expect(parse_command("get two jewels", ({ ob }), "'get' %i", v), 1, "own plural list");
    expect(parse_command("get two gems", ({ ob }), "'get' %i", v), 0, "no plurals made then");
}

void
test_candidates_from_an_object_and_bad_arguments()
{
    object room, box, coin, ob;

    room = make("room", ({ "room" }), ({ }));
    box = make("box", ({ "box" }), ({ }));
    coin = make("coin", ({ "coin" }), ({ }));
    /* The coin is in the box and the box in the room, so the coin is found only if the search goes
       below the first level. */
    box->move(room);
    coin->move(box);
    /* An object in place of an array stands for itself and all it contains. */
    expect(parse_command("take coin", room, "'take' %o", ob), 1, "found at any depth");
    expect(ob, coin, "the coin");
    expect(parse_command("take room", room, "'take' %o", ob), 1, "the top object counts");
    expect(error_start(catch(parse_command("x", 1, "%w", ob))), "*Bad argument 2 to ", "second");
    expect(error_start(catch(parse_command(1, room, "%w", ob))), "*Bad argument 1 to ", "first");
    expect(error_start(catch(parse_command("x", room, 0, ob))), "*Bad argument 3 to ", "third");
}

void
test_list_functions_once_nested_and_vanishing()
{
    object a, b, gone, ob;
    mixed v;

    a = make("a", ({ "apple" }), ({ }));
    b = make("b", ({ "bag" }), ({ }));
    /* Throws away the notes of earlier parses, so the next take shows this parse alone. */
    call_other(REC, "take");
    expect(parse_command("put apple in bag", ({ a, b }), "'put' %o 'in' %o", ob, ob), 1, "parsed");
    /* Both things are candidates for both %o, so asking again for the second one would show up as
       repeated notes. */
    expect(call_other(REC, "take"), ({ "ids a", "ids b" }),
           "each asked once in a parse");
    /* From here on the thing's list function calls parse_command itself, while the outer parse is
       still running. The inner call must not disturb the outer one's words, lists or results. */
    a->set_nested(1);
    expect(parse_command("put apple in bag", ({ a, b }), "'put' %o 'in' %o", v, ob), 1,
           "a parse inside a list function");
    expect(({ v, ob }), ({ a, b }), "the outer parse is intact");
    gone = make("gone", ({ "apple" }), ({ }));
    /* This candidate destructs itself while it is being asked. It stands first in the array, so
       the parser has to go on past it to reach a. */
    gone->set_vanish(1);
    expect(parse_command("get apple", ({ gone, a }), "'get' %i", v), 1, "a candidate destructed itself");
    expect(v, ({ 1, a }), "the rest is found");
    /* Here the order matters: a has already been looked at when the later candidate destructs it,
       so it must be dropped from the matches found so far. */
    b = make("killer", ({ "apple" }), ({ }));
    b->set_victim(a);
    expect(parse_command("get apple", ({ a, b }), "'get' %i", v), 1, "a later candidate destructs an earlier");
    expect(v, ({ 1, b }), "only the one left");
}

void
test_malformed_patterns()
{
    mixed *cases;
    mixed a, b;
    int i;

    /* Only the result counts here. Some patterns have more value elements than the two variables
       passed, as "%w %s %s %s", which still matches. A quote or bracket left open ends at the next
       blank, so "'get %w" works like "'get' %w". */
    cases = ({
        /* command, pattern, result */
        ({ "get box", "'", 0 }), ({ "get box", "[", 0 }), ({ "get", "[", 0 }), ({ "", "[", 0 }),
        ({ "get box", "%", 0 }), ({ "get", "/", 0 }), ({ "get", "/ / /", 0 }),
        ({ "get box", "%s %s", 1 }), ({ "get box", "'get", 0 }), ({ "get box", "'get %w", 1 }),
        ({ "get box", "[get %w", 1 }), ({ "get box", "'get' / / %w", 1 }),
        ({ "get box", "'take' / %w %w", 1 }), ({ "get", "'get' / ", 1 }),
        ({ "get box", "%i %i %o %l %p %d", 0 }), ({ "get box", "%w %s %s %s", 1 }),
        ({ "   ", "%w", 0 }), ({ "x", "%%%", 0 }), ({ "x", "%%% %w", 1 }), ({ "get box", "%s 'x'", 0 }),
    });
    for (i = 0; i < sizeof(cases); i++)
        expect(parse_command(cases[i][0], ({ }), cases[i][1], a, b), cases[i][2],
               "[" + cases[i][0] + "] with [" + cases[i][1] + "]");
}

void
test_list_function_that_parses_forever()
{
    object ob;
    mixed v;

    ob = clone_object("obj/world/thing");
    ob->setup("loop", ({ "loop" }));
    /* With this setting each parse starts another from the list function, so only a limit in the
       driver can end it. */
    ob->set_nested(2);
    /* The test asks only whether there was an error and leaves its text open. */
    expect(catch(parse_command("get loop", ({ ob }), "'get' %o", v)) != 0, 1,
           "the recursion ends in an error");
    /* The second parse shows that the aborted ones left nothing behind that blocks later calls. */
    ob->set_nested(0);
    expect(parse_command("get loop", ({ ob }), "'get' %o", v), 1, "parsing works afterwards");
}

/* Sentences against one small room, each with its pattern and results. */
void
test_sentences_in_a_room()
{
    object room, sword, red, chest, troll, bag, gem;
    mixed *cases;
    mixed a, b, c;
    int i;

    room = make("room", ({ "room" }), ({ }));
    /* The gem has two ids, so a sentence may call it "jewel" while others say "gem". */
    gem = make("gem", ({ "gem", "jewel" }), ({ "green" }));
    bag = make("bag", ({ "bag" }), ({ "leather" }));
    troll = make("troll", ({ "troll" }), ({ "ugly" }));
    troll->live(1);
    chest = make("chest", ({ "chest", "box" }), ({ "wooden" }));
    red = make("red", ({ "sword" }), ({ "red" }));
    sword = make("sword", ({ "sword" }), ({ }));
    /* The order of the moves fixes the order of the candidates: what arrives later is listed
       earlier, so red comes before sword and "get sword" with %o gives red. The gem comes last,
       because it lies one level deeper, in the bag. */
    sword->move(room);
    red->move(room);
    chest->move(room);
    troll->move(room);
    bag->move(room);
    gem->move(bag);
    /* Candidates: room, bag, troll, chest, red, sword, gem. */
    cases = ({
        ({ "get red sword", "'get' %o", 1, red, 0, 0 }),
        ({ "get sword", "'get' %o", 1, red, 0, 0 }),
        ({ "get swords", "'get' %i", 1, ({ 0, red, sword }), 0, 0 }),
        ({ "get the second sword", "'get' %i", 0, ({ 0, red, sword }), 0, 0 }),
        ({ "get second sword", "'get' %i", 1, ({ -2, red, sword }), 0, 0 }),
        ({ "get green jewel from leather bag", "'get' %o 'from' %o", 1, gem, bag, 0 }),
        ({ "put gem in wooden box", "'put' %i %p %o", 1, ({ 1, gem }), "in", chest }),
        ({ "kill ugly troll with red sword", "'kill' %l 'with' %o", 1, ({ 1, troll }), red, 0 }),
        ({ "kill chest", "'kill' %l", 0, 0, 0, 0 }),
        ({ "look at all", "'look' [at] %i", 1, ({ 0, room, bag, troll, chest, red, sword, gem }), 0, 0 }),
        ({ "give three gems to troll", "'give' %i 'to' %l", 1, ({ 3, gem }), ({ 1, troll }), 0 }),
        ({ "say where is the gem", "'say' %s", 1, "where is the gem", 0, 0 }),
        ({ "tell troll go away", "'tell' %l %s", 1, ({ 1, troll }), "go away", 0 }),
        ({ "open the wooden chest", "'open' / 'unlock' %o", 1, chest, 0, 0 }),
        ({ "unlock box", "'open' / 'unlock' %o", 1, chest, 0, 0 }),
    });
    for (i = 0; i < sizeof(cases); i++) {
        /* Cleared for each row, so a 0 among the expected values means that the pattern stored
           nothing in that variable. */
        a = b = c = 0;
        expect(parse_command(cases[i][0], room, cases[i][1], a, b, c), cases[i][2],
               "result: " + cases[i][0]);
        /* Values are compared only after a match, since a failed parse may leave some behind. "get
           the second sword" fails, so the values in its row are not used. */
        if (cases[i][2])
            expect(({ a, b, c }), cases[i][3..5], "values: " + cases[i][0]);
    }
}
