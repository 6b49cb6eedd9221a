// The preprocessor: macros, conditionals and #if expressions, the
// reporting directives and pragmas, predefinitions, includes and the
// include directory list, with the messages and line numbers they produce.
#include "lex_support.h"

namespace {

// The lexer's fixture under a name of its own for this file's suites.
class PreprocessorTest : public LexTest {};
using PreprocessorDeathTest = PreprocessorTest;

// ---------------------------------------------------------------------------
// Macros

TEST_F(PreprocessorTest, Macros) {
    // Each case gives a source, the expected tokens and the expected messages. Parameters are
    // replaced as whole identifiers only, so xx and x_ stay, but they are also replaced inside
    // string literals. An empty pair of parentheses counts as one empty argument. Repeating a
    // definition with the same text is silent; a different text is reported and the first one
    // stays in force.
    run_cases({
        {"#define X 1\nX", "n:1", ""},
        {"#define X\nX y", "id:y", ""},
        {"#define X -1\na-X", "id:a - - n:1", ""},
        {"#define F(a,b) a+b\nF(1,2)", "n:1 + n:2", ""},
        {"#define F( a , b ) b a\nF(x,y)", "id:y id:x", ""},
        {"#define A(x) x@x\nA(1)", "n:1 @ n:1", ""},
        {"#define A(x) x @@ x\nA(1)", "n:1 @ @ n:1", ""},
        {"#define F(x) x xx x_ _x 1x\nF(9)", "n:9 id:xx id:x_ id:_x n:1 id:x", ""},
        {"#define S(x) \"x\"\nS(abc)", "s:abc", ""},
        {"#define F() 7\nF()", "n:7", ""},
        {"#define F(x) [x]\nF()", "[ ]", ""},
        {"#define F(x,y,z) z y x\nF((a,b), \"c,d\", ',')", "n:44 s:c,d ( id:a , id:b )", ""},
        {"#define F(x) x\nF(1 /* , */ )", "n:1", ""},
        {"#define F(x) x\nF /* c */ (2)", "n:2", ""},
        {"#define A B\n#define B 5\nA", "n:5", ""},
        {"#define X 1\n#define X 1\nX", "n:1", ""},
        {"#define X 1\n#define X 2\nX", "n:1", msg("t.c", "Redefinition of #define X", 2)},
        {"#define F(a) a\n#define F 1\n", "", msg("t.c", "Redefinition of #define F", 2)},
        {"#define X 1\n#undef X\n#define X 2\nX", "n:2", ""},
        {"#define X 1\n#undef X junk\nX", "id:X", ""},
        {"#undef NOPE\nx", "id:x", ""},
        {"#define X 1 + \\\n 2 \\\n + 3\nX", "n:1 + n:2 + n:3", ""},
        {"#define X 1 /* a\nb */ + 2\nX", "n:1 + n:2", ""},
        {"#define X 1 // c\nX+X", "n:1 + n:1", ""},
        {"#define U \"http://x/*y*/\"\nU", "s:http://x/*y*/", ""},
        {"#define Q \"a\\\"b//c\"\nQ", "s:a\"b//c", ""},
        {"#define X 1\n# define Y 2\nX Y", "n:1 n:2", ""},
        {"#define _FUNCTION 1\n_FUNCTION", "", msg("t.c", "Redefinition of #define _FUNCTION", 1)},
    });
}

// Most of these errors end the lexing, which is why no tokens are expected even where text
// follows; a #define without a name is only reported. The last two cases reach different limits: X
// replaced by X never grows and runs into the expansion count, while X replaced by X X gets longer
// each time and fills the buffer first.
TEST_F(PreprocessorTest, MacroErrors) {
    run_cases({
        {"#define F(x) x\nF;", "", msg("t.c", "Missing '(' in macro call", 2)},
        {"#define F(x) x\nF(1,2)", "", msg("t.c", "Wrong number of macro arguments", 2)},
        {"#define F(x) x\nF(1", "", msg("t.c", "Unexpected end of file", 2)},
        {"#define F(x) x\nF('a", "", msg("t.c", "Unexpected end of file", 2)},
        {"#define F(x) x\nF(\"a\n\")", "", msg("t.c", "Newline in string", 2)},
        {"#define F(x,y x\n", "", msg("t.c", "Missing ',' in #define parameter list", 1)},
        {"#define F(x,) x\n", "", msg("t.c", "Missing ',' in #define parameter list", 1)},
        {"#define\nx", "id:x", msg("t.c", "Illegal # command", 1)},
        {"#define X X\nX", "", msg("t.c", "Too many macro expansions", 2)},
        {"#define X X X\nX", "", msg("t.c", "Macro expansion buffer overflow", 2)},
    });
}

// Newlines inside a macro call are counted where they are read.
TEST_F(PreprocessorTest, MacroCallsSpanningLines) {
    EXPECT_EQ(lex_source("#define F(x,y) x y\nF\n(1,\n2) z\n#define G(s) s\nG(\"a\\\nb\") w", true),
              "n:1@4 n:2@4 id:z@4 s:ab@7 id:w@7");
}

// 25000 expansions are allowed on one line; the count restarts per line.
TEST_F(PreprocessorTest, ExpansionsPerLine) {
    std::string line;
    for (int i = 0; i < 25000; i++) line += "E ";
    // Two full lines make 50000 expansions and still pass, which shows that the count is not kept
    // for the whole file. One more E on a single line is the 25001st and ends the lexing before
    // "ok".
    EXPECT_EQ(lex_source("#define E\n" + line + "\n" + line + "\nok"), "id:ok");
    EXPECT_EQ(err_, "");
    EXPECT_EQ(lex_source("#define E\n" + line + "E\nok"), "");
    EXPECT_EQ(err_, msg("t.c", "Too many macro expansions", 2));
}

TEST_F(PreprocessorTest, MacroLimits) {
    // For n = 3 this gives "p0,p1,p2", and args below gives "0,1,2", so parameter pK always
    // receives the number K.
    auto params = [](int n) {
        std::string p;
        for (int i = 0; i < n; i++) p += (i ? ",p" : "p") + std::to_string(i);
        return p;
    };
    auto args = [](int n) {
        std::string a;
        for (int i = 0; i < n; i++) a += (i ? "," : "") + std::to_string(i);
        return a;
    };
    EXPECT_EQ(lex_source("#define F(" + params(24) + ") p23 p0\nF(" + args(24) + ")"), "n:23 n:0");
    EXPECT_EQ(err_, "");
    EXPECT_EQ(lex_source("#define F(" + params(25) + ") p0\n"), "");
    EXPECT_EQ(err_, msg("t.c", "Too many macro arguments", 1));
    EXPECT_EQ(lex_source("#define F(" + params(24) + ") p0\nF(" + args(25) + ")"), "");
    EXPECT_EQ(err_, msg("t.c", "Maximum macro argument count exceeded", 2));

    // Names may have 255 characters. The limit holds for macro names and for parameter names
    // alike.
    std::string name(255, 'N');
    EXPECT_EQ(lex_source("#define " + name + " 1\n" + name), "n:1");
    EXPECT_EQ(lex_source("#define " + name + "N 1\n"), "");
    EXPECT_EQ(err_, msg("t.c", "Name too long", 1));
    EXPECT_EQ(lex_source("#define F(" + name + "N) 1\n"), "");
    EXPECT_EQ(err_, msg("t.c", "Name too long", 1));

    // The text is the blank after "X" and the continuation line.
    std::string words;
    // 4095 pairs and the final "a" are 8191 characters, and the leading blank makes 8192, the
    // longest text accepted. It yields 4096 tokens. Adding a single "b" exceeds the limit.
    for (int i = 0; i < 4095; i++) words += "a ";
    write("t.c", "#define X \\\n" + words + "a\nX");
    EXPECT_EQ(lex("t.c").size(), 4096u);
    EXPECT_EQ(err_, "");
    EXPECT_EQ(lex_source("#define X \\\n" + words + "ab\nX"), "");
    EXPECT_EQ(err_, msg("t.c", "Macro text too long", 2));

    // A single argument of 20000 characters is already too long while it is being collected.
    EXPECT_EQ(lex_source("#define F(x) x\nF(" + std::string(20000, 'a') + ")"), "");
    EXPECT_EQ(err_, msg("t.c", "Macro argument overflow", 2));
    std::string arg;
    // This argument has 6000 characters and passes as such, but the macro repeats it four times.
    // The result of about 24000 characters overflows the expansion, hence the other message.
    for (int i = 0; i < 3000; i++) arg += "a ";
    EXPECT_EQ(lex_source("#define F(x) x x x x\nF(" + arg + ")"), "");
    EXPECT_EQ(err_, msg("t.c", "Macro expansion overflow", 2));
}

// ---------------------------------------------------------------------------
// Conditionals

TEST_F(PreprocessorTest, Conditionals) {
    // Inside a skipped block, nested conditionals are only matched up, so their #else does not
    // switch the output back on. At the end of the input the message depends on the state: an open
    // #if lacks its #else, one past its #else lacks its #endif, and a block still being skipped
    // has a message of its own.
    run_cases({
        {"#define FOO\n#ifdef FOO\na\n#else\nb\n#endif\nc", "id:a id:c", ""},
        {"#ifdef FOO\na\n#else\nb\n#endif\nc", "id:b id:c", ""},
        {"#ifndef FOO\na\n#else\nb\n#endif", "id:a", ""},
        {"#ifdef LPC4\na\n#endif\n#ifdef VX_DRIVER\nb\n#endif", "id:a id:b", ""},
        {"#if 0\n#if 1\nx\n#else\ny\n#endif\nz\n#else\nw\n#endif\nv", "id:w id:v", ""},
        {"#if 1\n#if 0\nx\n#else\ny\n#endif\n#else\nw\n#endif", "id:y", ""},
        {"#if 0\n#ifdef A\n#else\n#endif\n#endif\nq", "id:q", ""},
        {"#if 0\n#endif junk\nq", "id:q", ""},
        {"#else\nx", "id:x", msg("t.c", "Unexpected #else", 1)},
        {"#endif\nx", "id:x", msg("t.c", "Unexpected #endif", 1)},
        {"#if 1\n#else\n#else\n#endif\nx", "id:x", msg("t.c", "Unexpected #else", 3)},
        {"#if 1\na", "id:a", msg("t.c", "Missing #else", 2)},
        {"#if 0\n#else\na\n", "id:a", msg("t.c", "Missing #endif", 4)},
        {"#if 0\na\n", "", msg("t.c", "Unexpected end of file while skipping", 3)},
        {"#ifdef\nx", "id:x", msg("t.c", "Illegal # command", 1)},
    });
}

TEST_F(PreprocessorTest, SkippedLinesAreCounted) {
    EXPECT_EQ(lex_source("#if 0\na\nb\n#else\nc\n#endif\nd\n#ifdef X\ne\n#endif\nf", true),
              "id:c@5 id:d@7 id:f@11");
}

// Each expression decides between the tokens yes and no.
TEST_F(PreprocessorTest, IfExpressions) {
    // Arithmetic wraps at 32 bits. A right shift fills with zeros, so -1 >> 28 is 15, and a shift
    // count is reduced modulo 32, so 1 << 33 equals 1 << 1. Comparison binds tighter than the bit
    // operators: 3 & 5 == 1 is 3 & 0, which is false. An undefined name counts as 0.
    const struct {
        const char *expr;
        bool value;
    } cases[] = {
        {"1", true}, {"0", false}, {"2 > 1", true},
        {"1 + 2 * 3 == 7", true}, {"(1 + 2) * 3 == 9", true},
        {"10 / 3 == 3", true}, {"10 % 3 == 1", true}, {"-10 / 3 == -3", true},
        {"7 - 2 - 1 == 4", true}, {"64 / 4 / 2 == 8", true},
        {"1 << 4 == 16", true}, {"-1 >> 28 == 15", true}, {"1 << 33 == 2", true},
        {"0x10 == 16", true}, {"0XfF == 255", true}, {"010 == 8", true},
        {"~0 == -1", true}, {"!0", true}, {"!5", false}, {"-(-3) == 3", true}, {"+3 == 3", true},
        {"3 & 5 == 1", false}, {"(3 & 5) == 1", true},
        {"(1 | 2 ^ 3) == 1", true}, {"(6 & 3 | 8) == 10", true},
        {"(2 && 3) == 1", true}, {"(0 || 5) == 1", true}, {"0 && 1", false}, {"0 || 0", false},
        {"1 ? 2 : 0", true}, {"(0 ? 2 : 3) == 3", true}, {"1 ? 0 : 3", false},
        {"(1 ? 0 : 1 ? 5 : 6) == 6", true},  // "?" groups to the left as well
        {"1 < 2 == 1", true}, {"3 > 2 > 1", false}, {"-1 < 0", true}, {"2 <= 2 && 2 >= 2", true},
        {"1 != 2", true}, {"1 == 1 == 1", true},
        {"2147483647 + 1 < 0", true}, {"0x7fffffff + 0x7fffffff == -2", true},
        {"-2147483648 / -1 == -2147483648", true}, {"-2147483648 % -1 == 0", true},
        {"65536 * 65536 == 0", true},
        {"defined(FOO)", true}, {"defined ( FOO )", true}, {"defined(NOPE)", false},
        {"!defined(NOPE)", true}, {"defined(NOPE) && NOPE == 2", false}, {"NOPE", false},
        {"FOO", true}, {"TWO * 2 == 4", true}, {"SQ(3) == 9", true}, {"SQ(TWO + 1) == 9", true},
        {"T_STRING == 4", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        // The parentheses in SQ matter for SQ(TWO + 1), which becomes ((2 + 1)*(2 + 1)) and gives
        // 9.
        std::string src = "#define FOO 3\n#define TWO 2\n#define SQ(x) ((x)*(x))\n#if ";
        EXPECT_EQ(lex_source(src + c.expr + "\nyes\n#else\nno\n#endif\n"), c.value ? "id:yes" : "id:no");
        // Even the wrapping and the undefined names must pass without a message.
        EXPECT_EQ(err_, "");
    }
}

// A faulty expression is reported once and counts as false; lexing goes
// on after it.
TEST_F(PreprocessorTest, IfExpressionErrors) {
    const struct {
        const char *expr;
        const char *error;
    } cases[] = {
        {"", "missing expression in #if"},
        {"1 +", "missing expression in #if"},
        {"$", "illegal character in #if"},
        {"\"a\"", "illegal character in #if"},
        {"* 2", "illegal unary operator in #if"},
        {"1 = 2", "illegal operator use in #if"},
        {"1 ! 2", "illegal operator use in #if"},
        {"1 ~ 2", "illegal operator use in #if"},
        {"(1", "bracket not paired in #if"},
        {"((1) + 2", "bracket not paired in #if"},
        {"1 ? 2", "'?' without ':' in #if"},
        {"1 ? 2 ? 3 : 4 : 5", "'?' without ':' in #if"},
        {"1 / 0", "division by zero in #if"},
        {"1 % (2 - 2)", "division by zero in #if"},
        {"0 && 1 / 0", "division by zero in #if"},  // both sides are evaluated
        {"1 2", "Condition too complex in #if"},
        {"1 )", "Condition too complex in #if"},
        {"defined FOO", "Missing ( in defined"},
        {"defined(FOO", "Missing ) in defined"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        // The error count is global, so it is cleared to keep earlier expressions from influencing
        // this one.
        num_parse_error = 0;
        std::string src = "#define FOO\n#if ";
        EXPECT_EQ(lex_source(src + c.expr + "\nyes\n#else\nno\n#endif\nafter"), "id:no id:after");
        EXPECT_EQ(err_, msg("t.c", c.error, 2));
    }
}

TEST_F(PreprocessorTest, IfExpressionNestingIsBounded) {
    // 500 nested parentheses are still accepted, while 1010 minus signs are too deep. Evaluated,
    // the latter would be nonzero and let "yes" through, so its absence shows that the condition
    // counted as false.
    EXPECT_EQ(lex_source("#if " + std::string(500, '(') + "1" + std::string(500, ')') + "\nyes\n#endif"),
              "id:yes");
    EXPECT_EQ(lex_source("#if " + std::string(1010, '-') + "1\nyes\n#endif\nz"), "id:z");
    EXPECT_EQ(err_, msg("t.c", "Condition too complex in #if", 1));
    // A macro that keeps opening parentheses or negations.
    EXPECT_EQ(lex_source("#define P (P\n#if P\nyes\n#endif\nz"), "id:z");
    // P expands to "(P" and so opens one more parenthesis with every expansion. The nesting bound
    // stops this, as the message shows, before the limit on expansions per line is reached. M does
    // the same with negations.
    EXPECT_EQ(err_, msg("t.c", "Condition too complex in #if", 2));
    EXPECT_EQ(lex_source("#define M -M\n#if M\nyes\n#endif\nz"), "id:z");
    EXPECT_EQ(err_, msg("t.c", "Condition too complex in #if", 2));
}

// A function-like macro in #if may not read past the end of the
// expression.
TEST_F(PreprocessorTest, IfMacroCallsStayInsideTheExpression) {
    // The "(1)" after #endif would complete the call if the search for an argument list went on
    // past the line of the #if.
    EXPECT_EQ(lex_source("#define F(x) x\n#if F\nyes\n#endif\n(1)"), "");
    EXPECT_EQ(err_, msg("t.c", "Missing '(' in macro call", 2));
    // Here the argument list is left open. The end of the expression is treated like the end of
    // the input, although a closing parenthesis follows further down in the file.
    EXPECT_EQ(lex_source("#define F(x) x\n#if F(1\nyes\n#endif\n)"), "");
    EXPECT_EQ(err_, msg("t.c", "Unexpected end of file", 2));
}

// ---------------------------------------------------------------------------
// Directives

TEST_F(PreprocessorTest, ReportingDirectives) {
    run_cases({
        {"#echo hello  world\nx", "id:x", "hello  world\n"},
        {"#warning careful\nx", "id:x", ""},
        {"#pragma whatever\nx", "id:x", ""},
        {"a\n#error stop here\nx", "id:a", msg("t.c", "Parse aborted on #error statement,", 2)},
        {"#foo\nx", "id:x", msg("t.c", "Unrecognised # directive", 1)},
        {"#\nx", "id:x", msg("t.c", "Unrecognised # directive", 1)},
    });
    // An unrecognised directive leaves the fatal flag at 0, but #error sets it, even without any
    // text.
    EXPECT_EQ(fatal_, 0);
    lex_source("#error");
    EXPECT_EQ(fatal_, 1);
}

// Without a master, the parse_exception call pops its arguments again.
TEST_F(PreprocessorTest, MasterReportsLeaveTheStackBalanced) {
    // The stack pointer itself is compared, so a single argument left behind by one of the three
    // directives would show.
    svalue *before = sp;
    lex_source("#warning w\n#pragma odd\n#error e\n");
    EXPECT_EQ(sp, before);
}

TEST_F(PreprocessorTest, PragmasSetTheirFlags) {
    const struct {
        const char *name;
        int *flag;
    } cases[] = {
        {"strict_types", &pragma_strict_types}, {"no_clone", &pragma_no_clone},
        {"no_inherit", &pragma_no_inherit},     {"no_shadow", &pragma_no_shadow},
        {"resident", &pragma_resident},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write("t.c", std::string("#pragma ") + c.name + " trailing words\nx");
        // The lexer is driven by hand because the flags have to be read between the start and the
        // end of a compilation.
        FILE *f = fopen("t.c", "r");
        start_new_file(f);
        int *flags[] = {&pragma_strict_types, &pragma_no_clone, &pragma_no_inherit,
                        &pragma_no_shadow, &pragma_resident};
        // The flag set by the previous round must be back at 0 after the start, before anything
        // has been read.
        for (int *p : flags) EXPECT_EQ(*p, 0);
        EXPECT_EQ(yylex(), F_IDENTIFIER);
        for (int *p : flags) EXPECT_EQ(*p, p == c.flag ? 1 : 0);
        end_new_file();
        fclose(f);
    }
    lex_source("#pragma save_binary\n");
    EXPECT_EQ(err_, "");
}

TEST_F(PreprocessorTest, PredefinedMacros) {
    // The type macros are distinct powers of two. The last three names expand to nothing, so "end"
    // follows the numbers directly.
    EXPECT_EQ(lex_source("T_INTEGER T_FLOAT T_STRING T_OBJECT T_FUNCTION T_ARRAY T_MAPPING "
                         "_FUNCTION LPC4 VX_DRIVER end"),
              "n:2 n:64 n:4 n:16 n:128 n:8 n:32 id:end");
}

// Entries of lpc_predefs become macros at every start; the list is put
// back as it was afterwards.
class LexPredefTest : public LexTest {
protected:
    void SetUp() override {
        LexTest::SetUp();
        // New definitions go in at the head of the list, so the old head is enough to tell them
        // from those that were there before.
        saved_ = lpc_predefs;
    }
    void TearDown() override {
        while (lpc_predefs != saved_) {
            lpc_predef_s *p = lpc_predefs;
            // The successor is read before the node is freed. The loop stops at the remembered
            // head and leaves the older entries untouched.
            lpc_predefs = p->next;
            free(p->flag);
            free(p);
        }
        LexTest::TearDown();
    }
    lpc_predef_s *saved_ = nullptr;
};

TEST_F(LexPredefTest, CommandLineDefinitions) {
    // Name and value are split at the first '=', so EQ has the value "x=y". Without '=' the value
    // is empty, and an entry without a name is skipped. The tab ends the value of V, which leaves
    // only "a".
    push_predef("FOO=bar baz");
    push_predef("EMPTY");
    push_predef("=ignored");
    push_predef("V=a\tb");
    push_predef("EQ=x=y");
    EXPECT_EQ(lex_source("FOO EMPTY V EQ"), "id:bar id:baz id:a id:x = id:y");
    EXPECT_EQ(err_, "");
    // Limits: a value of 8191 characters, a name of 255.
    std::string words;
    // 4095 pairs and a last "v" make 8191 characters and 4096 tokens. With the token from the long
    // name that is 4097, so the last "v" is at index 4095.
    for (int i = 0; i < 4095; i++) words += "v ";
    push_predef(("LONG=" + words + "v").c_str());
    push_predef((std::string(255, 'N') + "=1").c_str());
    write("t.c", "LONG " + std::string(255, 'N'));
    std::vector<token> v = lex("t.c");
    // The size must be right before the two fixed indices below are used.
    ASSERT_EQ(v.size(), 4097u);
    EXPECT_EQ(v[4095].text, "id:v");
    EXPECT_EQ(v[4096].text, "n:1");
}

using LexPredefDeathTest = LexPredefTest;

// Where predefinitions come in, over-long ones are recognised before any
// compilation meets them.
TEST(PredefProblem, NameAndValueLimits) {
    const std::string name255(255, 'N'), value8191(8191, 'v');
    const struct {
        std::string text;
        const char *problem;
    } cases[] = {
        {name255, nullptr},
        {name255 + "=" + value8191, nullptr},
        {name255 + "N", "macro name too long (at most 255 characters)"},
        {"X=" + value8191 + "v", "macro value too long (at most 8191 characters)"},
        // The value ends at the first character outside the printable range.
        {"X=" + value8191 + "\n" + value8191, nullptr},
    };
    for (const auto &c : cases) {
        const char *got = predef_problem(c.text.c_str());
        // A null result means that the definition is acceptable, and the comparison takes two null
        // pointers as equal. Only the length is printed on failure, as the texts run to thousands
        // of characters.
        EXPECT_STREQ(got, c.problem) << c.text.size();
    }
}

TEST_F(LexPredefDeathTest, OversizedDefinitionsAreFatal) {
    push_predef((std::string(256, 'N') + "=1").c_str());
    // The process dies while the definitions are being entered, before the null file pointer
    // matters. The death happens in a child process, so the list in this one is unchanged.
    EXPECT_DEATH(start_new_file(nullptr), "NSIZE exceeded");
    // The oversized name has to go before the next check. Otherwise the start could die from it
    // again, with the wrong message for the value of 8192 characters.
    lpc_predef_s *p = lpc_predefs;
    lpc_predefs = p->next;
    free(p->flag);
    free(p);
    push_predef(("LONG=" + std::string(8192, 'v')).c_str());
    EXPECT_DEATH(start_new_file(nullptr), "MLEN exceeded");
}

// ---------------------------------------------------------------------------
// Includes

// The include directories as set_inc_list left them.
std::vector<std::string> inc_dirs() {
    // The entries are copied into strings so that a whole list can be compared at once, in search
    // order.
    return std::vector<std::string>(inc_list, inc_list + inc_list_size);
}

// Calls set_inc_list with an array of the given strings; an entry "#5"
// stands for the number 5.
void set_dirs(const std::vector<std::string> &dirs) {
    vector *v = allocate_array(static_cast<int64_t>(dirs.size()));
    for (size_t i = 0; i < dirs.size(); i++) {
        if (dirs[i][0] == '#')
            v->item[i] = make_int(atoi(dirs[i].c_str() + 1));
        else
            v->item[i] = make_string_value(make_mstring(dirs[i].c_str()), STRING_MSTRING);
    }
    svalue sv = make_vector_value(v);
    set_inc_list(&sv);
    // This releases the array and its strings. inc_dirs reads the list afterwards, so set_inc_list
    // has to keep storage of its own.
    free_svalue(&sv);
}

TEST_F(PreprocessorTest, IncludeDirectoryList) {
    testing::internal::CaptureStderr();
    // Three entries are rejected, one for each message: the number, the path with ".." and the one
    // with %s in the middle. They leave no gap in the list. The others lose one leading slash and
    // a final %s and end in a slash, so "/include/" becomes "include/", "%s" and "/" become empty,
    // and "//two" keeps its second slash.
    set_dirs({"sys", "/include/", "std/%s", "%s", "#5", "../x", "a/%s/b", "/", "//two"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Illegal value returned from 'define_include_dirs' in master.c\n"
              "'define_include_dirs' must give paths without any '..'\n"
              "'define_include_dirs' may only contain %s last.");
    EXPECT_EQ(inc_dirs(), (std::vector<std::string>{"sys/", "include/", "std/", "", "", "/two/"}));

    testing::internal::CaptureStderr();
    set_dirs({});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "'define_include_dirs' returned an empty array\n");
    EXPECT_EQ(inc_list_size, 0);

    // The list is filled first so that the null call has something to clear.
    set_dirs({"sys"});
    set_inc_list(nullptr);  // the master has no define_include_dirs
    EXPECT_EQ(inc_list_size, 0);
}

TEST_F(PreprocessorDeathTest, IncludeDirectoryListMustBeAnArray) {
    svalue v = make_int(1);
    // A result of the wrong type ends the driver with exit code 1, in contrast to a bad entry,
    // which is merely dropped.
    EXPECT_EXIT(set_inc_list(&v), testing::ExitedWithCode(1),
                "'define_include_dirs' in master.c did not return an array.");
}

TEST_F(PreprocessorTest, IncludePathResolution) {
    // Each header contains a token naming its place, so the token alone tells which file was
    // found. in.h exists in two places to show which one takes precedence.
    write("room/in.h", "room_in");
    write("sys/x.h", "sys_x");
    write("sys/lib.h", "sys_lib");
    write("std/deep/d.h", "std_deep");
    write("in.h", "root_in");
    set_dirs({"sys", "std/%s"});
    // The includer's own directory is tried first for both quotes and angle brackets, then the
    // directory list in order. A leading slash starts at the root. Steps such as "." and ".." and
    // doubled slashes are resolved, so "../room/../sys/./x.h" is opened as "sys/x.h". The operand
    // may also come from a macro.
    const struct {
        const char *line;
        const char *tokens;
        const char *included;  // the path it was opened as
    } cases[] = {
        {"#include \"in.h\"", "id:room_in", "room/in.h"},
        {"#include <in.h>", "id:room_in", "room/in.h"},
        {"#include \"./in.h\"", "id:room_in", "room/in.h"},
        {"#include \"/in.h\"", "id:root_in", "in.h"},
        {"#include \"../in.h\"", "id:root_in", "in.h"},
        {"#include \"../sys/x.h\"", "id:sys_x", "sys/x.h"},
        {"#include \"/sys//x.h\"", "id:sys_x", "sys/x.h"},
        {"#include \"../room/../sys/./x.h\"", "id:sys_x", "sys/x.h"},
        {"#include <lib.h>", "id:sys_lib", "sys/lib.h"},
        {"#include <deep/d.h>", "id:std_deep", "std/deep/d.h"},
        {"#define INC \"in.h\"\n#include INC", "id:room_in", "room/in.h"},
        {"#define INC <lib.h>\n#include INC", "id:sys_lib", "sys/lib.h"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // The work areas are emptied for each case so that the include block holds the record of
        // this case alone.
        init_work_areas();
        write("room/main.c", std::string(c.line) + "\nafter");
        std::vector<token> v = lex("room/main.c");
        EXPECT_EQ(join(v), std::string(c.tokens) + " id:after");
        EXPECT_EQ(err_, "");
        if (!v.empty()) {
            EXPECT_EQ(v[0].file, c.included);
        }
        // The include record: "<mtime>:<path>" and a NUL.
        const struct mem_block &inc = mem_block[A_INCLUDES];
        // The length is passed explicitly because the record contains a NUL, which would otherwise
        // cut the string short.
        std::string rec(inc.block, inc.current_size);
        // The modification time differs from run to run, so the comparison starts behind the first
        // colon.
        EXPECT_EQ(rec.substr(rec.find(':') + 1), std::string(c.included) + '\0');
    }
}

TEST_F(PreprocessorTest, IncludeErrors) {
    write("room/in.h", "x");
    write("../outside.h", "outside");  // next to the mudlib, not in it
    write("sys/keep.h", "");           // so that "sys/../../" exists on disk
    set_dirs({"sys"});
    // 925 characters are one too many. The same name with one character less passes the length
    // check and fails only because no such file exists.
    std::string long_name(925, 'n');
    const struct {
        // From room/main.c, "../../" climbs one level more than there are directories, so it is
        // refused before any search. Two dots within a name, as in "a..b", are refused as well.
        std::string line;
        std::string error;
    } cases[] = {
        {"#include in.h", "Missing leading \" or < in #include"},
        {"#include NOMACRO", "Missing leading \" or < in #include"},
        {"#include \"in.h", "Missing trailing \" or > in #include"},
        {"#include <in.h", "Missing trailing \" or > in #include"},
        {"#include \"nothere.h\"", "Cannot #include nothere.h\n"},
        {"#include \"../../outside.h\"", "Invalid include."},
        {"#include \"/../outside.h\"", "Invalid include."},
        {"#include \"a..b\"", "Invalid include."},
        // Relative to the file this is "outside.h" in the root, which does
        // not exist; behind "sys/" it would leave the mudlib.
        {"#include \"../../outside.h\"", ""},
        {"#include \"" + long_name + "\"", "Include name too long."},
        {"#include \"" + long_name.substr(1) + "\"", "Cannot #include " + long_name.substr(1) + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        num_parse_error = 0;
        // The empty error text marks the one case that has to be lexed from a file two directories
        // deep.
        if (c.error.empty()) {
            // From a/b/c.c, "../../" stays inside the mudlib.
            write("a/b/c.c", c.line + "\nafter");
            EXPECT_EQ(join(lex("a/b/c.c")), "");
            EXPECT_EQ(err_, msg("a/b/c.c", "Cannot #include ../../outside.h\n", 1));
            continue;
        }
        write("room/main.c", c.line + "\nafter");
        // A failed include ends the lexing, so "after" is not returned.
        EXPECT_EQ(join(lex("room/main.c")), "");
        EXPECT_EQ(err_, msg("room/main.c", c.error, 1));
    }
}

// handle_include with ignore_errors, as the compiler uses it for the auto
// include: nothing is reported, and nothing is opened.
TEST_F(PreprocessorTest, QuietIncludes) {
    write("t.c", "x");
    FILE *f = fopen("t.c", "r");
    testing::internal::CaptureStderr();
    start_new_file(f);
    // The name has to be set by hand here because yylex is called without the lex helper. The copy
    // is released at the end of the test.
    current_file = string_copy("t.c");
    // The result 0 stands for failure. The four calls fail for different reasons: a missing file,
    // missing delimiters, a path out of the tree and a name that is too long.
    EXPECT_EQ(handle_include("</secure/auto.h>", 1), 0);
    EXPECT_EQ(handle_include("bad", 1), 0);
    EXPECT_EQ(handle_include("\"../../x\"", 1), 0);
    EXPECT_EQ(handle_include(("\"" + std::string(1000, 'n') + "\"").c_str(), 1), 0);
    // The same include works once the file exists, so the failed attempts must have left the lexer
    // in a usable state.
    write("secure/auto.h", "auto_token");
    current_line = 0;
    EXPECT_EQ(handle_include("</secure/auto.h>", 1), 1);
    EXPECT_EQ(yylex(), F_IDENTIFIER);
    EXPECT_STREQ(lex_value.string, "auto_token");
    // The name follows the file being read. Its token comes first, and the text of t.c is only
    // reached when the include has ended.
    EXPECT_STREQ(current_file, "secure/auto.h");
    EXPECT_EQ(yylex(), F_IDENTIFIER);
    EXPECT_STREQ(lex_value.string, "x");
    EXPECT_EQ(current_line, 1);
    EXPECT_EQ(yylex(), LEX_EOF);
    end_new_file();
    // After end_new_file this is the copy made above again, so it can be freed. The pointer is
    // then cleared to leave no dangling name behind.
    free(current_file);
    current_file = nullptr;
    fclose(f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(num_parse_error, 0);
}

// Lines, names and include numbers switch to the included file and back;
// the includer's unread input (here more than one read's worth) survives.
TEST_F(PreprocessorTest, IncludeResumesTheIncluder) {
    write("b.h", "b1\nb2\n");
    write("c.h", "c1");
    std::string tail(15000, ' ');
    write("main.c", "a\n#include \"b.h\"\nc" + tail + "d\n#include \"c.h\"\ne");
    std::vector<token> v = lex("main.c");
    std::string files;
    // The file names are collected separately because equal line numbers, such as 1 for a, b1 and
    // c1, do not tell the files apart.
    for (const token &t : v) files += t.file + " ";
    EXPECT_EQ(join(v, true), "id:a@1 id:b1@1 id:b2@2 id:c@3 id:d@3 id:c1@1 id:e@5");
    EXPECT_EQ(files, "main.c b.h b.h main.c main.c c.h main.c ");
    EXPECT_EQ(err_, "");
    // Newline entries store the line that starts; the include's start and
    // end store the new position at the same code offset.
    EXPECT_EQ(line_table(), "1:1:1 2:1:2 3:0:3 5:2:1 6:0:5");
}

TEST_F(PreprocessorTest, SelfIncludeWarnsAndStopsAtThirtyLevels) {
    write("self.h", "#include \"self.h\"\nx\n");
    write("main.c", "#include \"self.h\"\ny\n");
    EXPECT_EQ(join(lex("main.c")), "");
    std::string expected;
    // The first inclusion comes from main.c and gives no warning. The next 29 come from self.h
    // itself and are warned about, which makes 30 open levels; the attempt after that is the
    // error.
    for (int i = 0; i < 29; i++) expected += msg("self.h", "Warning: File /self.h already included,", 1);
    expected += msg("self.h", "To deep recursion of includes.", 1);
    EXPECT_EQ(err_, expected);
    // The 29 warnings do not count as errors, only the refused include does.
    EXPECT_EQ(num_parse_error, 1);
}

TEST_F(PreprocessorTest, IncludeDepthLimit) {
    // d1.h to d29.h each include the next one, so d30.h is the thirtieth level and still allowed.
    // When it includes d31.h, the error is placed in d30.h, the file holding the directive.
    for (int i = 1; i < 30; i++) write("d" + std::to_string(i) + ".h", "#include \"d" + std::to_string(i + 1) + ".h\"\n");
    write("d30.h", "deepest");
    write("main.c", "#include \"d1.h\"\nafter");
    EXPECT_EQ(join(lex("main.c")), "id:deepest id:after");
    EXPECT_EQ(err_, "");
    write("d30.h", "#include \"d31.h\"\n");
    write("d31.h", "too_deep");
    EXPECT_EQ(join(lex("main.c")), "");
    EXPECT_EQ(err_, msg("d30.h", "To deep recursion of includes.", 1));
}

TEST_F(PreprocessorTest, StrictTypesPragmaEndsWithItsFile) {
    write("s.h", "#pragma strict_types\n#pragma no_clone\ninside");
    write("main.c", "before\n#include \"s.h\"\nafter");
    std::vector<token> v = lex("main.c");
    ASSERT_EQ(join(v), "id:before id:inside id:after");
    // Each token records the flag as it was when the token was read, so the change at both borders
    // of the include can be seen.
    EXPECT_EQ(v[0].strict, 0);
    EXPECT_EQ(v[1].strict, 1);
    EXPECT_EQ(v[2].strict, 0);

    // An include also starts without the includer's strict types, and the
    // includer gets its own back.
    write("plain.h", "inside");
    write("main.c", "#pragma strict_types\n#include \"plain.h\"\nafter");
    v = lex("main.c");
    ASSERT_EQ(join(v), "id:inside id:after");
    EXPECT_EQ(v[0].strict, 0);
    EXPECT_EQ(v[1].strict, 1);
}

// Conditionals opened in an include and the macros it defines carry on
// in the includer; a fatal error inside an include restores the main
// file's name for the loader.
TEST_F(PreprocessorTest, IncludeSharesMacrosAndRestoresTheNameOnErrors) {
    // The include has already ended when FROM_H is used, so the macro table is not tied to the
    // file that filled it.
    write("m.h", "#define FROM_H 7\n");
    write("main.c", "#include \"m.h\"\nFROM_H");
    EXPECT_EQ(join(lex("main.c")), "n:7");

    write("bad.h", "\"unterminated\n");
    write("main.c", "#include \"bad.h\"\nx");
    FILE *f = fopen("main.c", "r");
    testing::internal::CaptureStderr();
    start_new_file(f);
    // The pointer is kept in order to check later that the very same string comes back, not just
    // an equal text.
    char *name = string_copy("main.c");
    current_file = name;
    EXPECT_EQ(yylex(), LEX_EOF);
    // The error leaves the include open, so the name is still that of the file at fault.
    // end_new_file then puts the main file's name back.
    EXPECT_STREQ(current_file, "bad.h");
    end_new_file();
    EXPECT_EQ(current_file, name);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), msg("bad.h", "Newline in string", 1));
    free(name);
    current_file = nullptr;
    fclose(f);
}

// A compilation abandoned without end_new_file (an LPC error unwound it)
// leaves nothing behind for the next one.
TEST_F(PreprocessorTest, StartCleansUpAnAbandonedCompilation) {
    // The include leaves both a macro and an open #if behind, and reading a single token stops
    // while the include is still open.
    write("i.h", "#define LEFT 1\n#if 1\ninside\n");
    write("main.c", "#include \"i.h\"\n");
    FILE *f = fopen("main.c", "r");
    start_new_file(f);
    char *name = string_copy("main.c");
    current_file = name;
    EXPECT_EQ(yylex(), F_IDENTIFIER);
    EXPECT_EQ(incdepth, 1);
    free(name);  // the loader's copy is gone with its compilation
    // LEFT comes back as a plain identifier, so the macro is gone. The empty error text shows that
    // the open #if was forgotten too, and the depth is 0 again.
    EXPECT_EQ(lex_source("LEFT"), "id:LEFT");
    EXPECT_EQ(err_, "");
    EXPECT_EQ(incdepth, 0);
    // The main file is opened and closed by the test; the lexer does not close it.
    fclose(f);
}

}  // namespace
