// The loader, cloning and destruction where LPC code cannot look: the
// compile trace of inherit on demand, the messages printed on the error
// stream, name limits, failed replacements, inventories and shadows built
// by hand, the release of variable blocks and programs, the simul_efun
// object and an object loaded while its own compile messages are logged.
//
// Each test works in a temporary mudlib; whatever it loaded is destructed
// and released again at the end.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "backend.h"
#include "compiler.h"
#include "exec.h"
#include "instrs.h"
#include "interpret.h"
#include "interpret_call.h"
#include "lex.h"
#include "main.h"
#include "master.h"
#include "object.h"
#include "simul_efun.h"
#include "simulate.h"
#include "test_support.h"

namespace {

// Runs the driver's loader on real source files in a scratch directory under /tmp, which serves as
// the mudlib root for one test. SetUp records which objects exist and the totals of variable cells
// and programs, and TearDown destructs the objects the test added and expects both totals to be
// back where they were. In between, a test writes sources, loads them, and sets fields such as
// super, shadowing or flags by hand to reach states it wants. The driver's state is global, so the
// fixture clears or restores what a test may have left behind.
class loader : public ::testing::Test {
protected:
    void SetUp() override {
        // The instruction table belongs to the process, not to one test, so the static flag lets
        // the first test set it up and the others reuse it.
        static bool instrs_ready = false;
        if (!instrs_ready) {
            init_num_args();
            instrs_ready = true;
        }
        old_cwd_ = std::filesystem::current_path();
        char tmpl[] = "/tmp/loader-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        std::filesystem::current_path(root_);
        set_inc_list(nullptr);
        // These globals outlast a test: the cloning tests, for instance, set current_object and
        // rely on the fixture to clear it.
        eval_cost = 0;
        current_object = previous_ob = command_giver = nullptr;
        current_prog = nullptr;
        // The list is circular through next_all, so the walk ends on coming back to its head. An
        // empty list is a null pointer and has to be caught before the do loop.
        if (obj_list) {
            object *ob = obj_list;
            do {
                existing_.insert(ob);
                ob = ob->next_all;
            } while (ob != obj_list);
        }
        variables_before_ = tot_alloc_variable_size;
        programs_before_ = total_num_prog_blocks;
    }

    // The order matters: the driver's own pointers to the master and simul_efun objects are
    // dropped first, then the objects are destructed, then their memory is released, and only
    // after that can the totals be compared.
    void TearDown() override {
        current_object = nullptr;
        // destruct_object keeps the current master and recompiles it in place, as the test of its
        // replacement shows, so it must stop being the master before the loop below.
        master_ob = nullptr;
        resolve_master_fkntab();
        // simul_efun_ob holds a reference of its own besides the object list's; without giving it
        // back the object would never be released.
        if (object *s = simul_efun_ob) {
            simul_efun_ob = nullptr;
            free_object(s, "simul_efun");
        }
        // loaded() returns a copy of the pointers, so destructing does not disturb the iteration.
        // An entry may already be gone by its turn, as when its environment was destructed just
        // before it.
        for (object *ob : loaded()) {
            if (object_destructed(ob)) continue;
            // A resident object would be recompiled instead of destructed and so survive the
            // teardown.
            ob->prog->flags &= static_cast<uint8_t>(~PROG_RESIDENT);
            destruct_object(ob);
        }
        // Destructed objects keep their memory until this call, which is why the totals are
        // checked after it.
        remove_destructed_objects();
        EXPECT_EQ(tot_alloc_variable_size, variables_before_) << "variable blocks left";
        EXPECT_EQ(total_num_prog_blocks, programs_before_) << "programs left";
        // The working directory is moved out of the scratch directory before that is deleted.
        std::filesystem::current_path(old_cwd_);
        std::filesystem::remove_all(root_);
    }

    // The objects on the object list that the test made.
    std::vector<object *> loaded() {
        std::vector<object *> mine;
        if (!obj_list) return mine;
        object *ob = obj_list;
        do {
            if (!existing_.count(ob)) mine.push_back(ob);
            ob = ob->next_all;
        } while (ob != obj_list);
        return mine;
    }

    // An existing file is truncated, so writing the same path again gives the object a new source;
    // the replacement tests depend on it.
    void write(const std::string &path, const std::string &text) {
        std::filesystem::path p = root_ / path;
        if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }

    // Loads `name` without create; a failed load is a test failure.
    object *load(const std::string &name) {
        object *ob = nullptr;
        // An empty string from expect_lpc_error means that no error was raised. On an error ob
        // stays null and the test goes on, so callers check the pointer before using it.
        std::string e = expect_lpc_error([&] { ob = load_object(name.c_str(), 1); });
        EXPECT_EQ(e, "") << "loading " << name;
        return ob;
    }

    // Points master_ob at a freshly loaded secure/master with `source`.
    object *install_master(const std::string &source) {
        write("secure/master.c", source);
        object *m = load("secure/master");
        // The table of applies is resolved only after master_ob points to the new object, because
        // the call takes its master from that global.
        master_ob = m;
        resolve_master_fkntab();
        return m;
    }

    std::filesystem::path old_cwd_, root_;
    std::set<object *> existing_;
    long variables_before_ = 0;
    int programs_before_ = 0;
};

// Links `item` at the head of `env`'s inventory, as a move would.
void put_into(object *item, object *env) {
    // No references are counted and no old environment is left, so the item must not be in an
    // inventory yet. The old head is saved in next_inv before it is overwritten: putting in a and
    // then b gives b, a.
    item->super = env;
    item->next_inv = env->contains;
    env->contains = item;
}

// ---------------------------------------------------------------------------
// Loading

TEST_F(loader, FileInheritingTwoUnloadedFilesCompilesThreeTimes) {
    // Each inherit of an unloaded file abandons the compile, loads that file and starts again from
    // the top. Here a.c stops at b, stops at c on the second attempt, and gets through on the
    // third.
    write("a.c", "inherit \"b\";\ninherit \"c\";\nint f() { return 1; }\n");
    write("b.c", "int g() { return 2; }\n");
    write("c.c", "int h() { return 3; }\n");
    comp_flag = 1;
    testing::internal::CaptureStdout();
    object *a = load("a");
    fflush(stdout);
    std::string trace = testing::internal::GetCapturedStdout();
    // Turned off before the ASSERT, which leaves the test at once on failure and would let later
    // tests run with the trace on.
    comp_flag = 0;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(trace,
              " compiling a.c ... suspended, compiling inherited file(s)\n"
              " compiling b.c ... done\n"
              " compiling a.c ... suspended, compiling inherited file(s)\n"
              " compiling c.c ... done\n"
              " compiling a.c ... done\n");
    EXPECT_NE(find_object2("b"), nullptr);
    EXPECT_NE(find_object2("c"), nullptr);
    EXPECT_EQ(a->flags & O_CREATED, 0) << "loaded without create";
}

TEST_F(loader, ErrorsAndWhatTheyPrintOnTheErrorStream) {
    // The longest name fits (also with ".c" given), one more character is
    // refused instead of being cut to the name of another file.
    std::string longest(196, 'n');
    write(longest + ".c", "int x;\n");
    // This name has 200 characters, and its first 196 are those of the file just written, so
    // cutting it would silently load the wrong file.
    std::string too_long = longest + "EVIL";
    write("dir/x.c", "int x;\n");
    // Neither a directory nor a device is a source file.
    std::filesystem::create_directory(root_ / "d.c");
    // The path exists but leads to a character device, so a mere check for existence would accept
    // it.
    std::filesystem::create_symlink("/dev/null", root_ / "null.c");
    write("with blank.c", "int x;\n");
    // The file names itself with a leading slash and ".c" but is loaded as "self", so the check
    // has to see both spellings as one name.
    write("self.c", "inherit \"/self.c\";\n");
    // An empty message means that the load succeeds. The LPC error and the stderr line are
    // separate texts and may differ in wording, as "path name" and "pathname" do. The depth rows
    // hold the limit from both sides: 42 is accepted, 43 refused.
    struct error_case {
        std::string name;
        int depth;
        std::string message;
        std::string stderr_text;
    } cases[] = {
        {"missing", 0, "File not found: missing.c\n", "File not found: missing.c\n"},
        {longest + "a", 0, "Object name too long.\n", ""},
        {too_long, 0, "Object name too long.\n", ""},
        {too_long + ".c", 0, "Object name too long.\n", ""},
        {"d", 0, "File not found: d.c\n", "File not found: d.c\n"},
        {"null", 0, "File not found: null.c\n", "File not found: null.c\n"},
        // The name is refused before the file system is asked, so the
        // answer is the same whether the file exists or not.
        {"dir/../dir/x", 0, "Illegal path name: dir/../dir/x.c\n", "Illegal pathname: dir/../dir/x.c\n"},
        {"dir/../dir/absent", 0, "Illegal path name: dir/../dir/absent.c\n",
         "Illegal pathname: dir/../dir/absent.c\n"},
        {"with blank", 0, "Illegal path name: with blank.c\n", "Illegal pathname: with blank.c\n"},
        {"self", 0, "Illegal to inherit self.\n", ""},
        {"dir/x", 42, "", ""},
        {"dir/x.c", 43, "Inherit chain too long: dir/x.c\n", "Inherit chain too long for dir/x.c\n"},
    };
    for (const error_case &c : cases) {
        testing::internal::CaptureStderr();
        // The rows run in order: dir/x is already loaded when the last one asks for it at depth
        // 43, so the depth is refused even for a name that has an object.
        std::string e = expect_lpc_error([&] { load_object(c.name.c_str(), 1, nullptr, c.depth); });
        EXPECT_EQ(e, c.message) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text) << c.name;
    }
    // A refused load must leave no object behind under its name.
    EXPECT_EQ(find_object2("self"), nullptr);
    EXPECT_EQ(find_object2("d"), nullptr);
    // With the slash and ".c" this argument has 199 characters, yet it is accepted: the limit of
    // 196 applies to the name without them.
    EXPECT_NE(load_object(("/" + longest + ".c").c_str(), 1, nullptr, 0), nullptr) << "the longest name";
}

TEST_F(loader, ReplacementThatDoesNotCompileLeavesTheOldObject) {
    write("res.c", "#pragma resident\nint v = 1;\n");
    object *ob = load("res");
    ASSERT_NE(ob, nullptr);
    program *old = ob->prog;
    write("res.c", "#pragma resident\nint f( {\n");
    testing::internal::CaptureStderr();
    std::string e = expect_lpc_error([&] { destruct_object(ob); });
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(e, "Can not compile the new res.c, aborting destruction of the old.\n");
    EXPECT_FALSE(object_destructed(ob));
    EXPECT_EQ(ob->prog, old);
    EXPECT_EQ(find_object2("res"), ob);
    // A replaced copy carries the suffix "#0", as the next test shows; after a failed compile no
    // object may be left under that name.
    EXPECT_EQ(find_object2("res#0"), nullptr);
}

TEST_F(loader, ReplacingTheMasterRebindsItsApplies) {
    object *m = install_master(
        "int generation = 1;\n"
        "void recreate(object old) { generation = 2; }\n");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(apply_master_ob(M_GET_MUD_NAME, 0), nullptr) << "not defined yet";
    write("secure/master.c",
          "int generation = 1;\n"
          "void recreate(object old) { generation = 2; }\n"
          "string get_mud_name() { return \"v\" + generation; }\n");
    m->flags |= O_CREATED;  // so that the new code is asked to recreate
    std::string e = expect_lpc_error([&] { destruct_object(m); });
    EXPECT_EQ(e, "");
    // The object keeps its address while its program changes, so pointers to the master held
    // elsewhere stay valid.
    EXPECT_EQ(master_ob, m);
    EXPECT_FALSE(object_destructed(m));
    // Getting an answer at all shows that the table of applies was resolved again, for this apply
    // gave null before. The new code starts with generation 1 and recreate sets it to 2, hence
    // "v2"; "v1" would mean that recreate was not run.
    svalue *name = apply_master_ob(M_GET_MUD_NAME, 0);
    ASSERT_NE(name, nullptr);
    ASSERT_EQ(name->type, T_STRING);
    EXPECT_STREQ(name->u.string, "v2");
    // The old code lives on in a destructed copy until the next remove_destructed_objects, here
    // the one in TearDown.
    object *old_copy = obj_list_destruct;
    ASSERT_NE(old_copy, nullptr);
    EXPECT_STREQ(old_copy->name, "secure/master#0");
    free_svalue(name);
}

// An object that the master's log_error loads while its own compile
// messages are being handed over: the second object of that name is not
// entered (that would be fatal); the load returns the one that exists.
TEST_F(loader, ObjectLoadedByLogErrorDuringItsOwnLoadIsKept) {
    ASSERT_NE(install_master("static int busy;\n"
                             "void log_error(string file, string message) {\n"
                             "    if (busy) return;\n"
                             "    busy = 1;\n"
                             "    call_other(file, \"ping\");\n"
                             "    busy = 0;\n"
                             "}\n"),
              nullptr);
    // The unknown escape \q produces a compile message without failing the compile, which is what
    // calls log_error in the middle of the load. The busy flag in the master stops the nested
    // compile's own message from recursing.
    write("warns.c", "string s = \"\\q\";\nint ping() { return 1; }\n");
    testing::internal::CaptureStderr();
    object *ob = load("warns");
    testing::internal::GetCapturedStderr();
    ASSERT_NE(ob, nullptr);
    EXPECT_EQ(find_object2("warns"), ob);
    // The outer load asks for no create, so the flag can only come from the load made by
    // call_other.
    EXPECT_NE(ob->flags & O_CREATED, 0) << "the nested load ran create";
}

// ---------------------------------------------------------------------------
// Cloning

TEST_F(loader, CloneNumberTakenByALoadedFileIsSkipped) {
    write("p.c", "int x;\n");
    // Asking for a name uses up its number, so the next clone would get the one after. If peek is
    // "p#5", the file made below is "p#6" and the clone has to become "p#7". The returned string
    // is the caller's to free.
    char *peek = make_new_name("p");
    int next = atoi(strchr(peek, '#') + 1) + 1;
    free(peek);
    std::string taken = "p#" + std::to_string(next);
    write(taken + ".c", "int y;\n");
    object *blocker = load(taken);
    ASSERT_NE(blocker, nullptr);
    object *bp = load("p");
    current_object = bp;
    object *clone = nullptr;
    EXPECT_EQ(expect_lpc_error([&] { clone = clone_object("p"); }), "");
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(std::string(clone->name), "p#" + std::to_string(next + 1));
    EXPECT_EQ(find_object2(taken.c_str()), blocker);
}

TEST_F(loader, CloningAnObjectInsideAnotherIsRefused) {
    write("room.c", "int x;\n");
    write("thing.c", "int y;\n");
    object *room = load("room"), *thing = load("thing");
    put_into(thing, room);
    current_object = room;
    EXPECT_EQ(expect_lpc_error([] { clone_object("thing"); }),
              "Cloning a bad object! (No Master, Master in environment or Master is clone)\n");
    // The links were made by hand and are undone by hand, so TearDown destructs the two objects
    // independently.
    thing->super = nullptr;
    room->contains = nullptr;
}

// ---------------------------------------------------------------------------
// Destruction

TEST_F(loader, InventoryGoesWithItsEnvironmentButAResidentItemIsReplaced) {
    write("room.c", "int x;\n");
    write("thing.c", "int y;\n");
    write("keeper.c", "#pragma resident\nint z;\n");
    object *room = load("room"), *thing = load("thing"), *keeper = load("keeper");
    program *keeper_prog = keeper->prog;
    put_into(thing, room);
    put_into(keeper, room);
    // The inventory is now keeper, thing. The ordinary item is destructed along with the room,
    // while the resident one gets a new program and loses its environment, which no longer exists.
    EXPECT_EQ(expect_lpc_error([&] { destruct_object(room); }), "");
    EXPECT_TRUE(object_destructed(room));
    EXPECT_TRUE(object_destructed(thing));
    EXPECT_FALSE(object_destructed(keeper));
    EXPECT_NE(keeper->prog, keeper_prog) << "recompiled in place";
    EXPECT_EQ(keeper->super, nullptr) << "left the destructed environment";
}

TEST_F(loader, DestructedItemLeavesItsEnvironment) {
    write("room.c", "int x;\n");
    write("a.c", "int a;\n");
    write("b.c", "int b;\n");
    object *room = load("room"), *a = load("a"), *b = load("b");
    put_into(a, room);
    put_into(b, room);  // inventory: b, a
    // b is the head of the list, so the room's own pointer has to move on to a; destructing a
    // afterwards covers the last item.
    destruct_object(b);
    EXPECT_EQ(room->contains, a);
    EXPECT_EQ(a->next_inv, nullptr);
    destruct_object(a);
    EXPECT_EQ(room->contains, nullptr);
}

// base <- middle <- top, each link holding a reference both ways.
TEST_F(loader, ShadowsAreCutOutOfTheChainWithTheirReferences) {
    write("base.c", "int x;\n");
    write("middle.c", "int y;\n");
    write("top.c", "int z;\n");
    object *base = load("base"), *middle = load("middle"), *top = load("top");
    // shadowed points to the object above and shadowing to the one below, and each pointer owns a
    // reference to its target. With the object list's reference, base and top come to 2 and middle
    // to 3.
    auto link = [](object *below, object *above) {
        below->shadowed = above;
        above->shadowing = below;
        add_ref(below, "test");
        add_ref(above, "test");
    };
    link(base, middle);
    link(middle, top);
    // base and top each lose the reference from middle and gain one from the other, so both counts
    // stay at 2.
    destruct_object(middle);
    EXPECT_EQ(base->shadowed, top);
    EXPECT_EQ(top->shadowing, base);
    EXPECT_EQ(base->ref, 2u);
    EXPECT_EQ(top->ref, 2u);
    EXPECT_EQ(middle->shadowing, nullptr);
    EXPECT_EQ(middle->shadowed, nullptr);

    destruct_object(base);
    EXPECT_EQ(top->shadowing, nullptr) << "no shadow points at a destructed object";
    EXPECT_FALSE(object_destructed(top));
    // Only the object list's reference remains.
    EXPECT_EQ(top->ref, 1u);
}

TEST_F(loader, ReleaseReturnsVariableBlocksAndPrograms) {
    write("base.c", "int a, b;\n");
    write("v.c", "inherit \"base\";\nint c, d, e;\n");
    object *v = load("v");
    ASSERT_NE(v, nullptr);
    object *base = find_object2("base");
    const long cell = sizeof(svalue);
    // base: 2 + 1 cells; v: 2 inherited + 3 own + 1.
    EXPECT_EQ(tot_alloc_variable_size - variables_before_, (3 + 6) * cell);
    current_object = v;
    object *clone = nullptr;
    EXPECT_EQ(expect_lpc_error([&] { clone = clone_object("v"); }), "");
    current_object = nullptr;
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->prog, v->prog);
    // A clone has its own variables but shares the program, so this count rises while the number
    // of programs does not.
    EXPECT_EQ(v->prog->ref, 2);
    int programs_loaded = total_num_prog_blocks;

    // Before this there are 3 cells for base and 6 each for v and the clone, 15 in all. Releasing
    // the last two takes 12 away and leaves base's 3.
    destruct_object(clone);
    destruct_object(v);
    remove_destructed_objects();
    EXPECT_EQ(tot_alloc_variable_size - variables_before_, 3 * cell);
    EXPECT_EQ(total_num_prog_blocks, programs_loaded - 1) << "v's program is gone";
    EXPECT_EQ(base->prog->ref, 1) << "the inheritance reference went with it";
}

// ---------------------------------------------------------------------------
// The simul_efun object

TEST_F(loader, SimulEfunObject) {
    // An object is made only if the file compiles and defines at least one function. The last row
    // shows that an unloaded inherited file is an error here, not loaded on demand as in
    // load_object.
    struct simul_case {
        const char *source;
        const char *out;
        bool object_made;
    } cases[] = {
        {"string hi() { return \"hi\"; }\nint two() { return 2; }\n",
         "secure/simul_efun.c loaded: 2 functions\n", true},
        {"int only_a_variable;\n", "secure/simul_efun.c loaded: 0 functions\n", false},
        {"int f( {\n", "Error in secure/simul_efun.c.\n", false},
        {"inherit \"not_loaded\";\nint f() { return 1; }\n", "Error in secure/simul_efun.c.\n", false},
    };
    for (const simul_case &c : cases) {
        write("secure/simul_efun.c", c.source);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        get_simul_efun();
        fflush(stdout);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.source;
        // Even after the row that stops at an inherit, no inherited file may be left pending for
        // the next compile.
        EXPECT_EQ(inherit_file, nullptr);
        ASSERT_EQ(simul_efun_ob != nullptr, c.object_made) << c.source;
        if (!simul_efun_ob) continue;
        object *s = simul_efun_ob;
        EXPECT_STREQ(s->name, "secure/simul_efun");
        EXPECT_EQ(find_object2("secure/simul_efun"), s);
        EXPECT_NE(s->prog->flags & PROG_RESIDENT, 0);
        EXPECT_EQ(s->flags & O_CREATED, 0) << "create is not run";
        EXPECT_EQ(s->ref, 2u) << "the list's and simul_efun_ob's";
        // The same steps as in TearDown, taken here so that the next row starts without an object
        // of this name.
        simul_efun_ob = nullptr;
        free_object(s, "simul_efun");
        s->prog->flags &= static_cast<uint8_t>(~PROG_RESIDENT);
        destruct_object(s);
        remove_destructed_objects();
    }
}

}  // namespace
