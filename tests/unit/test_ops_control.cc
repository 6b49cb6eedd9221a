// The control instructions: conditional jumps, switch and foreach, run
// from a code block of a fake program (notation and fixture in
// ops_support.h).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ops_support.h"

namespace {

// A suite of its own: the fixture of each test unit is a class of its own.
class OpsControl : public Ops {};

// ---------------------------------------------------------------------------
// Jumps

TEST_F(OpsControl, ConditionalJumpsTestThePayload) {
    // An object reference is a pointer payload, so it counts as nonzero here whatever state the
    // object is in.
    object *dead = new_object(true);
    struct {
        svalue v;
        bool zero;
    } cases[] = {
        {make_int(0), true},      {make_int(1), false},       {make_int(-1), false},
        {make_real(0.0), true},   {make_real(-0.0), false},   {value("\"\""), false},
        {value("({})"), false},   {object_value(dead), false},
    };
    for (auto &c : cases) {
        svalue copy;
        // Each of the two jumps pops its operand, and a push hands its reference over to the
        // stack. The copy supplies the second reference and is still valid for the failure message
        // after the first jump.
        assign_svalue_no_free(&copy, &c.v);
        // The operand is a two-byte target, low byte first: 34 01 means 0x134. It occupies offsets
        // 10 and 11, so a jump not taken goes on at 12.
        set_code({0x34, 0x01}, 10);
        push(c.v);
        f_jump_when_zero(0);
        EXPECT_EQ(depth(), 0);
        EXPECT_EQ(code_offset(), c.zero ? 0x134u : 12u) << show(&copy);
        set_code({0x34, 0x01}, 10);
        push(copy);
        f_jump_when_non_zero(0);
        EXPECT_EQ(code_offset(), c.zero ? 12u : 0x134u);
    }
    // The unconditional jump reads its target the same way, 02 01 giving 0x102, and needs nothing
    // on the stack.
    set_code({0x02, 0x01}, 5);
    f_jump(0);
    EXPECT_EQ(code_offset(), 0x102u);
}

// Unlike the conditional jumps, which treat 0.0 as zero, this instruction looks at the type too:
// 0.0 stays on the stack and the jump is taken. Only the integer 0 is popped, and execution goes
// on at 22, behind the operand.
TEST_F(OpsControl, SkipNzKeepsAnythingButTheIntegerZero) {
    struct {
        const char *v;
        bool kept;
    } cases[] = {{"0", false}, {"5", true}, {"0.0", true}, {"\"\"", true}};
    for (auto &c : cases) {
        set_code({0x00, 0x02}, 20);
        push(c.v);
        f_skip_nz(0);
        EXPECT_EQ(depth(), c.kept ? 1 : 0) << c.v;
        EXPECT_EQ(code_offset(), c.kept ? 0x200u : 22u);
        while (depth() > 0) pop_stack();
    }
}

// ---------------------------------------------------------------------------
// Switch

class Switch : public Ops {
protected:
    // The table lies well behind the seven operand bytes that run_switch writes, so it can be
    // filled before the code is set.
    static constexpr size_t TABLE = 100;  // code offset of the case table
    static constexpr uint16_t DEFAULT = 999;

    // An entry takes ten bytes, an eight-byte key followed by a two-byte address. The second entry
    // thus has its key at offset 110 and its address at 118. Entries must be added in ascending
    // key order for the search to work.
    void add_entry(int64_t key, uint16_t addr) {
        put_i64(TABLE + 10 * entries_, key);
        put_u16(TABLE + 10 * entries_ + 8, addr);
        entries_++;
    }
    // A range takes two neighbouring entries. The address 0xFFFF marks the first as a lower bound,
    // and the second holds the inclusive upper bound with the real target.
    void add_range(int64_t lo, int64_t hi, uint16_t addr) {
        add_entry(lo, 0xFFFF);
        add_entry(hi, addr);
    }
    // Runs the switch on `v`; the chosen address, or the error text.
    std::string run_switch(svalue v, bool strings) {
        // The operands are a flag byte (1 for string keys), then the table's start, its end and
        // the default address at offsets 1, 3 and 5. The end is exclusive: three entries give 130.
        set_code({strings ? 1 : 0});
        put_u16(1, TABLE);
        put_u16(3, static_cast<uint16_t>(TABLE + 10 * entries_));
        put_u16(5, DEFAULT);
        push(v);
        std::string err = expect_lpc_error([] { f_switch(0); });
        if (!err.empty()) {
            // A failing switch leaves its operand on the stack, so it is popped here to let the
            // next call start balanced. The '!' keeps an error text apart from an address.
            pop_stack();
            return "!" + err;
        }
        EXPECT_EQ(depth(), 0);
        return std::to_string(code_offset());
    }
    int entries_ = 0;
};

TEST_F(Switch, NumericCasesAndRanges) {
    add_entry(-5, 10);
    add_entry(1, 11);
    add_range(5, 10, 12);
    add_entry(12, 13);
    // A key beyond 32 bits shows that comparisons use the full width. The probe (1 << 32) + 1
    // would match case 1 if its upper half were dropped, but it must reach the default.
    add_entry(int64_t(1) << 40, 14);
    struct {
        int64_t v;
        int expect;
    } cases[] = {
        {-5, 10}, {1, 11},  {5, 12},   {7, 12},          {10, 12},          {11, DEFAULT},
        {12, 13}, {0, DEFAULT}, {100, DEFAULT}, {int64_t(1) << 40, 14},
        {(int64_t(1) << 32) + 1, DEFAULT}, {INT64_MIN, DEFAULT},
    };
    for (auto &c : cases) EXPECT_EQ(run_switch(make_int(c.v), false), std::to_string(c.expect)) << c.v;
    EXPECT_EQ(run_switch(value("\"a\""), false),
              "!Bad argument 1 to switch(), received type was String \n");
}

// Many cases, every third a range, probed at each key and around it.
TEST_F(Switch, BinarySearchFindsEveryCase) {
    // The 14 multiples of 3 become ranges of two entries each and the other 26 are single keys,
    // which makes 54 entries, or 540 bytes of table. Each case number doubles as its address.
    for (int k = 0; k < 40; k++) {
        if (k % 3 == 0)
            add_range(10 * k, 10 * k + 4, static_cast<uint16_t>(k));
        else
            add_entry(10 * k, static_cast<uint16_t>(k));
    }
    for (int k = 0; k < 40; k++) {
        for (int d = -1; d <= 5; d++) {
            // For k = 3 the keys 30 to 34 hit while 29 and 35 miss; for k = 1 only 10 hits.
            bool hit = d == 0 || (k % 3 == 0 && d >= 0 && d <= 4);
            EXPECT_EQ(run_switch(make_int(10 * k + d), false), std::to_string(hit ? k : DEFAULT))
                << 10 * k + d;
        }
    }
}

TEST_F(Switch, StringCasesAndTheZeroEntry) {
    // String keys are offsets into rodata. With its terminator "apple" fills 1 to 6, so "banana"
    // starts at 7 and "cherry" at 14. The strings are laid out alphabetically, which keeps the
    // offsets and the texts in the same order. Offset 0 stays free because key 0 stands for the
    // number.
    strcpy(rodata + 1, "apple");
    strcpy(rodata + 7, "banana");
    strcpy(rodata + 14, "cherry");
    add_entry(0, 20);  // the number 0, never searched
    add_entry(1, 21);
    add_entry(7, 22);
    add_entry(14, 23);
    struct {
        const char *v, *expect;
    } cases[] = {
        {"0", "20"},
        {"\"apple\"", "21"},
        {"\"banana\"", "22"},
        {"\"cherry\"", "23"},
        {"\"date\"", "999"},
        {"\"\"", "999"},
        {"\"a\"", "999"},
        {"5", "!Bad argument 1 to switch(), received type was Integer \n"},
        {"({})", "!Bad argument 1 to switch(), received type was Array \n"},
    };
    // A string switch accepts the number 0 through the first entry, but another integer such as 5
    // is a type error and does not fall to the default.
    for (auto &c : cases) EXPECT_EQ(run_switch(value(c.v), true), c.expect) << c.v;
}

TEST_F(Switch, StringRangeAndEmptyTables) {
    // Without entries the table's start and end are both 100, and the default is taken at once.
    EXPECT_EQ(run_switch(make_int(3), false), "999");
    strcpy(rodata + 1, "b");
    strcpy(rodata + 3, "d");
    // The first slot of a string table belongs to the number 0 even when no case handles it; here
    // it simply leads to the default address.
    add_entry(0, 999);
    add_range(1, 3, 30);
    // "c" is not stored in rodata at all, so the range has to compare texts and not offsets. The
    // upper bound "d" is included, but "da" sorts after it and misses.
    EXPECT_EQ(run_switch(value("\"c\""), true), "30");
    EXPECT_EQ(run_switch(value("\"d\""), true), "30");
    EXPECT_EQ(run_switch(value("\"da\""), true), "999");
    EXPECT_EQ(run_switch(value("\"a\""), true), "999");
}

// ---------------------------------------------------------------------------
// Foreach

TEST_F(OpsControl, ForeachOverAnArray) {
    // The loop keeps three slots on the stack: the variable's lvalue, the array and a counter
    // starting at 0. They stay there across the steps, so the depth remains 3.
    push_lvalue(&locals[0]);
    push("({10,\"x\"})");
    push("0");
    for (const char *expect : {"10", "\"x\""}) {
        // The operand is the exit address 0x300. While elements remain, execution falls through to
        // 42, where the loop body would begin.
        set_code({0x00, 0x03}, 40);
        f_foreach(0);
        EXPECT_EQ(code_offset(), 42u);
        EXPECT_EQ(show(&locals[0]), expect);
        EXPECT_EQ(depth(), 3);
    }
    // The third call finds the counter at the array's size of 2 and jumps out. It leaves the three
    // slots for the code behind the loop to pop.
    set_code({0x00, 0x03}, 40);
    f_foreach(0);
    EXPECT_EQ(code_offset(), 0x300u);
    EXPECT_EQ(depth(), 3);
    EXPECT_EQ(show(sp), "2");
    pop_n_elems(3);

    // The number 0 in place of an array behaves like an empty one and exits on the first call.
    push_lvalue(&locals[0]);
    push("0");
    push("0");
    set_code({0x00, 0x03}, 40);
    f_foreach(0);
    EXPECT_EQ(code_offset(), 0x300u);
    pop_n_elems(3);

    push_lvalue(&locals[0]);
    push("\"s\"");
    push("0");
    set_code({0x00, 0x03}, 40);
    EXPECT_EQ(expect_lpc_error([] { f_foreach(0); }),
              "Bad argument 2 to foreach(), received type was String \n");
}

// Slots: key lvalue, value lvalue, mapping, its keys, counter.  A pair
// deleted inside the loop reads as 0.
TEST_F(OpsControl, ForeachOverAMapping) {
    svalue m = value("([1:\"one\",2:\"two\",3:\"three\"])");
    push_lvalue(&locals[0]);
    push_lvalue(&locals[1]);
    push(m);
    // The push gave the reference of m to the stack, and this local takes one of its own.
    assign_svalue_no_free(&locals[2], &m);
    push(make_vector_value(map_domain(m.u.map)));
    push("0");
    std::vector<std::string> seen;
    for (int step = 0; step < 3; step++) {
        set_code({0x10, 0x00}, 50);
        f_foreach_m(0);
        ASSERT_EQ(code_offset(), 52u);
        EXPECT_EQ(depth(), 5);
        seen.push_back(show(&locals[0]) + ":" + show(&locals[1]));
        if (step == 0) {
            // Delete a key that is still to come.
            svalue later = sp[-1].u.vec->item[2];
            // The loop walks the key array made before it started, so the deleted key is still
            // visited last and its lookup yields 0.
            remove_from_mapping(m.u.map, &later);
        }
    }
    set_code({0x10, 0x00}, 50);
    f_foreach_m(0);
    EXPECT_EQ(code_offset(), 0x10u);
    // The order in which a mapping lists its keys is not assumed. The expected pairs are built
    // from the key array itself, with 0 for the deleted entry at index 2.
    std::vector<std::string> expect;
    vector *keys = sp[-1].u.vec;
    const char *names[] = {"", "\"one\"", "\"two\"", "\"three\""};
    for (int i = 0; i < 3; i++) {
        int64_t k = keys->item[i].u.number;
        expect.push_back(std::to_string(k) + ":" + (i == 2 ? "0" : names[k]));
    }
    EXPECT_EQ(seen, expect);
    pop_n_elems(5);

    for (const char *coll : {"0", "\"s\""}) {
        push_lvalue(&locals[0]);
        push_lvalue(&locals[1]);
        push(coll);
        push("({})");
        push("0");
        set_code({0x10, 0x00}, 50);
        std::string err = expect_lpc_error([] { f_foreach_m(0); });
        if (coll[0] == '0') {
            EXPECT_EQ(err, "");
            EXPECT_EQ(code_offset(), 0x10u);
        } else {
            EXPECT_EQ(err, "Bad argument 3 to foreach(), received type was String \n");
        }
        // Both the exit and the error leave all five slots in place, so the cleanup is the same.
        pop_n_elems(5);
    }
}

// ---------------------------------------------------------------------------
// sscanf

struct sscanf_case {
    const char *input, *format;
    int results;         // lvalue arguments
    const char *expect;  // the count and the variables, or '!' and the error
};

// Variables start as -1, so an untouched one shows as -1.
const sscanf_case sscanf_cases[] = {
    {"12 abc", "%d %s", 2, "2: 12 \"abc\""},
    {"abc", "%d", 1, "0: -1"},
    {"x12", "x%d", 1, "1: 12"},
    {"y12", "x%d", 1, "0: -1"},
    {"x", "xy%d", 1, "0: -1"},
    {"0x1f", "%x", 1, "1: 31"},
    {"017", "%o", 1, "1: 15"},
    {"0x10", "%i", 1, "1: 16"},
    {"010", "%i", 1, "1: 8"},
    {"  -5", "%d", 1, "1: -5"},
    {"99999999999999999999", "%d", 1, "1: 9223372036854775807"},
    {"2.5rest", "%f%s", 2, "2: 2.5 \"rest\""},
    {"a,b,c", "%s,%s,%s", 3, "3: \"a\" \"b\" \"c\""},
    {",b", "%s,%s", 2, "2: \"\" \"b\""},
    {"a,b", "%s,", 2, "2: \"a\" \"b\""},
    {"a,", "%s,", 2, "1: \"a\" -1"},
    {"a,b", "%s,", 1, "1: \"a\""},
    {"key=val", "%s=%s", 2, "2: \"key\" \"val\""},
    {"abc", "%s", 1, "1: \"abc\""},
    {"", "%s", 1, "1: \"\""},
    {"", "%s,%d", 2, "0: -1 -1"},
    {"abc", "%s,%d", 2, "0: -1 -1"},
    {"a,x", "%s,%d", 2, "1: \"a\" -1"},
    {"5%6", "%d%%d", 2, "2: 5 6"},
    {"%5", "%%d", 1, "1: 5"},
    {"a%5", "%s%%d", 2, "2: \"a\" 5"},
    {"5", "%d", 0, "0:"},
    {"abc", "abc", 1, "0: -1"},
    {"1 2 3", "%d %d %d", 2, "2: 1 2"},
    {"12abc", "%dabc", 1, "1: 12"},
    {"12abd", "%dabc %d", 2, "1: 12 -1"},
    {"12", "%s%d", 2, "!Illegal to have 2 adjacent %s in fmt string in sscanf.\n"},
    {"12", "%q", 1, "!Bad type : '%q' in sscanf fmt string.\n"},
    {"x", "x%", 1, "!Bad type : '%' in sscanf fmt string.\n"},
};

// If input remains when the format is used up, a spare variable receives it and is counted: "a,b"
// with "%s," and two variables gives 2, but "a," gives 1. In "%%d" the first percent sign matches
// itself and the second begins a number.
TEST_F(OpsControl, SscanfFormats) {
    for (const sscanf_case &c : sscanf_cases) {
        SCOPED_TRACE(std::string("\"") + c.input + "\" \"" + c.format + "\"");
        for (svalue &v : locals) v = make_int(-1);
        push(make_string_value(make_mstring(c.input), STRING_MSTRING));
        push(make_string_value(make_mstring(c.format), STRING_MSTRING));
        for (int k = 0; k < c.results; k++) push_lvalue(&locals[k]);
        // The operand byte counts all the arguments, input and format included, so three variables
        // give 5.
        set_code({2 + c.results});
        std::string r = run(f_sscanf, 2 + c.results, 0);
        if (r[0] != '!') {
            r += ":";
            for (int k = 0; k < c.results; k++) r += " " + show(&locals[k]);
        }
        EXPECT_EQ(r, c.expect);
        EXPECT_EQ(code_offset(), 1u);
        // Stored strings are released here because the plain assignment that resets the variables
        // for the next case frees nothing.
        for (svalue &v : locals) free_svalue(&v);
    }
}

TEST_F(OpsControl, SscanfArgumentTypes) {
    push("5");
    push("\"%d\"");
    push_lvalue(&locals[0]);
    set_code({3});
    EXPECT_EQ(run(f_sscanf, 3, 0), "!Bad argument 1 to sscanf(), received type was Integer \n");
    // The first argument is valid this time, so the check gets as far as the format.
    push("\"5\"");
    push("({})");
    push_lvalue(&locals[0]);
    set_code({3});
    EXPECT_EQ(run(f_sscanf, 3, 0), "!Bad argument 2 to sscanf(), received type was Array \n");
}

// Storing into the variable that the input was read from keeps the input
// valid until the scan ends.
TEST_F(OpsControl, SscanfIntoItsOwnInput) {
    locals[0] = value("\"ab,cd\"");
    // The stack gets its own hold on the string. The first %s overwrites locals[0] while "cd" is
    // still to be scanned.
    push_copy(&locals[0]);
    push("\"%s,%s\"");
    push_lvalue(&locals[0]);
    push_lvalue(&locals[1]);
    set_code({4});
    EXPECT_EQ(run(f_sscanf, 4, 0), "2");
    EXPECT_EQ(show(&locals[0]), "\"ab\"");
    EXPECT_EQ(show(&locals[1]), "\"cd\"");
}

}  // namespace
