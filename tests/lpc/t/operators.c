/*
 * Operators at run time: arithmetic and its wrap-around, the string, array
 * and mapping forms, comparison and equality, indexing and ranges,
 * operator-assignment, increment and decrement, ?: && ||.
 *
 * Operands that would be rejected by the compile-time type checks are
 * held in mixed variables, so the run-time checks are the ones exercised.
 */

#define MAXINT 9223372036854775807
/* The literal 9223372036854775808 does not fit a signed 64-bit integer, so the smallest value is
   reached as -MAXINT - 1. */
#define MININT (-9223372036854775807 - 1)

/* Counts the calls of bump(). A test that reads it has to set it to 0 first, since nothing else
   resets it. */
static int calls;

/* Returns its argument unchanged and leaves a trace in calls, so an operand written as bump(v)
   shows whether it was evaluated. */
static int
bump(int v)
{
    calls++;
    return v;
}

void
test_integer_arithmetic_wraps_and_truncates()
{
    mixed big, x;

    big = MAXINT;
    expect(big + 1, MININT, "max + 1");
    expect(MININT - 1, MAXINT, "min - 1");
    /* 2^62 doubled is 2^63, which as a 64-bit pattern is the sign bit alone, hence MININT. */
    expect(4611686018427387904 * 2, MININT, "2^62 * 2");
    /* The exact quotient is -3.5; rounding down instead of toward zero would give -4. The
       remainder fits this choice: -7 = 3 * -2 + -1. */
    expect(-7 / 2, -3, "division truncates toward zero");
    expect(-7 % 3, -1, "remainder has the dividend's sign");
    expect(7 % -3, 1, "remainder with a negative divisor");
    expect(1 << 63, MININT, "1 << 63");
    /* Only the count modulo 64 is used: 64 becomes 0 and the 1 stays where it is. The count 63
       above is the largest that is not reduced. */
    expect(1 << 64, 1, "shift count modulo 64");
    /* A zero bit enters at the top, so 64 one-bits become 63, which is MAXINT. An arithmetic shift
       would copy the sign and leave -1. */
    expect(-1 >> 1, MAXINT, ">> is a logical shift");
    expect(-1 >> 64, -1, ">> count modulo 64");
    expect(6 ^ 3, 5, "xor");
    expect(6 & 3, 2, "and");
    expect(6 | 3, 7, "or");
    expect(~0, -1, "complement");
    x = MININT;
    /* The range has one more negative number than positive ones, so 2^63 cannot be represented and
       wraps back to MININT. */
    expect(-x, MININT, "negating the smallest number wraps");
    expect(!0, 1, "!0");
    expect(!5, 0, "!5");
}

void
test_float_arithmetic()
{
    mixed f, g;

    expect(1.5 + 2.25, 3.75, "float +");
    expect(1.5 - 2.0, -0.5, "float -");
    expect(1.5 * 4.0, 6.0, "float *");
    expect(7.0 / 2.0, 3.5, "float /");
    f = 7.5;
    g = 2.0;
    /* 7.5 holds 2.0 three times, which leaves 1.5. */
    expect(f % g, 1.5, "float % is fmod");
    f = 2.5;
    expect(-f, -2.5, "float negation");
    expect(!f, 0, "!float");
    f = 0.0;
    /* The operator ! and a condition disagree on 0.0: ! gives 0 as if the value were true, while
       the if below must treat the same value as false. */
    expect(!f, 0, "!0.0 is 0: a float is true for !");
    if (f)
        throw("if (0.0) took the true branch");
}

/* Arithmetic never converts between the two number types; either order is an error. The message
   names the types from left to right, so swapping the operands swaps the names. */
void
test_int_and_float_do_not_mix()
{
    mixed i, f, s;

    i = 1;
    f = 1.5;
    s = "a";
    expect(catch(i + f),
           "*Bad arguments to +(), received types were Integer and Float\n", "int + float");
    expect(catch(f + i),
           "*Bad arguments to +(), received types were Float and Integer\n", "float + int");
    /* Subtraction calls itself subtract() in its message, while the other operators here appear
       under their symbols. */
    expect(catch(i - f),
           "*Bad arguments to subtract(), received types were Integer and Float\n", "int - float");
    expect(catch(f * i),
           "*Bad arguments to *(), received types were Float and Integer\n", "float * int");
    expect(catch(i / f),
           "*Bad arguments to /(), received types were Integer and Float\n", "int / float");
    expect(catch(i % f),
           "*Bad arguments to %(), received types were Integer and Float\n", "int % float");
    /* Equal types are not enough: strings have + but no -, so the pair is refused although both
       sides match. */
    expect(catch(s - s),
           "*Bad arguments to subtract(), received types were String and String\n", "string - string");
    expect(catch(i < f),
           "*Bad arguments to <(), received types were Integer and Float\n", "int < float");
    expect(catch(({ 1 }) + i),
           "*Bad arguments to +(), received types were Array and Integer\n", "array + int");
}

/* The zeros sit in variables so that the division happens at run time. */
void
test_division_and_modulus_by_zero()
{
    mixed z, fz;

    z = 0;
    /* A float zero is needed besides the integer one: 1.0 / 0 would mix types and stop at the type
       error before the test for zero is reached. */
    fz = 0.0;
    expect(catch(1 / z), "*Division by zero\n", "int /");
    expect(catch(1.0 / fz), "*Division by zero\n", "float /");
    /* The modulus message ends in a full stop and the division message does not; both are compared
       to the last character. */
    expect(catch(1 % z), "*Modulus by zero.\n", "int %");
    expect(catch(fz % fz), "*Modulus by zero.\n", "float %");
}

/* These operators check one operand at a time, so the message gives the position of the bad one
   and a single type, followed by a blank before the newline. The arithmetic operators name both
   types instead. */
void
test_checked_operands_of_bit_operators()
{
    mixed s, f;

    s = "a";
    f = 1.5;
    expect(catch(s ^ 1), "*Bad argument 1 to ^(), received type was String \n", "^ left");
    expect(catch(1 ^ s), "*Bad argument 2 to ^(), received type was String \n", "^ right");
    expect(catch(f << 1), "*Bad argument 1 to <<(), received type was Float \n", "<< left");
    expect(catch(1 >> s), "*Bad argument 2 to >>(), received type was String \n", ">> right");
    expect(catch(~f), "*Bad argument 1 to ~(), received type was Float \n", "~");
    expect(catch(-s), "*Bad argument 1 to neg(), received type was String \n", "neg");
}

void
test_string_plus_number_and_repetition()
{
    mixed big;

    expect("a" + 5, "a5", "string + int");
    expect(5 + "a", "5a", "int + string");
    expect("a" + -3, "a-3", "negative number");
    expect("" + MININT, "-9223372036854775808", "smallest number");
    expect("ab" + "cd", "abcd", "concatenation");
    expect("ab" * 3, "ababab", "string * int");
    expect(2 * "ab", "abab", "int * string");
    expect("ab" * 0, "", "factor 0");
    /* A negative factor acts like 0 and is not an error. */
    expect("ab" * -2, "", "negative factor");
    /* This is 2^30 + 1. With a string of one character the factor equals the length of the result,
       so it is the length limit that is met. */
    big = 1073741825;
    expect(catch("x" * big), "*Illegal string size.\n", "factor above 2^30");
}

void
test_array_operators()
{
    mixed big;

    /* Since == on two separate arrays is 0, these checks depend on expect() comparing arrays by
       their elements. */
    expect(({ 1, 2 }) + ({ 2, 3 }), ({ 1, 2, 2, 3 }), "+");
    /* Each element that occurs in the right operand goes, however often it appears: both 2s are
       removed, while the two 1s stay in place. */
    expect(({ 1, 2, 3, 2, 1 }) - ({ 2 }), ({ 1, 3, 1 }), "- keeps order and repeats");
    /* The right operand is walked and its elements are kept if the left one has them: from 3, 2,
       5, 2 only the 5 drops out. The operator &= walks the other side, see
       test_array_and_mapping_operator_assignments(). */
    expect(({ 1, 2, 3 }) & ({ 3, 2, 5, 2 }), ({ 3, 2, 2 }), "& follows the right operand");
    /* The left operand is taken whole, then come those elements of the right that the left lacks.
       The 2 is dropped, but the two 3s are not checked against each other. */
    expect(({ 1, 2 }) | ({ 2, 3, 3 }), ({ 1, 2, 3, 3 }), "| keeps repeats of the right");
    expect(({ }) | ({ 4 }), ({ 4 }), "| with empty left");
    expect(({ 1, 2 }) & ({ }), ({ }), "& with an empty side");
    expect(({ 1, "a" }) - ({ "a" }), ({ 1 }), "strings compare by content");
    expect(({ 1, 2 }) * 2, ({ 1, 2, 1, 2 }), "array * int");
    expect(3 * ({ 0 }), ({ 0, 0, 0 }), "int * array");
    expect(({ 1 }) * 0, ({ }), "factor 0");
    /* One element times 30001 asks for 30001 elements, one more than the limit of 30000. */
    big = 30001;
    expect(catch(({ 1 }) * big), "*Illegal array size.\n", "factor above 30000");
}

void
test_mapping_plus_makes_a_new_mapping()
{
    mapping m, n, r;

    m = ([ "a": 1, "b": 2 ]);
    n = ([ "b": 20, "c": 30 ]);
    r = m + n;
    expect(m_sizeof(r), 3, "size of the sum");
    expect(({ r["a"], r["b"], r["c"] }), ({ 1, 20, 30 }), "right side wins");
    expect(m_sizeof(m), 2, "left operand unchanged");
    /* On mappings == tests identity, so 0 shows that r is not m itself. The operator += behaves
       differently and extends the mapping it is applied to. */
    expect(r == m, 0, "a new mapping");
}

void
test_comparisons()
{
    /* An unsigned comparison would take -1 for the largest number and fail the first two cases. */
    expect(({ -1 < 1, 1 < -1, 2 <= 2, 3 >= 4, 5 > 4 }), ({ 1, 0, 1, 0, 1 }), "ints, signed");
    /* A comparison made by subtracting would fail here, because MININT - MAXINT wraps to 1 and
       looks positive. */
    expect(MININT < MAXINT, 1, "64-bit range");
    expect(({ 1.5 < 2.5, 2.5 <= 2.5, 1.5 > 2.5 }), ({ 1, 1, 0 }), "floats");
    /* The first differing byte decides, so "b" is above "abc" although it is shorter. Length
       counts only when one string is a prefix of the other. */
    expect(({ "abc" < "abd", "b" > "abc", "ab" < "abc", "a" >= "a" }), ({ 1, 1, 1, 1 }),
           "strings in byte order");
    expect(catch(({ }) < ({ })),
           "*Bad arguments to <(), received types were Array and Array\n", "arrays");
}

void
test_equality_rules()
{
    mixed a, m, ob, ob2, s, one;

    a = ({ 1 });
    m = ([ ]);
    s = "ab";
    one = 1;
    /* Unlike <, which raises an error for mixed types, == simply answers 0. */
    expect(one == 1.0, 0, "different types are unequal");
    expect(0 == "", 0, "0 and empty string");
    expect(s == "a" + "b", 1, "strings by content");
    expect(s != "a" + "b", 0, "!= negates");
    /* Arrays and mappings are equal only to themselves; two literals with the same contents build
       two separate values. */
    expect(({ 1 }) == ({ 1 }), 0, "equal-looking arrays are distinct");
    expect(a == a, 1, "same array");
    expect(m == ([ ]), 0, "distinct mappings");
    expect(m == m, 1, "same mapping");
    expect(1.5 == 1.5, 1, "floats by value");

    ob = clone_object("obj/counter");
    ob2 = clone_object("obj/counter");
    expect(ob == ob2, 0, "different objects");
    /* The variables still hold their references after remove(). From then on such a reference must
       compare as the number 0, and so also as equal to any other destructed one. */
    ob->remove();
    ob2->remove();
    expect(ob == 0, 1, "destructed object equals 0");
    expect(0 == ob, 1, "in either order");
    expect(ob == ob2, 1, "two destructed objects are equal");
    expect(!ob, 1, "! of a destructed object");
}

void
test_precedence_and_associativity()
{
    int a, b;

    expect(1 + 2 * 3, 7, "* before +");
    expect(10 - 2 - 3, 5, "- is left-associative");
    /* (2 * 3) % 4 is 2, whereas 2 * (3 % 4) would be 6. */
    expect(2 * 3 % 4, 2, "* and % left to right");
    /* 1 << (2 + 1) is 8; grouping from the left would give 4 + 1 = 5. */
    expect(1 << 2 + 1, 8, "+ before <<");
    /* 2 ^ 3 is 1 and 1 | 1 is 1; the other grouping, (1 | 2) ^ 3, would be 0. */
    expect(1 | 2 ^ 3, 1, "^ before |");
    /* 3 == 3 gives 1 and 5 & 1 is 1. Read as (5 & 3) == 3 it would be 1 == 3, which is 0. */
    expect(5 & 3 == 3, 1, "== before &");
    expect((1 < 2) == 1, 1, "relational in parentheses under ==");
    expect(-2 * -3, 6, "unary minus binds tightest");
    expect(!0 + 1, 2, "! before +");
    expect(0 ? 1 : 0 ? 2 : 3, 3, "?: is right-associative");
    a = b = 4;
    expect(({ a, b }), ({ 4, 4 }), "= is right-associative");
    /* The outer parentheses are needed: without them the comma would separate two arguments of
       expect(). */
    expect((a = 1, a + 1), 2, "comma gives the last value");
}

void
test_index_reads()
{
    mixed s, a, i, f, k;
    mapping m;

    s = "abc";
    expect(s[0], 97, "first character");
    expect(s[2], 99, "last character");
    /* Reading a string at or past its end gives 0 and no error, while an array index past the end
       is an error. A negative index is an error for both. */
    expect(s[3], 0, "at the length");
    expect(s[4], 0, "beyond the length");
    expect(catch(s[-1]), "*Illegal index\n", "negative string index");
    /* The code of this character is 200. Read as a signed byte it becomes 200 - 256 = -56. */
    s = "xÈ";
    expect(s[1], -56, "high character codes read as negative");

    a = ({ 10, 20, 30 });
    expect(a[2], 30, "array element");
    /* There are two messages: an integer that is too large is reported with the size and the
       index, while a negative index or one of the wrong type gets the general text. */
    expect(catch(a[3]), "*Index out of bounds. Vector size: 3, index: 3\n", "past the end");
    expect(catch(a[-1]), "*Illegal index\n", "negative array index");
    k = "x";
    expect(catch(a[k]), "*Illegal index\n", "string index on array");
    f = 1.0;
    expect(catch(a[f]), "*Illegal index\n", "float index on array");

    m = ([ "k": 5, 3: "three" ]);
    expect(m["k"], 5, "mapping value");
    expect(m[3], "three", "number key");
    expect(m["none"], 0, "missing key reads 0");
    expect(m_sizeof(m), 2, "reading does not insert");

    i = 7;
    expect(catch(i[0]), "*Indexing on illegal type.\n", "int container");
}

void
test_index_assignment()
{
    mixed s, a, alias;
    mapping m, malias;

    s = "abc";
    /* 120 is the code of x. The assignment is accepted without an error, yet s does not become
       "xbc". */
    s[0] = 120;
    expect(s, "abc", "assigning to a string character changes nothing");

    a = ({ 1, 2, 3 });
    /* Both variables refer to one array, so alias shows whether the assignment changed that array
       or made another. */
    alias = a;
    a[1] = "x";
    expect(alias, ({ 1, "x", 3 }), "array element assigned in place");
    /* Assigning never makes an array longer, not even at the index equal to its size; assigning to
       an absent mapping key does insert a pair. */
    expect(catch(a[3] = 0), "*Index out of bounds. Vector size: 3, index: 3\n",
           "assignment past the end");

    m = ([ ]);
    malias = m;
    m["new"] = 9;
    expect(malias["new"], 9, "mapping value inserted in place");
    expect(m_sizeof(m), 1, "one pair");
}

void
test_string_ranges()
{
    string s;

    s = "abcde";
    /* A negative bound has the length added: -2 becomes 5 - 2 = 3, and both ends are included,
       which gives characters 1 to 3. */
    expect(s[1..-2], "bcd", "1 to -2");
    /* -9 + 5 is still negative, so the start is raised to 0. */
    expect(s[-9..1], "ab", "from below the start counts as 0");
    expect(s[3..1], "", "to before from");
    expect(s[5..], "", "from at the length");
    expect(s[9..10], "", "from beyond the length");
    expect(s[2..], "cde", "open end");
    expect(s[..1], "ab", "open start");
    expect(s[-2..], "de", "negative from");
    expect(s[1..100], "bcde", "to beyond the end");
    /* The upper bound is not raised to 0 as the lower one is: -9 + 5 = -4 lies before the start
       and the range is empty. Raising it would give "a". */
    expect(s[0..-9], "", "to far below the start");
    expect(s[0..0], "a", "single character");
}

/* Arrays follow the string rules: negative bounds count from the end, an upper bound past the end
   is cut back, and a crossed range is empty instead of an error. */
void
test_array_ranges()
{
    int *a;

    a = ({ 1, 2, 3, 4, 5 });
    expect(a[1..-2], ({ 2, 3, 4 }), "1 to -2");
    expect(a[-9..1], ({ 1, 2 }), "from below the start");
    expect(a[3..1], ({ }), "to before from");
    expect(a[5..], ({ }), "from at the size");
    expect(a[1..100], ({ 2, 3, 4, 5 }), "to beyond the end");
    expect(a[..0], ({ 1 }), "open start");
    expect(a[-1..], ({ 5 }), "last element");
}

void
test_range_operand_errors()
{
    mixed i, s, b;

    i = 5;
    s = "abc";
    b = "x";
    /* In these messages the value being cut is argument 1, the lower bound argument 2 and the
       upper bound argument 3. */
    expect(catch(i[0..1]), "*Bad argument 1 to range(), received type was Integer \n",
           "target");
    expect(catch(s[b..1]), "*Bad argument 2 to range(), received type was String \n", "from");
    expect(catch(s[0..b]), "*Bad argument 3 to range(), received type was String \n", "to");
}

void
test_operator_assignments()
{
    mixed x, s, a, r;

    x = 5;
    /* r takes the value of the assignment expression, which must be the sum already stored in x
       and not the 5 from before. */
    r = (x += 3);
    expect(({ x, r }), ({ 8, 8 }), "+= stores and gives the new value");
    x -= 10;
    expect(x, -2, "-=");
    x *= -4;
    expect(x, 8, "*=");
    x /= 3;
    expect(x, 2, "/=");
    x = 17;
    x %= 5;
    expect(x, 2, "%=");
    x &= 3;
    expect(x, 2, "&=");
    x |= 5;
    expect(x, 7, "|=");
    x ^= 2;
    expect(x, 5, "^=");
    /* 65 modulo 64 is 1, so 5 is doubled once. */
    x <<= 65;
    expect(x, 10, "<<= count modulo 64");
    x = -1;
    x >>= 1;
    expect(x, MAXINT, ">>= is logical");
    x = MAXINT;
    x += 1;
    expect(x, MININT, "+= wraps");

    s = "a";
    s += 5;
    expect(s, "a5", "string += int");
    s += "b";
    expect(s, "a5b", "string += string");
    x = 5;
    /* The target changes its type from integer to string, which only a mixed variable can hold. */
    x *= "ab";
    expect(x, "ababababab", "int *= string gives a string");
    s = "xy";
    s *= 2;
    expect(s, "xyxy", "string *= int");

    /* Each of the values 2.5, 2.0, 6.0, 1.5 and 0.5 is exact in binary, so comparing floats for
       equality is reliable here. */
    x = 1.5;
    x += 1.0;
    expect(x, 2.5, "float +=");
    x -= 0.5;
    expect(x, 2.0, "float -=");
    x *= 3.0;
    expect(x, 6.0, "float *=");
    x /= 4.0;
    expect(x, 1.5, "float /=");
    x %= 1.0;
    expect(x, 0.5, "float %=");
}

void
test_array_and_mapping_operator_assignments()
{
    mixed a, b, alias;
    mapping m, n, malias;

    a = ({ 1, 2 });
    alias = a;
    /* The result is stored in a alone. Code that holds another reference to the old array does not
       see the new element, in contrast to += on a mapping further down. */
    a += ({ 3 });
    expect(a, ({ 1, 2, 3 }), "array +=");
    expect(alias, ({ 1, 2 }), "array += builds a new array");
    a -= ({ 2 });
    expect(a, ({ 1, 3 }), "array -=");
    a = ({ 1, 2, 3 });
    /* The target's elements are kept in their own order, so 1, 2, 3 gives 2, 3. The plain & of the
       same operands would give 3, 2. */
    a &= ({ 3, 2, 5 });
    expect(a, ({ 2, 3 }), "&= follows the target");
    a |= ({ 3, 4 });
    expect(a, ({ 2, 3, 4 }), "|=");
    a *= 2;
    expect(a, ({ 2, 3, 4, 2, 3, 4 }), "array *= int");
    b = 2;
    b *= ({ 7 });
    expect(b, ({ 7, 7 }), "int *= array gives an array");

    m = ([ "a": 1 ]);
    malias = m;
    n = ([ "a": 10, "b": 2 ]);
    m += n;
    /* Identity is the point of this check: m is still the very mapping malias refers to, so the
       pairs from n reach both, and "a" is overwritten with 10. */
    expect(m == malias, 1, "mapping += keeps the same mapping");
    expect(({ m_sizeof(malias), malias["a"], malias["b"] }), ({ 2, 10, 2 }),
           "pairs added through every reference");
}

/* A failing assignment must leave its target alone. Later checks depend on it, as s still has to
   be reported as a String after s -= 1 failed. */
void
test_operator_assignment_errors()
{
    mixed x, s, z, fz;

    x = 1;
    s = "a";
    z = 0;
    fz = 0.0;
    expect(catch(x += 1.5),
           "*Bad arguments to +=(), received types were Integer and Float\n", "int += float");
    expect(catch(x -= s),
           "*Bad arguments to -=(), received types were Integer and String\n", "int -= string");
    expect(catch(s -= 1),
           "*Bad arguments to -=(), received types were String and Integer\n", "string -= int");
    /* The wording differs from that of the plain operator, which says "Division by zero"; the
       modulus text is the same for both. */
    expect(catch(x /= z), "*Division by 0\n", "int /= 0");
    expect(catch(x %= z), "*Modulus by zero.\n", "int %= 0");
    /* x has to be a float from here on, or the types would be refused before the divisor is looked
       at. */
    x = 1.0;
    expect(catch(x /= fz), "*Division by 0\n", "float /= 0.0");
    expect(catch(x %= 1), "*Bad arguments to %=(), received types were Float and Integer\n",
           "%= needs the same type");
    expect(catch(s &= 1), "*Bad arguments to &=(), received types were String and Integer\n",
           "string &= int");
}

void
test_increment_and_decrement()
{
    mixed x, a, s, r;
    mapping m;

    x = 5;
    expect(x++, 5, "x++ gives the old value");
    expect(x, 6, "x++ stores");
    expect(++x, 7, "++x gives the new value");
    expect(x--, 7, "x-- gives the old value");
    expect(--x, 5, "--x gives the new value");
    x = MAXINT;
    x++;
    expect(x, MININT, "++ wraps");

    a = ({ 1, 2 });
    /* r receives the old 2 while the array already holds 3, so value and side effect are checked
       together. */
    r = a[1]++;
    expect(({ r, a }), ({ 2, ({ 1, 3 }) }), "array element x++");
    expect(--a[0], 0, "array element --x");
    expect(a, ({ 0, 3 }), "both elements changed in place");

    m = ([ "k": 10 ]);
    m["k"]++;
    expect(m["k"], 11, "mapping value ++");
    /* The missing key is read as 0 and its place is created for the result, whereas a plain read
       leaves the mapping as it was. */
    expect(++m["new"], 1, "missing key is inserted as 0 and incremented");
    expect(m_sizeof(m), 2, "one pair added");

    s = "abc";
    /* The expression gives the code of the character, but as with s[0] = 120 nothing is written
       back to the string. */
    expect(s[0]++, 97, "string character x++ reads the code");
    expect(s, "abc", "and leaves the string alone");
}

void
test_increment_of_non_integers()
{
    mixed s, a;

    s = "a";
    /* The message names the exact form used, so prefix and postfix can be told apart. s remains
       "a" throughout, or the later checks would not report a String. */
    expect(catch(s++), "*Bad argument 1 to x++(), received type was String \n", "x++");
    expect(catch(++s), "*Bad argument 1 to ++x(), received type was String \n", "++x");
    expect(catch(s--), "*Bad argument 1 to x--(), received type was String \n", "x--");
    expect(catch(--s), "*Bad argument 1 to --x(), received type was String \n", "--x");
    a = ({ 1.5 });
    expect(catch(a[0]++), "*Bad argument 1 to x++(), received type was Float \n",
           "float element");
}

void
test_conditional_and_logical_results()
{
    mixed f, z, e;

    expect(1 ? "a" : "b", "a", "true branch");
    expect(0 ? "a" : "b", "b", "false branch");
    expect(3 ?: 5, 3, "omitted middle keeps a true condition");
    expect(0 ?: 5, 5, "omitted middle with 0");
    e = "";
    expect(e ?: 5, "", "a string is kept");
    f = 0.0;
    expect(f ? 1 : 2, 2, "0.0 is false for ?:");
    /* With the middle left out only the integer 0 leads to the right side. So f ?: 5 gives 0.0,
       although f ? 1 : 2 takes the false branch for the same value. */
    expect(f ?: 5, 0.0, "omitted middle keeps any non-integer");

    expect(3 && "a", "a", "&& gives the right value");
    expect(0 && "a", 0, "&& stops at 0");
    expect("a" || 1, "a", "|| gives the left value");
    expect(0 || ({ }), ({ }), "|| gives the right value");
    /* Both operators see 0.0 as false: || goes on to the 7, and && stops and hands back the left
       value itself, 0.0 and not the integer 0. */
    expect(f || 7, 7, "0.0 counts as zero for ||");
    expect(f && 7, 0.0, "and for &&");

    calls = 0;
    /* Neither of the first two lines may call bump(). The third calls it twice, since bump(0)
       gives 0 and the right side is needed, so calls ends at 2. */
    z = 0 && bump(1);
    z = 1 || bump(1);
    z = bump(0) || bump(2);
    expect(calls, 2, "short-circuit evaluation");
    expect(z, 2, "value of the right side");
}

static int g_count;
static mapping g_map;
static string *g_list;

/* Runs the assigning operators on global variables, and on elements reached through them, instead
   of on locals. */
void
test_globals_as_places()
{
    /* The value goes 1, 2, 3, 13 and, shifted left by one, 26. */
    g_count = 1;
    g_count++;
    ++g_count;
    g_count += 10;
    g_count <<= 1;
    expect(g_count, 26, "global int");
    g_map = ([ ]);
    /* The absent key reads as 0, so the steps give 0 + 2 = 2 and 2 * 5 = 10. */
    g_map["a"] += 2;
    g_map["a"] *= 5;
    expect(g_map["a"], 10, "global mapping value, inserted as 0 first");
    g_list = ({ "x", "y" });
    g_list[1] += "z";
    g_list += ({ "w" });
    expect(g_list, ({ "x", "yz", "w" }), "global array element and +=");
    /* The absent value is the integer 0, and += does not join an integer and a string, although
       the plain + does: 5 + "a" is "5a". */
    expect(catch(g_map["s"] += "t"),
           "*Bad arguments to +=(), received types were Integer and String\n",
           "missing value is the number 0");
}

void
test_temporary_containers()
{
    /* No variable holds this array, so only the value of the assignment can be checked; the
       container has to last until the element is written. */
    expect(({ 1, 2, 3 })[1] = 5, 5, "assignment to an element of a temporary array");
    expect(({ 4, 5, 6 })[2], 6, "index of a literal");
    expect(([ "k": 3 ])["k"], 3, "index of a mapping literal");
    expect("abc"[1], 98, "index of a string literal");
    expect(({ 1, 2, 3 })[1]++, 2, "x++ on a temporary element");
}

void
test_catch_inside_expressions()
{
    mixed z;

    z = 0;
    /* The 1 is already evaluated when the error strikes. It has to survive the unwinding, or the
       literal would be built from the wrong values. */
    expect(({ 1, catch(throw("e")), 3 }), ({ 1, "e", 3 }), "catch inside a literal");
    expect(({ 1, catch(1 / z), 3 }), ({ 1, "*Division by zero\n", 3 }),
           "error inside a literal");
    /* The thrown string is true, so this is 10 + 1 * 2. */
    expect(10 + (catch(throw("x")) ? 1 : 0) * 2, 12, "catch inside arithmetic");
    /* Each round abandons a half-evaluated expression at index -1. Anything left over from one
       round would add up over a hundred of them. */
    for (int i = 0; i < 100; i++)
        if (catch(({ 1, 2 })[z - 1]) != "*Illegal index\n")
            throw("wrong message in round " + i);
}

void
test_string_order_is_unsigned()
{
    mixed hi;

    hi = "È";
    /* The comparison uses the unsigned code, 200 against 122, although indexing the same character
       gives -56. */
    expect(hi > "z", 1, "character 200 sorts after z");
    expect("a" < hi, 1, "and after a");
    expect(hi + "a" > hi, 1, "a longer string sorts after its prefix");
}

void
test_negative_zero_is_true_for_jumps()
{
    mixed f;

    f = 0.0;
    /* Negating 0.0 sets the sign bit. The value is still numerically zero, but the truth test
       looks at the stored bits, so unlike 0.0 it counts as true. */
    f = -f;
    expect(f ? "true" : "false", "true", "-0.0 has a non-zero payload");
    expect(f || 7, f, "|| keeps -0.0");
}

void
test_string_range_bounds_are_32_bit()
{
    mixed s, from, to;

    s = "abcde";
    /* Only the low 32 bits of a bound count: 2^32 + 1 becomes 1, and 2^32 below becomes 0. With
       full 64-bit bounds the first range would be empty and the second the whole string. */
    from = 4294967297;
    to = 4294967296;
    expect(s[from..], "bcde", "from 2^32 + 1 is 1");
    expect(s[0..to], "a", "to 2^32 is 0");
}

void
test_strings_are_values()
{
    string s, t;
    mixed zero;

    s = "ab";
    t = s;
    /* s and t hold the same text at this point, so the operator must give s a new string and not
       extend the shared one. */
    s += "c";
    expect(({ s, t }), ({ "abc", "ab" }), "+= leaves other holders alone");
    t = s;
    s *= 2;
    expect(({ s, t }), ({ "abcabc", "abc" }), "*= leaves other holders alone");
    zero = 0;
    expect(zero == 0.0, 0, "0 and 0.0 are of different types");
}
