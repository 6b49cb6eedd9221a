// The handlers that reach values: indexing and lvalues into containers,
// ranges, constants and variables from the code stream, the stack
// helpers and the array and mapping literals (notation and fixture in
// ops_support.h).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ops_support.h"

namespace {

// A suite of its own: the fixture of each test unit is a class of its own.
class OpsAccess : public Ops {};

// ---------------------------------------------------------------------------
// Indexing

struct index_case {
    const char *container, *key, *expect;
};

// A string reads as 0 at or past its end, where an array raises an error: "abc"[3] and "abc"[4]
// are both 0. Characters are signed, so \xe9 (233) reads as 233 - 256 = -23. A missing mapping key
// reads as 0. On a number, a string key is reported before the container's type: 5["a"] is an
// illegal index, 5[0] an illegal type.
const index_case index_cases[] = {
    {"({1,2,3})", "0", "1"},
    {"({1,2,3})", "2", "3"},
    {"({1,2,3})", "3", "!Index out of bounds. Vector size: 3, index: 3\n"},
    {"({})", "0", "!Index out of bounds. Vector size: 0, index: 0\n"},
    {"({1,2,3})", "-1", "!Illegal index\n"},
    {"({1,2,3})", "\"a\"", "!Illegal index\n"},
    {"\"abc\"", "2", "99"},
    {"\"abc\"", "3", "0"},
    {"\"abc\"", "4", "0"},
    {"\"abc\"", "-1", "!Illegal index\n"},
    {"\"\\xe9\"", "0", "-23"},
    {"([1:2])", "1", "2"},
    {"([1:2])", "5", "0"},
    {"([\"a\":({1})])", "\"a\"", "({1})"},
    {"([1.5:2])", "1.5", "2"},
    {"5", "0", "!Indexing on illegal type.\n"},
    {"1.5", "0", "!Indexing on illegal type.\n"},
    {"5", "\"a\"", "!Illegal index\n"},
};

// Each case three ways: as a value, and as an lvalue read back, with the
// container held only by the stack (scratch slots) and held elsewhere too.
TEST_F(OpsAccess, IndexingReadsAndLvaluesAgree) {
    for (const index_case &c : index_cases) {
        SCOPED_TRACE(std::string(c.container) + "[" + c.key + "]");
        push(c.container);
        push(c.key);
        EXPECT_EQ(run(f_index, 2, 2), c.expect);

        push(c.container);
        push(c.key);
        // expect_lpc_error gives the bare message, empty if there was none, so '!' is added below
        // to match the table.
        std::string r = expect_lpc_error([] { f_push_indexed_lvalue(2); });
        if (r.empty()) {
            EXPECT_EQ(sp->type, T_LVALUE);
            r = run(f_indirect, 1, 0);
        } else {
            // On an error both operands are still on the stack and have to be popped by hand.
            EXPECT_EQ(depth(), 2);
            while (depth() > 0) pop_stack();
            r = "!" + r;
        }
        EXPECT_EQ(r, c.expect);

        locals[0] = value(c.container);
        // With locals[0] holding the container too, the lvalue can point into it directly; above,
        // the stack's reference was the last one and a scratch slot was needed.
        push_copy(&locals[0]);
        push(c.key);
        r = expect_lpc_error([] { f_push_indexed_lvalue(2); });
        r = r.empty() ? run(f_indirect, 1, 0) : "!" + r;
        EXPECT_EQ(r, c.expect);
        while (depth() > 0) pop_stack();
        free_svalue(&locals[0]);
    }
}

// Assigning through an lvalue into a container that only the stack held
// changes nothing that lasts and releases everything once (the sanitizer
// tree sees any write into a freed container).
TEST_F(OpsAccess, ScratchSlotsForTemporaryContainers) {
    int arrays = num_arrays;
    push("({1,2})");
    push("0");
    f_push_indexed_lvalue(2);
    EXPECT_EQ(num_arrays, arrays) << "the temporary array is freed at once";
    push("\"x\"");
    f_assign(2);
    EXPECT_EQ(show(sp), "\"x\"");
    pop_stack();

    // The value ({5}) belongs to a mapping that only the stack held, yet it has to last until +=
    // has read it and built ({5,6}).
    push("([1:({5})])");
    push("1");
    f_push_indexed_lvalue(2);
    push("({6})");
    f_add_eq(2);
    EXPECT_EQ(show(sp), "({5,6})");
    pop_stack();

    // A character of a string is a number in a scratch slot.
    variables[2] = value("\"abc\"");
    push_copy(&variables[2]);
    push("1");
    f_push_indexed_lvalue(2);
    // "abc"[1] is 'b', 98, so ++ gives 99 without touching the string. The next assignment even
    // puts a string where the character was, and "abc" still stays as it is.
    EXPECT_EQ(run(f_inc, 1, 0), "99");
    push_copy(&variables[2]);
    push("0");
    f_push_indexed_lvalue(2);
    push("\"zz\"");
    f_assign(2);
    pop_stack();
    EXPECT_EQ(show(&variables[2]), "\"abc\"");
}

// Through a shared container the assignment lands in the element; a
// missing mapping key is inserted.
TEST_F(OpsAccess, IndexedAssignmentIntoSharedContainers) {
    variables[0] = value("({1,2})");
    variables[1] = value("([1:1])");
    push_copy(&variables[0]);
    push("1");
    f_push_indexed_lvalue(2);
    push("\"b\"");
    f_assign(2);
    pop_stack();
    push_copy(&variables[1]);
    push("7");
    f_push_indexed_lvalue(2);
    // The key is inserted with 0 as soon as the lvalue is made, before a value is assigned, so the
    // mapping holds 7:0 for a moment.
    EXPECT_EQ(show(&variables[1]), "([1:1,7:0])");
    push("8");
    f_assign(2);
    pop_stack();
    EXPECT_EQ(show(&variables[0]), "({1,\"b\"})");
    EXPECT_EQ(show(&variables[1]), "([1:1,7:8])");
}

// The right-hand side may drop every other reference to the container
// (here `a[1] = (a = 0)` and `m["k"] += (m = 0, 1)`): the pending lvalue
// keeps it alive until the assignment is done, and then it is freed.
TEST_F(OpsAccess, ContainerOutlivesTheRightHandSide) {
    int arrays = num_arrays, mappings = num_mappings;
    variables[2] = value("({1,2})");
    push_copy(&variables[2]);
    push("1");
    f_push_indexed_lvalue(2);
    push_lvalue(&variables[2]);
    push("0");
    // This first assignment sets the variable to 0, dropping its reference to the array, and
    // leaves 0 on the stack as its result. The next one takes that 0 and the pending lvalue below
    // it and stores into the element.
    f_assign(2);
    f_assign(2);
    EXPECT_EQ(take(), "0");
    EXPECT_EQ(num_arrays, arrays);

    variables[3] = value("([\"k\":1])");
    push_copy(&variables[3]);
    push("\"k\"");
    f_push_indexed_lvalue(2);
    push_lvalue(&variables[3]);
    push("0");
    f_assign(2);
    // The result 0 of the inner assignment is dropped, so the pending lvalue is on top again
    // before 5 is pushed; 1 + 5 gives 6.
    f_pop_value(0);
    push("5");
    f_add_eq(2);
    EXPECT_EQ(take(), "6");
    EXPECT_EQ(num_mappings, mappings);

    // The same through ++ and sscanf.
    variables[2] = value("({1})");
    push_copy(&variables[2]);
    push("0");
    f_push_indexed_lvalue(2);
    free_svalue(&variables[2]);
    EXPECT_EQ(run(f_post_inc, 1, 0), "1");
    EXPECT_EQ(num_arrays, arrays);
    variables[2] = value("({1})");
    push("\"7\"");
    push("\"%d\"");
    push_copy(&variables[2]);
    push("0");
    f_push_indexed_lvalue(2);
    free_svalue(&variables[2]);
    // f_sscanf reads its argument count from the code stream: text, format and one lvalue make 3.
    // Its result 1 is the number of values it matched.
    set_code({3});
    EXPECT_EQ(run(f_sscanf, 3, 0), "1");
    EXPECT_EQ(num_arrays, arrays);
}

TEST_F(OpsAccess, ZeroRulesForValuesReadOut) {
    object *dead = new_object(true);
    object *live = new_object(false);
    vector *v = allocate_array(3);
    v->item[0] = object_value(dead);
    v->item[1] = function_value(dead);
    v->item[2] = object_value(live);
    locals[0] = make_vector_value(v);
    for (int i = 0; i < 3; i++) {
        push_copy(&locals[0]);
        push(make_int(i));
        EXPECT_EQ(run(f_index, 2, 2), i < 2 ? "0" : "<object>");
    }
    EXPECT_EQ(v->item[0].type, T_OBJECT) << "the stored value stays";

    locals[1] = object_value(dead);
    variables[3] = function_value(dead);
    set_code({1});
    f_local_name(0);
    EXPECT_EQ(take(), "0");
    // Reading a variable gives 0 for a value tied to a dead object, but the slot isn't rewritten,
    // as the type checks below show.
    set_code({255, 1});
    f_identifier(0);
    EXPECT_EQ(take(), "0");
    push_lvalue(&locals[1]);
    EXPECT_EQ(run(f_indirect, 1, 0), "0");
    EXPECT_EQ(locals[1].type, T_OBJECT);
    EXPECT_EQ(variables[3].type, T_FUNCTION);
}

// ---------------------------------------------------------------------------
// Ranges

TEST_F(OpsAccess, Ranges) {
    // A negative bound counts from the end, -1 being the last position: in "abcde", 1..-2 means
    // 1..3. Bounds outside the value are clamped, so -9 starts at 0 and 100 ends at 4, and an end
    // before the start gives an empty result. Cut to 32 bits, 4294967297 is 1 and
    // 9223372036854775807 is -1, the last position. The start is checked before the target: 5 with
    // "a" as start reports argument 2.
    struct {
        const char *target, *from, *to, *expect;
    } cases[] = {
        {"\"abcde\"", "1", "-2", "\"bcd\""},
        {"\"abcde\"", "-9", "1", "\"ab\""},
        {"\"abcde\"", "3", "1", "\"\""},
        {"\"abcde\"", "0", "100", "\"abcde\""},
        {"\"abcde\"", "5", "6", "\"\""},
        {"\"abcde\"", "2", "9223372036854775807", "\"cde\""},
        {"\"abcde\"", "-2", "-1", "\"de\""},
        {"\"abcde\"", "0", "-6", "\"\""},
        {"\"abcde\"", "4294967297", "4294967298", "\"bc\""},  // bounds are 32-bit
        {"\"\"", "0", "0", "\"\""},
        {"({1,2,3,4})", "1", "2", "({2,3})"},
        {"({1,2,3,4})", "-2", "9223372036854775807", "({3,4})"},
        {"({1,2,3,4})", "3", "1", "({})"},
        {"\"abc\"", "\"a\"", "1", "!Bad argument 2 to range(), received type was String \n"},
        {"\"abc\"", "0", "1.0", "!Bad argument 3 to range(), received type was Float \n"},
        {"5", "0", "1", "!Bad argument 1 to range(), received type was Integer \n"},
        {"5", "\"a\"", "1", "!Bad argument 2 to range(), received type was String \n"},
    };
    for (auto &c : cases) {
        push(c.target);
        push(c.from);
        push(c.to);
        EXPECT_EQ(run(f_range, 3, 0), c.expect) << c.target << "[" << c.from << ".." << c.to << "]";
    }
}

// ---------------------------------------------------------------------------
// Constants and variables

TEST_F(OpsAccess, ConstantsFromTheCodeStream) {
    f_const0(0);
    EXPECT_EQ(take(), "0");
    f_const1(0);
    EXPECT_EQ(take(), "1");

    set_code({27});
    put_i64(1, INT64_MIN);
    // pc is set past byte 0, where the instruction would stand, to the operand. Its 8 bytes take
    // the offset from 1 to 9.
    pc = code + 1;
    f_number(0);
    EXPECT_EQ(code_offset(), 9u);
    EXPECT_EQ(take(), "-9223372036854775808");

    double d = -2.5;
    uint64_t bits;
    // The code stream holds the float's bit pattern, so the bits are copied and the number isn't
    // converted.
    memcpy(&bits, &d, sizeof bits);
    put_i64(1, static_cast<int64_t>(bits));
    pc = code + 1;
    f_floatc(0);
    EXPECT_EQ(code_offset(), 9u);
    EXPECT_EQ(take(), "-2.5");

    strcpy(rodata + 6, "hello");
    // The two bytes 6, 0 are the offset into rodata, low byte first, so the string is found at
    // rodata + 6.
    set_code({21, 6, 0});
    pc = code + 1;
    f_string(0);
    EXPECT_EQ(code_offset(), 3u);
    ASSERT_EQ(sp->type, T_STRING);
    EXPECT_EQ(sp->string_type, STRING_SSTRING);
    EXPECT_EQ(sp->u.string, find_sstring("hello"));
    pop_stack();
    // The stack held the last reference to the shared string, so popping it also takes it out of
    // the table.
    EXPECT_EQ(find_sstring("hello"), nullptr);
}

// Own variables (inherit byte 255) and inherited ones are found through
// inh_offset in the object's inherit table.
TEST_F(OpsAccess, GlobalVariableAddressing) {
    // Each slot holds 100 plus its index, so the value read tells which slot was reached. With
    // prog running, its own variables start at slot 2, behind the two of base_prog: 255, 0 reads
    // 102, while the same bytes with base_prog running read 100.
    for (int i = 0; i < 4; i++) variables[i] = make_int(100 + i);
    struct {
        program *running;
        int offset, inh, var;
        int64_t expect;
    } cases[] = {
        {&prog, 1, 255, 0, 102}, {&prog, 1, 255, 1, 103}, {&prog, 1, 0, 1, 101},
        {&base_prog, 0, 255, 0, 100}, {&base_prog, 0, 255, 1, 101},
    };
    for (auto &c : cases) {
        current_prog = c.running;
        inh_offset = c.offset;
        set_code({c.inh, c.var});
        f_identifier(0);
        EXPECT_EQ(code_offset(), 2u);
        ASSERT_EQ(sp->type, T_INTEGER);
        EXPECT_EQ(sp->u.number, c.expect);
        pop_stack();

        set_code({c.inh, c.var});
        f_push_identifier_lvalue(0);
        push(make_int(-1));
        f_assign(2);
        pop_stack();
        EXPECT_EQ(variables[c.expect - 100].u.number, -1);
        // The slot gets its number back because a later case may read it: the last one expects 101
        // in the slot where the third stored -1.
        variables[c.expect - 100] = make_int(c.expect);
    }

    set_code({255, 255});
    EXPECT_EQ(expect_lpc_error([] { f_identifier(0); }),
              "Referencing undefined variable (inh == 255, var_num == 255, variables are "
              "defined).\n");
    obj.variables = nullptr;
    set_code({255, 255});
    EXPECT_EQ(expect_lpc_error([] { f_push_identifier_lvalue(0); }),
              "Referencing undefined variable (inh == 255, var_num == 255, variables are "
              "undefined).\n");
    EXPECT_EQ(depth(), 0);
}

TEST_F(OpsAccess, LocalVariables) {
    locals[2] = value("\"loc\"");
    set_code({2});
    f_local_name(0);
    EXPECT_EQ(code_offset(), 1u);
    EXPECT_EQ(take(), "\"loc\"");
    set_code({3});
    f_push_local_variable_lvalue(0);
    EXPECT_EQ(sp->u.lvalue, &locals[3]);
    push("7");
    f_assign(2);
    pop_stack();
    EXPECT_EQ(show(&locals[3]), "7");
}

TEST_F(OpsAccess, DupAndPop) {
    push("\"s\"");
    f_dup(0);
    ASSERT_EQ(depth(), 2);
    EXPECT_EQ(sp[0].u.string, sp[-1].u.string);
    EXPECT_EQ(mstring_header(sp->u.string)->count, 2);
    f_pop_value(0);
    f_pop_value(0);
    EXPECT_EQ(depth(), 0);
}

// Pushing handlers check for room first, so a full stack leaks nothing.
TEST_F(OpsAccess, PushesOnAFullStackRaiseStackOverflow) {
    strcpy(rodata, "full");
    svalue *saved = sp;
    // sp is moved to the last slot without filling those below, so it must be put back by hand;
    // popping would release values that were never pushed.
    sp = start_of_stack + EVALUATOR_STACK_SIZE - 1;
    const std::pair<efun_handler, std::vector<int>> pushers[] = {
        {f_const0, {}}, {f_number, {1, 0, 0, 0, 0, 0, 0, 0}}, {f_string, {0, 0}},
        {f_local_name, {0}}, {f_dup, {}}, {f_aggregate, {0, 0}}, {f_m_aggregate, {0, 0}},
    };
    for (auto &[handler, operands] : pushers) {
        for (size_t i = 0; i < operands.size(); i++) code[i] = static_cast<unsigned char>(operands[i]);
        pc = code;
        // A structured binding can't be captured by a lambda before C++20, so the handler is
        // copied into a plain variable.
        efun_handler h = handler;
        EXPECT_EQ(expect_lpc_error([h] { h(0); }), "stack overflow\n");
        EXPECT_EQ(sp, start_of_stack + EVALUATOR_STACK_SIZE - 1);
    }
    sp = saved;
}

// ---------------------------------------------------------------------------
// Literals

TEST_F(OpsAccess, ArrayAndMappingLiterals) {
    push("1");
    push("\"a\"");
    push("2.5");
    // The element count is two bytes, low byte first. The three values land in the order they were
    // pushed.
    set_code({3, 0});
    f_aggregate(0);
    EXPECT_EQ(take(), "({1,\"a\",2.5})");

    set_code({0, 0});
    f_aggregate(0);
    EXPECT_EQ(take(), "({})");

    // Values come as key and value pairs. Key 1 appears twice and the later "c" replaces "a", so
    // six values make two entries.
    for (const char *v : {"1", "\"a\"", "2", "\"b\"", "1", "\"c\""}) push(v);
    set_code({6, 0});
    f_m_aggregate(0);
    EXPECT_EQ(take(), "([1:\"c\",2:\"b\"])");

    set_code({0, 0});
    f_m_aggregate(0);
    EXPECT_EQ(take(), "([])");
}

}  // namespace
