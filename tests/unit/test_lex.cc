// Token streams of the lexer: the token rules, limits of the text buffer
// and of the input reads, string joining and the lookahead, with the
// messages and line numbers they produce.
#include "lex_support.h"

namespace {

// ---------------------------------------------------------------------------
// Token rules

TEST_F(LexTest, OperatorsTakeTheLongestMatch) {
    EXPECT_EQ(lex_source("! != % %= && &= & *= * ++ += + -> -- -= - ... .. . /= / :: : "
                         "<<= << <= < >>= >> >= > == = ^= ^ || |= | ( ) , ; ? @ [ ] { } ~"),
              "NOT NE MOD MOD_EQ LAND AND_EQ & MULT_EQ * INC ADD_EQ + ARROW DEC SUB_EQ - "
              "VARARG RANGE . DIV_EQ / COLON_COLON : LSH_EQ LSH LE < RSH_EQ RSH GE > EQ = "
              "XOR_EQ ^ LOR OR_EQ | ( ) , ; ? @ [ ] { } ~");
    // Without blanks the longest match decides: "+++" is "++" then "+", and "-->" is "--" then
    // ">", not "-" then "->".
    EXPECT_EQ(lex_source("a+++b x-->y a...b p::q r<<=1"),
              "id:a INC + id:b id:x DEC > id:y id:a VARARG id:b id:p COLON_COLON id:q id:r LSH_EQ n:1");
    EXPECT_EQ(err_, "");
}

TEST_F(LexTest, ReservedWordsAndIdentifiers) {
    EXPECT_EQ(lex_source("break case catch continue default do else float for foreach function "
                         "if inherit int mapping mixed nomask object operator parse_command "
                         "private public return sscanf static status string switch throw try "
                         "varargs void while"),
              "BREAK CASE CATCH CONTINUE DEFAULT DO ELSE FLOAT FOR FOREACH FUNCTION IF INHERIT "
              "INT MAPPING MIXED NO_MASK OBJECT OPERATOR PARSE_COMMAND PRIVATE PUBLIC RETURN "
              "SSCANF STATIC STATUS STRING_DECL SWITCH THROW TRY VARARGS VOID WHILE");
    // Built-in names are identifiers; so is anything next to a reserved word.
    EXPECT_EQ(lex_source("breaks brea _if If whilex a_1 A9 __ write"),
              "id:breaks id:brea id:_if id:If id:whilex id:a_1 id:A9 id:__ id:write");
}

// Hexadecimal numbers are cut to 32 bits and read as signed: 0xFFFFFFFF is -1 and 0x100000005
// keeps the 5, while decimal ones keep 64 bits. A point without a digit behind it is not part of
// the number, so 1..2 gives 1, RANGE, 2.
TEST_F(LexTest, TokenRules) {
    run_cases({
        {"0 7 010 0x1f 0XFF 0xFFFFFFFF 0x80000000 0x7fffffff 0x100000005 9223372036854775807",
         "n:0 n:7 n:8 n:31 n:255 n:-1 n:-2147483648 n:2147483647 n:5 n:9223372036854775807", ""},
        // A leading 0 reads octal digits only.
        {"09 0778 09.5 0.5", "n:0 n:9 n:63 n:8 f:9.5 f:0.5", ""},
        {"1.5 1.5e3 2.5E-2 3.0e+1 1.x 1..2 1.5e 1.5e+x 1.5e--",
         "f:1.5 f:1500 f:0.025 f:30 n:1 . id:x n:1 RANGE n:2 f:1.5 id:e f:1.5 id:e + id:x "
         "f:1.5 id:e DEC", ""},
        // A float needs its point: an exponent alone makes a number and a
        // name.
        {"1e300 1.0e300 1.0e-300 2E5", "n:1 id:e300 f:1e+300 f:1e-300 n:2 id:E5", ""},
        {R"('a' '\n' '\t' '\b' '\a' '\v' '\\' '\'' '\"' '"' ' ')",
         "n:97 n:10 n:9 n:8 n:7 n:11 n:92 n:39 n:34 n:34 n:32", ""},
        {R"('\q')", "n:113", msg("t.c", "Warning: Bad character escape sequence", 1)},
        {R"("a\tb\n\r\b\a\v\\\"\'" "")", R"(s:a\tb\n\r\b\a\v\\"' s:)", ""},
        {R"("x\qy")", "s:xqy", msg("t.c", "Warning: Bad string escape sequence.", 1)},
        {"/*/ a */b /**/c/***/d", "id:b id:c id:d", ""},
        {"a $ b", "id:a ' ' id:b", msg("t.c", "Illegal character (hex 24) '$'", 1)},
        {"a\x80", "id:a ' '", msg("t.c", "Illegal character (hex 80) '\x80'", 1)},
        {"a\r\n", "id:a ' '", msg("t.c", "Illegal character (hex 0d) '\r'", 1)},
        // A NUL byte is shown escaped, so that it does not end the message.
        {std::string("a\0b", 3), "id:a ' ' id:b", msg("t.c", "Illegal character (hex 00) '\\0'", 1)},
        // A directive needs its "#" first on the line.
        {" #define X 1", "' ' id:define id:X n:1", msg("t.c", "Illegal character (hex 23) '#'", 1)},
        // A 0xFF byte reads as the end of the file.
        {"a\xff b", "id:a", ""},
    });
}

TEST_F(LexTest, FatalErrorsEndTheTokenStream) {
    run_cases({
        {"a \"abc\nx", "id:a", msg("t.c", "Newline in string", 1)},
        {"a \"abc", "id:a", msg("t.c", "End of file in string", 1)},
        {"a \"abc\\", "id:a", msg("t.c", "End of file in string", 1)},
        {"a /* x\n", "id:a", msg("t.c", "End of file in a comment", 2)},
        {"a // x", "id:a", msg("t.c", "End of file in a // comment", 1)},
        {"a 'bc' d", "id:a", msg("t.c", "Illegal character constant", 1)},
        {"a 'b", "id:a", msg("t.c", "Illegal character constant", 1)},
        {"a '\n' d", "id:a", msg("t.c", "Illegal character constant", 1)},
    });
}

TEST_F(LexTest, LinesAreCountedInCommentsAndContinuedStrings) {
    // Cleared so that the count holds only the five newlines of this source.
    total_lines = 0;
    EXPECT_EQ(lex_source("a/* x\ny */b // c\nd \"e\\\nf\" g\n\nh", true),
              "id:a@1 id:b@2 id:d@3 s:ef@4 id:g@4 id:h@6");
    EXPECT_EQ(total_lines, 5);
}

TEST_F(LexTest, TextLimitOfYytext) {
    // 1019 characters are the most that fit, for a name as for the text of a string. One more is
    // fatal, so the y further down is not returned.
    std::string word(1019, 'w');
    EXPECT_EQ(lex_source(word + " x"), "id:" + word + " id:x");
    EXPECT_EQ(err_, "");
    EXPECT_EQ(lex_source("x " + word + "w y"), "id:x");
    EXPECT_EQ(err_, msg("t.c", "Line too long", 1));
    EXPECT_EQ(lex_source("\"" + word + "\""), "s:" + word);
    EXPECT_EQ(lex_source("\"" + word + "w\""), "");
    EXPECT_EQ(err_, msg("t.c", "Line too long", 1));
    // For a directive the limit covers more than the macro's text: 1010 characters pass, but 1019,
    // which would fit as a name, do not.
    EXPECT_EQ(lex_source("#define X " + std::string(1010, 'x') + "\nX"), "id:" + std::string(1010, 'x'));
    EXPECT_EQ(lex_source("#define X " + word + "\nX"), "");
    EXPECT_EQ(err_, msg("t.c", "Line too long", 1));
}

// Tokens that straddle the 10000-byte reads come out whole.
TEST_F(LexTest, TokensAcrossBufferRefills) {
    // Puts "abc" at offsets 9997 to 9999 and "def" behind the first 10000 bytes.
    std::string src(9997, ' ');
    src += "abcdef \"";
    src += std::string(1000, 's');
    src += "\" ";
    src += std::string(20000, '\n');
    src += "last";
    write("t.c", src);
    std::vector<token> v = lex("t.c");
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].text, "id:abcdef");
    EXPECT_EQ(v[1].text, "s:" + std::string(1000, 's'));
    EXPECT_EQ(v[2].text, "id:last");
    EXPECT_EQ(v[2].line, 20001);
    EXPECT_EQ(err_, "");
}

TEST_F(LexTest, ReadsFromAnyStream) {
    char text[] = "int x = 0x10;";
    // strlen() leaves out the closing NUL, which the lexer would report as an illegal character.
    // Closing the stream is left to the test.
    FILE *f = fmemopen(text, strlen(text), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(join(lex_stream(f, "mem.c")), "INT id:x = n:16 ;");
    fclose(f);
}

TEST_F(LexTest, CompileErrorsGoSilentAfterSix) {
    // All eight characters still give a token; only the messages stop, and num_parse_error stays
    // at 6 with them.
    EXPECT_EQ(lex_source("$ $ $ $ $ $ $ $ x"), "' ' ' ' ' ' ' ' ' ' ' ' ' ' ' ' id:x");
    std::string six;
    for (int i = 0; i < 6; i++) six += msg("t.c", "Illegal character (hex 24) '$'", 1);
    EXPECT_EQ(err_, six);
    EXPECT_EQ(num_parse_error, 6);
}

// ---------------------------------------------------------------------------
// String joining and the lookahead

TEST_F(LexTest, StringJoining) {
    // Strings join only if no neighbour claims one of them first. In "a" + "b" + "c"[1], the "+"
    // after "b" lets ab join, then the "[" after "c" keeps c apart. x - "a" + "b" means (x - "a")
    // + "b" and stays as it is, while x + "a" + "b" gives the same text either way. Strings side
    // by side without "+" are not joined.
    run_cases({
        {R"("a" + "b")", "s:ab", ""},
        {R"("a" + "b" + "c" + d)", "s:abc + id:d", ""},
        {R"("a" + "b"[0])", "s:a + s:b [ n:0 ]", ""},
        {R"("a" + "b"->x)", "s:a + s:b ARROW id:x", ""},
        {R"("a" + "b" + "c"[1])", "s:ab + s:c [ n:1 ]", ""},
        {R"("a" "b")", "s:a s:b", ""},
        {R"(x + "a" + "b")", "id:x + s:ab", ""},
        {R"("a" + 1)", "s:a + n:1", ""},
        {R"("a" +)", "s:a +", ""},
        {"#define S \"b\"\n\"a\" + S", "s:ab", ""},
        // A neighbour that binds tighter than "+" keeps its string operand.
        {R"("x" + "a" * 3)", "s:x + s:a * n:3", ""},
        {R"("x" + "y" + "a" * 3)", "s:xy + s:a * n:3", ""},
        {R"(2 * "a" + "b")", "n:2 * s:a + s:b", ""},
        {R"(!"a" + "b")", "NOT s:a + s:b", ""},
        {R"(x - "a" + "b")", "id:x - s:a + s:b", ""},
        {R"x((string)"a" + "b")x", "( STRING_DECL ) s:a + s:b", ""},
        {R"("a" + "b" % 2)", "s:a + s:b MOD n:2", ""},
        {R"("a" + "b" / 2)", "s:a + s:b / n:2", ""},
        {R"x("a" + "b"(1))x", "s:a + s:b ( n:1 )", ""},
        {R"(f @ "a" + "b")", "id:f @ s:a + s:b", ""},
        // Neighbours that bind looser join as before.
        {R"(x == "a" + "b" + "c")", "id:x EQ s:abc", ""},
        {R"x(("a" + "b"))x", "( s:ab )", ""},
        {R"(x = "a" + "b", y)", "id:x = s:ab , id:y", ""},
    });
}

TEST_F(LexTest, LookaheadKeepsEachTokensLine) {
    EXPECT_EQ(lex_source("\"a\"\n+\n\"b\"\n[0]\nx", true), "s:a@1 +@2 s:b@3 [@4 n:0@4 ]@4 id:x@5");
    // A joined string has the line of its first part.
    EXPECT_EQ(lex_source("\"a\" +\n\"b\";\ny", true), "s:ab@1 ;@2 id:y@3");
}

}  // namespace
