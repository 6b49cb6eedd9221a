/*
 * Statements at run time: the loops with break and continue, switch over
 * numbers and strings, foreach, sscanf, literals, local scopes and the
 * flow of try/catch.
 */

static string
classify(int n)
{
    switch (n) {
    /* Labels may be negative, ranges or constant expressions. A range includes both ends, so 1, 2
       and 3 match the next label while 0 and 4 do not. */
    case -5:
        return "minus five";
    case 1..3:
        return "small";
    case 10:
    case 11:
        return "ten or eleven";
    /* 2^32 has 32 zero low bits. A key cut to 32 bits would make classify(0) land here instead of
       in default. */
    case 4294967296:
        return "2^32";
    /* Addition binds tighter than the shift, so the label is 64 >> 3, which is 8. Grouping from
       the left would give 17. */
    case 64 >> 2 + 1:
        return "eight";
    default:
        return "other";
    }
}

/* Each branch appends to r instead of returning, so the result shows which cases ran and in what
   order. */
static string
pick(mixed s)
{
    string r;

    r = "";
    switch (s) {
    /* The number 0 is allowed in a switch over strings and has its own label. Another number, such
       as 1, raises an error. */
    case 0:
        r += "zero ";
        break;
    /* There is no break here, so "apple" runs on into the next case and yields "apple fruit ". */
    case "apple":
        r += "apple ";
    case "banana":
        r += "fruit ";
        break;
    case "carrot":
    case "kale":
        r += "vegetable ";
        break;
    /* Strings are compared in order, not by first letter alone: "nz" lies between "m" and "o", but
       "oa" sorts after "o" and goes to default. */
    case "m".."o":
        r += "m-to-o ";
        break;
    default:
        r += "default ";
    }
    return r;
}

/* Without a case 0 label the number 0 takes the default branch and is not an error. */
static string
pick_no_zero(mixed s)
{
    switch (s) {
    case "x":
        return "x";
    default:
        return "default";
    }
}

/* Returns from within two running foreach loops, so both have to be abandoned on the way out. For
   ({ 1, 2, 3 }) and ({ 4, 3, 2 }) the first product of 6 is 2 * 3, giving 23. */
static int
ret_from_nested_foreach(int *a, int *b)
{
    foreach (int x : a)
        foreach (int y : b)
            if (x * y == 6)
                return x * 10 + y;
    return -1;
}

/* A nonzero n returns through both try levels without running a handler; -1 or -2 would show that
   one had caught something. With n at 0 both blocks end normally and the last line returns 0. */
static int
ret_from_nested_try(int n)
{
    try {
        try {
            if (n)
                return n;
        } catch (mixed e) {
            return -1;
        }
    } catch (mixed e) {
        return -2;
    }
    return 0;
}

/* With only number labels this is a number switch, but the mixed parameter lets a string reach it.
   The type is then rejected at run time, before any label can match. */
static string
classify_mixed(mixed v)
{
    switch (v) {
    case 1:
        return "one";
    }
    return "none";
}

/* The body is empty because the caller is after the error raised by foreach itself when the
   collection has the wrong type. */
static void
for_each_of(mixed c)
{
    foreach (mixed x : c)
        ;
}

/* Puts the throw one call below the try or catch, so the error has to unwind a function frame to
   reach its handler. */
static void
thrower(mixed v)
{
    throw(v);
}

void
test_if_else()
{
    int r;

    if (1)
        r = 1;
    else
        r = 2;
    expect(r, 1, "true branch");
    if (0)
        r = 3;
    else
        r = 4;
    expect(r, 4, "false branch");
    /* r must stay 4 here: the else belongs to the inner if, which is never reached. Bound to the
       outer if, it would set r to 6. */
    if (0)
        if (1)
            r = 5;
        else
            r = 6;
    expect(r, 4, "else binds to the inner if");
    if ("")
        r = 7;
    expect(r, 7, "a string is true");
}

void
test_loops()
{
    int i, n, *seen;

    n = 0;
    i = 0;
    /* The old value of i is added before the increment, so the sum is 0 + 1 + 2 + 3 + 4 = 10. */
    while (i < 5)
        n += i++;
    expect(n, 10, "while");

    /* i starts past the limit, so the condition is false at its first test and n counts just the
       one unconditional pass. */
    i = 10;
    n = 0;
    do
        n++;
    while (i < 5);
    expect(n, 1, "do-while runs the body once");

    seen = ({ });
    for (i = 0; i < 3; i++)
        seen += ({ i });
    expect(seen, ({ 0, 1, 2 }), "for");

    n = 0;
    for (int j = 5; j; j--)
        n += j;
    expect(n, 15, "for with a declaration");

    n = 0;
    for (;;) {
        if (++n == 4)
            break;
    }
    expect(n, 4, "for (;;) left by break");

    /* The continue must still run i++, or the loop would stay at i = 1 forever. The even numbers
       give 0 + 2 + 4 + 6 + 8 = 20. */
    for (i = 0, n = 0; i < 10; i++) {
        if (i % 2)
            continue;
        n += i;
    }
    expect(n, 20, "continue runs the step");
}

void
test_break_and_continue_in_nested_loops()
{
    int i, j, k, *trace;

    trace = ({ });
    /* For i = 0 the inner loop records 0 and 2, skipping j = 1. For i = 1 it breaks at j = 0 and
       records nothing. For i = 2 it records 20 and 22. The -i entry after each inner loop shows
       that break left only that loop. */
    for (i = 0; i < 3; i++) {
        for (j = 0; j < 3; j++) {
            if (j == 1)
                continue;
            if (i == 1)
                break;
            trace += ({ i * 10 + j });
        }
        trace += ({ -i });
    }
    expect(trace, ({ 0, 2, 0, -1, 20, 22, -2 }), "inner break and continue");

    trace = ({ });
    i = 0;
    while (i < 4) {
        /* The increment comes before the switch because the continue in case 2 skips the rest of
           the body. */
        i++;
        switch (i) {
        case 2:
            /* Continue acts on the while loop, so 200 is never recorded, whereas the break in case
               3 leaves only the switch and 300 is. */
            continue;
        case 3:
            break;
        default:
            trace += ({ i });
        }
        trace += ({ i * 100 });
    }
    expect(trace, ({ 1, 100, 300, 4, 400 }), "continue through a switch");

    k = 0;
    do {
        k++;
        /* Continue jumps to the condition at the bottom, not to the top of the body. The condition
           is constant, so only the break at k = 3 ends the loop. */
        if (k < 3)
            continue;
        break;
    } while (1);
    expect(k, 3, "do-while continue tests the condition");
}

void
test_number_switch()
{
    expect(classify(-5), "minus five", "negative label");
    expect(classify(1), "small", "range low end");
    expect(classify(2), "small", "inside the range");
    expect(classify(3), "small", "range high end");
    expect(classify(8), "eight", "64 >> 2 + 1 is 64 >> 3");
    expect(classify(4), "other", "just above the range");
    expect(classify(1 + 1 + 1 + 1 - 3), "small", "computed value");
    expect(classify(10), "ten or eleven", "fall-through from an empty case");
    expect(classify(11), "ten or eleven", "second label");
    expect(classify(4294967296), "2^32", "label beyond 32 bits");
    expect(classify(0), "other", "0 is no 2^32");
    expect(classify(12), "other", "default");
}

void
test_switch_constant_labels()
{
    mixed r;
    int v;

    v = 3;
    switch (v) {
    case 7 >> 1:
        r = "three";
        break;
    default:
        r = "default";
    }
    expect(r, "three", "7 >> 1 is 3");
    v = 2147483647;
    switch (v) {
    /* As 32 one bits shifted right by one with a zero moved in, -1 becomes 2147483647. A shift
       that kept the sign would leave -1, and default would run. */
    case -1 >> 1:
        r = "low 32 bits";
        break;
    default:
        r = "default";
    }
    expect(r, "low 32 bits", "-1 >> 1 in a label is 2147483647");
    v = 14;
    switch (v) {
    /* The product comes first: 2 + 12 is 14. If the label did not match, r would keep its text
       from the switch before and the check would fail. */
    case 2 + 3 * 4:
        r = "fourteen";
    }
    expect(r, "fourteen", "multiplicative before additive");
    v = 99;
    /* r still holds "fourteen", so it is reset to make an untouched 0 visible after a switch that
       matches nothing. */
    r = 0;
    switch (v) {
    case 1:
        r = 1;
    }
    expect(r, 0, "no match and no default runs nothing");
    v = 5;
    switch (v) {
    /* The position of default does not matter for matching: 5 is compared with case 1 as well
       before default is chosen. Execution then falls into case 1 and appends "1". */
    default:
        r = "d";
    case 1:
        r += "1";
    }
    expect(r, "d1", "default first falls through");
}

/* Mixes single labels and ranges with gaps between them, and lists the negative ones last, so the
   order in the source is not the numeric order. A value in a gap returns 0. */
static int
many(int v)
{
    switch (v) {
    case 1: return 10;
    case 3: return 30;
    case 5..6: return 56;
    case 8: return 80;
    case 9: return 90;
    case 12..20: return 1220;
    case 22: return 220;
    case 30: return 300;
    case 31: return 310;
    case -3: return -30;
    case -100..-50: return -1;
    }
    return 0;
}

void
test_number_switch_table_search()
{
    int *got;

    got = ({ });
    /* Probes both ends of each range and the values beside them. For -100..-50 the keys -101,
       -100, -50 and -49 must give 0, -1, -1 and 0. The results are collected in key order, so a
       wrong entry can be traced by its position. */
    foreach (int v : ({ -101, -100, -75, -50, -49, -3, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12,
                    16, 20, 21, 22, 30, 31, 32 }))
        got += ({ many(v) });
    expect(got, ({ 0, -1, -1, -1, 0, -30, 0, 10, 0, 30, 0, 56, 56, 0, 80, 90, 0, 1220,
                   1220, 1220, 0, 220, 300, 310, 0 }), "every label and the gaps");
}

void
test_string_switch()
{
    expect(pick("apple"), "apple fruit ", "fall-through");
    expect(pick("banana"), "fruit ", "second label");
    expect(pick("kale"), "vegetable ", "shared code");
    expect(pick("m"), "m-to-o ", "string range");
    expect(pick("nz"), "m-to-o ", "inside the string range");
    expect(pick("oa"), "default ", "beyond the range");
    /* Labels must match by content, whatever way the string was made. */
    expect(pick("ban" + "ana"), "fruit ", "a built string");
    expect(pick(0), "zero ", "the number 0 runs case 0");
    expect(pick_no_zero(0), "default", "0 without case 0 runs default");
    expect(pick_no_zero("y"), "default", "default");
    expect(catch(pick(1)), "*Bad argument 1 to switch(), received type was Integer \n",
           "other numbers are errors");
    expect(catch(pick(({ }))), "*Bad argument 1 to switch(), received type was Array \n",
           "arrays are errors");
    expect(catch(classify_mixed("x")),
           "*Bad argument 1 to switch(), received type was String \n", "string in number switch");
}

void
test_foreach_over_arrays()
{
    int sum, *arr;
    mixed none, str;
    string *words;

    sum = 0;
    foreach (int x : ({ 1, 2, 3 }))
        sum += x;
    expect(sum, 6, "sum");

    arr = ({ 1, 2, 3 });
    /* Assigning to x changes only the loop variable, so arr keeps its elements. */
    foreach (int x : arr)
        x *= 10;
    expect(arr, ({ 1, 2, 3 }), "the loop variable is a copy");

    words = ({ });
    foreach (string w : ({ "a", "b", "c", "d" })) {
        if (w == "b")
            continue;
        if (w == "d")
            break;
        words += ({ w });
    }
    expect(words, ({ "a", "c" }), "continue and break");

    /* none is mixed and holds the number 0, which foreach accepts as an empty collection; a string
       is refused instead. */
    none = 0;
    sum = 0;
    foreach (mixed x : none)
        sum++;
    expect(sum, 0, "0 gives no iterations");
    str = "abc";
    expect(catch(for_each_of(str)),
           "*Bad argument 2 to foreach(), received type was String \n", "string collection");
    expect(ret_from_nested_foreach(({ 1, 2, 3 }), ({ 4, 3, 2 })), 23, "return from inside");
    /* Repeats the early return 50 times, so anything a return left behind from the two loops would
       pile up. */
    for (int i = 0; i < 50; i++)
        if (ret_from_nested_foreach(({ 2 }), ({ 3 })) != 23)
            throw("repeated return from foreach");
}

void
test_foreach_over_mappings()
{
    mapping m, seen;
    int sum;

    m = ([ "a": 1, "b": 2, "c": 3 ]);
    seen = ([ ]);
    sum = 0;
    /* The order in which a mapping is visited is not relied on: pairs are stored by key and then
       looked up by name. */
    foreach (string k, int v : m) {
        seen[k] = v;
        sum += v;
    }
    expect(m_sizeof(seen), 3, "every key visited");
    expect(({ seen["a"], seen["b"], seen["c"] }), ({ 1, 2, 3 }), "values match keys");
    expect(sum, 6, "sum of values");

}

/* The keys to visit are settled when the loop starts, but each value is read only when its key is
   reached. A pair deleted in between is still visited, with the value 0. */
void
test_foreach_deleted_value_reads_zero()
{
    mapping m;
    mixed *order, *vals;

    m = ([ "x": 1, "y": 2 ]);
    order = ({ });
    vals = ({ });
    foreach (string k, int v : m) {
        order += ({ k });
        vals += ({ v });
        /* Deletes whichever key has not been visited yet, so the test holds for either visiting
           order. */
        if (sizeof(order) == 1)
            m_delkey(m, k == "x" ? "y" : "x");
    }
    expect(sizeof(order), 2, "both keys visited");
    expect(vals[0] != 0 && vals[1] == 0, 1, "the deleted key's value is 0");
    expect(m_sizeof(m), 1, "one pair left");
}

void
test_sscanf_formats()
{
    int n;
    mixed v;
    string s;

    expect(sscanf("12 abc", "%d %s", n, s), 2, "%d %s");
    expect(({ n, s }), ({ 12, "abc" }), "stored");
    expect(sscanf("ff", "%x", n), 1, "%x");
    expect(n, 255, "hex");
    expect(sscanf("17", "%o", n), 1, "%o");
    expect(n, 15, "octal");
    /* The 0x prefix selects base 16, so "0x10" reads as 16. */
    expect(sscanf("0x10", "%i", n), 1, "%i");
    expect(n, 16, "automatic base");
    expect(sscanf("  -42", "%d", n), 1, "blanks and sign");
    expect(n, -42, "negative");
    expect(sscanf("1.5", "%f", v), 1, "%f");
    expect(v, 1.5, "float");
    /* A known value goes in first, since a failed conversion must leave the variable as it was. */
    n = 7;
    expect(sscanf("abc", "%d", n), 0, "no digits");
    expect(n, 7, "variable left alone");
    expect(sscanf("y5", "x%d", n), 0, "leading text differs");
    expect(sscanf("%5", "%%d", n), 1, "%% then a conversion");
    expect(n, 5, "after the percent");
    expect(sscanf("5", "%d"), 0, "no result argument");
    /* The result counts stored conversions, not matched text, so a complete literal match still
       returns 0. */
    expect(sscanf("abc", "abc", n), 0, "no conversion");
}

void
test_sscanf_strings()
{
    string s, t;
    int n, m;

    expect(sscanf("hello world", "hello %s", s), 1, "%s at the end");
    expect(s, "world", "the rest");
    /* A %s stops at the first occurrence of the literal behind it, and a %s at the end takes
       everything left, later commas included. */
    expect(sscanf("a,b,c", "%s,%s", s, t), 2, "two strings");
    expect(({ s, t }), ({ "a", "b,c" }), "split at the first comma");
    /* The string is stored only once the literal after it has been found. With no "-" in the
       input, s keeps "old". */
    s = "old";
    expect(sscanf("abc", "%s-%d", s, n), 0, "literal not found");
    expect(s, "old", "nothing stored");
    /* The "-" is used up by the literal in the format, so n becomes 5 and not -5. */
    expect(sscanf("-5", "%s-%d", s, n), 2, "empty string before the literal");
    expect(({ s, n }), ({ "", 5 }), "stored");
    /* Text left over after a closing literal goes to the next result argument and is counted, so t
       gets "cd" without a conversion of its own. */
    expect(sscanf("ab-cd", "%s-", s, t), 2, "the rest after a final literal");
    expect(({ s, t }), ({ "ab", "cd" }), "both parts");
    expect(sscanf("ab-cd", "%s-", s), 1, "limited by the result arguments");
    expect(sscanf("1 2 3", "%d %d %d", n), 1, "one result argument");
    expect(sscanf("5 x", "%d %d", n, m), 1, "second conversion fails");
    expect(sscanf("5abc", "%d", n), 1, "trailing input ignored");
    /* The message speaks of two %s, but a %d directly after a %s raises it too: no literal marks
       where the string ends. */
    expect(catch(sscanf("ab", "%s%d", s, n)),
           "*Illegal to have 2 adjacent %s in fmt string in sscanf.\n", "adjacent %s");
    expect(catch(sscanf("ab", "%q", s)), "*Bad type : '%q' in sscanf fmt string.\n",
           "unknown conversion");
}

void
test_sscanf_into_elements_and_bad_input()
{
    int *a;
    mapping m;
    mixed bad;
    int n;

    a = ({ 0, 0 });
    m = ([ ]);
    /* Results can be stored straight into an array element or a mapping entry, and the entry for
       "k" is created by the store. */
    expect(sscanf("7 8", "%d %d", a[1], m["k"]), 2, "element places");
    expect(a, ({ 0, 7 }), "array element");
    expect(m["k"], 8, "mapping value");
    bad = 5;
    expect(catch(sscanf(bad, "%d", n)), "*Bad argument 1 to sscanf(), received type was Integer \n",
           "input not a string");
    expect(catch(sscanf("5", bad, n)), "*Bad argument 2 to sscanf(), received type was Integer \n",
           "format not a string");
}

void
test_literals()
{
    mixed a, inner;
    mapping m;

    a = ({ 1, "a", ({ 2 }), });
    expect(sizeof(a), 3, "trailing comma");
    expect(a[2], ({ 2 }), "nested array");
    expect(({ }), ({ }), "empty array");
    m = ([ "a": 1, "b": 2, ]);
    expect(m_sizeof(m), 2, "mapping with a trailing comma");
    m = ([ "a": 1, "a": 2 ]);
    expect(({ m_sizeof(m), m["a"] }), ({ 1, 2 }), "a later duplicate key wins");
    inner = ({ 9 });
    /* An array key is found by identity. inner finds its entry, but a new ({ 9 }) with equal
       contents is another array and reads 0. */
    m = ([ 1: "one", 1.5: "float", inner: "array" ]);
    expect(({ m[1], m[1.5], m[inner], m[({ 9 })] }), ({ "one", "float", "array", 0 }),
           "keys of other types; arrays by identity");
    expect(m_sizeof(([ ])), 0, "empty mapping");
    a = ({ 1, 2 });
    /* Both elements refer to the same array a, so a write through one is seen through the other. */
    inner = ({ a, a });
    inner[0][0] = 5;
    expect(inner[1][0], 5, "an array literal holds references");
}

void
test_local_scopes()
{
    int x, r;

    x = 1;
    {
        int x;

        x = 2;
        r = x;
    }
    expect(({ x, r }), ({ 1, 2 }), "inner declaration shadows");
    {
        /* The two sibling blocks each have their own y. Their lengths, 5 and 7, add up to 12. */
        string y = "first";

        r = strlen(y);
    }
    {
        string y = "second!";

        r += strlen(y);
    }
    expect(r, 12, "sibling blocks");
    for (int i = 0; i < 2; i++) {
        /* This x hides the outer one and is set anew on each pass, ending at 11, while the outer x
           remains 1. */
        int x = 10 + i;

        r = x;
    }
    expect(({ x, r }), ({ 1, 11 }), "loop body locals");
}

void
test_try_catch_flow()
{
    mixed got, *trace;
    int i;

    try {
        thrower("deep");
        got = "not reached";
    } catch (mixed e) {
        got = e;
    }
    expect(got, "deep", "thrown from a called function");

    try {
        /* The divisor is computed at run time, so this is an error raised by the running code and
           caught like a thrown value. */
        got = 1 / (i - i);
    } catch (mixed e) {
        got = e;
    }
    expect(got, "*Division by zero\n", "a run-time error");

    trace = ({ });
    try {
        try {
            throw("inner");
        } catch (mixed e) {
            trace += ({ e });
            /* A throw inside a handler goes to the enclosing try, not back to the handler that is
               running. */
            throw("rethrown");
        }
    } catch (mixed e) {
        trace += ({ e });
    }
    expect(trace, ({ "inner", "rethrown" }), "rethrow from a handler");

    trace = ({ });
    /* Passes 1 and 3 leave the try block by continue and break, and both must remove its handler.
       Only 0 and 2 are recorded. */
    for (i = 0; i < 4; i++) {
        try {
            if (i == 1)
                continue;
            if (i == 3)
                break;
            trace += ({ i });
        } catch (mixed e) {
            trace += ({ "bad" });
        }
    }
    expect(trace, ({ 0, 2 }), "continue and break out of try");
    /* If the break had left a stale handler in place, this throw would go there instead of to the
       catch below. */
    try {
        throw("after loop");
    } catch (mixed e) {
        got = e;
    }
    expect(got, "after loop", "handlers are right after leaving try by break");

    expect(ret_from_nested_try(5), 5, "return from two try levels");
    got = catch(thrower("outside"));
    expect(got, "outside", "catch after returning from try");
    expect(catch(ret_from_nested_try(0)), 0, "no error");
}

/* The labels are not in sorted order and include characters above 127 as well as labels that are
   prefixes of others. Lookup needs one consistent byte order, with high bytes after the letters,
   to find them all. */
static int
high_bytes(string s)
{
    switch (s) {
    case "a":
        return 1;
    case "z":
        return 2;
    case "È":
        return 3;
    case "Èx":
        return 4;
    case "b":
        return 5;
    case "ÈÈ":
        return 6;
    }
    return 0;
}

void
test_string_switch_with_high_characters()
{
    string *keys;
    int *got;

    keys = ({ "a", "z", "È", "Èx", "b", "ÈÈ", "y", "Èy" });
    got = ({ });
    foreach (string k : keys)
        got += ({ high_bytes(k) });
    expect(got, ({ 1, 2, 3, 4, 5, 6, 0, 0 }), "labels found in byte order");
}

static string
wide(int v)
{
    switch (v) {
    /* Written as a subtraction because 9223372036854775808, the magnitude of the smallest integer,
       does not fit in a signed 64-bit number. */
    case -9223372036854775807 - 1:
        return "min";
    case 9223372036854775807:
        return "max";
    case 1 << 40:
        return "2^40";
    case 4294967296..8589934592:
        return "2^32..2^33";
    /* This label, 0 and 4294967296 have the same low 32 bits, so only a full 64-bit comparison
       tells them apart. */
    case -4294967296:
        return "-2^32";
    case 0:
        return "zero";
    }
    return "none";
}

void
test_switch_on_64_bit_labels()
{
    mixed *vals;
    string *got;

    /* 4294967295 and 8589934593 lie one outside the range 2^32..2^33 on either side and must match
       nothing. */
    vals = ({ -9223372036854775807 - 1, 9223372036854775807, 1099511627776, 4294967296,
              6000000000, 8589934592, 8589934593, -4294967296, 0, 4294967295 });
    got = ({ });
    foreach (int v : vals)
        got += ({ wide(v) });
    expect(got, ({ "min", "max", "2^40", "2^32..2^33", "2^32..2^33", "2^32..2^33", "none",
                   "-2^32", "zero", "none" }), "64-bit keys");
}

void
test_errors_inside_loops_leave_the_stack_sound()
{
    mixed err, z, *trace;
    int n;

    z = 0;
    for (int i = 0; i < 50; i++) {
        foreach (int x : ({ 1, 2, 3 })) {
            try {
                switch (x) {
                case 2:
                    /* The division fails before the addition is stored, so the pass with x = 2
                       leaves n unchanged. Each outer round adds 1 + 3, and 50 rounds give 200. */
                    n += 1 / z;
                    break;
                default:
                    n += x;
                }
            } catch (mixed e) {
                err = e;
            }
        }
    }
    expect(n, 200, "the other iterations ran");
    expect(err, "*Division by zero\n", "error caught inside the loop");

    trace = ({ });
    foreach (string k, int v : ([ "a": 1 ])) {
        foreach (int w : ({ 5, 6 })) {
            /* Leaves only the inner foreach; the mapping loop goes on and still records "after". */
            if (w == 6)
                break;
            trace += ({ k, v, w });
        }
        trace += ({ "after" });
    }
    expect(trace, ({ "a", 1, 5, "after" }), "break from an inner foreach");
}

/* Filled by note() and read by the test below, which has to empty it before each literal it
   examines. */
static mixed *order_trace;

/* Records its argument and returns it unchanged, so a call can stand in for a value in a literal
   and log when it was evaluated. */
static mixed
note(mixed v)
{
    order_trace += ({ v });
    return v;
}

void
test_literals_evaluate_left_to_right()
{
    mapping m;
    mixed a;

    order_trace = ({ });
    m = ([ note("k1"): note(1), note("k2"): note(2) ]);
    expect(order_trace, ({ "k1", 1, "k2", 2 }), "each key before its value");
    expect(({ m["k1"], m["k2"] }), ({ 1, 2 }), "pairs");
    order_trace = ({ });
    a = ({ note(1), note(2), note(3) });
    expect(order_trace, ({ 1, 2, 3 }), "array elements in order");
}
