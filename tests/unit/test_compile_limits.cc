// The width limits of the program format, each at the limit and one past
// it: every count and index that the finished program keeps in 16 bits (the
// function hash in 15), and the element count of an aggregate.  Past a
// limit the compilation fails with its message and nothing is assembled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compile_by_hand.h"
#include "mstring.h"

namespace {

std::string numbered(const char *prefix, int i) { return prefix + std::to_string(i); }

// Every function is found from its home slot along its chain.
bool every_function_hashed(const program *p) {
    for (int j = 0; j < p->num_functions; j++) {
        int slot = static_cast<int>(function_name_hash(p->functions[j].name) % p->num_functions);
        int steps = 0;
        while (slot != -1 && p->func_hash[slot].name != p->functions[j].name) {
            slot = p->func_hash[slot].next_hashed_function;
            if (++steps > p->num_functions) return false;
        }
        if (slot == -1 || p->func_hash[slot].func_index != j) return false;
    }
    return true;
}

TEST(CompileLimits, FunctionsUpTo32767) {
    for (int count : {MAX_FUNCTIONS, MAX_FUNCTIONS + 1}) {
        compile_mudlib lib;
        compile_result r = lib.compile_by_hand("a.c", [count] {
            for (int i = 0; i < count; i++)
                define_new_function(numbered("f", i).c_str(), 0, 0, 0, TYPE_VOID, 0);
        });
        if (count == MAX_FUNCTIONS) {
            ASSERT_NE(r.prog, nullptr) << r.err;
            EXPECT_EQ(r.prog->num_functions, MAX_FUNCTIONS);
            EXPECT_TRUE(every_function_hashed(r.prog));
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.prog, nullptr);
            EXPECT_EQ(r.err, msg("a.c", "Too many functions (at most 32767 in one program)", 1));
        }
    }
}

TEST(CompileLimits, ManyFunctionsInASourceAreRefusedWithoutAssembly) {
    compile_mudlib lib;
    std::string source;
    for (int i = 0; i < 40000; i++) source += "void f" + std::to_string(i) + "() {}\n";
    compile_result r = lib.compile_source("a.c", source);
    EXPECT_EQ(r.prog, nullptr);
    EXPECT_EQ(r.err, msg("a.c", "Too many functions (at most 32767 in one program)", 32768) +
                         msg("a.c", "Program too large", 40001));
}

TEST(CompileLimits, RodataUpTo65535Bytes) {
    for (int last : {34, 35}) {
        compile_mudlib lib;
        compile_result r = lib.compile_by_hand("a.c", [last] {
            // 655 texts of 100 bytes and one of last + 1: 65535 bytes with
            // a last text of 34 characters.
            for (int i = 0; i < 655; i++) {
                std::string text = numbered("s", i);
                text.resize(99, '.');
                store_prog_string(text.c_str());
            }
            store_prog_string(std::string(last, 'z').c_str());
        });
        if (last == 34) {
            ASSERT_NE(r.prog, nullptr) << r.err;
            EXPECT_EQ(r.prog->rodata_size, 65535);
            EXPECT_EQ(std::string(r.prog->rodata + 65500), std::string(34, 'z'));
        } else {
            EXPECT_EQ(r.prog, nullptr);
            EXPECT_EQ(r.err, msg("a.c", "Too large rodata segment!\n", 1));
        }
    }
}

TEST(CompileLimits, OwnVariablesUpTo255) {
    for (int count : {MAX_PROGRAM_VARIABLES, MAX_PROGRAM_VARIABLES + 1}) {
        compile_mudlib lib;
        compile_result r = lib.compile_by_hand("a.c", [count] {
            for (int i = 0; i < count; i++) define_variable(numbered("v", i).c_str(), TYPE_NUMBER);
        });
        if (count == MAX_PROGRAM_VARIABLES) {
            ASSERT_NE(r.prog, nullptr) << r.err;
            EXPECT_EQ(r.prog->num_variables, 255);
        } else {
            EXPECT_EQ(r.prog, nullptr);
            EXPECT_EQ(r.err, msg("a.c", "Too many global variables", 1));
        }
    }
}

// 257 programs of 255 variables fill the 16-bit variable offsets exactly.
TEST(CompileLimits, ObjectVariablesUpTo65535) {
    compile_mudlib lib;
    for (int k = 0; k < 258; k++) {
        ASSERT_NE(lib.load_by_hand(numbered("v", k), [k] {
            for (int i = 0; i < MAX_PROGRAM_VARIABLES; i++)
                define_variable((numbered("x", k) + "_" + std::to_string(i)).c_str(), TYPE_NUMBER);
        }), nullptr);
    }
    for (int programs : {257, 258}) {
        compile_result r = lib.compile_by_hand(numbered("top", programs) + ".c", [programs] {
            for (int k = 0; k < programs; k++)
                handle_inherit(numbered("v", k).c_str(), 0, nullptr);
        });
        if (programs == 257) {
            ASSERT_NE(r.prog, nullptr) << r.err;
            EXPECT_EQ(r.prog->inherit[256].variable_index_offset, 256 * 255);
        } else {
            EXPECT_EQ(r.prog, nullptr);
            EXPECT_EQ(r.err, msg("top258.c", "Too many variables (with the inherited ones)", 1));
        }
    }
}

TEST(CompileLimits, AggregatesUpTo65535Elements) {
    compile_mudlib lib;
    // The code of so many elements outgrows the program as well; the
    // count is refused rather than wrapped.
    std::string elements = "0";
    for (int i = 1; i < 65536; i++) elements += ",0";
    compile_result r = lib.compile_source("a.c", "mixed f() { return ({ " + elements + " }); }\n");
    EXPECT_EQ(r.prog, nullptr);
    EXPECT_EQ(r.err, msg("a.c", "Too many elements in an array or mapping constant", 1) +
                         msg("a.c", "Program too large", 2));
}

TEST(CompileLimits, IncludeRecordsUpTo65535Bytes) {
    compile_mudlib lib;
    lib.write("x.h", "");
    std::string source;
    for (int i = 0; i < 6000; i++) source += "#include \"x.h\"\n";
    compile_result r = lib.compile_source("a.c", source);
    EXPECT_EQ(r.prog, nullptr);
    EXPECT_EQ(r.err, msg("a.c", "Too many include files", 6001));
}

}  // namespace
