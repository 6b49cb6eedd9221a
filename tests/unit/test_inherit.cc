// Inheritance: inherit tables with labels, duplicates and variable
// offsets, name resolution through them, the nomask rules, suspended
// compilations and the implicit auto program.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "compile_by_hand.h"
#include "mstring.h"

namespace {

// ---------------------------------------------------------------------------
// Inheritance.

// base: two variables and a function; mid inherits base; both are loaded.
class Inheritance : public ::testing::Test {
protected:
    // base has to be loaded before mid, because handle_inherit() returns 1 for a program that is
    // not loaded and suspends the compilation. If either load yields null, the fatal ASSERT keeps
    // the test body from running, so the tests use both pointers unchecked.
    void SetUp() override {
        base_ = lib_.load_by_hand("base", [] {
            define_variable("b1", TYPE_NUMBER);
            define_variable("b2", TYPE_STRING);
            define_function("f", TYPE_VOID);
            define_function("secret", TYPE_MOD_PRIVATE | TYPE_VOID);
        });
        mid_ = lib_.load_by_hand("mid", [] {
            EXPECT_EQ(handle_inherit("base", TYPE_MOD_PUBLIC, nullptr), 0);
            define_variable("m", TYPE_NUMBER);
            define_function("g", TYPE_VOID);
        });
        ASSERT_NE(base_, nullptr);
        ASSERT_NE(mid_, nullptr);
    }
    compile_mudlib lib_;
    object *base_ = nullptr;
    object *mid_ = nullptr;
};

// The number after each "@" is where the entry's variables start in the object. base has two (0
// and 1), mid's m follows at 2 and top's own t at 3. The second entry for base, labelled other,
// points back to 0 instead of adding two more slots.
TEST_F(Inheritance, ProgramInheritedTwiceSharesOneVariableBlock) {
    compile_result r = lib_.compile_by_hand("top.c", [] {
        EXPECT_EQ(handle_inherit("mid", TYPE_MOD_PRIVATE, nullptr), 0);
        EXPECT_EQ(handle_inherit("/base.c", 0, "other"), 0);
        define_variable("t", TYPE_NUMBER);
    });
    ASSERT_NE(r.prog, nullptr) << r.err;
    program *p = r.prog;
    // base came through mid with public, which keeps mid's private off it.
    EXPECT_EQ(inherit_layout(p), "base@0/1000 mid@2/800 other@0/80 this@3/0");
    EXPECT_EQ(p->inherit[0].prog, base_->prog);
    EXPECT_EQ(p->inherit[2].prog, base_->prog);
    EXPECT_EQ(base_->prog->ref, 4);  // its object, mid, top's two entries
    EXPECT_EQ(mid_->prog->ref, 2);
}

TEST_F(Inheritance, NamesResolveThroughLabelsAndInheritIndexes) {
    struct lookup {
        const char *name;
        int found, inherit, index;
    };
    std::vector<lookup> got;
    compile_result r = lib_.compile_by_hand("top.c", [&] {
        handle_inherit("mid", 0, nullptr);
        // Own f hides base's for plain "f" and "this::f" (entry 2), while "::f" skips own
        // definitions and reaches entry 0. "mid::f" ends there too, since mid has f only by
        // inheriting it. The index counts within the program of the entry found, so g is 0 in mid.
        define_function("f", TYPE_VOID);
        for (const char *name :
             {"f", "this::f", "::f", "mid::f", "base::f", "g", "nothing", "mid::g"}) {
            // defined_function() leaves its result in two globals that a later lookup can
            // overwrite, so they are copied in the same pass. They are read only after a hit; a
            // miss is recorded as -1/-1.
            int found = defined_function(name);
            got.push_back({name, found, found ? function_inherit_found : -1,
                           found ? function_index_found : -1});
        }
    });
    ASSERT_NE(r.prog, nullptr) << r.err;
    std::string text;
    for (const lookup &l : got)
        text += std::string(l.name) + "=" + std::to_string(l.found) + "/" +
                std::to_string(l.inherit) + "/" + std::to_string(l.index) + " ";
    // Entries: base 0, mid 1, own 2.  "base::f" names no direct inherit.
    EXPECT_EQ(text,
              "f=1/2/0 this::f=1/2/0 ::f=1/0/0 mid::f=1/0/0 base::f=0/-1/-1 g=1/1/0 "
              "nothing=0/-1/-1 mid::g=1/1/0 ");
}

TEST_F(Inheritance, VariablesResolveOwnFirstAndPrivateOnesAreHidden) {
    std::vector<int> got;
    compile_result r = lib_.compile_by_hand("top.c", [&] {
        handle_inherit("mid", TYPE_MOD_STATIC, nullptr);
        define_variable("m", TYPE_STRING);
        got.push_back(check_declared("m"));
        got.push_back(variable_inherit_found);
        // b2 collects modifiers on the way up: public from mid's inherit of base, static from
        // top's inherit of mid. It is found in entry 0 at index 1, after b1. verify_declared()
        // returns the bare type without them.
        got.push_back(check_declared("b2"));
        got.push_back(variable_inherit_found);
        got.push_back(variable_index_found);
        got.push_back(verify_declared("b2"));
        got.push_back(check_declared("zz"));
    });
    ASSERT_NE(r.prog, nullptr) << r.err;
    const int b2_seen = TYPE_STRING | TYPE_MOD_STATIC | TYPE_MOD_PUBLIC;
    EXPECT_EQ(got, (std::vector<int>{TYPE_STRING, OWN_VARIABLE_FOUND, b2_seen, 0, 1, TYPE_STRING, -1}));
}

TEST_F(Inheritance, InheritMessages) {
    struct inherit_case {
        const char *what;
        void (*declare)();
        const char *err;
    };
    const inherit_case cases[] = {
        {"after definitions",
         [] {
             define_variable("x", TYPE_NUMBER);
             // The result is 0 although the inherit is rejected: 1 marks a suspended compilation,
             // and an error shows only in r.err and the null program.
             EXPECT_EQ(handle_inherit("base", 0, nullptr), 0);
         },
         "Inherit after other definitions\n"},
        {"nomask function overridden",
         [] {
             // base declares neither f nor b1 as nomask; the modifier on the inherit is what puts
             // them under the rule.
             EXPECT_EQ(handle_inherit("base", TYPE_MOD_NO_MASK, nullptr), 0);
             define_function("f", TYPE_VOID);
         },
         "Illegal to redefine nomask function f"},
        {"nomask variable redefined",
         [] {
             EXPECT_EQ(handle_inherit("base", TYPE_MOD_NO_MASK, nullptr), 0);
             define_variable("b1", TYPE_NUMBER);
         },
         "Illegal to redefine 'nomask' variable \"b1\""},
    };
    for (const inherit_case &c : cases) {
        compile_result r = lib_.compile_by_hand("top.c", c.declare);
        EXPECT_EQ(r.prog, nullptr) << c.what;
        EXPECT_EQ(r.err, msg("top.c", c.err, 1)) << c.what;
    }
}

// top.c defines nothing itself: the clash is between two inherits, and one of them being nomask is
// enough. Both have b1 and f, which gives two messages, variable first, each naming the nomask
// program base.c and not other.c.
TEST_F(Inheritance, NomaskNamesMustNotMeetAnotherDefinition) {
    lib_.load_by_hand("other", [] {
        define_variable("b1", TYPE_NUMBER);
        define_function("f", TYPE_VOID);
    });
    compile_result r = lib_.compile_by_hand("top.c", [] {
        handle_inherit("other", 0, nullptr);
        handle_inherit("base", TYPE_MOD_NO_MASK, nullptr);
    });
    EXPECT_EQ(r.prog, nullptr);
    EXPECT_EQ(r.err,
              msg("top.c", "Redefinition of no_mask variable b1 in program base.c.\n", 1) +
                  msg("top.c", "Redefinition of no_mask function f in program base.c.\n", 1));
}

// Each of the three programs has an initialised variable and so a constructor of its own. If the
// nomask rule applied to constructors, init2 would clash with init1, and no program would come
// out.
TEST_F(Inheritance, ConstructorsOfNomaskInheritsDoNotClash) {
    lib_.load_by_hand("init1", [] { define_initialised("i", TYPE_NUMBER, F_CONST1, TYPE_NUMBER); });
    lib_.load_by_hand("init2", [] { define_initialised("j", TYPE_NUMBER, F_CONST1, TYPE_NUMBER); });
    compile_result r = lib_.compile_by_hand("top.c", [] {
        handle_inherit("init1", TYPE_MOD_NO_MASK, nullptr);
        handle_inherit("init2", TYPE_MOD_NO_MASK, nullptr);
        define_initialised("k", TYPE_NUMBER, F_CONST1, TYPE_NUMBER);
    });
    ASSERT_NE(r.prog, nullptr) << r.err;
    EXPECT_NE(r.prog->ctor_index, 0xffff);
}

TEST_F(Inheritance, UnloadedOrStaleInheritsSuspendTheCompilation) {
    compile_result r = lib_.compile_by_hand("top.c", [] {
        // Result 1 suspends the compilation: there is no program but no error either, and
        // inherit_file holds the name that has to be loaded first.
        EXPECT_EQ(handle_inherit("dir/x.c", 0, nullptr), 1);
    });
    EXPECT_EQ(r.prog, nullptr);
    EXPECT_EQ(r.inherit_file, "dir/x.c");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.num_errors, 0);

    // base is recompiled: mid still uses the old base program.
    lib_.unload(base_);
    // The new base gets a program of its own, while mid's inherit table keeps pointing at the old
    // one. That makes mid the stale program, so inherit_file names mid and not base. base_ still
    // points at the unloaded object.
    lib_.load_by_hand("base", [] { define_variable("b1", TYPE_NUMBER); });
    r = lib_.compile_by_hand("top.c", [] { EXPECT_EQ(handle_inherit("mid", 0, nullptr), 1); });
    EXPECT_EQ(r.prog, nullptr);
    EXPECT_EQ(r.inherit_file, "mid");
    EXPECT_EQ(r.err, "");
}

TEST_F(Inheritance, NoInheritProgramIsRefused) {
    // Set after SetUp() has loaded mid, whose own inherit of base would otherwise meet the flag
    // first.
    base_->prog->flags |= PROG_NO_INHERIT;
    compile_result r = lib_.compile_by_hand("top.c", [] { handle_inherit("base", 0, nullptr); });
    EXPECT_EQ(r.prog, nullptr);
    EXPECT_EQ(r.err, msg("top.c", "Inheriting bad object.\n", 1));
}

TEST_F(Inheritance, CallsToInheritedFunctionsRelocate) {
    int call_f = 0, call_qualified = 0, call_secret = 0;
    compile_result r = lib_.compile_by_hand("top.c", [&] {
        handle_inherit("mid", 0, nullptr);
        define_function("h", TYPE_VOID, [&] {
            // Notes the offset at which the next call will start, so that its bytes can be found
            // in the finished program.
            call_f = static_cast<int>(current_program_size());
            emit_unbound_call("f");
            call_qualified = static_cast<int>(current_program_size());
            emit_unbound_call("mid::g");
            call_secret = static_cast<int>(current_program_size());
            emit_unbound_call("secret");
        });
    });
    EXPECT_EQ(r.prog, nullptr);  // the private one is not callable
    EXPECT_EQ(r.err, "/top.c Line: 1 Function secret doesn't exist.\n");
    r = lib_.compile_by_hand("top.c", [&] {
        handle_inherit("mid", 0, nullptr);
        define_function("h", TYPE_VOID, [&] {
            call_f = static_cast<int>(current_program_size());
            emit_unbound_call("f");
            call_qualified = static_cast<int>(current_program_size());
            emit_unbound_call("mid::g");
        });
    });
    ASSERT_NE(r.prog, nullptr) << r.err;
    // A virtual call is the opcode byte, one byte of inherit index and a 16-bit function index: f
    // is function 0 of entry 0. The qualified name gives the non-virtual opcode instead, here with
    // entry 1.
    EXPECT_EQ(byte_at(r.prog, call_f), op(F_CALL_VIRT));
    EXPECT_EQ(byte_at(r.prog, call_f + 1), 0);  // base
    EXPECT_EQ(u16_at(r.prog, call_f + 2), 0);
    EXPECT_EQ(byte_at(r.prog, call_qualified), op(F_CALL_NON_VIRT));
    EXPECT_EQ(byte_at(r.prog, call_qualified + 1), 1);  // mid
    (void)call_secret;
}

TEST(CompileByHand, AutoProgramIsInheritedImplicitlyAndDroppedForAnExplicitInherit) {
    compile_mudlib lib;
    object *autoo = lib.load_by_hand("secure/auto", [] { define_function("a", TYPE_VOID); });
    ASSERT_NE(autoo, nullptr);
    // Set only once secure/auto is loaded; compilations from here on get its entry without asking,
    // as plain.c shows.
    auto_ob = autoo;
    compile_result plain = lib.compile_by_hand("plain.c", [] {});
    ASSERT_NE(plain.prog, nullptr) << plain.err;
    EXPECT_EQ(inherit_layout(plain.prog), "auto@0/0 this@0/0");
    lib.load_by_hand("base", [] { define_variable("v", TYPE_NUMBER); });
    compile_result derived = lib.compile_by_hand("derived.c", [] {
        EXPECT_EQ(defined_function("a"), 1);
        handle_inherit("base", 0, nullptr);
    });
    ASSERT_NE(derived.prog, nullptr) << derived.err;
    // base was compiled with auto_ob set and brings auto's entry with it, so auto must appear once
    // and not twice. Own variables start at 1, after base's v.
    EXPECT_EQ(inherit_layout(derived.prog), "auto@0/0 base@0/0 this@1/0");
    // The auto object's own file does not inherit itself.
    compile_result again = lib.compile_by_hand("secure/auto.c", [] {});
    ASSERT_NE(again.prog, nullptr);
    // The program's own entry is counted, so 1 means nothing inherited.
    EXPECT_EQ(again.prog->num_inherited, 1);
}

}  // namespace
