// Tests of the string hashes, counted malloced strings, the shared-string
// table and the string report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "hash.h"
#include "interpret.h"
#include "mstring.h"
#include "test_support.h"

namespace {

/* ---------------------------------------------------------------------------
 * Hashes.  Expected values come from the permutation table by hand; the
 * entries used are T[0]=1, T[3]=12, T[90]=17, T[97]=56, T[111]=219,
 * T[127]=10, T[255]=209.
 * ------------------------------------------------------------------------- */

struct hash16_case {
    const char *text;
    int maxn;
    unsigned expected;
};

// "ab": c0 = 'a' = 97, so h1 = 0 and h2 = 97.  One step (k = 0):
//   h1 = T['a' ^ 0] = T[97] = 56,  h2 = T['b' ^ 'a'] = T[98 ^ 97] = T[3] = 12,
//   result 56 * 256 + 12 = 14348.
// "abc" takes a second step (k = 1):
//   h1 = T['b' ^ 56] = T[98 ^ 56] = T[90] = 17,
//   h2 = T['c' ^ 12] = T[99 ^ 12] = T[111] = 219,  result 17 * 256 + 219 = 4571.
// "\xff\x80" checks that characters are unsigned bytes:
//   h1 = T[255 ^ 0] = 209,  h2 = T[0x80 ^ 0xff] = T[127] = 10,  result 53514.
const hash16_case hash16_cases[] = {
    {"", 64, 0},
    {"a", 64, 97},
    {"\xff", 64, 255},
    {"ab", 64, 14348},
    {"abc", 64, 4571},
    {"abc", 2, 14348},  // only "ab" is read
    {"abc", 1, 97},     // maxn 1 is the first character
    {"\xff\x80", 64, 53514},
};

TEST(Hash, Hashstr16FollowsTheTwoLanes) {
    for (const auto &c : hash16_cases)
        EXPECT_EQ(hashstr16(c.text, c.maxn), c.expected) << '"' << c.text << "\" maxn " << c.maxn;
}

// Resuming from a prefix gives the whole text's hash: prefixes of every
// length, the limit inside, at and past the prefix.
TEST(Hash, Hashstr16FromAPrefixEqualsTheWholeHash) {
    const char *texts[] = {"a", "ab", "obj/thing#12345", "\xff\x80#7", "x#0"};
    const int maxns[] = {1, 2, 3, 5, 10, 100};
    for (const char *t : texts) {
        int n = static_cast<int>(strlen(t));
        for (int len = 0; len <= n; len++)
            for (int maxn : maxns) {
                hash16_prefix p = hashstr16_prefix(t, len, maxn);
                EXPECT_EQ(hashstr16_from(p, t, maxn), hashstr16(t, maxn))
                    << '"' << t << "\" prefix " << len << " maxn " << maxn;
            }
    }
}

// The lanes written out as they are defined, one table lookup per lane
// and step, against the driver's loop: texts of several lengths and bytes
// above 127, limits inside, at and past their ends.
static uint16_t two_lanes_by_definition(const char *s, int maxn, const uint16_t *one_char) {
    auto c = [s](int k) { return static_cast<unsigned>(static_cast<unsigned char>(s[k])); };
    if (c(0) == 0) return 0;
    if (c(1) == 0 || maxn == 1) return static_cast<uint16_t>(c(0));
    unsigned h1 = 0, h2 = c(0);
    for (int k = 0; k + 1 < maxn && c(k + 1) != 0; k++) {
        h1 = one_char[c(k) ^ h1];
        h2 = one_char[c(k + 1) ^ h2];
    }
    return static_cast<uint16_t>(h1 * 256 + h2);
}

TEST(Hash, Hashstr16AgreesWithTheLanesByDefinition) {
    // The permutation, read back through the one-lane hash of one byte.
    uint16_t perm[256];
    for (int b = 0; b < 256; b++) {
        char one[2] = {static_cast<char>(b), '\0'};
        perm[b] = static_cast<uint16_t>(b == 0 ? 1 : hashstr(one, 1, 256));
    }
    const char *texts[] = {"", "a", "ab", "k12345", "obj/thing#12345", "\xff\x80\x01z",
                           "a rather long string key past twenty"};
    for (const char *t : texts)
        for (int maxn : {1, 2, 3, 6, 7, 20, 64})
            EXPECT_EQ(hashstr16(t, maxn), two_lanes_by_definition(t, maxn, perm)) << '"' << t << "\" maxn " << maxn;
}

TEST(Hash, Hashstr16ReadsOnlyMaxnCharacters) {
    std::string base(64, 'p');
    EXPECT_EQ(hashstr16((base + "1").c_str(), 64), hashstr16((base + "2").c_str(), 64));
    EXPECT_EQ(hashstr16((base + "1").c_str(), 64), hashstr16(base.c_str(), 64));
    std::string other = std::string(63, 'p') + "q";
    EXPECT_NE(hashstr16(other.c_str(), 64), hashstr16(base.c_str(), 64));
}

struct hash_case {
    const char *text;
    int maxn;
    int hashs;
    int expected;
};

// One lane for hashs <= 256: "ab" gives T[97] = 56, then T['b' ^ 56] = 17.
// Above 256 the 16-bit hash is reduced instead: 14348 % 257 = 213,
// 4571 % 1000 = 571.
const hash_case hash_cases[] = {
    {"", 5, 256, 0},
    {"ab", 0, 256, 0},
    {"ab", -3, 256, 0},
    {"ab", 1, 256, 56},
    {"ab", 64, 256, 17},
    {"ab", 64, 10, 7},
    {"ab", 64, 257, 213},
    {"ab", 64, 65536, 14348},
    {"abc", 64, 1000, 571},
    {"abc", 2, 1000, 348},  // 14348 % 1000: the 16-bit hash of "ab"
};

TEST(Hash, HashstrChoosesItsLaneBySize) {
    for (const auto &c : hash_cases)
        EXPECT_EQ(hashstr(c.text, c.maxn, c.hashs), c.expected)
            << '"' << c.text << "\" maxn " << c.maxn << " hashs " << c.hashs;
}

/* ---------------------------------------------------------------------------
 * Counters
 * ------------------------------------------------------------------------- */

struct string_counters {
    int strings_shared;
    long bytes_shared;
    int distinct_shared;
    long distinct_bytes_shared;
    long overhead_shared;
    int strings_malloced;
    long bytes_malloced;
    int distinct_malloced;
    long distinct_bytes_malloced;
    long overhead_malloced;
    int64_t searches;
    int64_t search_len;
    bool operator==(const string_counters &) const = default;
};

std::ostream &operator<<(std::ostream &os, const string_counters &c) {
    return os << "shared " << c.strings_shared << '/' << c.bytes_shared << " distinct "
              << c.distinct_shared << '/' << c.distinct_bytes_shared << '/' << c.overhead_shared
              << "; malloced " << c.strings_malloced << '/' << c.bytes_malloced << " distinct "
              << c.distinct_malloced << '/' << c.distinct_bytes_malloced << '/'
              << c.overhead_malloced << "; searches " << c.searches << '/' << c.search_len;
}

string_counters read_counters() {
    return {allocd_strings_shared,         allocd_bytes_shared,   num_distinct_strings_shared,
            bytes_distinct_strings_shared, overhead_bytes_shared, allocd_strings_malloced,
            allocd_bytes_malloced,         num_distinct_strings_malloced,
            bytes_distinct_strings_malloced, overhead_bytes_malloced, num_str_searches,
            search_len};
}

void write_counters(const string_counters &c) {
    allocd_strings_shared = c.strings_shared;
    allocd_bytes_shared = c.bytes_shared;
    num_distinct_strings_shared = c.distinct_shared;
    bytes_distinct_strings_shared = c.distinct_bytes_shared;
    overhead_bytes_shared = c.overhead_shared;
    allocd_strings_malloced = c.strings_malloced;
    allocd_bytes_malloced = c.bytes_malloced;
    num_distinct_strings_malloced = c.distinct_malloced;
    bytes_distinct_strings_malloced = c.distinct_bytes_malloced;
    overhead_bytes_malloced = c.overhead_malloced;
    num_str_searches = c.searches;
    search_len = c.search_len;
}

int chain_of(const char *s) { return hashstr16(s, 64) % SSTRING_TABLE_SIZE; }

/* ---------------------------------------------------------------------------
 * Counted malloced strings
 * ------------------------------------------------------------------------- */

TEST(Mstring, ReferencesMoveTheCountersByTheirFigures) {
    string_counters before = read_counters();
    char *s = make_mstring("hello");
    EXPECT_STREQ(s, "hello");
    EXPECT_EQ(mstring_header(s)->length, 5u);
    EXPECT_EQ(mstring_header(s)->count, 1);

    string_counters one = before;
    one.strings_malloced += 1;
    one.bytes_malloced += 5 + 9;
    one.distinct_malloced += 1;
    one.distinct_bytes_malloced += 5 + 1;
    one.overhead_malloced += 8;
    EXPECT_EQ(read_counters(), one);

    reference_mstring(s);
    EXPECT_EQ(mstring_header(s)->count, 2);
    string_counters two = one;
    two.strings_malloced += 1;
    two.bytes_malloced += 14;
    EXPECT_EQ(read_counters(), two);

    free_mstring(s);
    EXPECT_EQ(read_counters(), one);
    free_mstring(s);
    EXPECT_EQ(read_counters(), before);
}

TEST(Mstring, PermanentStringIsNeitherCountedNorFreed) {
    char *s = make_mstring("permanent");
    mstring_header(s)->count = 0;
    string_counters before = read_counters();
    reference_mstring(s);
    free_mstring(s);
    free_mstring(s);
    EXPECT_EQ(mstring_header(s)->count, 0);
    EXPECT_STREQ(s, "permanent");  // still readable: nothing was freed
    EXPECT_EQ(read_counters(), before);
    mstring_header(s)->count = 1;
    free_mstring(s);
}

TEST(Mstring, AllocateWritesTheTerminator) {
    char *s = allocate_mstring(3);
    EXPECT_EQ(mstring_header(s)->length, 3u);
    EXPECT_EQ(s[3], '\0');
    free_mstring(s);
}

TEST(Mstring, SizeLimitIsCheckedBeforeAllocating) {
    string_counters before = read_counters();
    for (int64_t len : {MAX_STRING_LENGTH + 1, int64_t(-1), INT64_MIN}) {
        EXPECT_EQ(expect_lpc_error([&] { allocate_mstring(len); }), "Illegal string size.\n")
            << len;
        EXPECT_EQ(expect_lpc_error([&] { make_mstring_len("x", len); }),
                  "Illegal string size.\n")
            << len;
    }
    EXPECT_EQ(read_counters(), before);
}

// One text just over the limit serves both counted kinds; the shared table
// still looks it up first, so only the search counters may move.
TEST(Mstring, OverlongTextIsRefusedByBothKinds) {
    std::string text(MAX_STRING_LENGTH + 1, 'z');
    string_counters before = read_counters();
    EXPECT_EQ(expect_lpc_error([&] { make_mstring(text.c_str()); }), "Illegal string size.\n");
    EXPECT_EQ(expect_lpc_error([&] { make_sstring(text.c_str()); }), "Illegal string size.\n");
    EXPECT_EQ(find_sstring(text.c_str()), nullptr);
    string_counters after = read_counters();
    before.searches = after.searches;
    before.search_len = after.search_len;
    EXPECT_EQ(after, before);
}

TEST(Mstring, SvalueStrlenReadsTheCountedHeaders) {
    // An embedded NUL shows that counted lengths come from the header.
    char *m = make_mstring_len("ab\0cd", 5);
    char *s = make_sstring("mstring_test:strlen");
    char constant[] = "abc";
    svalue values[] = {make_string_value(m, STRING_MSTRING),
                       make_string_value(s, STRING_SSTRING),
                       make_string_value(constant, STRING_CSTRING)};
    EXPECT_EQ(svalue_strlen(&values[0]), 5u);
    EXPECT_EQ(svalue_strlen(&values[1]), strlen("mstring_test:strlen"));
    EXPECT_EQ(svalue_strlen(&values[2]), 3u);
    free_mstring(m);
    free_sstring(s);
}

/* ---------------------------------------------------------------------------
 * multiply_string
 * ------------------------------------------------------------------------- */

struct multiply_case {
    const char *text;
    int64_t factor;
    const char *expected;
};

const multiply_case multiply_cases[] = {
    {"ab", 3, "ababab"},
    {"ab", 1, "ab"},
    {"xyz", 7, "xyzxyzxyzxyzxyzxyzxyz"},  // the last copy is a partial doubling
    {"abc", 0, ""},
    {"abc", -5, ""},
    {"", 4, ""},
    {"", int64_t(1) << 40, ""},  // an empty text never reaches the size check
};

// The fast decimal formatter against "%lld": zero, each power of ten and
// its neighbours in both signs, the 32-bit edge and the ends of the range.
TEST(FormatDecimal, AgreesWithPrintf) {
    std::vector<int64_t> cases = {0, INT64_MAX, INT64_MIN, INT64_MIN + 1, UINT32_MAX, 1 + int64_t(UINT32_MAX)};
    for (int64_t p = 1; p <= INT64_MAX / 10; p *= 10)
        for (int64_t n : {p - 1, p, p + 1, p * 10 - 1})
            cases.insert(cases.end(), {n, -n});
    for (int64_t n : cases) {
        char fast[DECIMAL_BUFFER_SIZE], slow[32];
        int len = format_decimal(fast, n);
        snprintf(slow, sizeof slow, "%lld", static_cast<long long>(n));
        EXPECT_STREQ(fast, slow);
        EXPECT_EQ(len, static_cast<int>(strlen(slow))) << n;
    }
}

TEST(MultiplyString, RepeatsIntoANewCountedString) {
    for (const auto &c : multiply_cases) {
        SCOPED_TRACE(std::string(c.text) + " * " + std::to_string(c.factor));
        string_counters before = read_counters();
        char *r = multiply_string(c.text, c.factor);
        EXPECT_STREQ(r, c.expected);
        EXPECT_EQ(mstring_header(r)->length, strlen(c.expected));
        EXPECT_EQ(mstring_header(r)->count, 1);
        EXPECT_EQ(num_distinct_strings_malloced, before.distinct_malloced + 1);
        EXPECT_EQ(bytes_distinct_strings_malloced,
                  before.distinct_bytes_malloced + long(strlen(c.expected)) + 1);
        free_mstring(r);
        EXPECT_EQ(read_counters(), before);
    }
}

const multiply_case oversized_cases[] = {
    {"x", MAX_STRING_LENGTH + 1, nullptr},
    {"ab", MAX_STRING_LENGTH / 2 + 1, nullptr},  // total 2^30 + 2
    {"abcde", 214748365, nullptr},               // total 5 * 214748365 = 2^30 + 1
    {"abc", int64_t(1) << 62, nullptr},          // product would overflow
    {"x", INT64_MAX, nullptr},
};

TEST(MultiplyString, OversizedProductRaisesAndAllocatesNothing) {
    for (const auto &c : oversized_cases) {
        string_counters before = read_counters();
        EXPECT_EQ(expect_lpc_error([&] { multiply_string(c.text, c.factor); }),
                  "Illegal string size.\n")
            << c.text << " * " << c.factor;
        EXPECT_EQ(read_counters(), before);
    }
}

TEST(MultiplyString, ExactlyTheLimitIsAllowed) {
    char *r = multiply_string("x", MAX_STRING_LENGTH);
    ASSERT_EQ(mstring_header(r)->length, uint32_t(MAX_STRING_LENGTH));
    EXPECT_EQ(strlen(r), size_t(MAX_STRING_LENGTH));
    EXPECT_EQ(r[0], 'x');
    EXPECT_EQ(r[MAX_STRING_LENGTH - 1], 'x');
    free_mstring(r);
}

/* ---------------------------------------------------------------------------
 * Shared strings
 * ------------------------------------------------------------------------- */

TEST(Sstring, SameTextIsOneEntryUntilTheLastFree) {
    const char *text = "mstring_test:shared";
    string_counters before = read_counters();
    char *a = make_sstring(text);
    std::string copy(text);  // a different pointer to the same text
    char *b = make_sstring(copy.c_str());
    ASSERT_EQ(a, b);
    EXPECT_NE(a, text);
    EXPECT_EQ(sstring_header(a)->count, 2);
    EXPECT_EQ(sstring_header(a)->length, strlen(text));
    EXPECT_EQ(sstring_header(a)->hash, chain_of(text));

    size_t len = strlen(text);
    string_counters expected = before;
    expected.strings_shared += 2;
    expected.bytes_shared += 2 * (long(len) + 17);
    expected.distinct_shared += 1;
    expected.distinct_bytes_shared += long(len) + 1;
    expected.overhead_shared += 16;
    expected.searches += 2;
    expected.search_len = search_len;  // depends on what shares the chain
    EXPECT_EQ(read_counters(), expected);

    free_sstring(a);
    EXPECT_EQ(find_sstring(text), a);
    free_sstring(b);
    EXPECT_EQ(find_sstring(text), nullptr);
    string_counters after = read_counters();
    EXPECT_EQ(after.strings_shared, before.strings_shared);
    EXPECT_EQ(after.bytes_shared, before.bytes_shared);
    EXPECT_EQ(after.distinct_shared, before.distinct_shared);
    EXPECT_EQ(after.distinct_bytes_shared, before.distinct_bytes_shared);
    EXPECT_EQ(after.overhead_shared, before.overhead_shared);
}

TEST(Sstring, FindAddsNoReferenceAndCreatesNothing) {
    const char *text = "mstring_test:find";
    int chain = chain_of(text);
    char *head = sstring_table[chain];
    string_counters before = read_counters();
    EXPECT_EQ(find_sstring(text), nullptr);
    EXPECT_EQ(sstring_table[chain], head);

    char *s = make_sstring(text);
    string_counters made = read_counters();
    EXPECT_EQ(find_sstring(text), s);
    EXPECT_EQ(sstring_header(s)->count, 1);
    string_counters found = read_counters();
    made.searches += 1;
    made.search_len += 1;  // the entry is at the head
    EXPECT_EQ(found, made);
    EXPECT_EQ(found.searches, before.searches + 3);
    free_sstring(s);
}

// Texts equal in their first 64 characters share a chain; only the full
// comparison tells them apart.  The chain's earlier entries (if any) lie
// behind the new ones and are left in place.
struct long_prefix_chain {
    std::string prefix;
    char *old_head;
    explicit long_prefix_chain(char fill)
        : prefix(64, fill), old_head(sstring_table[chain_of(prefix.c_str())]) {}
    std::string text(int i) const { return prefix + std::to_string(i); }
    char *head() const { return sstring_table[chain_of(prefix.c_str())]; }
};

TEST(Sstring, TextsDifferingAfterTheHashedPrefixAreToldApart) {
    long_prefix_chain chain('p');
    char *one = make_sstring(chain.text(1).c_str());
    char *two = make_sstring(chain.text(2).c_str());
    ASSERT_NE(one, two);
    EXPECT_EQ(sstring_header(one)->hash, sstring_header(two)->hash);
    EXPECT_STREQ(one, chain.text(1).c_str());
    EXPECT_STREQ(two, chain.text(2).c_str());
    EXPECT_EQ(find_sstring(chain.text(1).c_str()), one);
    EXPECT_EQ(find_sstring(chain.text(2).c_str()), two);
    EXPECT_EQ(sstring_header(one)->count, 1);
    EXPECT_EQ(sstring_header(two)->count, 1);
    free_sstring(one);
    free_sstring(two);
    EXPECT_EQ(chain.head(), chain.old_head);
}

TEST(Sstring, HitMovesToTheFrontOfItsChain) {
    long_prefix_chain chain('m');
    char *one = make_sstring(chain.text(1).c_str());
    char *two = make_sstring(chain.text(2).c_str());
    ASSERT_EQ(chain.head(), two);  // new entries enter at the head

    int64_t walked = search_len;
    EXPECT_EQ(find_sstring(chain.text(1).c_str()), one);
    EXPECT_EQ(search_len - walked, 2);  // passed `two` first
    EXPECT_EQ(chain.head(), one);
    EXPECT_EQ(sstring_header(one)->prev, nullptr);
    EXPECT_EQ(sstring_header(one)->next, two);
    EXPECT_EQ(sstring_header(two)->prev, one);
    EXPECT_EQ(sstring_header(two)->next, chain.old_head);
    if (chain.old_head) {
        EXPECT_EQ(sstring_header(chain.old_head)->prev, two);
    }

    walked = search_len;
    EXPECT_EQ(make_sstring(chain.text(1).c_str()), one);
    EXPECT_EQ(search_len - walked, 1);
    EXPECT_EQ(sstring_header(one)->count, 2);

    free_sstring(one);
    free_sstring(one);
    free_sstring(two);
    EXPECT_EQ(chain.head(), chain.old_head);
}

TEST(Sstring, FreeUnlinksFromEveryPosition) {
    long_prefix_chain chain('u');
    char *s[5];
    for (int i = 1; i <= 4; i++) s[i] = make_sstring(chain.text(i).c_str());
    // The chain now reads s4, s3, s2, s1, old entries.
    free_sstring(s[1]);  // the tail of the new entries
    EXPECT_EQ(sstring_header(s[2])->next, chain.old_head);
    if (chain.old_head) {
        EXPECT_EQ(sstring_header(chain.old_head)->prev, s[2]);
    }
    free_sstring(s[3]);  // a middle entry
    EXPECT_EQ(sstring_header(s[4])->next, s[2]);
    EXPECT_EQ(sstring_header(s[2])->prev, s[4]);
    free_sstring(s[4]);  // the head
    EXPECT_EQ(chain.head(), s[2]);
    EXPECT_EQ(sstring_header(s[2])->prev, nullptr);
    EXPECT_EQ(find_sstring(chain.text(3).c_str()), nullptr);
    free_sstring(s[2]);
    EXPECT_EQ(chain.head(), chain.old_head);
    if (chain.old_head) {
        EXPECT_EQ(sstring_header(chain.old_head)->prev, nullptr);
    }
}

TEST(Sstring, PermanentEntryChangesNoCounter) {
    const char *text = "mstring_test:permanent";
    char *s = make_sstring(text);
    sstring_header(s)->count = 0;
    string_counters before = read_counters();
    reference_sstring(s);
    EXPECT_EQ(make_sstring(text), s);
    free_sstring(s);
    free_sstring(s);
    EXPECT_EQ(sstring_header(s)->count, 0);
    EXPECT_EQ(find_sstring(text), s);
    string_counters after = read_counters();
    before.searches = after.searches;  // the two lookups are counted as usual
    before.search_len = after.search_len;
    EXPECT_EQ(after, before);
    sstring_header(s)->count = 1;
    free_sstring(s);
}

/* ---------------------------------------------------------------------------
 * The report.  The fixture sets the table and the counters aside so that
 * the report describes only what the test puts in.
 * ------------------------------------------------------------------------- */

class StringStatus : public ::testing::Test {
protected:
    void SetUp() override {
        saved_counters_ = read_counters();
        std::copy(std::begin(sstring_table), std::end(sstring_table), saved_table_);
        std::fill(std::begin(sstring_table), std::end(sstring_table), nullptr);
        write_counters({});
    }
    void TearDown() override {
        EXPECT_TRUE(std::all_of(std::begin(sstring_table), std::end(sstring_table),
                                [](char *head) { return head == nullptr; }));
        std::copy(std::begin(saved_table_), std::end(saved_table_), sstring_table);
        write_counters(saved_counters_);
    }
    // The text printf gives a quotient 0/0 on this platform.
    static std::string nan_text(const char *fmt) {
        volatile double zero = 0.0;
        char buf[32];
        snprintf(buf, sizeof buf, fmt, zero / zero);
        return buf;
    }

private:
    string_counters saved_counters_{};
    char *saved_table_[SSTRING_TABLE_SIZE];
};

TEST_F(StringStatus, EmptyTableReport) {
    std::string report = "(before)";
    add_string_status(report);
    std::string expected = "(before)"
                           "\nShared string hash table:\n"
                           "-------------------------     Strings        Bytes\n"
                           "Total asked for\t\t           0            0\n"
                           "Actually used\t\t           0            0\n"
                           "Space actually required/total string bytes " +
                           nan_text("%6.2f") +
                           "%\n"
                           "Searches     :            0  Average search: " +
                           nan_text("%7.3f") +
                           "\n"
                           "Hash size    :        32768\n"
                           "Minimum depth:            0  Average depth :   0.000\n"
                           "Maximum depth:            0  Std. deviation:   0.000\n"
                           "\nMalloced string table:\n"
                           "----------------------\t     Strings        Bytes\n"
                           "Total asked for\t\t           0            0\n"
                           "Actually used\t\t           0            0\n"
                           "Space actually required/total string bytes " +
                           nan_text("%6.2f") + "%\n";
    EXPECT_EQ(report, expected);
}

// Shared: "a" twice (1 + 17 bytes per reference), "b", and two 65-character
// texts in one chain (82 bytes each): 5 references, 218 bytes asked for;
// 4 entries using 2 + 2 + 66 + 66 text bytes and 4 * 16 overhead = 200.
// Lookups: 5, examining 0 + 1 + 0 + 0 + 1 entries.  Chains: two of length
// 1 and one of length 2, so S1 = 4, S2 = 6 and the deviation is
// sqrt((6 - 16 / 32768) / 32768) = 0.01353.
TEST_F(StringStatus, ReportOfAKnownTable) {
    std::string prefix(64, 'p');
    char *a = make_sstring("a");
    make_sstring("a");
    char *b = make_sstring("b");
    char *p1 = make_sstring((prefix + "1").c_str());
    char *p2 = make_sstring((prefix + "2").c_str());
    char *hello = make_mstring("hello");
    ASSERT_EQ(sstring_header(p1)->hash, sstring_header(p2)->hash);
    ASSERT_NE(sstring_header(p1)->hash, sstring_header(a)->hash);
    ASSERT_NE(sstring_header(p1)->hash, sstring_header(b)->hash);

    std::string report;
    add_string_status(report);
    EXPECT_EQ(report,
              "\nShared string hash table:\n"
              "-------------------------     Strings        Bytes\n"
              "Total asked for\t\t           5          218\n"
              "Actually used\t\t           4          200\n"
              "Space actually required/total string bytes  91.74%\n"
              "Searches     :            5  Average search:   0.400\n"
              "Hash size    :        32768\n"
              "Minimum depth:            0  Average depth :   0.000\n"
              "Maximum depth:            2  Std. deviation:   0.014\n"
              "\nMalloced string table:\n"
              "----------------------\t     Strings        Bytes\n"
              "Total asked for\t\t           1           14\n"
              "Actually used\t\t           1           14\n"
              "Space actually required/total string bytes 100.00%\n");

    for (char *s : {a, a, b, p1, p2}) free_sstring(s);
    free_mstring(hello);
}

}  // namespace
