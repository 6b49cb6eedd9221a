/*
 * Regular expressions through regexp(): syntax, groups, anchors, word
 * boundaries, sets, patterns that do not compile and the limits of the
 * engine.
 */

/* Each case: pattern, subjects, the subjects that match. */
static mixed *match_cases = ({
    ({ "a(b|c)d", ({ "acd", "abd", "ad", "a(c)d" }), ({ "acd", "abd" }) }),
    ({ "a+", ({ "a+", "aa", "a" }), ({ "a+" }) }),
    ({ "a?b", ({ "a?b", "ab", "b" }), ({ "a?b" }) }),
    ({ "x{2}", ({ "x{2}", "xx" }), ({ "x{2}" }) }),
    ({ "x*", ({ "", "abc", "xxx" }), ({ "", "abc", "xxx" }) }),
    ({ "^ab", ({ "abc", "cab", "ab" }), ({ "abc", "ab" }) }),
    ({ "ab$", ({ "cab", "abc", "ab" }), ({ "cab", "ab" }) }),
    ({ "^$", ({ "", "a" }), ({ "" }) }),
    ({ "a.c", ({ "abc", "ac", "a.c", "axxc" }), ({ "abc", "a.c" }) }),
    ({ "\\<the\\>", ({ "the cat", "in the end", "other", "bathe", "then" }), ({ "the cat", "in the end" }) }),
    ({ "\\<o", ({ "other", "two" }), ({ "other" }) }),
    ({ "r\\>", ({ "other", "bird" }), ({ "other" }) }),
    ({ "[abc]x", ({ "ax", "cx", "dx" }), ({ "ax", "cx" }) }),
    ({ "[^abc]x", ({ "ax", "dx", "x" }), ({ "dx" }) }),
    ({ "[a-c]+", ({ "b+", "d+", "b" }), ({ "b+" }) }),
    ({ "[]a]", ({ "]", "a", "b" }), ({ "]", "a" }) }),
    ({ "[-a]", ({ "-", "b" }), ({ "-" }) }),
    ({ "[a-]", ({ "-", "a", "b" }), ({ "-", "a" }) }),
    ({ "[^]]", ({ "]", "a" }), ({ "a" }) }),
    ({ "cat|dog", ({ "a cat", "a dog", "a cow" }), ({ "a cat", "a dog" }) }),
    ({ "(ab)*c", ({ "ababc", "c", "abac" }), ({ "ababc", "c", "abac" }) }),
    ({ "^(ab)*$", ({ "abab", "", "aba" }), ({ "abab", "" }) }),
    ({ "\\(x\\)", ({ "(x)", "x" }), ({ "(x)" }) }),
    ({ "a\\.b", ({ "a.b", "axb" }), ({ "a.b" }) }),
    ({ "a\\tb", ({ "a\tb", "atb" }), ({ "a\tb" }) }),
    ({ "a\\*", ({ "a*", "aa" }), ({ "a*" }) }),
    ({ "(a|b)*abb", ({ "aababb", "abab" }), ({ "aababb" }) }),
    ({ "x(y|)z", ({ "xz", "xyz", "xyyz" }), ({ "xz", "xyz" }) }),
});

/* regexp() takes the subjects first, while a case stores the pattern first, hence index 1 before
   index 0. A plain + is an ordinary character to this engine: "a+" picks "a+" but neither "aa" nor
   "a". */
void
test_matching_table()
{
    int i;

    for (i = 0; i < sizeof(match_cases); i++)
        expect(regexp(match_cases[i][1], match_cases[i][0]), match_cases[i][2],
               "pattern " + match_cases[i][0]);
}

void
test_non_strings_are_skipped_and_order_kept()
{
    /* The integer and the nested array are dropped without an error, and the "b3" inside the
       nested array is not searched. "a2" is a string but has no b. */
    expect(regexp(({ "b1", 5, "a2", ({ "b3" }), "b4" }), "b"), ({ "b1", "b4" }), "mixed array");
    expect(regexp(({}), "(("), ({}), "an empty array is not compiled");
}

/* Patterns that do not compile: regexp() gives 0 (the report goes to the
 * command giver; its texts are checked by the engine's unit tests). */
static string *bad_patterns = ({
    "(((((((((((a)))))))))))", "(a", "a)", "*a", "a**", "(a*)*", "(^)*",
    "[abc", "[^", "[z-a]", "a\\{2\\}",
});

/* The result 0 means that the pattern was refused. It differs from ({}), which a valid pattern
   gives when no subject matches. */
void
test_patterns_that_do_not_compile()
{
    int i;

    for (i = 0; i < sizeof(bad_patterns); i++)
        expect(regexp(({ "a", "b" }), bad_patterns[i]), 0, "result for " + bad_patterns[i]);
}

void
test_group_limit()
{
    /* Both subjects have one letter for each group, so the 0 for ten groups comes from the limit
       and not from a mismatch. */
    expect(regexp(({ "abcdefghi" }), "(a)(b)(c)(d)(e)(f)(g)(h)(i)"), ({ "abcdefghi" }), "nine groups");
    expect(regexp(({ "abcdefghij" }), "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)"), 0, "ten groups");
}

void
test_program_size_limit()
{
    string big;
    int i;

    /* Each [a-z] set is a 30-byte node. */
    big = "";
    /* At 30 bytes a set, 1000 sets take about 30000 bytes and the doubled pattern about 60000; the
       limit lies between the two. */
    for (i = 0; i < 1000; i++)
        big += "[a-z]";
    /* One character cannot satisfy 1000 sets, so ({}) shows that the pattern compiled and merely
       found nothing. */
    expect(regexp(({ "x" }), big), ({}), "1000 sets fit");
    expect(regexp(({ "x" }), big + big), 0, "2000 sets do not");
}

void
test_deep_nesting_and_long_subjects()
{
    string s;
    int i;

    s = "";
    /* Gives 4000 characters, so "(ab)*" has to go round 2000 times. */
    for (i = 0; i < 2000; i++)
        s += "ab";
    expect(sizeof(regexp(({ s }), "^(ab)*$")), 1, "a long loop of groups");
    expect(sizeof(regexp(({ s + "c" }), "(a|b)*c$")), 1, "alternatives over a long subject");
    expect(sizeof(regexp(({ s }), "(a|b)*c")), 0, "no c anywhere");
}

void
test_catastrophic_backtracking_is_cheap()
{
    string s;
    int i;

    /* Without the record of visited states these take exponential time. */
    s = "";
    for (i = 0; i < 5000; i++)
        s += "a";
    /* Three loops can share out a run of a's in a huge number of ways, and the missing b makes
       each of them fail. */
    expect(regexp(({ s }), "(aa|a)*(aa|a)*(aa|a)*b"), ({}), "three loops over 5000 characters");
    /* Guards the opposite risk: skipping visited states must not also drop the path that leads to
       a match. */
    expect(regexp(({ s + "b" }), "^(a|aa)*(a|aa)*b$"), ({ s + "b" }), "and the match is still found");
}
