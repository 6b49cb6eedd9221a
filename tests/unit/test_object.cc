// Object records, the object list and name table, living names.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "array.h"
#include "exec.h"
#include "main.h"
#include "object.h"
#include "simulate.h"

namespace {

// Objects made by a test are destructed, unhashed and released at the end.
class ObjectTable : public ::testing::Test {
protected:
    // The name, program and clone flag are set before enter_object_hash, which files the object by
    // them: a clone is placed next to its kin and counted in its program only if they are already
    // there.
    object *make(const char *name, program *prog = nullptr, bool clone = false) {
        object *ob = get_empty_object();
        ob->name = string_copy(name);
        ob->prog = prog;
        if (clone) ob->flags |= O_CLONE;
        enter_object_hash(ob);
        made_.push_back(ob);
        return ob;
    }
    // Unhashing comes first, while the name and program are still in place. The flag must be set
    // before free_object, which treats a last release without O_DESTRUCTED as fatal.
    void remove(object *ob) {
        remove_object_hash(ob);
        ob->flags |= O_DESTRUCTED;
        tot_alloc_dest_object++;
        // The slot is set to null and not erased, so TearDown can call remove while it walks made_
        // and skips objects that a test has removed itself.
        for (auto &m : made_)
            if (m == ob) m = nullptr;
        free_object(ob, "test");
    }
    void TearDown() override {
        for (object *ob : made_)
            if (ob) remove(ob);
        EXPECT_EQ(obj_list, nullptr);
    }
    // The names on the object list, from the head.
    static std::vector<std::string> list_names() {
        std::vector<std::string> names;
        if (!obj_list) return names;
        object *ob = obj_list;
        // The list is a ring whose last next_all leads back to the head, so the end is tested only
        // after a step. An empty list has no head to follow and is answered above.
        do {
            names.push_back(ob->name);
            ob = ob->next_all;
        } while (ob != obj_list);
        return names;
    }
    std::vector<object *> made_;
    program prog_{};  // outlives the objects, which TearDown removes
};

using names = std::vector<std::string>;

TEST_F(ObjectTable, NewObjectsGoToTheHeadAndClonesStayTogether) {
    program &prog = prog_;
    make("room");
    make("obj/sword", &prog);
    // The first clone goes to the head like an ordinary object, the second just before the first
    // and so behind "other". The plain obj/sword shares the program but lacks O_CLONE, so
    // num_clones ends at 2, not 3.
    object *c1 = make("obj/sword#1", &prog, true);
    make("other");
    object *c2 = make("obj/sword#2", &prog, true);
    EXPECT_EQ(list_names(), (names{"other", "obj/sword#2", "obj/sword#1", "obj/sword", "room"}));
    EXPECT_EQ(prog.clones, c2);
    EXPECT_EQ(prog.num_clones, 2);

    remove(c2);  // the newest clone hands over to the next one
    EXPECT_EQ(prog.clones, c1);
    remove(c1);  // the last clone clears the pointer
    EXPECT_EQ(prog.clones, nullptr);
    EXPECT_EQ(prog.num_clones, 0);
}

TEST_F(ObjectTable, ANewCloneAtTheHeadBecomesTheHead) {
    make("a");
    make("b#1", &prog_, true);
    // b#2 goes in before b#1, which is the head, so obj_list has to move too; otherwise the walk
    // would start at b#1 and end with b#2.
    make("b#2", &prog_, true);
    EXPECT_EQ(list_names(), (names{"b#2", "b#1", "a"}));
}

TEST_F(ObjectTable, LookupFindsByExactNameAndMovesToFront) {
    object *a = make("dir/a");
    make("dir/b");
    // The counters are global and keep running across tests, so only differences are compared: one
    // hit and one miss add 2 lookups but 1 found.
    int64_t searches = obj_searches;
    int lookups = user_obj_lookups, found = user_obj_found;
    EXPECT_EQ(lookup_object_hash("dir/a"), a);
    EXPECT_EQ(lookup_object_hash("dir/c"), nullptr);
    EXPECT_EQ(obj_searches, searches + 2);
    EXPECT_EQ(user_obj_lookups, lookups + 2);
    EXPECT_EQ(user_obj_found, found + 1);

    EXPECT_EQ(find_object2("/dir/a.c"), a);
    EXPECT_EQ(find_object2("dir/a.c.c"), a);
    EXPECT_EQ(find_object2("dir/a"), a);
}

TEST_F(ObjectTable, ReleasingACountOfZeroDoesNothing) {
    object *ob = make("permanent");
    uint32_t saved = ob->ref;
    // The true count is kept aside and put back, because TearDown has to release the object for
    // real; with 0 left there, its free_object would do nothing.
    ob->ref = 0;
    free_object(ob, "test");
    add_ref(ob, "test");
    EXPECT_EQ(ob->ref, 0u);
    ob->ref = saved;
}

TEST_F(ObjectTable, LivingNames) {
    object *a = make("a");
    object *b = make("b");
    set_living_name(a, "bob");
    EXPECT_EQ(find_living_object("bob"), nullptr);  // not living yet
    a->flags |= O_ENABLE_COMMANDS;
    b->flags |= O_ENABLE_COMMANDS;
    EXPECT_EQ(find_living_object("bob"), a);
    set_living_name(b, "bob");
    // The caller owns the returned vector and has to free it.
    vector *both = find_living_objects("bob");
    ASSERT_EQ(both->size, 2);
    EXPECT_EQ(both->item[0].u.ob, b);  // newest first in the chain
    EXPECT_EQ(both->item[1].u.ob, a);
    free_vector(both);

    set_living_name(a, "alice");  // replaces the old name
    EXPECT_EQ(find_living_object("bob"), b);
    EXPECT_EQ(find_living_object("alice"), a);
    set_living_name(a, "");  // an empty name removes it
    EXPECT_EQ(a->living_name, nullptr);
    EXPECT_EQ(find_living_object("alice"), nullptr);
    remove_living_name(b);
    EXPECT_EQ(num_living_names, 0);
}

TEST(ObjectTableDeathTest, InconsistenciesAreFatal) {
    // The threadsafe style runs each death statement in a freshly started process, so the objects
    // made in it never reach this process's object list.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            object *a = get_empty_object();
            a->name = string_copy("twin");
            enter_object_hash(a);
            object *b = get_empty_object();
            b->name = string_copy("twin");
            enter_object_hash(b);
        },
        "Duplicate object \"twin\" in object hash table");
    EXPECT_DEATH(
        {
            object *a = get_empty_object();
            a->name = string_copy("alive");
            free_object(a, "test");
        },
        "ref count 0, but not destructed");
}

}  // namespace
