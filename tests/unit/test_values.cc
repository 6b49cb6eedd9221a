// Value references, the value stack and raising errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "array.h"
#include "interpret.h"
#include "main.h"
#include "mapping.h"
#include "mstring.h"
#include "object.h"
#include "simulate.h"
#include "test_support.h"

namespace {

// Builds a bare record without loading any program: everything is zero except the name, the flag
// and one reference, which belongs to the caller. Tests set O_DESTRUCTED before dropping the last
// reference, because that release frees the record.
object *new_object(const char *name, bool destructed) {
    object *ob = static_cast<object *>(xalloc(sizeof(object)));
    memset(ob, 0, sizeof *ob);
    ob->name = string_copy(name);
    ob->ref = 1;
    if (destructed) ob->flags |= O_DESTRUCTED;
    return ob;
}


TEST(FreeSvalue, LeavesIntegerZeroExceptInLvalues) {
    // Taken before the strings are made, so an equal count afterwards proves that the allocated
    // string was released.
    int before = allocd_strings_malloced;
    svalue slots[] = {make_int(7), make_real(2.5),
                      make_string_value(make_mstring("text"), STRING_MSTRING),
                      make_string_value(make_sstring("name"), STRING_SSTRING),
                      make_vector_value(allocate_array(3))};
    for (svalue &v : slots) {
        free_svalue(&v);
        EXPECT_EQ(v.type, T_INTEGER);
        EXPECT_EQ(v.u.number, 0);
    }
    EXPECT_EQ(allocd_strings_malloced, before);
    // The shared string's last reference is gone, so it must have left the table as well.
    EXPECT_EQ(find_sstring("name"), nullptr);

    svalue target = make_int(3);
    svalue lv;
    lv.type = T_LVALUE;
    lv.string_type = 0;
    lv.u.lvalue = &target;
    // An lvalue does not own what it points to, so freeing it leaves both the pointer and the
    // target alone.
    free_svalue(&lv);
    EXPECT_EQ(lv.type, T_LVALUE);
    EXPECT_EQ(lv.u.lvalue, &target);
}

TEST(AssignSvalue, ConstantStringsAreNotCounted) {
    int strings = allocd_strings_malloced + allocd_strings_shared;
    // This text lives on the test's stack. The copies share its address, and neither the counters
    // nor the allocator may be involved when they are freed.
    char text[] = "constant";
    svalue c = make_string_value(text, STRING_CSTRING);
    svalue copy1, copy2;
    assign_svalue_no_free(&copy1, &c);
    assign_svalue_no_free(&copy2, &copy1);
    EXPECT_EQ(copy2.u.string, text);
    free_svalue(&copy1);
    free_svalue(&copy2);
    EXPECT_EQ(allocd_strings_malloced + allocd_strings_shared, strings);
}

TEST(AssignSvalue, CountsReferencesAndSelfAssignmentIsANoOp) {
    svalue a = make_string_value(make_mstring("abc"), STRING_MSTRING);
    svalue b = make_int(1);
    assign_svalue(&b, &a);
    EXPECT_EQ(mstring_header(a.u.string)->count, 2);
    // Both arguments are the same slot, so releasing the old value and taking a new reference must
    // not disturb the count of 2.
    assign_svalue(&b, &b);
    EXPECT_EQ(mstring_header(a.u.string)->count, 2);
    free_svalue(&b);
    EXPECT_EQ(mstring_header(a.u.string)->count, 1);
    free_svalue(&a);

    object *ob = new_object("obj", false);
    svalue ov = make_object_value(ob), ov2;
    assign_svalue_no_free(&ov2, &ov);
    EXPECT_EQ(ob->ref, 2u);
    free_svalue(&ov2);
    EXPECT_EQ(ob->ref, 1u);
    ob->flags |= O_DESTRUCTED;
    free_svalue(&ov);  // the last reference frees the record
}

TEST(CheckForDestr, ArrayOnlyTheOuterLevel) {
    object *dead = new_object("dead", true);
    object *live = new_object("live", false);
    vector *inner = allocate_array(1);
    inner->item[0] = make_object_value(dead);
    // Two slots refer to the dead object, so it needs a second reference besides the one it was
    // created with. The check below releases the outer one, which leaves 1 for the inner array.
    add_ref(dead, "test");
    vector *outer = allocate_array(3);
    outer->item[0] = make_object_value(dead);
    outer->item[1] = make_object_value(live);
    outer->item[2] = make_vector_value(inner);
    svalue v = make_vector_value(outer);

    check_for_destr(&v);
    EXPECT_EQ(outer->item[0].type, T_INTEGER);
    EXPECT_EQ(outer->item[1].type, T_OBJECT);
    EXPECT_EQ(inner->item[0].type, T_OBJECT);  // nested arrays are not visited
    EXPECT_EQ(dead->ref, 1u);
    // The array holds the last references to both objects, so live must be marked destructed
    // before the array is freed.
    live->flags |= O_DESTRUCTED;
    free_svalue(&v);
}

// The two places where a dead object can sit are treated differently: as a key it removes the
// pair, as a value it becomes 0 and the pair stays.
TEST(CheckForDestr, MappingDropsPairsKeyedByDestructedObjects) {
    object *dead = new_object("dead", true);
    mapping *m = allocate_map(4);
    svalue key = make_object_value(dead);  // borrowed: the mapping copies it
    *get_map_lvalue(m, &key, 1) = make_int(1);
    svalue k2 = make_int(5);
    svalue val = make_object_value(dead);
    // References to dead: 1 of the test's own, 2 with the key's copy, 3 here, 4 after the
    // assignment, and 3 once val is freed. The check drops the mapping's two, leaving the test's
    // own for the final free_object.
    add_ref(dead, "test");
    assign_svalue(get_map_lvalue(m, &k2, 1), &val);
    free_svalue(&val);
    ASSERT_EQ(m->card, 2);

    svalue mv = make_mapping_value(m);
    check_for_destr(&mv);
    EXPECT_EQ(m->card, 1);
    EXPECT_EQ(card_mapping(m), 1);
    const svalue *slot = get_map_value(m, &k2);
    EXPECT_EQ(slot->type, T_INTEGER);
    EXPECT_EQ(slot->u.number, 0);
    free_svalue(&mv);
    EXPECT_EQ(dead->ref, 1u);
    free_object(dead, "test");
}

TEST(CheckForDestr, OtherTypesAreAnError) {
    svalue v = make_int(3);
    EXPECT_EQ(expect_lpc_error([&] { check_for_destr(&v); }), "Strange type to check_for_destr.\n");
}

TEST(Error, CaughtErrorCarriesTheMessageWithAStar) {
    // The context is set up by hand because expect_lpc_error strips the star that this test wants
    // to see.
    gdexception ctx{exception, 1};
    exception = &ctx;
    bool caught = false;
    try {
        error("Division by %s\n", "zero");
    } catch (const error_unwind &) {
        caught = true;
    }
    // Restored before the ASSERTs, since one that fails returns at once and would leave exception
    // pointing at a dead local.
    exception = ctx.e_exception;
    ASSERT_TRUE(caught);
    ASSERT_EQ(catch_value.type, T_STRING);
    EXPECT_STREQ(catch_value.u.string, "*Division by zero\n");
    free_svalue(&catch_value);
}

TEST(Error, LongMessagesStayInsideTheBuffer) {
    std::string huge(5000, 'x');
    std::string msg = expect_lpc_error([&] { error("%s", huge.c_str()); });
    // The star and the terminating zero take the two missing bytes; the helper has already removed
    // the star.
    EXPECT_EQ(msg.size(), static_cast<size_t>(ERROR_BUF_SIZE - 2));
}

TEST(Error, UncaughtErrorUnwindsToTheHostContextAndResetsTheStack) {
    push_number(1);
    push_number(2);
    bool completed = with_error_context([] { error("boom\n"); });
    EXPECT_FALSE(completed);
    // An empty stack has sp one below its first slot, so the two numbers pushed outside the
    // context are gone as well.
    EXPECT_EQ(sp, start_of_stack - 1);
    EXPECT_EQ(num_error, 0);
    EXPECT_EQ(exception, nullptr);
    close_debug_log();
}

TEST(ValueStack, AllSlotsAreUsableAndOverflowIsAnLpcError) {
    // The typed helpers and the copying push report the overflow with
    // different texts.
    struct {
        void (*push)();
        const char *message;
    } cases[] = {
        {[] { push_number(1); }, "stack overflow\n"},
        {[] { push_svalue(&const1); }, "Stack overflow\n"},
    };
    for (const auto &c : cases) {
        std::string msg = expect_lpc_error([&] {
            // Pushes one more than the stack holds, so the last push must raise the error.
            for (int i = 0; i < EVALUATOR_STACK_SIZE + 1; i++) c.push();
        });
        EXPECT_EQ(msg, c.message);
        // The stack is exactly full: the failed push left nothing behind, and the caught error did
        // not unwind the values. reset_machine then empties it for the next case.
        EXPECT_EQ(sp - start_of_stack + 1, EVALUATOR_STACK_SIZE);
        reset_machine();
        EXPECT_EQ(sp, start_of_stack - 1);
    }
}

TEST(FatalDeathTest, InvalidValueIsFatal) {
    // In this style the child process runs the test binary afresh instead of continuing from a
    // bare fork, which matters when threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    svalue v;
    v.type = T_INVALID;
    v.string_type = 0;
    v.u.number = 0;
    EXPECT_DEATH(free_svalue(&v), "Invalid value of variable!");
}

TEST(FatalDeathTest, BadStringTypeIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char text[] = "x";
    // 7 is none of the string types, so the copy cannot tell how to take a reference and must stop
    // the process.
    svalue v = make_string_value(text, 7), to;
    EXPECT_DEATH(assign_svalue_no_free(&to, &v), "Bad string type 7");
}

}  // namespace
