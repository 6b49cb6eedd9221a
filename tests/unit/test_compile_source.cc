// Sources through the lexer, the parser and compile_file: the compile
// messages with their line numbers, the layouts of compiled sources and
// the shared strings of their constants.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "compile_by_hand.h"
#include "mstring.h"

namespace {

// ---------------------------------------------------------------------------
// Sources through the lexer, the parser and compile_file.

std::string locals_source(int n) {
    std::string s = "void f() {";
    for (int i = 0; i < n; i++) s += " int v" + std::to_string(i) + ";";
    return s + " }\n";
}

// One row of the table below. The text in what also becomes the test's name, so two rows must
// still differ after their punctuation is replaced by underscores.
struct source_case {
    const char *what;
    std::string source;  // compiled as a.c
    std::string err;     // standard error, exactly
};
// GoogleTest finds this by argument-dependent lookup and prints the short description in place of
// the raw bytes of the struct.
void PrintTo(const source_case &c, std::ostream *os) { *os << c.what; }

// base.c is loaded first (nomask f and v); nobase.c carries no_inherit.
class CompileSource : public ::testing::TestWithParam<source_case> {};

TEST_P(CompileSource, ReportsItsMessages) {
    const source_case &c = GetParam();
    compile_mudlib lib;
    lib.write("base.c", "nomask void f() {}\nnomask int v;\n");
    lib.write("nobase.c", "#pragma no_inherit\nint w;\n");
    // Both parents must be loaded before a.c is compiled: inheriting an unloaded file suspends the
    // compilation without a message, and the inherit cases would then miss their expected text.
    ASSERT_NE(lib.load("base"), nullptr);
    ASSERT_NE(lib.load("nobase"), nullptr);
    compile_result r = lib.compile_source("a.c", c.source);
    EXPECT_EQ(r.err, c.err);
    // A row with a message must give no program, even when the message is the mild "Extra ';'.
    // Ignored.". For a row without one, the empty standard error is what is checked.
    if (!c.err.empty()) {
        EXPECT_EQ(r.prog, nullptr);
    }
    // An empty name shows that the compilation ran to its end instead of stopping to wait for a
    // parent.
    EXPECT_EQ(r.inherit_file, "");
}

std::string m1(const std::string &text, int line) { return msg("a.c", text, line); }

INSTANTIATE_TEST_SUITE_P(
    Messages, CompileSource,
    ::testing::Values(
        source_case{"prototype then body", "int f(int a);\nint f(int a) { return a; }\n", ""},
        source_case{"second body", "void f() {}\nvoid f() {}\n",
                    m1("Redeclaration of function f", 2)},
        source_case{"never defined", "void g();\n", m1("Function g declared but never defined", 2)},
        source_case{"default before non-default", "void f(int a, int b = 2, int c) {}\n",
                    m1("non default argument defined after default one", 1)},
        source_case{"extra semicolon", "void f() {};\n", m1("Extra ';'. Ignored.", 1)},
        source_case{"missing type", "x;\n", m1("Missing type", 1)},
        source_case{"inherit late", "int x;\ninherit \"base\";\n",
                    m1("Inherit after other definitions\n", 2)},
        source_case{"no_inherit", "inherit \"nobase\";\n", m1("Inheriting bad object.\n", 1)},
        source_case{"nomask function", "inherit \"base\";\nvoid f() {}\n",
                    m1("Illegal to redefine nomask function f", 2)},
        source_case{"nomask variable", "inherit \"base\";\nint v;\n",
                    m1("Illegal to redefine 'nomask' variable \"v\"", 2)},
        source_case{"strict types", "#pragma strict_types\nf() {}\n",
                    m1("\"#pragma strict_types\" requires type of function", 2)},
        source_case{"untyped argument", "#pragma strict_types\nint f(a) { return 0; }\n",
                    m1("Missing type for argument", 2)},
        source_case{"argument count",
                    "#pragma strict_types\nint f(int a);\nint f(int a, int b) { return 0; }\n",
                    m1("Incorrect number of arguments", 3) +
                        m1("Function f declared but never defined", 4)},
        source_case{"initialiser type",
                    "#pragma strict_types\nint x = \"s\";\n",
                    m1("Type mismatch ( int vs string ) when initializing x", 2)},
        source_case{"typed constructor", "int <<() {}\n",
                    m1("Constructors and destructors don't have a type", 1)},
        source_case{"constructor arguments", ">>(int a) {}\n",
                    m1("Constructors and destructors don't take arguments", 1)},
        source_case{"abstract constructor", "<<() = 0;\n",
                    m1("Constructors and destructors can't be abstract", 1) +
                        m1("Abstract functions aren't implemented yet", 1)},
        source_case{"abstract non-zero", "int f() = 1;\n",
                    m1("Syntax error", 1) + m1("Abstract functions aren't implemented yet", 1)},
        source_case{"native without module", "int f(string s) = \"atoi\";\n",
                    m1("Undefined interface f() = \"atoi\".\n", 1)},
        source_case{"local twice", "void f() { int a; int a; }\n",
                    m1("redefinition of variable 'a'", 1)},
        source_case{"127 locals", locals_source(127), ""},
        source_case{"128 locals", locals_source(128), m1("Too many local variables", 1)},
        source_case{"typed caller of an unknown function", "void f() { g(); }\n",
                    m1("Undefined function: g", 1)},
        source_case{"link error", "f() { g(); }\n",
                    "/a.c Line: 1 Function g doesn't exist.\n"}),
    [](const ::testing::TestParamInfo<source_case> &param_info) {
        std::string name;
        // GoogleTest accepts just letters, digits and underscores in these names, so "127 locals"
        // becomes "127_locals". The cast matters because isalnum is undefined for negative char
        // values.
        for (const char *p = param_info.param.what; *p; p++)
            name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(CompileSourceLayout, InitialisersConstructorAndEntryTable) {
    compile_mudlib lib;
    compile_result r = lib.compile_source(
        "a.c", "int x = 1;\nint f(int a, int b = 1, int c = 2) { return a; }\n");
    ASSERT_NE(r.prog, nullptr) << r.err;
    program *p = r.prog;
    EXPECT_EQ(byte_at(p, 0), op(F_PUSH_IDENTIFIER_LVALUE));  // the head F_JUMP is gone
    // Checked before the next line uses ctor_index as an index into functions.
    ASSERT_NE(p->ctor_index, 0xffff);
    EXPECT_EQ(p->functions[p->ctor_index].offset, 0);
    const function *f = find_function(p, "f");
    ASSERT_NE(f, nullptr);
    // The entry table has a 16-bit offset for each of the three parameters. Slots 0 and 1 share
    // d1, where the code starts by setting local 1 (b); slot 2 leads to d2, which starts with
    // local 2 (c). Nothing fills in a, as it has no default.
    int d1 = u16_at(p, f->offset), d2 = u16_at(p, f->offset + 4);
    EXPECT_EQ(u16_at(p, f->offset + 2), d1);
    EXPECT_EQ(byte_at(p, d1), op(F_PUSH_LOCAL_VARIABLE_LVALUE));
    EXPECT_EQ(byte_at(p, d1 + 1), 1);
    EXPECT_EQ(byte_at(p, d2), op(F_PUSH_LOCAL_VARIABLE_LVALUE));
    EXPECT_EQ(byte_at(p, d2 + 1), 2);
    // Counted from zero: a is 0, so b, the first parameter with a default, is 1.
    EXPECT_EQ(f->first_default, 1);
}

// f is declared without a type on purpose: in a typed function, a call to a function not yet known
// is an error at once, as the table above shows.
TEST(CompileSourceLayout, ForwardCallIsPatchedToTheLaterDefinition) {
    compile_mudlib lib;
    compile_result r = lib.compile_source("a.c", "f() { g(); }\nvoid g() {}\n");
    ASSERT_NE(r.prog, nullptr) << r.err;
    const function *f = find_function(r.prog, "f");
    ASSERT_NE(f, nullptr);
    int call = f->offset;  // no arguments: the body starts at the entry table
    EXPECT_EQ(byte_at(r.prog, call), op(F_CALL_VIRT));
    EXPECT_EQ(byte_at(r.prog, call + 1), 0);
    // The 16-bit operand is the position of g in the function table, obtained here as a pointer
    // difference.
    EXPECT_EQ(u16_at(r.prog, call + 2), find_function(r.prog, "g") - r.prog->functions);
    EXPECT_EQ(byte_at(r.prog, call + 4), 0);
}

TEST(CompileSourceLayout, InheritTableWithDuplicateAndLabels) {
    compile_mudlib lib;
    lib.write("lib/base.c", "int b1, b2;\n");
    lib.write("lib/mid.c", "inherit \"lib/base\";\nint m;\n");
    ASSERT_NE(lib.load("lib/base"), nullptr);
    ASSERT_NE(lib.load("lib/mid"), nullptr);
    compile_result r = lib.compile_source(
        "a.c", "inherit \"lib/mid\";\nstatic inherit \"lib/base.c\" b;\nint t;\n");
    ASSERT_NE(r.prog, nullptr) << r.err;
    // The number after each @ is the variable offset. base holds b1 and b2 at 0, mid's m follows
    // at 2 and t at 3. The second inherit of base, labelled b, shares offset 0 and so adds no
    // variables; "lib/base.c" and "lib/base" name the same program.
    EXPECT_EQ(inherit_layout(r.prog), "base@0/0 mid@2/0 b@0/180 this@3/0");
}

// The default value of the prototype spans several lines and so does the body of f, which gives
// line records on both sides of the code that goes away.
TEST(CompileSourceLayout, LineNumbersStayOrderedWhenAPrototypeIsRemoved) {
    compile_mudlib lib;
    compile_result r = lib.compile_source(
        "a.c", "void g(int a = 1 +\n 2\n );\nf() { return 1 +\n 2; }\nvoid g(int a) {}\n");
    ASSERT_NE(r.prog, nullptr) << r.err;
    const program *p = r.prog;
    // With fewer than two records the loop below would compare nothing and pass.
    ASSERT_GT(p->sizeof_line_numbers, 1);
    // The order is strict: two records for the same code offset fail as well.
    for (int i = 1; i < p->sizeof_line_numbers; i++)
        EXPECT_LT(p->line_numbers[i - 1].code, p->line_numbers[i].code) << i;
}

// Suspension differs from failure in that the parent's name is set while the message and the error
// count stay empty.
TEST(CompileSourceLayout, InheritOfAnUnloadedFileSuspends) {
    compile_mudlib lib;
    compile_result r = lib.compile_source("a.c", "inherit \"x\";\n");
    EXPECT_EQ(r.prog, nullptr);
    EXPECT_EQ(r.inherit_file, "x");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.num_errors, 0);
}

TEST(CompileSourceLayout, ConstructorBodyRunsAfterTheInitialisers) {
    compile_mudlib lib;
    compile_result r = lib.compile_source("a.c", "int x = 1;\n<<() { x = 2; }\n");
    ASSERT_NE(r.prog, nullptr) << r.err;
    ASSERT_NE(r.prog->ctor_index, 0xffff);
    // The initialisers and the body of "<<" belong to one function, not two.
    EXPECT_EQ(r.prog->num_functions, 1);
    EXPECT_EQ(r.prog->functions[r.prog->ctor_index].offset, 0);
    // x's initialiser: lvalue push (3), 1, assign, pop, then the chain's
    // jump into the body of "<<".
    EXPECT_EQ(byte_at(r.prog, 6), op(F_JUMP));
    // The jump's operand sits right after its opcode and counts from the start of the program, so
    // it can be passed to byte_at as it is.
    int body = u16_at(r.prog, 7);
    EXPECT_EQ(byte_at(r.prog, body), op(F_PUSH_IDENTIFIER_LVALUE));
}

}  // namespace

// Offset of `text` in the program's constant strings.
static unsigned store_offset_of(const program *p, const char *text) {
    // The strings lie back to back, each with its terminating zero, so the next one starts strlen
    // + 1 further on: "ab" at 0 puts its successor at 3. Comparing from these starts keeps the
    // tail of a longer string from matching.
    for (unsigned off = 0; off < p->rodata_size; off += static_cast<unsigned>(strlen(p->rodata + off)) + 1)
        if (strcmp(p->rodata + off, text) == 0) return off;
    // Zero is also a valid offset, so the recorded failure is what tells a missing string apart;
    // the calling test runs on.
    ADD_FAILURE() << "no constant " << text;
    return 0;
}

// F_STRING pushes of one constant share one cached shared string, held by
// the program until it is freed.
TEST(RodataStrings, CountedProgramsCacheTheSharedString) {
    // Taken before the library exists, as the baseline for the last check.
    int shared_before = num_distinct_strings_shared;
    {
        // The inner scope destroys the library, and its programs with it, before the final checks
        // run.
        compile_mudlib lib;
        compile_result r = lib.compile_source("s.c", "string f() { return \"a rare constant text\"; }\n");
        ASSERT_NE(r.prog, nullptr) << r.err;
        unsigned offset = store_offset_of(r.prog, "a rare constant text");
        char *first = prog_rodata_sstring(r.prog, offset);
        char *second = prog_rodata_sstring(r.prog, offset);
        EXPECT_EQ(first, second);
        // The lookup takes no reference of its own, or the count below would be 4.
        EXPECT_EQ(first, find_sstring("a rare constant text"));
        EXPECT_EQ(sstring_header(first)->count, 3);  // the cache's and two pushes
        // The two references handed out above must be given back here; otherwise the string would
        // outlive the program and the checks after the scope would fail.
        free_sstring(first);
        free_sstring(second);
    }
    // Freeing the program released the cached reference.
    EXPECT_EQ(find_sstring("a rare constant text"), nullptr);
    // This also catches other shared strings, such as names, left behind by the compilation.
    EXPECT_EQ(num_distinct_strings_shared, shared_before);
}
