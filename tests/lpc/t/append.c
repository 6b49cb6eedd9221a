/*
 * += onto a string or an array that only its variable holds grows it in
 * place; every other holder of the old value keeps seeing the old value,
 * and the results are those of building a new value.
 */

void
test_strings_grow_in_place_and_stay_separate()
{
    string s, t, u, piece;
    int i;

    piece = "x" * 10000;
    s = "";
    for (i = 0; i < 2000; i++)
        s += piece;
    expect(strlen(s), 20000000, "2000 appends");
    expect(s[19999999], 'x', "last character");
    s = "ab";
    t = s;
    s += "c";
    expect(({ s, t }), ({ "abc", "ab" }), "the other holder keeps the old text");
    s += 42;
    expect(s, "abc42", "a number is appended in decimal");
    u = (s += "!");
    expect(({ s, u }), ({ "abc42!", "abc42!" }), "the expression's value");
    s += s;
    expect(s, "abc42!abc42!", "onto itself");
}

void
test_arrays_grow_in_place_and_stay_separate()
{
    mixed *a, *b;
    mapping m;
    int i;

    a = ({});
    for (i = 0; i < 20000; i++)
        a += ({ i });
    expect(({ sizeof(a), a[0], a[19999] }), ({ 20000, 0, 19999 }), "20000 appends");
    a = ({ 1 });
    b = a;
    a += ({ 2, "s" });
    expect(({ a, b }), ({ ({ 1, 2, "s" }), ({ 1 }) }), "the other holder keeps the old array");
    a += a;
    expect(a, ({ 1, 2, "s", 1, 2, "s" }), "onto itself");
    m = ([ "k": ({}) ]);
    for (i = 0; i < 5; i++)
        m["k"] += ({ i });
    expect(m["k"], ({ 0, 1, 2, 3, 4 }), "a mapping value");
}

void
test_appends_stop_at_the_array_limit()
{
    mixed *a;

    a = allocate(29999);
    a += ({ 1 });
    expect(sizeof(a), 30000, "up to the limit");
    expect(catch(a += ({ 2 })), "*Illegal array size.\n", "one past it");
    expect(({ sizeof(a), a[29999] }), ({ 30000, 1 }), "left as it was");
}
