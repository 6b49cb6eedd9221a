/*
 * Bit strings and the string utilities.
 */

void
test_bits()
{
    string s;

    s = set_bit("", 7);
    expect(s, " \"", "set_bit extends with blanks");
    expect(test_bit(s, 7), 1, "the set bit");
    expect(test_bit(s, 6) + test_bit(s, 8) + test_bit(s, 1), 0, "no other bit");
    expect(clear_bit("", 7), "", "clear_bit beyond the end");
    expect(test_bit("", 7), 0, "test_bit beyond the end");
    s = set_bit(s, 6);
    expect(s, " #", "two bits in one character");
    expect(clear_bit(s, 7), " !", "clear_bit keeps the other bits");
    expect(clear_bit(s, 0), " #", "clearing a clear bit");
    expect(s, " #", "the argument is not changed");
    expect(set_bit("_", 3), "_", "all six bits set");
    expect(clear_bit("_", 5), "?", "clear the high bit");
    expect(test_bit("a", 0), 1, "test_bit does not validate");
    expect(strlen(set_bit("", 49152)), 8193, "the largest bit number");
    expect(test_bit(set_bit("", 49152), 49152), 1, "the largest bit is set");
}

void
test_bit_errors()
{
    expect(catch(set_bit("a", 0)), "*Illegal bit pattern in set_bit character 0\n",
           "set_bit on a lower-case letter");
    expect(catch(set_bit("  ~", 12)), "*Illegal bit pattern in set_bit character 2\n",
           "set_bit names the index");
    expect(catch(clear_bit("a", 0)), "*Illegal bit pattern in clear_bit character 0\n",
           "clear_bit on a lower-case letter");
    expect(catch(set_bit("", -1)), "*set_bit: negative bit number: -1\n", "set_bit negative");
    expect(catch(clear_bit("", -1)), "*clear_bit: negative bit number: -1\n", "clear_bit negative");
    expect(catch(test_bit("", -1)), "*test_bit: negative bit number: -1\n", "test_bit negative");
    expect(catch(set_bit("", 49153)), "*set_bit: too big bit number: 49153\n", "set_bit too big");
    expect(catch(clear_bit("", 49153)), "*clear_bit: too big bit number: 49153\n", "clear_bit too big");
    expect(catch(test_bit("", 49153)), "*test_bit: too big bit number: 49153\n", "test_bit too big");
}

void
test_case()
{
    expect(capitalize("abc"), "Abc", "capitalize");
    expect(capitalize("Abc"), "Abc", "capitalize an upper-case letter");
    expect(capitalize("1a"), "1a", "capitalize a digit");
    expect(capitalize(""), "", "capitalize the empty string");
    expect(capitalize(0), 0, "capitalize 0");
    expect(lower_case("HeLLo 1!@[`{"), "hello 1!@[`{", "lower_case");
    expect(upper_case("HeLLo 1!@[`{"), "HELLO 1!@[`{", "upper_case");
    expect(lower_case(0), 0, "lower_case 0");
    expect(upper_case(0), 0, "upper_case 0");
    expect(upper_case("é"), "é", "bytes above 127 keep their case");
}

void
test_readable()
{
    expect(readable_string("a\tb\nc~"), "a.b.c~", "control bytes");
    expect(readable_string(" €Ÿ þ"), ". ... þ", "DEL and 128 to 159");
    expect(readable_string(""), "", "empty");
}

void
test_extract()
{
    string s;
    mixed bad;

    s = "abcde";
    expect(extract(s), "abcde", "one argument");
    expect(extract(s, -3), "cde", "from the end");
    expect(extract(s, -9), "abcde", "before the start");
    expect(extract(s, 2), "cde", "the rest");
    expect(extract(s, 5), "", "from the length");
    expect(extract(s, 9), "", "beyond the length");
    expect(extract(s, 1, 2), "bc", "inclusive range");
    expect(extract(s, 3, 1), "", "to before from");
    expect(extract(s, 1, -2), "bcd", "to from the end");
    expect(extract(s, 2, 99), "cde", "to beyond the end");
    expect(extract(s, -2, -1), "de", "both from the end");
    expect(extract(s, 0, 0), "a", "one character");
    expect(extract(s, -9223372036854775807 - 1, 9223372036854775807), "abcde", "64-bit bounds");
    bad = "x";
    expect(catch(extract(s, 1, bad)), "*Bad third argument to extract()\n", "third argument");
}

void
test_break()
{
    mixed bad;

    expect(break_string("aaa bbb ccc", 5), "aaa\nbbb\nccc", "break at blanks");
    expect(break_string("aaa bbb", 10), "aaa bbb", "fits");
    expect(break_string("abcdefgh ij", 4), "abcdefgh\nij", "a long word stays whole");
    expect(break_string("a b c", 0), "a\nb\nc", "width below 1");
    expect(break_string(0, 10), 0, "not a string");
    expect(break_string("aaa bbb ccc", 9, 2), "  aaa bbb\n  ccc", "indent by a number");
    expect(break_string("aaa bbb ccc", 9, "> "), "> aaa bbb\n> ccc", "indent by a string");
    expect(break_string("aaa bbb\n", 20, 2), "  aaa bbb\n", "final newline kept");
    expect(break_string("aa\n\nbb", 20, "|"), "|aa\n|\n|bb", "every line is indented");
    expect(break_string("aa bb", 1, 3), "   aa\n   bb", "width below the indent");
    expect(break_string("aaa bbb ccc", 5, 0), "aaa\nbbb\nccc", "indent 0");
    expect(break_string("aaa bbb ccc", 5, 1000), "aaa bbb ccc", "indent above 999");
    bad = ({ 1 });
    expect(break_string("aaa bbb ccc", 5, bad), "aaa bbb ccc", "indent of another type");
}
