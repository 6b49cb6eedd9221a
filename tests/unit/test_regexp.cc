// The pattern matchers: the regular-expression engine in both modes
// (groups, anchors, word boundaries, error texts, limits, substitution),
// wildmat and match_string.
#include "regexp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "interpret.h"
#include "wildmat.h"

namespace {

// Owns one compiled program and releases it at scope exit, so an ASSERT that leaves the test early
// does not leak. free() accepts null, which covers a failed compile. Do not copy one: both copies
// would free the same pointer.
struct compiled {
    regexp *r;
    explicit compiled(const char *p, int excompat = 0) : r(regcomp(p, excompat)) {}
    ~compiled() { free(r); }
};

// Compiles with the reports (which go to standard output without a command
// giver) captured; returns the report text.
std::string compile_report(const char *pattern, int excompat, bool *ok) {
    command_giver = nullptr;
    testing::internal::CaptureStdout();
    regexp *r = regcomp(pattern, excompat);
    // Ending the capture before returning keeps the test framework's own failure output visible.
    std::string out = testing::internal::GetCapturedStdout();
    *ok = r != nullptr;
    // Callers learn the outcome through ok, so the program is dropped here; a failed compile makes
    // this free(nullptr).
    free(r);
    return out;
}

// The two pointers delimit a range inside the text last given to regexec, so that text must still
// exist. A group that took no part gives "<unset>", which keeps it apart from one that matched the
// empty text: "(a)|(b)" on "b" leaves group 1 unset.
std::string group(const regexp *r, int n) {
    if (!r->startp[n] || !r->endp[n]) return "<unset>";
    return std::string(r->startp[n], r->endp[n]);
}

// The groups list may be shorter than the pattern's group count, since just the listed ones are
// compared. It stays empty for a case that expects no match.
struct group_case {
    const char *pattern;
    int excompat;
    const char *text;
    int matches;
    std::vector<const char *> groups;  // group 0, 1, ...
};

// The mode decides which spelling groups: plain parentheses with excompat 0, escaped ones with 1,
// where the plain ones are ordinary characters. So "a(b|c)d" in mode 1 means "a(b" or "c)d" and
// fails on "acd". The leftmost match wins even when it is empty: "b*" on "abbb" stops at offset 0
// and does not look for "bbb".
TEST(Regexp, GroupsInBothModes) {
    const group_case cases[] = {
        {"a(b|c)d", 0, "xacdx", 1, {"acd", "c"}},
        {"a(b|c)d", 1, "acd", 0, {}},
        {"a(b|c)d", 1, "xa(b|c)dx", 1, {"a(b"}},  // '|' alternates in both modes
        {"a\\(b|c\\)d", 1, "acd", 1, {"acd", "c"}},
        {"a\\(b\\|c\\)d", 1, "ab|cd", 1, {"ab|cd", "b|c"}},
        {"|a", 0, "b", 1, {""}},  // an empty alternative matches the empty text
        {"(a*)(b*)", 0, "aabbb", 1, {"aabbb", "aa", "bbb"}},
        {"(ab)*c", 0, "xababc", 1, {"ababc", "ab"}},
        {"(a)|(b)", 0, "b", 1, {"b", "<unset>", "b"}},
        {"x*", 0, "abc", 1, {""}},
        {"b*", 0, "abbb", 1, {""}},
        {"ab*", 0, "xabbbc", 1, {"abbb"}},
        {"a.*b", 0, "a1b2b3", 1, {"a1b2b"}},
        {"(.*)-(.*)", 0, "a-b-c", 1, {"a-b-c", "a-b", "c"}},
        {"\\<the\\>", 0, "other the", 1, {"the"}},
        {"[0-9][0-9]*", 0, "ab123c", 1, {"123"}},
    };
    for (const group_case &c : cases) {
        compiled re(c.pattern, c.excompat);
        ASSERT_NE(re.r, nullptr) << c.pattern;
        EXPECT_EQ(regexec(re.r, c.text), c.matches) << c.pattern << " on " << c.text;
        // After a failed match there are no groups to read, so c.matches in the condition skips
        // the loop.
        for (size_t i = 0; c.matches && i < c.groups.size(); i++)
            EXPECT_EQ(group(re.r, static_cast<int>(i)), c.groups[i]) << c.pattern << " group " << i;
    }
}

// A bad pattern must give both a null program and exactly one report line, built as "ed: ", the
// text and a newline. Comparing the whole output also catches a second report for the same
// pattern.
TEST(Regexp, ErrorTexts) {
    const struct {
        const char *pattern;
        int excompat;
        const char *report;
    } cases[] = {
        {"(((((((((((a)))))))))))", 0, "too many ()"},
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", 0, "too many ()"},
        {"\\(a", 1, "unmatched ()"},
        {"(a", 0, "unmatched ()"},
        {"a)", 0, "unmatched ()"},
        {"a\\)", 1, "unmatched ()"},
        {"*a", 0, "* follows nothing"},
        {"a**", 0, "nested *"},
        {"(a*)*", 0, "* operand could be empty"},
        {"[ab", 0, "unmatched []"},
        {"[z-a]", 0, "invalid [] range"},
        {"a\\{1\\}", 0, "sorry, unimplemented operator"},
        {"a\\}", 1, "sorry, unimplemented operator"},
        {"a|*", 0, "* follows nothing"},
    };
    for (const auto &c : cases) {
        bool ok;
        EXPECT_EQ(compile_report(c.pattern, c.excompat, &ok), std::string("ed: ") + c.report + "\n")
            << c.pattern;
        EXPECT_FALSE(ok) << c.pattern;
    }
    bool ok;
    command_giver = nullptr;
    testing::internal::CaptureStdout();
    // Both null calls run under one capture, so the expected text holds regcomp's report first and
    // regexec's second.
    EXPECT_EQ(regcomp(nullptr, 0), nullptr);
    EXPECT_EQ(regexec(nullptr, "x"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ed: NULL argument\ned: NULL parameter\n");
    // Nine groups is the accepted maximum: this is the ten-group row above without its last group.
    EXPECT_EQ(compile_report("(a)(b)(c)(d)(e)(f)(g)(h)(i)", 0, &ok), "");
    EXPECT_TRUE(ok);
}

TEST(Regexp, ProgramSizeLimit) {
    // "[a-z]" is a 30-byte node; the program holds at most 32766 bytes
    // with its magic byte and the BRANCH and END nodes.
    auto sets = [](int n) {
        std::string s;
        for (int i = 0; i < n; i++) s += "[a-z]";
        return s;
    };
    bool ok;
    EXPECT_EQ(compile_report(sets(1091).c_str(), 0, &ok), "");  // 1 + 3 + 32730 + 3 = 32737
    EXPECT_TRUE(ok);
    // One more set adds 30 bytes: 32737 + 30 = 32767, one byte over the limit.
    EXPECT_EQ(compile_report(sets(1092).c_str(), 0, &ok), "ed: regexp too big\n");
    EXPECT_FALSE(ok);
    // compile_report has already freed its program, so the largest fitting pattern is compiled
    // again to read its recorded size.
    compiled fits((sets(1091)).c_str());
    ASSERT_NE(fits.r, nullptr);
    EXPECT_LE(fits.r->program_size, MAX_REGEXP_PROGRAM);
}

TEST(Regexp, CorruptedProgramIsReported) {
    compiled re("abc");
    ASSERT_NE(re.r, nullptr);
    // Byte 0 holds the magic value. Both regexec and regsub must notice that it is wrong before
    // they use the rest of the program.
    re.r->program[0] = 0;
    command_giver = nullptr;
    testing::internal::CaptureStdout();
    // A refused program returns 0 just as a failed match does, so the captured report is what
    // tells the two apart.
    EXPECT_EQ(regexec(re.r, "abc"), 0);
    char buf[16];
    EXPECT_EQ(regsub(re.r, "&", buf, sizeof buf - 1), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ed: corrupted program\ned: damaged regexp fed to regsub\n");
}

// The matcher's own consistency checks: a node program damaged after
// compilation is reported, never followed.
TEST(Regexp, DamagedNodesAreReported) {
    // "abc" compiles to: magic, BRANCH at 1, EXACTLY at 4 (link in bytes
    // 5 and 6), END at 11.
    const struct {
        // Offset of the first byte to overwrite; the replacement bytes go in from there.
        int at;
        std::vector<unsigned char> bytes;
        const char *report;
    } cases[] = {
        {4, {99}, "ed: memory corruption\n"},     // an unknown opcode
        {5, {0, 0}, "ed: corrupted pointers\n"},  // EXACTLY's link cut
    };
    for (const auto &c : cases) {
        compiled re("abc");
        ASSERT_NE(re.r, nullptr);
        // Guards the offsets in the table: if the node layout changed, the writes below would
        // damage something other than the intended opcode and link.
        ASSERT_EQ(re.r->program[4], 8);  // EXACTLY
        for (size_t i = 0; i < c.bytes.size(); i++) re.r->program[c.at + i] = c.bytes[i];
        command_giver = nullptr;
        testing::internal::CaptureStdout();
        // The text does contain "abc", so an intact program would return 1 here; the 0 comes from
        // the damage.
        EXPECT_EQ(regexec(re.r, "xabc"), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.report);
    }
}

// regsub reads the groups that the last regexec left in the program, so one match serves the whole
// table. On "xaabby" group 0 is "aabb", group 1 "aa" and group 2 "bb", which makes "\\2\\1" expand
// to "bbaa".
TEST(Regexp, Substitution) {
    compiled re("(aa*)(b*)");
    ASSERT_NE(re.r, nullptr);
    ASSERT_EQ(regexec(re.r, "xaabby"), 1);
    const struct {
        const char *source;
        const char *result;
    } cases[] = {
        {"<&>", "<aabb>"},
        {"\\2\\1", "bbaa"},
        {"\\0", "aabb"},
        {"\\\\\\&", "\\&"},
        {"\\3x", "x"},  // an unset group adds nothing
        {"\\q", "\\q"},
    };
    for (const auto &c : cases) {
        char buf[64];
        char *end = regsub(re.r, c.source, buf, sizeof buf - 1);
        ASSERT_NE(end, nullptr) << c.source;
        EXPECT_EQ(std::string(buf), c.result) << c.source;
        // The returned pointer is the position of the terminating zero, so a caller can go on
        // appending there.
        EXPECT_EQ(end, buf + strlen(c.result));
    }
    // Five bytes with a limit of 4 leave room for the terminating zero. "&" needs exactly 4, "&&"
    // needs 8, and "abcd&" has used up the limit with literals before the group is added.
    char small[5];
    command_giver = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_NE(regsub(re.r, "&", small, 4), nullptr);  // exactly 4 characters fit
    EXPECT_EQ(regsub(re.r, "&&", small, 4), nullptr);
    EXPECT_EQ(regsub(re.r, "abcd&", small, 4), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ed: line too long\ned: line too long\n");
}

// Patterns with nested choices would take exponential time in a plain
// backtracking matcher; here they finish within the cost budget.
TEST(Regexp, BacktrackingStaysPolynomial) {
    // The text has no 'c', so the match can fail only after the ways of splitting the run of 'a'
    // among the three loops are ruled out.
    std::string text(3000, 'a');
    compiled re("(a|aa)*(a|aa)*(a|aa)*c");
    ASSERT_NE(re.r, nullptr);
    // Zeroed so that the comparison below covers this one call; it is zeroed again afterwards
    // because the counter is shared with other tests.
    eval_cost = 0;
    EXPECT_EQ(regexec(re.r, text.c_str()), 0);
    EXPECT_LT(eval_cost, MAX_EVAL_COST);
    eval_cost = 0;
}

// Fixes the set syntax at its edges: ']' right after the bracket is a member, and so is '-' in
// first or last place. The row with many stars has no 'b' in its text, so it must fail however the
// stars share out the characters. Note that wildmat takes the text first, the reverse of
// match_string.
TEST(Wildmat, Table) {
    const struct {
        const char *pattern;
        const char *text;
        int result;
    } cases[] = {
        {"*", "", 1},
        {"*", "anything", 1},
        {"a*b", "ab", 1},
        {"a*b", "axxb", 1},
        {"a*b", "axxbc", 0},
        {"a?c", "abc", 1},
        {"a?c", "ac", 0},
        {"[^a-c]*", "dog", 1},
        {"[^a-c]*", "bog", 0},
        {"[a-c]x", "bx", 1},
        {"[]x]", "]", 1},
        {"[-x]", "-", 1},
        {"[x-]", "-", 1},
        {"\\*", "*", 1},
        {"\\*", "a", 0},
        {"a[", "a[", 0},    // unterminated set: matches nothing
        {"a\\", "a\\", 0},  // lone trailing backslash: matches nothing
        {"*.c", "a.c", 1},
        {"**x", "abx", 1},
        {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 0},
        {"", "", 1},
        {"", "a", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(wildmat(c.text, c.pattern), c.result) << c.pattern << " on " << c.text;
}

// Brackets have no meaning to this matcher: "[a]" matches the literal text "[a]", where wildmat
// would read a set. A trailing backslash matches nothing in either of them, not even a text that
// ends in one.
TEST(MatchString, Table) {
    const struct {
        const char *pattern;
        const char *text;
        int result;
    } cases[] = {
        {"*.c", "a.c", 1},  {"*.c", ".c", 1},  {"*.c", "a.cc", 0}, {"a?", "ab", 1},
        {"a?", "a", 0},     {"\\?", "?", 1},   {"\\?", "x", 0},    {"a\\", "a", 0},
        {"a\\", "a\\", 0},  {"[a]", "[a]", 1}, {"*", "", 1},       {"x*y*z", "xyyz", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(match_string(c.pattern, c.text), c.result) << c.pattern << " on " << c.text;
}

}  // namespace
