// The value printer's own interface, as other units call it: indents,
// trailing separators, the text limit and values the LPC tests cannot
// make (lvalues, T_INVALID, garbage types).
#include "sprintf.h"

#include <gtest/gtest.h>

#include <string>

#include "array.h"
#include "interpret.h"
#include "interpret_impl.h"
#include "mstring.h"
#include "test_support.h"

namespace {

// One integer and one string in a new array.
svalue pair_array() {
    // The array takes over the new string, and the returned value holds the array's one reference,
    // so a single free_svalue by the caller releases both.
    vector *v = allocate_array(2);
    v->item[0] = make_int(1);
    v->item[1] = make_string_value(make_mstring("a"), STRING_MSTRING);
    return make_vector_value(v);
}

struct print_case {
    const char *what;
    int indent;
    bool trailing;
    const char *want;
};

// Items are indented two further than the array: indent 3 puts 3 spaces before the opening and 5
// before each item. A negative indent keeps the item depth but drops the leading spaces. Trailing
// adds a comma and a newline.
TEST(ValuePrinter, IndentsAndTrailing) {
    const print_case cases[] = {
        {"plain", 0, false, "({ /* sizeof() == 2 */\n  1,\n  \"a\" })"},
        {"indented", 3, false, "   ({ /* sizeof() == 2 */\n     1,\n     \"a\" })"},
        {"negative indent: no leading spaces", -3, false, "({ /* sizeof() == 2 */\n     1,\n     \"a\" })"},
        {"trailing", 1, true, " ({ /* sizeof() == 2 */\n   1,\n   \"a\" }),\n"},
    };
    svalue v = pair_array();
    for (const print_case &c : cases) {
        // The printer must append, so the text starts non-empty and the prefix is expected back
        // unchanged.
        std::string text = "> ";
        svalue_to_string(&v, text, c.indent, c.trailing, false);
        EXPECT_EQ(text, std::string("> ") + c.want) << c.what;
    }
    free_svalue(&v);
}

TEST(ValuePrinter, ValuesLpcCannotMake) {
    svalue n = make_int(-5);
    // The lvalue merely points at n, so n has to outlive it.
    svalue lv = make_lvalue(&n);
    svalue invalid{};
    svalue garbage = make_int(0);
    // Overwriting the type after construction yields a tag the printer does not know; it must
    // print its marker instead of reading the union.
    garbage.type = static_cast<svalue_type>(3);
    const struct {
        svalue *v;
        const char *want;
    } cases[] = {
        {&lv, "lvalue: -5"},
        {&invalid, "T_INVALID"},
        {&garbage, "!ERROR: GARBAGE SVALUE!"},
    };
    for (const auto &c : cases) {
        std::string text;
        svalue_to_string(c.v, text, 0, false, false);
        EXPECT_EQ(text, c.want);
    }
}

TEST(ValuePrinter, TextLimit) {
    svalue s = make_string_value(make_mstring("abcd"), STRING_MSTRING);
    // The quotes count towards the limit: "abcd" prints as 6 characters, so this start length
    // reaches the maximum exactly. The next print must raise an error.
    std::string text(VALUE_TEXT_MAX - 6, 'x');
    svalue_to_string(&s, text, 0, false, false);  // 6 characters: exactly full
    EXPECT_EQ(text.size(), VALUE_TEXT_MAX);
    EXPECT_EQ(expect_lpc_error([&] { svalue_to_string(&s, text, 0, false, false); }),
              "ERROR: (s)printf(): BUFF_SIZE overflowed...\n");
    free_svalue(&s);
}

}  // namespace
