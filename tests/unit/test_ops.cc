// The operator handlers: binary and unary operators, assignment and the
// operator-assignments, increment and decrement, called directly with
// operands pushed on the value stack (notation and fixture in
// ops_support.h).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ops_support.h"

namespace {

// ---------------------------------------------------------------------------
// Binary operators

struct binary_case {
    efun_handler op;
    // Operands are written in the notation of ops_support.h. expect is the result in the same
    // notation, or '!' followed by the error text.
    const char *a, *b, *expect;
};

// Integers wrap at 64 bits: the largest plus 1 gives the smallest, and the smallest divided by -1
// gives itself with remainder 0, a division that plain C++ leaves undefined. Shift counts are
// taken modulo 64, so 65 shifts by 1 and -1 by 63, and >> fills with zeros: -1 >> 1 is the largest
// integer. Integers and floats don't mix in arithmetic or ordering, while == on them just gives 0.
// Both < and >= give 0 for nan, so one can't be computed by negating the other.
const binary_case binary_cases[] = {
    {f_add, "1", "2", "3"},
    {f_add, "9223372036854775807", "1", "-9223372036854775808"},
    {f_add, "1.5", "2.25", "3.75"},
    {f_add, "\"ab\"", "\"cd\"", "\"abcd\""},
    {f_add, "\"ab\"", "5", "\"ab5\""},
    {f_add, "5", "\"ab\"", "\"5ab\""},
    {f_add, "\"x\"", "-12", "\"x-12\""},
    {f_add, "({1,2})", "({3})", "({1,2,3})"},
    {f_add, "([1:2,3:4])", "([3:5,6:7])", "([1:2,3:5,6:7])"},
    {f_add, "1", "1.5", "!Bad arguments to +(), received types were Integer and Float\n"},
    {f_add, "1.5", "1", "!Bad arguments to +(), received types were Float and Integer\n"},
    {f_add, "({1})", "1", "!Bad arguments to +(), received types were Array and Integer\n"},
    {f_add, "\"a\"", "1.5", "!Bad arguments to +(), received types were String and Float\n"},
    {f_subtract, "5", "7", "-2"},
    {f_subtract, "-9223372036854775808", "1", "9223372036854775807"},
    {f_subtract, "1.5", "0.25", "1.25"},
    {f_subtract, "({1,2,3,2})", "({2})", "({1,3})"},
    {f_subtract, "\"a\"", "\"a\"",
     "!Bad arguments to subtract(), received types were String and String\n"},
    {f_multiply, "6", "7", "42"},
    {f_multiply, "4611686018427387904", "2", "-9223372036854775808"},
    {f_multiply, "1.5", "2.0", "3.0"},
    {f_multiply, "\"ab\"", "3", "\"ababab\""},
    {f_multiply, "3", "\"ab\"", "\"ababab\""},
    {f_multiply, "\"ab\"", "0", "\"\""},
    {f_multiply, "({1})", "2", "({1,1})"},
    {f_multiply, "2", "({1,2})", "({1,2,1,2})"},
    {f_multiply, "\"a\"", "\"b\"", "!Bad arguments to *(), received types were String and String\n"},
    {f_divide, "7", "2", "3"},
    {f_divide, "-7", "2", "-3"},
    {f_divide, "7.0", "2.0", "3.5"},
    {f_divide, "-9223372036854775808", "-1", "-9223372036854775808"},
    {f_divide, "1", "0", "!Division by zero\n"},
    {f_divide, "1.0", "0.0", "!Division by zero\n"},
    {f_divide, "\"a\"", "1", "!Bad arguments to /(), received types were String and Integer\n"},
    {f_mod, "7", "3", "1"},
    {f_mod, "-7", "3", "-1"},
    {f_mod, "7", "-3", "1"},
    {f_mod, "-9223372036854775808", "-1", "0"},
    {f_mod, "5.5", "2.0", "1.5"},
    {f_mod, "1", "0", "!Modulus by zero.\n"},
    {f_mod, "1.0", "0.0", "!Modulus by zero.\n"},
    {f_mod, "1", "1.0", "!Bad arguments to %(), received types were Integer and Float\n"},
    {f_and, "12", "10", "8"},
    {f_and, "({1,2,3})", "({3,1})", "({3,1})"},  // in the order of the right operand
    {f_and, "\"a\"", "1", "!Bad arguments to &(), received types were String and Integer\n"},
    {f_or, "12", "3", "15"},
    {f_or, "({1,2})", "({2,3})", "({1,2,3})"},
    {f_or, "1.0", "1", "!Bad arguments to |(), received types were Float and Integer\n"},
    {f_xor, "6", "3", "5"},
    {f_xor, "\"s\"", "1", "!Bad argument 1 to ^(), received type was String \n"},
    {f_lsh, "1", "3", "8"},
    {f_lsh, "1", "63", "-9223372036854775808"},
    {f_lsh, "1", "64", "1"},
    {f_lsh, "1", "65", "2"},
    {f_lsh, "1", "-1", "-9223372036854775808"},
    {f_rsh, "-1", "1", "9223372036854775807"},
    {f_rsh, "8", "67", "1"},
    {f_rsh, "-8", "64", "-8"},
    {f_rsh, "1", "\"s\"", "!Bad argument 2 to >>(), received type was String \n"},
    {f_lt, "1", "2", "1"},
    {f_lt, "2", "1", "0"},
    {f_lt, "-1", "1", "1"},
    {f_lt, "1.5", "2.5", "1"},
    {f_lt, "\"abc\"", "\"abd\"", "1"},
    {f_gt, "\"b\"", "\"abc\"", "1"},
    {f_le, "2", "2", "1"},
    {f_ge, "2", "3", "0"},
    {f_ge, "2.0", "2.0", "1"},
    {f_lt, "nan", "1.0", "0"},
    {f_ge, "nan", "1.0", "0"},
    {f_lt, "1", "1.5", "!Bad arguments to <(), received types were Integer and Float\n"},
    {f_ge, "({})", "({})", "!Bad arguments to >=(), received types were Array and Array\n"},
    {f_eq, "1", "1", "1"},
    {f_eq, "1", "1.0", "0"},
    {f_eq, "\"ab\"", "\"ab\"", "1"},
    {f_eq, "0.0", "-0.0", "1"},
    {f_eq, "nan", "nan", "0"},
    {f_eq, "({1})", "({1})", "0"},
    {f_eq, "0", "\"\"", "0"},
    {f_ne, "1", "2", "1"},
    {f_ne, "\"ab\"", "\"ab\"", "0"},
    {f_ne, "nan", "nan", "1"},
};

TEST_F(Ops, BinaryOperatorsOnEveryTypePair) {
    for (const binary_case &c : binary_cases) {
        SCOPED_TRACE(std::string(c.a) + " op " + c.b);
        push(c.a);
        push(c.b);
        EXPECT_EQ(run(c.op, 2, 2), c.expect);
    }
}

// A destructed object, and a function value bound to one, read as 0 for
// == and ! but are not equal to anything else.
TEST_F(Ops, EqualityAndNotWithDestructedValues) {
    // Two dead and two live objects are needed, since two different dead ones must compare equal
    // (both read as 0) while two different live ones must not.
    object *dead = new_object(true), *dead2 = new_object(true);
    object *live = new_object(false), *live2 = new_object(false);
    struct {
        svalue a, b;
        const char *eq;
    } cases[] = {
        {const0, object_value(dead), "1"},         {object_value(dead), const0, "1"},
        {object_value(dead), object_value(dead2), "1"}, {object_value(live), object_value(live), "1"},
        {object_value(live), object_value(live2), "0"}, {const0, object_value(live), "0"},
        {const0, function_value(dead), "1"},        {function_value(live), const0, "0"},
        {make_int(1), object_value(dead), "0"},
    };
    for (auto &c : cases) {
        // Running the operator uses up the operands' references, so a counted copy of the pair is
        // made before the first push and serves the != run.
        svalue a2, b2;
        assign_svalue_no_free(&a2, &c.a);
        assign_svalue_no_free(&b2, &c.b);
        push(c.a);
        push(c.b);
        EXPECT_EQ(run(f_eq, 2, 2), c.eq);
        push(a2);
        push(b2);
        EXPECT_EQ(run(f_ne, 2, 2), c.eq[0] == '1' ? "0" : "1");
    }

    // Among these values only the integer 0 and those that read as 0 give 1. The float 0.0, the
    // empty string and empty containers count as true, so ! can't be used to test for emptiness.
    struct {
        svalue v;
        const char *expect;
    } nots[] = {
        {const0, "1"}, {make_int(1), "0"}, {make_real(0.0), "0"}, {value("\"\""), "0"},
        {value("({})"), "0"}, {value("([])"), "0"}, {object_value(dead), "1"},
        {object_value(live), "0"}, {function_value(dead), "1"}, {function_value(live), "0"},
    };
    for (auto &c : nots) {
        push(c.v);
        EXPECT_EQ(run(f_not, 1, 1), c.expect) << show(&c.v);
    }
}

TEST_F(Ops, UnaryOperators) {
    // Negating the smallest integer wraps to itself, as its positive counterpart doesn't fit in 64
    // bits. ~x equals -x - 1, so ~-6 is 5.
    struct {
        efun_handler op;
        const char *a, *expect;
    } cases[] = {
        {f_negate, "5", "-5"},
        {f_negate, "-9223372036854775808", "-9223372036854775808"},
        {f_negate, "2.5", "-2.5"},
        {f_negate, "\"a\"", "!Bad argument 1 to neg(), received type was String \n"},
        {f_compl, "0", "-1"},
        {f_compl, "-6", "5"},
        {f_compl, "1.0", "!Bad argument 1 to ~(), received type was Float \n"},
    };
    for (auto &c : cases) {
        push(c.a);
        EXPECT_EQ(run(c.op, 1, 1), c.expect) << c.a;
    }
}

TEST_F(Ops, ArrayOperatorsDropDestructedElementsFirst) {
    object *dead = new_object(true);
    // The dead object sits in the left operand. It isn't left out but shows as 0 in its old place,
    // so the sum has three elements: 1, 0 and 2.
    vector *v = allocate_array(2);
    v->item[0] = make_int(1);
    v->item[1] = object_value(dead);
    push(make_vector_value(v));
    push("({2})");
    EXPECT_EQ(run(f_add, 2, 2), "({1,0,2})");
}

// ---------------------------------------------------------------------------
// Assignment and the operator-assignments, through a local variable

struct assign_case {
    efun_handler op;
    const char *target, *value, *expect;  // expect: the new target, or '!' and the error
};

// These handlers don't mirror the binary ones in every case. 5 += "ab" is an error, though 5 +
// "ab" gives "5ab"; &= on arrays keeps the target's order, & the right operand's; and integer
// division by zero has another message. *= may change the target's type: the integer 5 times "ab"
// leaves a string in the variable. Integer results wrap: 9223372036854775807 times 2 is -2.
const assign_case assign_cases[] = {
    {f_add_eq, "1", "2", "3"},
    {f_add_eq, "1.5", "1.0", "2.5"},
    {f_add_eq, "\"ab\"", "\"c\"", "\"abc\""},
    {f_add_eq, "\"ab\"", "5", "\"ab5\""},
    {f_add_eq, "({1})", "({2})", "({1,2})"},
    {f_add_eq, "5", "\"ab\"", "!Bad arguments to +=(), received types were Integer and String\n"},
    {f_add_eq, "1", "1.5", "!Bad arguments to +=(), received types were Integer and Float\n"},
    {f_sub_eq, "5", "7", "-2"},
    {f_sub_eq, "2.5", "1.0", "1.5"},
    {f_sub_eq, "({1,2,1})", "({1})", "({2})"},
    {f_sub_eq, "\"a\"", "\"a\"", "!Bad arguments to -=(), received types were String and String\n"},
    {f_mult_eq, "5", "\"ab\"", "\"ababababab\""},
    {f_mult_eq, "\"ab\"", "2", "\"abab\""},
    {f_mult_eq, "({1})", "3", "({1,1,1})"},
    {f_mult_eq, "2", "({1})", "({1,1})"},
    {f_mult_eq, "1.5", "2.0", "3.0"},
    {f_mult_eq, "9223372036854775807", "2", "-2"},
    {f_mult_eq, "\"a\"", "1.0", "!Bad arguments to *=(), received types were String and Float\n"},
    {f_div_eq, "7", "2", "3"},
    {f_div_eq, "-9223372036854775808", "-1", "-9223372036854775808"},
    {f_div_eq, "7", "0", "!Division by 0\n"},
    {f_div_eq, "1.0", "0.0", "!Division by 0\n"},
    {f_div_eq, "1", "1.0", "!Bad arguments to /=(), received types were Integer and Float\n"},
    {f_mod_eq, "7", "3", "1"},
    {f_mod_eq, "-9223372036854775808", "-1", "0"},
    {f_mod_eq, "5.5", "2.0", "1.5"},
    {f_mod_eq, "7", "0", "!Modulus by zero.\n"},
    {f_mod_eq, "1", "1.0", "!Bad arguments to %=(), received types were Integer and Float\n"},
    {f_and_eq, "12", "10", "8"},
    {f_and_eq, "({1,2,3})", "({3,1})", "({1,3})"},  // in the order of the target
    {f_and_eq, "1", "({1})", "!Bad arguments to &=(), received types were Integer and Array\n"},
    {f_or_eq, "1", "2", "3"},
    {f_or_eq, "({1,2})", "({2,3})", "({1,2,3})"},
    {f_xor_eq, "6", "3", "5"},
    {f_xor_eq, "\"a\"", "1", "!Bad arguments to ^=(), received types were String and Integer\n"},
    {f_lsh_eq, "1", "65", "2"},
    {f_lsh_eq, "1.0", "1", "!Bad arguments to <<=(), received types were Float and Integer\n"},
    {f_rsh_eq, "-1", "1", "9223372036854775807"},
    {f_rsh_eq, "1", "\"a\"", "!Bad arguments to >>=(), received types were Integer and String\n"},
};

TEST_F(Ops, OperatorAssignmentsStoreAndLeaveTheNewValue) {
    for (const assign_case &c : assign_cases) {
        SCOPED_TRACE(std::string(c.target) + " op= " + c.value);
        locals[0] = value(c.target);
        // The old value is kept as text, because a successful operator replaces the variable's
        // contents.
        std::string before = show(&locals[0]);
        push_lvalue(&locals[0]);
        push(c.value);
        std::string r = run(c.op, 2, 2);
        EXPECT_EQ(r, c.expect);
        // A failed operator must leave the target as it was: 7 /= 0 gives the error text as result
        // and 7 stays in the variable. On success the variable and the result left on the stack
        // show the same text.
        EXPECT_EQ(show(&locals[0]), c.expect[0] == '!' ? before : c.expect);
        // The next round stores a new value over locals[0], so the reference it holds is released
        // here first.
        free_svalue(&locals[0]);
    }
}

// The float remainder stores its result before the domain error is raised.
TEST_F(Ops, FloatModulusErrorAfterStoring) {
    // This case can't be a row of assign_cases, whose loop expects the target to keep its old
    // value after an error. Here 1.0 % 0.0 yields NaN, which is stored before the error. run gets
    // 1 first, not 2, because the single result has taken the place of both operands.
    locals[0] = make_real(1.0);
    push_lvalue(&locals[0]);
    push(make_real(0.0));
    // The result has already replaced both operands when the error comes.
    EXPECT_EQ(run(f_mod_eq, 1, 2), "!Modulus by zero.\n");
    EXPECT_EQ(locals[0].type, T_FLOAT);
    EXPECT_TRUE(std::isnan(locals[0].u.real));
}

TEST_F(Ops, OperatorAssignmentsNeedAnLvalue) {
    struct {
        efun_handler op;
        const char *message;
    } cases[] = {
        {f_add_eq, "!Non-lvalue argument to +="},  {f_sub_eq, "!Non-lvalue argument to -="},
        {f_mult_eq, "!Non-lvalue argument to *="}, {f_div_eq, "!Non-lvalue argument to /="},
        {f_mod_eq, "!Non-lvalue argument to %="},  {f_and_eq, "!Non-lvalue argument to &="},
        {f_or_eq, "!Non-lvalue argument to |="},   {f_xor_eq, "!Non-lvalue argument to ^="},
        {f_lsh_eq, "!Non-lvalue argument to <<="}, {f_rsh_eq, "!Non-lvalue argument to >>="},
    };
    for (auto &c : cases) {
        // A plain number stands where the lvalue belongs. Both operands are integers that the
        // operator could combine, so the error has to come from the missing lvalue. These messages
        // have no newline at the end, unlike those of ++ and --.
        push("1");
        push("2");
        EXPECT_EQ(run(c.op, 2, 2), c.message);
    }
}

// m += n changes the mapping itself, so every reference sees the new pairs.
TEST_F(Ops, MappingAddAssignIsInPlace) {
    locals[0] = value("([1:2])");
    // locals[1] takes a second counted reference to the same mapping; it is the observer that
    // shows whether += changed the mapping or replaced it.
    assign_svalue_no_free(&locals[1], &locals[0]);
    push_lvalue(&locals[0]);
    push("([3:4])");
    // The handler is called directly and not through run, so that the result stays on the stack
    // and its pointer can be compared.
    f_add_eq(2);
    ASSERT_EQ(sp->type, T_MAPPING);
    EXPECT_EQ(sp->u.map, locals[1].u.map);
    EXPECT_EQ(show(&locals[1]), "([1:2,3:4])");
    pop_stack();
}

// a += b gives a new array: another reference keeps the old contents.
TEST_F(Ops, ArrayAddAssignMakesANewArray) {
    locals[0] = value("({1})");
    assign_svalue_no_free(&locals[1], &locals[0]);
    push_lvalue(&locals[0]);
    push("({2})");
    f_add_eq(2);
    // Two references were held, so the array couldn't be changed in place without locals[1] seeing
    // it. The variable must point to another array now, while locals[1] still shows the one
    // element.
    EXPECT_NE(locals[0].u.vec, locals[1].u.vec);
    EXPECT_EQ(show(&locals[1]), "({1})");
    EXPECT_EQ(show(sp), "({1,2})");
    pop_stack();
}

TEST_F(Ops, AssignKeepsTheValueAsResult) {
    locals[0] = value("\"old\"");
    push_lvalue(&locals[0]);
    push("\"new\"");
    f_assign(2);
    ASSERT_EQ(depth(), 1);
    EXPECT_EQ(sp->u.string, locals[0].u.string);
    // The string isn't copied: one reference belongs to the stack and one to the variable, which
    // makes 2. A count of 1 would let the pop free the string while the variable still points to
    // it.
    EXPECT_EQ(mstring_header(sp->u.string)->count, 2);
    pop_stack();
    EXPECT_EQ(show(&locals[0]), "\"new\"");
}

// ---------------------------------------------------------------------------
// Increment and decrement

TEST_F(Ops, IncrementAndDecrement) {
    struct {
        efun_handler op;
        // result is what is left on the stack, and after is what the variable then holds. The
        // prefix forms give the same for both, the postfix forms give the old value: x++ on 5
        // leaves 5 and stores 6. Past either end of the range the integer wraps, and on an error
        // the variable is unchanged.
        const char *target, *result, *after;
    } cases[] = {
        {f_inc, "5", "6", "6"},
        {f_dec, "5", "4", "4"},
        {f_post_inc, "5", "5", "6"},
        {f_post_dec, "5", "5", "4"},
        {f_inc, "9223372036854775807", "-9223372036854775808", "-9223372036854775808"},
        {f_post_dec, "-9223372036854775808", "-9223372036854775808", "9223372036854775807"},
        {f_inc, "\"a\"", "!Bad argument 1 to ++x(), received type was String \n", "\"a\""},
        {f_dec, "1.0", "!Bad argument 1 to --x(), received type was Float \n", "1.0"},
        {f_post_inc, "({})", "!Bad argument 1 to x++(), received type was Array \n", "({})"},
        {f_post_dec, "([])", "!Bad argument 1 to x--(), received type was Mapping \n", "([])"},
    };
    for (auto &c : cases) {
        locals[0] = value(c.target);
        push_lvalue(&locals[0]);
        EXPECT_EQ(run(c.op, 1, 0), c.result) << c.target;
        EXPECT_EQ(show(&locals[0]), c.after);
        free_svalue(&locals[0]);
    }
    const std::pair<efun_handler, const char *> non_lvalue[] = {
        {f_inc, "!Non-lvalue argument to ++\n"},
        {f_post_inc, "!Non-lvalue argument to ++\n"},
        {f_dec, "!Non-lvalue argument to --\n"},
        {f_post_dec, "!Non-lvalue argument to --\n"},
    };
    for (auto &[op, message] : non_lvalue) {
        push("1");
        EXPECT_EQ(run(op, 1, 0), message);
    }
}

// The element of an array and a mapping value referenced from a variable
// change in place; a missing mapping key is created with 0.
TEST_F(Ops, IncrementThroughIndexedLvalues) {
    // The containers stay referenced by the variables while push_copy puts a second reference on
    // the stack, so the lvalue leads into the stored container and not into a scratch slot.
    variables[2] = value("({1,2})");
    variables[3] = value("([\"a\":1])");

    push_copy(&variables[2]);
    push("1");
    // This takes the container and the index off the stack and leaves one lvalue, which is why run
    // gets a count of 1. Element 1 then goes from 2 to 3.
    f_push_indexed_lvalue(2);
    EXPECT_EQ(run(f_inc, 1, 0), "3");
    EXPECT_EQ(show(&variables[2]), "({1,3})");

    push_copy(&variables[3]);
    push("\"a\"");
    f_push_indexed_lvalue(2);
    EXPECT_EQ(run(f_post_inc, 1, 0), "1");
    push_copy(&variables[3]);
    push("\"b\"");
    // Key "b" is missing, so making the lvalue inserts it with 0; x-- then gives back 0 and stores
    // -1. For "a" above, x++ gave back 1 and stored 2.
    f_push_indexed_lvalue(2);
    EXPECT_EQ(run(f_post_dec, 1, 0), "0");
    EXPECT_EQ(show(&variables[3]), "([\"a\":2,\"b\":-1])");
}

}  // namespace
