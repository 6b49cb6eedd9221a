/*
 * sprintf: conversions, flags, widths, columns, tables, %O and the errors.
 */

#define ERR(x) ("*ERROR: (s)printf(): " + (x) + "\n")

/* papplyv() binds the format and all of args as the arguments of &sprintf(), and the final ()
   makes the call. A table entry can therefore carry an argument list of any length. */
static string
fmt(string f, mixed *args)
{
    return papplyv(&sprintf(), ({ f }) + args)();
}

/* Each case is ({ format, arguments, expected text }). */
static void
check_cases(mixed *cases)
{
    int i;

    /* The label is built with sprintf() too, so plain %d and %s must work before any case can be
       judged. */
    for (i = 0; i < sizeof(cases); i++)
        expect(fmt(cases[i][0], cases[i][1]), cases[i][2], sprintf("case %d (%s)", i, cases[i][0]));
}

/* Each case is ({ format, arguments, expected error }). */
static void
check_errors(mixed *cases)
{
    int i;

    /* catch() gives the error text, or 0 if nothing was raised, so a case that formats without an
       error fails here. */
    for (i = 0; i < sizeof(cases); i++)
        expect(catch(fmt(cases[i][0], cases[i][1])), cases[i][2],
               sprintf("error case %d (%s)", i, cases[i][0]));
}

/* A left-justified number loses its padding at the end of the text or before a newline; a string
   keeps it, unless it ends in a newline itself. When a centred value leaves an odd number of
   blanks, the extra one goes to the left: "abc" in 6 columns gets two before and one after. */
void
test_widths_and_justification()
{
    /* For strings and integers the precision cuts the printed text, so %.2d turns 12345 into "12";
       %:3s sets width and precision together. Zeros go in front of the sign, as in "00-12". A pad
       string is repeated and cut to fit, and starts again on the right: 'ab' centring "y" in 7
       columns gives "aba", "y", "aba". */
    check_cases(({
        ({ "%5s|", ({ "ab" }), "   ab|" }),
        ({ "%-5s|", ({ "ab" }), "ab   |" }),
        ({ "%-5s", ({ "ab" }), "ab   " }),
        ({ "%-5s\n", ({ "ab" }), "ab   \n" }),
        ({ "%-5s", ({ "ab\n" }), "ab\n" }),
        ({ "%-5s|", ({ "ab\n" }), "ab\n  |" }),
        ({ "%-5d|", ({ 12 }), "12   |" }),
        ({ "%-5d", ({ 12 }), "12" }),
        ({ "%-5d\nx", ({ 12 }), "12\nx" }),
        ({ "%|6s|", ({ "ab" }), "  ab  |" }),
        ({ "%|6s|", ({ "abc" }), "  abc |" }),
        ({ "%|6d", ({ 12 }), "  12" }),
        ({ "%|-6s|", ({ "ab" }), "    ab|" }),
        ({ "%2s|", ({ "abcde" }), "abcde|" }),
        ({ "%.2s|", ({ "abcde" }), "ab|" }),
        ({ "%5.2s|", ({ "abcde" }), "   ab|" }),
        ({ "%.2d|", ({ 12345 }), "12|" }),
        ({ "%:3s|", ({ "abcde" }), "abc|" }),
        ({ "%:3s|", ({ "a" }), "  a|" }),
        ({ "%*d|", ({ 5, 42 }), "   42|" }),
        ({ "%-*d|", ({ 5, 42 }), "42   |" }),
        ({ "%.*s|", ({ 2, "abcde" }), "ab|" }),
        ({ "%*.*s|", ({ 4, 2, "abcde" }), "  ab|" }),
        ({ "%05d", ({ -12 }), "00-12" }),
        ({ "%0*d", ({ 4, 7 }), "0007" }),
        ({ "%-05d|", ({ 7 }), "70000|" }),
        ({ "%'-='10s|", ({ "x" }), "-=-=-=-=-x|" }),
        ({ "%'ab'-6s|", ({ "y" }), "yababa|" }),
        ({ "%'ab'|7s|", ({ "y" }), "abayaba|" }),
        ({ "%'\\''4s", ({ "x" }), "'''x" }),
        ({ "%'a\\b'5s", ({ "x" }), "ababx" }),
    }));
}

/* A plus and a space flag together cancel out, and %x ignores the plus. %c keeps the low byte, so
   256 + 66 prints as 66, "B". Commas group by three digits in hexadecimal as well. */
void
test_integer_conversions()
{
    /* %@ applies the conversion to each array element. An empty array or a value that is no array
       prints nothing but still uses up its argument, so ({ 5, 7 }) with "%@d|%d" gives "|7". */
    check_cases(({
        ({ "%d %i", ({ 42, -42 }), "42 -42" }),
        ({ "%d", ({ -9223372036854775807 - 1 }), "-9223372036854775808" }),
        ({ "%d", ({ 9223372036854775807 }), "9223372036854775807" }),
        ({ "%x %X %o", ({ 255, 255, 8 }), "ff FF 10" }),
        ({ "%x", ({ -1 }), "ffffffffffffffff" }),
        ({ "%o %X", ({ -1, 0 }), "1777777777777777777777 0" }),
        ({ "%c%c", ({ 65, 256 + 66 }), "AB" }),
        ({ "%3c|", ({ 65 }), "  A|" }),
        ({ "% d|% d", ({ 5, -5 }), " 5|-5" }),
        ({ "%+d|%+d", ({ 5, -5 }), "+5|-5" }),
        ({ "%+ d|% +d", ({ 5, 5 }), "5|5" }),
        ({ "%+x", ({ 5 }), "5" }),
        ({ "%,d", ({ 1234567 }), "1,234,567" }),
        ({ "%,d", ({ 123 }), "123" }),
        ({ "%,d", ({ 1000 }), "1,000" }),
        ({ "%,d", ({ -1234567 }), "-1,234,567" }),
        ({ "%,+d", ({ 1234 }), "+1,234" }),
        ({ "%,x", ({ 0xabcdef1 }), "a,bcd,ef1" }),
        ({ "%,12d|", ({ 1234567 }), "   1,234,567|" }),
        ({ "%@d", ({ ({ 1, 2, 3 }) }), "123" }),
        ({ "%@-3d|", ({ ({ 1, 2 }) }), "1  2  |" }),
        ({ "%@-3d", ({ ({ 1, 2 }) }), "1  2" }),
        ({ "%@d|%d", ({ ({ }), 7 }), "|7" }),
        ({ "%@d|%d", ({ 5, 7 }), "|7" }),
        ({ "%@s,", ({ ({ "a", "b" }) }), "ab," }),
    }));
}

/* For floats the precision counts digits and does not cut the text: %.2f of 123456.0 is
   "123456.00". A precision of 0 acts as if none were given, so %.0f of 2.5 prints six decimals. */
void
test_float_conversions()
{
    /* %g drops trailing zeros, so even a huge precision prints 0.5 in full. At precision 100, 0.1
       shows the exact decimal value of the stored double. */
    check_cases(({
        ({ "%f", ({ 1.5 }), "1.500000" }),
        ({ "%.2f", ({ 3.14159 }), "3.14" }),
        ({ "%e", ({ 1.5 }), "1.500000e+00" }),
        ({ "%g %g", ({ 0.0001, 100000.0 }), "0.0001 100000" }),
        ({ "%.3g", ({ 3.14159 }), "3.14" }),
        ({ "%.0f", ({ 2.5 }), "2.500000" }),
        ({ "%+f|% f", ({ 1.0, 1.0 }), "+1.000000| 1.000000" }),
        ({ "%8.2f|", ({ 3.14159 }), "    3.14|" }),
        ({ "%-8.2f|", ({ 3.14159 }), "3.14    |" }),
        ({ "%.2f|", ({ 123456.0 }), "123456.00|" }),
        ({ "%.100g", ({ 0.1 }), "0.1000000000000000055511151231257827021181583404541015625" }),
        ({ "%.99999999999g", ({ 0.5 }), "0.5" }),
    }));
}

void
test_plain_text_and_arguments()
{
    /* Surplus arguments are ignored. A %c of 0 ends the text at that point, so the closing bracket
       is lost. "%%" needs no argument, but "%-%" does: it gets one here, and without one it is an
       error. */
    check_cases(({
        ({ "", ({ }), "" }),
        ({ "abc", ({ }), "abc" }),
        ({ "a%%b", ({ }), "a%b" }),
        ({ "%%%d%%", ({ 1 }), "%1%" }),
        ({ "a\nb\n", ({ }), "a\nb\n" }),
        ({ "%s", ({ "a", "b" }), "a" }),
        ({ "%s-%s", ({ "a", "b" }), "a-b" }),
        ({ "[%c]", ({ 0 }), "[" }),
        ({ "%-%|", ({ 1 }), "%|" }),
    }));
}

/* The pairs of m printed as %O prints them, in m's iteration order. */
static string *
map_keys(mapping m)
{
    mixed *k;
    int i;
    string *r;

    k = m_indexes(m);
    r = allocate(sizeof(k));
    /* Keys are joined without quotes and values with them, so this fits mappings of integers to
       strings only: 1 and "a" give 1 : "a". */
    for (i = 0; i < sizeof(k); i++)
        r[i] = k[i] + " : \"" + m[k[i]] + "\"";
    return r;
}

/* Containers start with their size in a comment, and each level indents by two more blanks.
   Strings are quoted but not escaped, so a"b prints as "a"b". A precision cuts the finished text,
   opening quote included. In a function value an open argument shows as _ and a bound array as ?. */
void
test_value_printer()
{
    mapping m;

    check_cases(({
        ({ "%O", ({ 1 }), "1" }),
        ({ "%O", ({ -7 }), "-7" }),
        ({ "%O", ({ "a\"b" }), "\"a\"b\"" }),
        ({ "%O", ({ 1.5 }), "1.5" }),
        ({ "%O", ({ 0.1 }), "0.100000000000000006" }),
        ({ "%O", ({ ({ }) }), "({ })" }),
        ({ "%O", ({ ([ ]) }), "([ ])" }),
        ({ "%O", ({ ({ 1, "a" }) }), "({ /* sizeof() == 2 */\n  1,\n  \"a\" })" }),
        ({ "%O", ({ ({ ({ 1 }), ({ }) }) }),
           "({ /* sizeof() == 2 */\n  ({ /* sizeof() == 1 */\n    1 }),\n  ({ }) })" }),
        ({ "%O", ({ ([ "k" : ({ 2, 3 }) ]) }),
           "([ /* sizeof() == 1 */\n  \"k\" : ({ /* sizeof() == 2 */\n    2,\n    3 }) ])" }),
        ({ "%O", ({ ([ ({ 1 }) : 2 ]) }),
           "([ /* sizeof() == 1 */\n  ({ /* sizeof() == 1 */\n    1 }) : 2 ])" }),
        ({ "%O", ({ this_object() }), "t/sprintf" }),
        ({ "%-4O|", ({ 5 }), "5   |" }),
        ({ "%.3O|", ({ "abcdef" }), "\"ab|" }),
        ({ "%@O", ({ ({ 1, "x" }) }), "1\"x\"" }),
        ({ "%O", ({ &fmt() }), "<<FUNCTION \"/t/sprintf\"->fmt>>" }),
        ({ "%O", ({ &fmt(, ({ 1 })) }), "<<FUNCTION &\"/t/sprintf\"->fmt(_,?)>>" }),
    }));
    /* The order of a mapping's pairs is not fixed, so the expected text is built from the same
       mapping instead of being written out. */
    m = ([ 1 : "a", 2 : "b" ]);
    expect(sprintf("%O", m), "([ /* sizeof() == 2 */\n  " + implode(map_keys(m), ",\n  ") + " ])",
           "a mapping's pairs in iteration order");
}

void
test_destructed_object_prints_as_zero()
{
    object ob;
    mixed *a;

    ob = clone_object("obj/counter");
    /* The array still has its element after the object is gone, and the printer has to show that
       element as 0. */
    a = ({ ob });
    call_other(ob, "remove");
    expect(sprintf("%O", a), "({ /* sizeof() == 1 */\n  0 })", "destructed element");
}

/* The rows after the first are printed once the rest of the format line is done, each indented to
   its column's start. In the two-column case the second column starts after 1 + 8 + 2 = 11
   characters, and so does "33 44" below it. Text that follows a column, such as "<", appears on
   the first row only. */
void
test_wrapped_columns()
{
    /* A line breaks at a space, which is dropped; further spaces before it stay, so "abc   def" at
       width 6 keeps two blanks after "abc". A word longer than the column is split. With %-=10.5s
       the text wraps at 5 inside a field of 10. */
    check_cases(({
        ({ "> %-=10s<\n", ({ "The quick brown fox jumps" }),
           "> The quick <\n  brown fox\n  jumps\n" }),
        ({ "%=10s", ({ "The quick brown fox jumps" }), " The quick\n brown fox\n     jumps" }),
        ({ "%-=5s", ({ "abcdefghij" }), "abcde\nfghij" }),
        ({ "%-=4s", ({ "ab abcdefg" }), "ab\nabcd\nefg" }),
        ({ "%-=10s", ({ "ab\ncd" }), "ab\ncd" }),
        ({ "%-=10s", ({ "abc\n" }), "abc\n" }),
        ({ "%-=10s|", ({ "abc\n" }), "abc       |" }),
        ({ "%-=10s", ({ "ab\n  cd" }), "ab\n  cd" }),
        ({ "%-=6s", ({ "abc   def" }), "abc  \ndef" }),
        ({ "%-=10.5s|", ({ "aaaa bbbb cc" }), "aaaa      |\nbbbb\ncc" }),
        ({ "x%-=8s y%-=5s z\n", ({ "aaa bbb ccc ddd", "11 22 33 44" }),
           "xaaa bbb  y11 22 z\n ccc ddd   33 44\n" }),
        ({ "%-=3s\nend", ({ "aa bb\n" }), "aa\nbb\n\nend" }),
        ({ "%@-=2s|", ({ ({ "a b", "c d" }) }), "a c |\nb d" }),
    }));
}

/* Entries are separated by newlines and run down the columns. The precision is the number of
   columns: seven entries in three columns of 18 / 3 = 6 need three rows, so the last column has
   only "7". */
void
test_tables()
{
    /* Five entries in four columns need two rows, which fill only three of the columns. When a
       table runs out of rows before its neighbour, blanks keep the neighbour in place, as before
       the "z". */
    check_cases(({
        ({ "%-#20s\n", ({ "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight" }),
           "one       five\ntwo       six\nthree     seven\nfour      eight\n" }),
        ({ "%-#20s|\n", ({ "one\ntwo\nthree" }), "one       three     |\ntwo\n" }),
        ({ "%-#18.3s\n", ({ "1\n2\n3\n4\n5\n6\n7" }), "1     4     7\n2     5\n3     6\n" }),
        ({ "%-#40.4s\n", ({ "a\nb\nc\nd\ne" }), "a         c         e\nb         d\n" }),
        ({ "%#9.3s|", ({ "a\nb\nc\nd\n" }), "  a  c|\n  b  d" }),
        ({ "%-#8.2s|\n", ({ "a\nb\nc" }), "a   c   |\nb\n" }),
        ({ "%-#8.2s%-#4s|\n", ({ "a\nb\nc", "x\ny\nz" }),
           "a   c   x   |\nb       y\n        z\n" }),
        ({ "%-#10s|", ({ "" }), "|" }),
    }));
}

/* A star takes an argument of its own, so "%*d" with only 5 has nothing left to print. The integer
   conversions share one type message, which is why %x given a float complains about %d. */
void
test_errors()
{
    /* The cases for a bad format pass an argument, because a lack of arguments is reported first:
       a lone "%" without one gives that error and not the one for the format. */
    check_errors(({
        ({ "%s %s", ({ "a" }), ERR("More arguments specified than passed.") }),
        ({ "%", ({ }), ERR("More arguments specified than passed.") }),
        ({ "%-%", ({ }), ERR("More arguments specified than passed.") }),
        ({ "%*d", ({ 5 }), ERR("More arguments specified than passed.") }),
        ({ "%*d", ({ "x", 1 }), ERR("Incorrect argument type to *.") }),
        ({ "%.d", ({ 1 }), ERR("Expected precision not found.") }),
        ({ "%:s", ({ "a" }), ERR("Expected precision not found.") }),
        ({ "%z", ({ 1 }), ERR("Error in format string.") }),
        ({ "%5", ({ 1 }), ERR("Error in format string.") }),
        ({ "%-\n", ({ 1 }), ERR("Error in format string.") }),
        ({ "%s", ({ 1 }), ERR("Incorrect argument to type %s") }),
        ({ "%O%s", ({ 1, 0 }), ERR("Incorrect argument to type %s") }),
        ({ "%d", ({ "x" }), ERR("incorrect argument type to %d.") }),
        ({ "%x", ({ 1.0 }), ERR("incorrect argument type to %d.") }),
        ({ "%f", ({ 1 }), ERR("incorrect argument type to %f.") }),
        ({ "%@d", ({ ({ 1, "x" }) }), ERR("incorrect argument type to %d.") }),
        ({ "%=s", ({ "a" }), ERR("Column/table mode requires a field size.") }),
        ({ "%#s", ({ "a" }), ERR("Column/table mode requires a field size.") }),
        ({ "%''s", ({ "a" }), ERR("Null pad string specified.") }),
        ({ "%'ab", ({ "a" }), ERR("Unexpected end of format string.") }),
        ({ "%'ab\\'s", ({ "a" }), ERR("Unexpected end of format string.") }),
    }));
}

void
test_buffer_limit()
{
    string long_text;
    mixed *a;

    /* The limit is 9999 characters for the whole result. Each kind of output is tried on both
       sides of it: padding, literal text and a string argument. */
    expect(strlen(sprintf("%9999s", "")), 9999, "9999 characters fit");
    expect(catch(sprintf("%10000s", "")), ERR("BUFF_SIZE overflowed..."), "10000 do not");
    /* 9998 blanks and the x make 9999; the y in the next case is one too many. */
    expect(strlen(sprintf("%9998sx", "")), 9999, "format text up to the limit");
    expect(catch(sprintf("%9998sxy", "")), ERR("BUFF_SIZE overflowed..."), "format text past it");
    expect(strlen(sprintf("%-9999s", "")), 9999, "left-justified pad up to the limit");
    expect(catch(sprintf("%-10000s|", "")), ERR("BUFF_SIZE overflowed..."), "pad past it");
    long_text = "x" * 9999;
    expect(sprintf("%s", long_text), long_text, "an argument of 9999 characters");
    expect(catch(sprintf("%s\n", long_text)), ERR("BUFF_SIZE overflowed..."), "one more");
    expect(catch(sprintf("%=5s", "x" * 20000)), ERR("BUFF_SIZE overflowed..."), "columns");
    /* A printed value may have 9998 characters: a string of 9996 and its quotes. */
    expect(strlen(sprintf("%O", "x" * 9996)), 9998, "the printed value's limit");
    expect(catch(sprintf("%O", "x" * 9997)), ERR("BUFF_SIZE overflowed..."), "past it");
    /* Huge widths and precisions overflow instead of wrapping. */
    expect(catch(sprintf("%99999999999999999999d", 1)), ERR("BUFF_SIZE overflowed..."), "huge width");
    /* A negative width from a star overflows, while a negative precision, tried at the end of this
       test, is simply ignored. */
    expect(catch(sprintf("%*d", -1, 1)), ERR("BUFF_SIZE overflowed..."), "negative * width");
    expect(catch(sprintf("%.99999999999f", 1.0)), ERR("BUFF_SIZE overflowed..."), "huge precision");
    expect(catch(sprintf("%#99999999999.1s", "a\nb")), ERR("BUFF_SIZE overflowed..."), "huge table");
    expect(sprintf("%.*s|", -3, "abc"), "abc|", "a negative precision is none");
}

void
test_values_that_contain_themselves()
{
    mixed *a, *deep;
    mapping m;
    int i;

    a = ({ 1, 0 });
    /* Nothing in the value ends the printing, so the buffer limit has to. */
    a[1] = a;
    expect(catch(sprintf("%O", a)), ERR("BUFF_SIZE overflowed..."), "self-containing array");
    m = ([ ]);
    m["self"] = m;
    expect(catch(sprintf("%O", m)), ERR("BUFF_SIZE overflowed..."), "self-containing mapping");
    /* Both cycles are undone so that the array and the mapping do not keep themselves alive. */
    a[1] = 0;
    m["self"] = 0;
    /* Far deeper than 9999 characters can show (each level prints at
     * least 23). */
    deep = ({ });
    /* At 23 characters a level, 9999 are used up after at most 434 levels, so the printer has to
       give up long before it reaches the innermost array. */
    for (i = 0; i < 5000; i++)
        deep = ({ deep });
    expect(catch(sprintf("%O", deep)), ERR("BUFF_SIZE overflowed..."), "deep nesting");
}

void
test_arguments_are_unchanged()
{
    string f, s;

    /* Column and table modes both split their text at newlines, and the same string goes to both.
       Any change made to it in place would show in s afterwards. */
    f = "%-=4s|%#6s";
    s = "ab cd ef\ngh";
    sprintf(f, s, s);
    expect(f, "%-=4s|%#6s", "format");
    expect(s, "ab cd ef\ngh", "argument");
}
