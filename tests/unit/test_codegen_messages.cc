// The compile errors of statements, expressions and calls with their texts
// and lines, and the limits of the code generator: nesting, argument counts,
// and broken or random sources that must fail without a crash.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codegen_support.h"

namespace {

// ---------------------------------------------------------------------------
// Messages

struct message_case {
    // Also the source of the test's name, so within one group two texts must still differ after
    // their punctuation has been replaced.
    const char *what;
    std::string source;  // compiled as a.c
    std::string err;     // its standard error, exactly
};
// Found by GoogleTest through the argument's type, so it has to stay in the namespace of
// message_case. A failing case is then shown by its short description instead of a dump of the
// whole structure.
void PrintTo(const message_case &c, std::ostream *os) { *os << c.what; }

std::string m(const std::string &text, int line) {
    return "a.c: " + text + " line " + std::to_string(line) + "\n";
}

const std::string strict = "#pragma strict_types\n";

// Holds no state of its own. It ties the three groups of cases below to the one test body, so a
// change to that body affects statements, types and calls alike.
class CodegenMessages : public ::testing::TestWithParam<message_case> {};

TEST_P(CodegenMessages, AreReportedWithTheirLines) {
    // The parameter is owned by the test framework and outlives the body, so a reference is
    // enough.
    const message_case &c = GetParam();
    compile_mudlib lib;
    // Only the cases that inherit "base" need this program, but it is prepared for each case, so
    // every source is compiled in the same surroundings. Its one function is private, which is
    // what those cases try to reach.
    lib.write("base.c", "private int hidden() { return 1; }\n");
    ASSERT_NE(lib.load("base"), nullptr);
    compile_result r = lib.compile_source("a.c", c.source);
    // The whole output is compared, not searched for a part. A second message caused by the first
    // error, a different order or another line number makes the case fail, so the expected text
    // also shows that the parser recovered where it should.
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.prog, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Statements, CodegenMessages,
    ::testing::Values(
        message_case{"syntax error", "void f() {\n  1 1;\n}\n", m("syntax error", 2)},
        // An error inside the value of an assignment resumes at the next
        // assignment operator.
        message_case{"recovery at an assignment", "void f() { int a;\n  a = 1 +;\n  a = 2;\n}\n",
                     m("syntax error", 2) + m("Illegal LHS", 3)},
        message_case{"recovery at the next statement",
                     "void f() {\n  1 +;\n  y;\n}\n",
                     m("syntax error", 2) + m("Variable y not declared!", 3)},
        message_case{"error before assignment", "void f() { int a;\n  a a = 1;\n}\n",
                     m("syntax error", 2) + m("Illegal LHS", 2)},
        message_case{"break outside", "void f() { break; }\n",
                     m("break statement outside loop", 1)},
        message_case{"continue in switch only",
                     "void f(int x) { switch (x) { case 1: continue; } }\n",
                     m("continue statement outside loop", 1)},
        message_case{"case outside", "void f() {\n case 1: ;\n}\n", m("Case outside switch", 2)},
        message_case{"default outside", "void f() { default: ; }\n", m("Default outside switch", 1)},
        message_case{"duplicate default",
                     "void f(int x) { switch (x) { default: ;\n default: ; } }\n",
                     m("Duplicate default", 2)},
        message_case{"mixed labels",
                     "void f(int x) { switch (x) { case 1: ;\n case \"x\": ; } }\n",
                     m("Mixed case label list not allowed", 2)},
        message_case{"range bounds of two kinds",
                     "void f(int x) { switch (x) { case 1..\"x\": ; } }\n",
                     m("Mixed case label list not allowed", 1) +
                         m("Incompatible types in case label range bounds", 1)},
        message_case{"inside a range",
                     "void f(int x) { switch (x) {\n case 1..3: ;\n case 2: ; } }\n",
                     m("Duplicate case label (line 2)", 3)},
        message_case{"same label twice",
                     "void f(int x) { switch (x) {\n case 1: ;\n\n case 1: ; } }\n",
                     m("Duplicate case label (line 2)", 4)},
        message_case{"range over a later label",
                     "void f(int x) { switch (x) {\n case 5: ;\n case 1..7: ; } }\n",
                     m("Duplicate case label (line 2)", 3)},
        message_case{"division by zero in a label",
                     "void f(int x) { switch (x) { case 1 / 0: ; } }\n",
                     m("Division by zero in case label", 1)},
        message_case{"undeclared", "void f() { y = 1; }\n",
                     m("Variable y not declared!", 1) + m("Illegal LHS", 1)},
        message_case{"sscanf into a value", "void f(string s) { sscanf(s, \"%d\", f); }\n",
                     m("Illegal lvalue", 1)},
        message_case{"loop variable is gone",
                     "void f(int *a) { foreach (int x : a) ; x; }\n",
                     m("Variable x not declared!", 1)}),
    [](const ::testing::TestParamInfo<message_case> &param_info) {
        // GoogleTest accepts only letters, digits and underscores in a test name, so anything else
        // becomes an underscore: "case outside" turns into case_outside. The cast matters because
        // isalnum is undefined for negative values, which a plain char may hold.
        std::string name;
        for (const char *p = param_info.param.what; *p; p++)
            name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// The functions here declare a return type, and that is what turns the checks on. Type names are
// printed with a trailing space inside the quotes, and a message about two types is split over two
// lines, the second padded to line up with the first; the expected texts must keep that spacing.
// In the case of three compound assignments only one message is expected, so s += 1 and a *= 2 are
// shown to be accepted while s -= 1 is refused. Binary operators report each bad operand
// separately: o * 2 gives one message for the object and one for the int.
INSTANTIATE_TEST_SUITE_P(
    Types, CodegenMessages,
    ::testing::Values(
        message_case{"bad assignment", "void f() { int a; a = \"x\"; }\n",
                     m("Bad assignment. Rhs: \"string \"", 1)},
        message_case{"string += int is fine, -= is not",
                     "void f() { string s; int *a; s += 1; a *= 2; s -= 1; }\n",
                     m("Bad assignment. Rhs: \"int \"", 1)},
        message_case{"local initialiser", "void f() { int a = \"x\"; }\n",
                     m("Type mismatch ( int vs string ) when initializing a", 1)},
        message_case{"string element", "void f(string s) { string c = s[0]; }\n",
                     m("Type mismatch ( string vs int ) when initializing c", 1)},
        message_case{"conditional", "mixed f(int c) { return c ? 1 : \"x\"; }\n",
                     m("Different types in ?: expr: \"int \"", 1) +
                         m("                      and : \"string \"", 1)},
        message_case{"return without value", "int f() { return; }\n",
                     m("Must return a value for a function declared: \"int \"", 1)},
        message_case{"return type", "string f() { return 1; }\n",
                     m("Return type not matching: \"string \"", 1)},
        message_case{"equality of kinds", "int f(string s) { return s == 1; }\n",
                     m("== always false because of different types: \"string \"", 1) +
                         m("                               compared to: \"int \"", 1)},
        message_case{"bitwise", "int f(string s) { return s | 1; }\n",
                     m("Bad argument 1 to |: \"string \"", 1)},
        message_case{"shift", "int f(float x) { return 1 << x; }\n",
                     m("Bad argument number 2 to '<<': \"float \"", 1)},
        message_case{"subtract", "int f(int *a) { return a - 1; }\n",
                     m("Bad argument number 2 to '-': \"int \"", 1)},
        message_case{"subtract arrays and mixed", "mixed f(int *a, mixed m) { return m - a; }\n",
                     m("Arguments to '-' don't match", 1)},
        message_case{"multiply", "mixed f(object o) { return o * 2; }\n",
                     m("Bad argument number 1 to '*': \"object \"", 1) +
                         m("Bad argument number 2 to '*': \"int \"", 1)},
        message_case{"divide", "int f(string s) { return 4 / s; }\n",
                     m("Bad argument number 2 to '/': \"string \"", 1)},
        message_case{"compose", "function f(int i) { return i @ i; }\n",
                     m("Bad argument number 1 to '@': \"int \"", 1) +
                         m("Bad argument number 2 to '@': \"int \"", 1)},
        message_case{"unary minus", "string f(string s) { return -s; }\n",
                     m("Bad argument to unary '-': \"string \"", 1)},
        message_case{"increment", "void f(string s) { s++; }\n",
                     m("Bad argument to ++: \"string \"", 1)},
        message_case{"cast", "int f(string s) { return (int)s; }\n",
                     m("Casts are only legal for type mixed, or when unknown: \"string \"", 1)},
        message_case{"indexing", "mixed f(object o, string i) { return o[i]; }\n",
                     m("Bad type to indexed value: \"object \"", 1) +
                         m("Bad type of index: \"string \"", 1)},
        // Under type checking only a declared mapping takes other indices:
        // a mixed value that holds one is cast to mapping first.
        message_case{"string index on an array", "mixed f(mixed *a) { return a[\"k\"]; }\n",
                     m("Bad type of index: \"string \"", 1)},
        message_case{"string index on a mixed value", "mixed f(mixed v) { return v[\"k\"]; }\n",
                     m("Bad type of index: \"string \"", 1)},
        message_case{"float index on a string", "int f(string s) { return s[1.5]; }\n",
                     m("Bad type of index: \"float \"", 1)},
        message_case{"range", "int f(int x) { return x[1..2]; }\n",
                     m("Bad type to indexed value: \"int \"", 1) +
                         m("Bad type of argument used for range: \"int \"", 1)},
        message_case{"unary &", "function f(int i) { return &i(1); }\n",
                     m("Bad argument to unary '&': \"int \"", 1)}),
    [](const ::testing::TestParamInfo<message_case> &param_info) {
        // As in the group above: "return type" becomes return_type. Names are compared within one
        // group, so a description may come back in another group.
        std::string name;
        for (const char *p = param_info.param.what; *p; p++)
            name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// The first two cases differ only in the return type of f, and the error then comes from different
// stages. In a typed function the compiler refuses the unknown g at the call, in the form used by
// m(). In an untyped one the call is left open until the program is assembled, which has its own
// wording with a leading slash and "Line:". Two wrong calls on one line, g() and g(1, 2), give two
// identical messages, as neither suppresses the other. The cases about hidden cover both a call
// and a use as a value.
INSTANTIATE_TEST_SUITE_P(
    Calls, CodegenMessages,
    ::testing::Values(
        message_case{"undefined in a typed function", "void f() { g(); }\n",
                     m("Undefined function: g", 1)},
        message_case{"untyped callers only fail at assembly", "f() { g(); }\n",
                     "/a.c Line: 1 Function g doesn't exist.\n"},
        message_case{"call of a non-function", "f() { int i; i(1); }\n",
                     m("Call of non-function", 1)},
        message_case{"call of a non-function value", "f() { (1)(2); }\n",
                     m("Call of non-function", 1)},
        message_case{"unknown efun", "void f() { efun::nothing(); }\n",
                     m("Unknown efun: nothing", 1)},
        message_case{"qualified undefined", "void f() { ::g(); }\n", m("Function ::g undefined", 1)},
        message_case{"private inherited as a value",
                     "inherit \"base\";\nvoid f() { function v;\n v = hidden; }\n",
                     m("Function hidden marked 'private'", 3)},
        message_case{"private inherited",
                     "inherit \"base\";\nvoid f() {\n hidden(); }\n",
                     m("Function hidden marked 'private'", 3)},
        message_case{"too few to a built-in", "void f() { strlen(); }\n",
                     m("Too few arguments to strlen", 1)},
        message_case{"too many to a built-in", "void f() { this_object(1, 2); }\n",
                     m("Too many arguments to this_object", 1)},
        message_case{"argument type of a built-in", "void f() { explode(1, \"a\"); }\n",
                     m("Bad argument 1 type to efun explode()", 1)},
        message_case{"argument count of an own function",
                     "int g(int a) { return a; }\nvoid f() { g(); g(1, 2); }\n",
                     m("Wrong number of arguments to g", 2) +
                         m("Wrong number of arguments to g", 2)},
        message_case{"argument type of an own function",
                     "int g(string s) { return 0; }\nvoid f() { g(1); }\n",
                     m("Bad type for argument 1 ( string vs int )", 2)}),
    [](const ::testing::TestParamInfo<message_case> &param_info) {
        // The same conversion again; characters next to each other each give an underscore, so
        // "argument count of an own function" keeps its words apart.
        std::string name;
        for (const char *p = param_info.param.what; *p; p++)
            name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(CodegenCalls, VarargsAndCollectedArgumentsAcceptTheirCounts) {
    compile_mudlib lib;
    // v may be called with fewer arguments than it declares, down to none. For t the collected
    // part may be empty, as t(1) shows, and d(1) leaves the omitted b to its default. The calls
    // stand in a typed function, so a count the compiler disliked would be reported.
    compile_result r = compile_ok(lib,
        "varargs int v(int a, int b) { return a; }\n"
        "int t(int a, ...) { return a; }\n"
        "int d(int a, int b = 2) { return a; }\n"
        "void f() { v(); v(1); v(1, 2); t(1); t(1, 2, 3); d(1); d(1, 2); }\n");
    EXPECT_NE(r.prog, nullptr);
    // Here two parameters precede the dots and both are required, so the one argument of t(1) is
    // too few. Only the collected part is optional.
    compile_result bad = lib.compile_source("b.c", "int t(int a, int b, ...) { return a; }\n"
                                                   "void f() { t(1); }\n");
    EXPECT_EQ(bad.err, "b.c: Wrong number of arguments to t line 2\n");
}

// ---------------------------------------------------------------------------
// Limits

TEST(CodegenLimits, DeepNestingIsAnErrorNotACrash) {
    compile_mudlib lib;
    // The lower bound of the limit: 200 nested parentheses are to be accepted, so the error below
    // can't be had by simply refusing moderate nesting.
    std::string ok = "int f() { return " + std::string(200, '(') + "1" + std::string(200, ')') + "; }\n";
    EXPECT_NE(compile_ok(lib, ok).prog, nullptr);
    // Unlike the string constructor used above, this repeats a text of several characters, such as
    // "if (1) ".
    auto repeat = [](const std::string &s, int n) {
        std::string out;
        for (int i = 0; i < n; i++) out += s;
        return out;
    };
    // Expressions, blocks and statements nested beyond the parser's stack:
    // one message that says so, and no knock-on error about f, whose body
    // the parse never finished.
    const std::string deep[] = {
        "int f() { return " + repeat("(", 20000) + "1" + repeat(")", 20000) + "; }\n",
        "void f() " + repeat("{", 6000) + repeat("}", 6000) + "\n",
        "void f() { " + repeat("if (1) ", 6000) + "; }\n",
        "int f() { return " + repeat("1 + (", 6000) + "1" + repeat(")", 6000) + "; }\n",
    };
    // The same mudlib object and file name serve all four sources, so each compilation after the
    // first also shows that the failed one before it left nothing behind that changes the message.
    for (const std::string &source : deep) {
        compile_result r = lib.compile_source("a.c", source);
        EXPECT_EQ(r.prog, nullptr);
        EXPECT_EQ(r.err, std::string("a.c: ") + NESTED_TOO_DEEPLY + " line 1\n") << source.substr(0, 30);
    }
}

TEST(CodegenLimits, ArgumentCountsBeyondOneByteAreRefused) {
    compile_mudlib lib;
    // One zero and 255 more make 256 arguments, one above 255, the largest count a single byte can
    // hold.
    std::string args = "0";
    for (int i = 1; i < 256; i++) args += ", 0";
    compile_result many = lib.compile_source("a.c", "void g(mixed *x) {}\n"
                                                    "void f(function v) { v(" + args + "); }\n");
    // The call goes through a function variable, which has no declared parameter list that could
    // limit the count. The count itself is therefore what gets refused.
    EXPECT_EQ(many.err, "a.c: Too many arguments to v line 2\n");
    // Here the format string comes on top, which makes 257 arguments to a built-in function that
    // takes a variable number.
    compile_result fmt = lib.compile_source("b.c", "void f() { sprintf(\"\", " + args + "); }\n");
    EXPECT_EQ(fmt.err, "b.c: Too many arguments to sprintf line 1\n");
}

TEST(CodegenLimits, BrokenSourcesNeverCrash) {
    // Several of these stop in the middle of nested constructs, such as a foreach inside a try
    // inside a while, so the compiler has to give up with those levels still open. Others have
    // stray labels and closing braces, or an operand missing from an initialiser, an aggregate or
    // a default argument.
    const char *sources[] = {
        "void f() { switch (1) { case 1: ",
        "void f() { while (1) { try { foreach (int x : ({})) { break",
        "void f() { x = (1 ? : ; }",
        "int f() { return (f)(1, ",
        "void f() { &->( ; }",
        "}}}}",
        "void f() { case 1: default: break; continue; return 1; }\nvoid g() { default: }\n",
        "int x = 1 ? ;\nvoid f() {}\n",
        "void f() { int x; x = ({ 1, ([ 2 : ]) }); }",
        "void f(int a = ) {}",
    };
    for (const char *s : sources) {
        SCOPED_TRACE(s);
        // A fresh mudlib for each source keeps a failure independent of the sources before it.
        compile_mudlib lib;
        compile_result r = lib.compile_source("a.c", s);
        EXPECT_EQ(r.prog, nullptr);
        // Failing silently isn't enough: the compiler has to report something, though the text is
        // left open because it depends on how parsing recovers.
        EXPECT_NE(r.err, "");
    }
}

// Random token soup and damaged copies of valid sources: every one must
// fail or compile without crashing (the sanitizer build checks the memory
// accesses of the error paths).
TEST(CodegenLimits, RandomAndDamagedSourcesNeverCrash) {
    const char *words[] = {
        "int", "string", "mixed", "void", "function", "mapping", "static", "private", "inherit",
        "x", "f", "time", "efun", "::", "(", ")", "{", "}", "[", "]", ";", ",", ":", "?", "=",
        "+=", "-", "+", "*", "&", "&&", "||", "<<", "<", "==", "!", "++", "->", "..", "...", "@",
        "0", "1", "7", "\"s\"", "1.5", "if", "else", "while", "do", "for", "foreach", "switch",
        "case", "default", "break", "continue", "return", "try", "catch", "throw", "sscanf",
        "operator", "#pragma strict_types\n", "\n"};
    // Valid sources that together use the constructs with the most bookkeeping: switch tables,
    // loops with stack slots, try with early exits, moved callees and partial application. Slight
    // damage lets the parser get far into them before it meets an error.
    const std::string seeds[] = {
        "int f(int x) { switch (x) { case 3: return 30; case 1..2: return 1; default: return 7; } }",
        "void f(int *a, mapping m) { foreach (int x : a) { if (x) break; } "
        "foreach (string k, int v : m) continue; }",
        "int f(int n) { while (n) { try { return 1; } catch (mixed e) { break; } } }",
        "mixed g(); void f(object ob, int x) { ob->f(1); (x ? g : ob->h)(1, x || 2); }",
        "void f(object ob) { function v = &f(1, , 3); v = operator(+); v = &->g(1); v = v @ v; }",
        "void f(string s) { int a; mixed x = ({ 1, ([ 1 : 2 ]) }); x = catch(throw s); "
        "sscanf(s, \"%d\", a); x = a ? : s[1..]; }",
    };
    // A fixed seed repeats the same run with the same build, so a failing iteration can be reached
    // again.
    std::mt19937 rng(20240);
    for (int it = 0; it < 400; it++) {
        std::string src;
        // Odd iterations build token soup and even ones damage a seed, which gives 200 of each.
        if (it % 2) {
            src = "int f(int a) { ";
            // Counting down to 0 inclusive gives 1 to 40 words; i must be signed, or the loop
            // would not end. The space after each word keeps neighbours apart, so that "+"
            // followed by "+=" stays two tokens. The function head before them makes the parser
            // read the words as statements.
            for (int i = rng() % 40; i >= 0; i--) src += std::string(words[rng() % std::size(words)]) + " ";
        } else {
            src = seeds[rng() % std::size(seeds)];
            // One to four changes, by the same countdown. Each removes at most 5 characters, 20 in
            // all, which is far less than the shortest seed, so src stays non-empty and the
            // remainders by its size stay defined.
            for (int e = rng() % 4; e >= 0; e--) {
                size_t at = rng() % src.size();
                if (rng() % 2)
                    src.erase(at, 1 + rng() % 5);
                else
                    src.insert(at, src.substr(rng() % src.size(), 1 + rng() % 5));
            }
        }
        compile_mudlib lib;
        // The result is ignored on purpose, since a damaged source may still be valid. The check
        // is that the call returns at all.
        lib.compile_source("a.c", src);
    }
}

}  // namespace
