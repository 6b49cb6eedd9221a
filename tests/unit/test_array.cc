// Arrays: size limits, slicing, the set operations, repetition, splitting
// and joining strings, inventories, the permanent-count rule and the
// release of partial results when a called function value fails.
#include "array.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backend.h"
#include "interpret.h"
#include "mapping.h"
#include "mstring.h"
#include "object.h"
#include "test_support.h"

namespace {

// Every test must give back all it allocated: the array and mapping
// counters, and the references of the empty array, end where they began.
class ArrayTest : public ::testing::Test {
protected:
    // Takes the starting values that TearDown compares against. A derived fixture with its own
    // SetUp has to call this one first, as FailingCallTest does, or the comparison runs against
    // zeros.
    void SetUp() override {
        arrays_ = num_arrays;
        array_bytes_ = total_array_size;
        mappings_ = num_mappings;
        mapping_bytes_ = total_mapping_size;
        // The empty array is one shared record, so a reference lost on it leaves no extra array
        // behind and shows only in this count.
        null_refs_ = null_vector.ref;
        strings_ = allocd_strings_malloced;
    }
    // Runs after the test body even when an ASSERT cut it short. The releases at the end of that
    // body are then skipped, so mismatches here may only follow from the first failure.
    void TearDown() override {
        EXPECT_EQ(num_arrays, arrays_);
        EXPECT_EQ(total_array_size, array_bytes_);
        EXPECT_EQ(num_mappings, mappings_);
        EXPECT_EQ(total_mapping_size, mapping_bytes_);
        EXPECT_EQ(null_vector.ref, null_refs_);
        EXPECT_EQ(allocd_strings_malloced, strings_);
    }

private:
    int arrays_ = 0;
    long array_bytes_ = 0;
    int mappings_ = 0;
    long mapping_bytes_ = 0;
    uint16_t null_refs_ = 0;
    int strings_ = 0;
};

// The caller owns the one reference of the result. An empty list gives the shared empty array. The
// slots can be overwritten without a release because allocate_array leaves integers in them.
vector *int_array(const std::vector<int64_t> &items) {
    vector *v = allocate_array(static_cast<int64_t>(items.size()));
    for (size_t i = 0; i < items.size(); i++) v->item[i] = make_int(items[i]);
    return v;
}

// Takes no reference. The type check is an EXPECT because ASSERT needs a function returning void,
// so after a mismatch the number is still read and listed.
std::vector<int64_t> ints_of(const vector *v) {
    std::vector<int64_t> out;
    for (int i = 0; i < v->size; i++) {
        EXPECT_EQ(v->item[i].type, T_INTEGER) << "element " << i;
        out.push_back(v->item[i].u.number);
    }
    return out;
}

// The cast only fits the literal to the non-const string pointer of a value. The tests pass string
// literals, which last for the whole run, so nothing has to be released for them.
svalue const_string(const char *s) { return make_string_value(const_cast<char *>(s), STRING_CSTRING); }

// --- allocation -------------------------------------------------------------

struct alloc_case {
    // Kept at 64 bits so that a size such as 65536 or 2^40 reaches allocate_array uncut.
    int64_t n;
    bool legal;
};

class AllocateArray : public ArrayTest, public ::testing::WithParamInterface<alloc_case> {};

TEST_P(AllocateArray, ChecksTheSizeBeforeAllocating) {
    const alloc_case &c = GetParam();
    if (!c.legal) {
        // expect_lpc_error returns the text of the raised error. No array comes out of this
        // branch, so there is nothing to free before the return.
        EXPECT_EQ(expect_lpc_error([&] { allocate_array(c.n); }), "Illegal array size.\n");
        return;
    }
    vector *v = allocate_array(c.n);
    ASSERT_EQ(v->size, c.n);
    EXPECT_EQ(v->ref, 1);
    // Every slot must start as the integer 0, because other helpers and tests here overwrite slots
    // without releasing what was there, or use a new array as a list of zeros.
    for (int i = 0; i < v->size; i++) {
        ASSERT_EQ(v->item[i].type, T_INTEGER);
        ASSERT_EQ(v->item[i].u.number, 0);
    }
    free_vector(v);
}

// 30000 is the last legal size and 30001 the first illegal one. 2^40 has its low 32 bits clear, so
// it would turn into 0 in a 32-bit size just as 65536 does in 16 bits.
INSTANTIATE_TEST_SUITE_P(Limits, AllocateArray,
                         ::testing::Values(alloc_case{1, true}, alloc_case{30000, true},
                                           alloc_case{30001, false}, alloc_case{-1, false},
                                           alloc_case{65536, false},  // would be 0 in 16 bits
                                           alloc_case{int64_t(1) << 40, false}));

// Asking for no elements creates no record. The call hands out one more reference to null_vector,
// which the caller gives back with free_vector like that of an ordinary array.
TEST_F(ArrayTest, ZeroSizeIsTheSharedEmptyArray) {
    uint16_t refs = null_vector.ref;
    vector *v = allocate_array(0);
    EXPECT_EQ(v, &null_vector);
    EXPECT_EQ(null_vector.ref, refs + 1);
    free_vector(v);
}

// Only the allocation is checked in the body; the release is covered by TearDown, which expects
// both counters back at their start.
TEST_F(ArrayTest, CountersFollowAllocationAndRelease) {
    int arrays = num_arrays;
    long bytes = total_array_size;
    vector *v = allocate_array(10);
    EXPECT_EQ(num_arrays, arrays + 1);
    // An array is charged 16 bytes for each element and 8 on top, so 10 elements add 168.
    EXPECT_EQ(total_array_size, bytes + 16 * 10 + 8);
    free_vector(v);
}

TEST_F(ArrayTest, SixtyFiveThousandFiveHundredThirtySixReferencesMakeItPermanent) {
    vector *v = int_array({7});
    // The array starts with one reference, so 65535 more make 65536, which is 0 in the 16-bit
    // count. From then on 0 means permanent.
    for (int i = 0; i < 65535; i++) add_count16(v->ref);
    EXPECT_EQ(v->ref, 0);
    int arrays = num_arrays;
    // 70000 releases are more than one full round of 65536, so a count that still moved would come
    // back to 0 on the way and could not go unnoticed.
    for (int i = 0; i < 70000; i++) free_vector(v);
    EXPECT_EQ(num_arrays, arrays);
    EXPECT_EQ(v->item[0].u.number, 7);
    // A permanent array is never freed; hand it back by hand for the leak
    // checker.
    v->ref = 1;
    free_vector(v);
}

// The body has no expectation of its own. The array counters and the string counter in TearDown
// show whether the inner array and the counted string went with the outer one.
TEST_F(ArrayTest, ReleasingAnArrayReleasesItsElements) {
    vector *inner = int_array({1, 2});
    vector *outer = allocate_array(2);
    outer->item[0] = make_vector_value(inner);
    outer->item[1] = make_string_value(make_mstring("text"), STRING_MSTRING);
    free_vector(outer);  // inner's only reference goes with it
}

// --- concatenation, repetition and slices -----------------------------------

TEST_F(ArrayTest, AddArrayConcatenatesWithinTheLimit) {
    // add_array leaves both operands with their owner, so all three arrays are released here.
    vector *a = int_array({1, 2});
    vector *b = int_array({3});
    vector *r = add_array(a, b);
    EXPECT_EQ(ints_of(r), (std::vector<int64_t>{1, 2, 3}));
    free_vector(r);
    free_vector(a);
    free_vector(b);

    // The limit applies to the sum: 20000 + 10000 gives exactly 30000 and passes, 20000 + 10001 is
    // one too many. After the error both operands are still the test's to free.
    vector *big = allocate_array(20000);
    vector *rest = allocate_array(10000);
    vector *full = add_array(big, rest);
    EXPECT_EQ(full->size, 30000);
    free_vector(full);
    free_vector(rest);
    vector *over = allocate_array(10001);
    EXPECT_EQ(expect_lpc_error([&] { add_array(big, over); }), "Illegal array size.\n");
    free_vector(over);
    free_vector(big);
}

struct multiply_case {
    int elements;
    int64_t factor;
    int64_t size;  // -1: the size error
};

class MultiplyArray : public ArrayTest, public ::testing::WithParamInterface<multiply_case> {};

// The source array holds 1 up to the element count, so each place of the result shows which source
// element was copied there.
TEST_P(MultiplyArray, RepeatsWithinTheLimit) {
    const multiply_case &c = GetParam();
    std::vector<int64_t> items;
    for (int i = 0; i < c.elements; i++) items.push_back(i + 1);
    vector *v = int_array(items);
    if (c.size < 0) {
        EXPECT_EQ(expect_lpc_error([&] { multiply_array(v, c.factor); }), "Illegal array size.\n");
    } else {
        vector *r = multiply_array(v, c.factor);
        ASSERT_EQ(r->size, c.size);
        if (c.size == 0) {
            // A factor of zero or below, or a source without elements, must give the shared empty
            // array itself and not a new record of size 0.
            EXPECT_EQ(r, &null_vector);
        }
        // With 2 elements and factor 3 the result is 1,2,1,2,1,2; at i = 3 the formula gives 3 % 2
        // + 1 = 2. With no elements the result has size 0, so the loop never divides by zero.
        for (int i = 0; i < r->size; i++) ASSERT_EQ(r->item[i].u.number, i % c.elements + 1);
        free_vector(r);
    }
    free_vector(v);
}

// An empty source stays empty even with a factor of 40000, since the limit concerns the resulting
// size. Twice INT64_MAX would wrap to -2 in 64 bits, so the limit has to hold before such a
// product is trusted as a size.
INSTANTIATE_TEST_SUITE_P(Limits, MultiplyArray,
                         ::testing::Values(multiply_case{2, 3, 6}, multiply_case{3, 10000, 30000},
                                           multiply_case{3, 10001, -1}, multiply_case{1, 30000, 30000},
                                           multiply_case{1, 30001, -1}, multiply_case{2, 0, 0},
                                           multiply_case{2, -5, 0}, multiply_case{0, 5, 0},
                                           multiply_case{0, 40000, 0},
                                           multiply_case{2, INT64_MAX, -1},
                                           // 2^62 * 4 wraps to 0 in 64 bits
                                           multiply_case{4, int64_t(1) << 62, -1}));

// Both bounds are inclusive, and a negative one counts from the end, so 0 to -1 is the whole
// array.
struct slice_case {
    int64_t from;
    int64_t to;
    std::vector<int64_t> expected;
};

class SliceArray : public ArrayTest, public ::testing::WithParamInterface<slice_case> {};

// Each element equals its own index, so the expected lists can be read as the positions that were
// taken.
TEST_P(SliceArray, OfFiveElements) {
    const slice_case &c = GetParam();
    vector *v = int_array({0, 1, 2, 3, 4});
    vector *r = slice_array(v, c.from, c.to);
    EXPECT_EQ(ints_of(r), c.expected);
    if (c.expected.empty()) {
        EXPECT_EQ(r, &null_vector);
    }
    free_vector(r);
    free_vector(v);
}

// With five elements, -2 becomes 3 and 100 is cut to 4, which gives {3, 4}. -10 becomes -5 and is
// raised to 0 as a start, but as an end it lies before every start and gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Bounds, SliceArray,
    ::testing::Values(slice_case{-2, 100, {3, 4}}, slice_case{7, 9, {}}, slice_case{3, 1, {}},
                      slice_case{0, -1, {0, 1, 2, 3, 4}}, slice_case{-10, 1, {0, 1}},
                      slice_case{1, -10, {}}, slice_case{2, 2, {2}}, slice_case{5, 5, {}},
                      slice_case{4, INT64_MAX, {4}}, slice_case{INT64_MIN / 2, 0, {0}}));

// --- set operations ---------------------------------------------------------

enum set_op { SUBTRACT, INTERSECT, UNION };

// The operands are sets in name only: both the inputs and the expected result may hold a value
// several times, and their order matters.
struct set_case {
    set_op op;
    std::vector<int64_t> a;
    std::vector<int64_t> b;
    std::vector<int64_t> expected;
};

// The result carries a reference the caller must free, and the operands stay with the caller. The
// final return is reached only for a value outside the enumeration.
vector *apply_set_op(set_op op, vector *a, vector *b) {
    switch (op) {
    case SUBTRACT:
        return subtract_array(a, b);
    case INTERSECT:
        return intersect_array(a, b);
    case UNION:
        return union_array(a, b);
    }
    return nullptr;
}

class SetOperation : public ArrayTest, public ::testing::WithParamInterface<set_case> {};

// The result follows the order of the first operand. A union then appends those elements of the
// second that the first lacks, with their repetitions: {1, 2} and {2, 3, 3} give {1, 2, 3, 3}.
TEST_P(SetOperation, KeepsOrderAndRepetitions) {
    const set_case &c = GetParam();
    vector *a = int_array(c.a);
    vector *b = int_array(c.b);
    vector *r = apply_set_op(c.op, a, b);
    EXPECT_EQ(ints_of(r), c.expected);
    free_vector(r);
    free_vector(a);
    free_vector(b);
}

// In the last case 0x10001, 0x20001 and 1 share their low 16 bits, yet only 0x20001 may be
// removed, so a match of hashes alone must not count as equality.
INSTANTIATE_TEST_SUITE_P(
    Integers, SetOperation,
    ::testing::Values(set_case{SUBTRACT, {1, 2, 3, 2, 1}, {2}, {1, 3, 1}},
                      set_case{SUBTRACT, {1, 2}, {1, 2, 3}, {}},
                      set_case{INTERSECT, {1, 2, 3, 2}, {2, 3, 5}, {2, 3, 2}},
                      set_case{INTERSECT, {1, 2}, {3}, {}},
                      set_case{UNION, {1, 2}, {2, 3, 3}, {1, 2, 3, 3}},
                      set_case{UNION, {1, 1}, {1}, {1, 1}},
                      // Keys whose hashes collide in the temporary mapping.
                      set_case{SUBTRACT, {0x10001, 0x20001, 1}, {0x20001}, {0x10001, 1}}));

// The operations whose result is one of the operands, or the empty array,
// must return that very record rather than a copy.
struct identity_case {
    set_op op;
    bool a_empty;
    bool b_empty;
    char result;  // 'a', 'b' or '0' (the empty array)
};

class SetIdentity : public ArrayTest, public ::testing::WithParamInterface<identity_case> {};

TEST_P(SetIdentity, ReturnsTheOperandRecord) {
    const identity_case &c = GetParam();
    vector *a = c.a_empty ? allocate_array(0) : int_array({1, 2});
    vector *b = c.b_empty ? allocate_array(0) : int_array({2, 3});
    // Taken before the operation, so that the reference added for the result can be told from
    // those already held.
    uint16_t a_refs = a->ref, b_refs = b->ref;
    vector *r = apply_set_op(c.op, a, b);
    vector *want = c.result == 'a' ? a : c.result == 'b' ? b : &null_vector;
    EXPECT_EQ(r, want);
    // A count at 0 is permanent (the empty array's, once 65535 references
    // were held at a time) and does not move.
    if (want == a && a != b && a_refs != 0) {
        // Returning an operand must add a reference, since the caller will free the result as well
        // as the operand.
        EXPECT_EQ(a->ref, a_refs + 1);
    }
    if (want == b && a != b && b_refs != 0) {
        EXPECT_EQ(b->ref, b_refs + 1);
    }
    // The result is the same record as one of the operands, so that record is released twice here.
    // This balances only because the operation counted its result.
    free_vector(r);
    free_vector(a);
    free_vector(b);
}

// Subtraction gives back its first operand if either side is empty, a union gives the side that
// has elements, and an intersection with nothing is the empty array.
INSTANTIATE_TEST_SUITE_P(
    EmptyOperands, SetIdentity,
    ::testing::Values(identity_case{SUBTRACT, false, true, 'a'}, identity_case{SUBTRACT, true, false, 'a'},
                      identity_case{INTERSECT, false, true, '0'}, identity_case{INTERSECT, true, false, '0'},
                      identity_case{UNION, true, false, 'b'}, identity_case{UNION, false, true, 'a'}));

TEST_F(ArrayTest, SetOperationsUseKeyEquality) {
    // Strings by content, 1 and 1.0 apart, arrays by identity.
    vector *shared = int_array({5});
    // Same contents as `shared` but a separate record, so a comparison by contents would wrongly
    // treat the two as equal.
    vector *twin = int_array({5});
    svalue shared_value = make_vector_value(shared);
    svalue twin_value = make_vector_value(twin);
    vector *a = allocate_array(5);
    a->item[0] = const_string("text");
    a->item[1] = make_int(1);
    a->item[2] = make_real(1.0);
    // Makes a counted copy, so the test keeps its own references to both arrays and frees them
    // separately at the end.
    assign_svalue_no_free(&a->item[3], &shared_value);
    assign_svalue_no_free(&a->item[4], &twin_value);
    vector *b = allocate_array(3);
    // The text is put together at run time and copied into a counted string, so it shares neither
    // address nor string type with the literal in `a`. Only a comparison of contents can match
    // them.
    std::string runtime = std::string("te") + "xt";
    b->item[0] = make_string_value(make_mstring(runtime.c_str()), STRING_MSTRING);
    b->item[1] = make_int(1);
    assign_svalue_no_free(&b->item[2], &shared_value);

    vector *r = subtract_array(a, b);
    // Of "text", 1, 1.0, shared and twin, the second array removes the string, the integer and
    // `shared`. What is left is the float and `twin`, in that order.
    ASSERT_EQ(r->size, 2);
    EXPECT_EQ(r->item[0].type, T_FLOAT);
    EXPECT_EQ(r->item[1].u.vec, twin);
    free_vector(r);
    r = intersect_array(a, b);
    ASSERT_EQ(r->size, 3);
    EXPECT_STREQ(r->item[0].u.string, "text");
    EXPECT_EQ(r->item[1].type, T_INTEGER);
    EXPECT_EQ(r->item[2].u.vec, shared);
    free_vector(r);
    free_vector(a);
    free_vector(b);
    free_vector(shared);
    free_vector(twin);
}

// The limit is tested on the size of the result and not on the sum of the operands. Adding 1 to
// 30000 zeros would make 30001, while another 0 is already present and leaves 30000.
TEST_F(ArrayTest, UnionPastTheLimitFails) {
    vector *a = allocate_array(30000);  // all zeros
    vector *b = int_array({1});
    EXPECT_EQ(expect_lpc_error([&] { union_array(a, b); }), "Illegal array size.\n");
    vector *zero = int_array({0});
    vector *r = union_array(a, zero);
    EXPECT_EQ(r->size, 30000);
    free_vector(r);
    free_vector(zero);
    free_vector(b);
    free_vector(a);
}

// --- splitting and joining --------------------------------------------------

struct explode_case {
    const char *str;
    const char *del;
    std::vector<std::string> pieces;
};

class ExplodeString : public ArrayTest, public ::testing::WithParamInterface<explode_case> {};

TEST_P(ExplodeString, SplitsAtTheDelimiter) {
    const explode_case &c = GetParam();
    vector *r = explode_string(c.str, c.del);
    std::vector<std::string> got;
    for (int i = 0; i < r->size; i++) {
        ASSERT_EQ(r->item[i].type, T_STRING);
        ASSERT_EQ(r->item[i].string_type, STRING_MSTRING);
        // The length kept with a counted string must agree with its terminator, or later users of
        // the stored length would see a different text.
        EXPECT_EQ(svalue_strlen(&r->item[i]), strlen(r->item[i].u.string));
        got.emplace_back(r->item[i].u.string);
    }
    EXPECT_EQ(got, c.pieces);
    if (c.pieces.empty()) {
        EXPECT_EQ(r, &null_vector);
    }
    free_vector(r);
}

// A leading delimiter yields an empty piece, but a single trailing one yields none, so "a,," gives
// "a" and "". Matches are taken from the left without overlap: "aaa" split at "aa" is an empty
// piece and then "a". An empty delimiter splits into single characters.
INSTANTIATE_TEST_SUITE_P(
    Pieces, ExplodeString,
    ::testing::Values(explode_case{"a,b", ",", {"a", "b"}}, explode_case{",a", ",", {"", "a"}},
                      explode_case{"a,", ",", {"a"}}, explode_case{",", ",", {""}},
                      explode_case{"a,,b", ",", {"a", "", "b"}}, explode_case{"a,,", ",", {"a", ""}},
                      explode_case{"abc", ",", {"abc"}}, explode_case{"", ",", {}},
                      explode_case{"abc", "", {"a", "b", "c"}}, explode_case{"", "", {}},
                      explode_case{"--a----b--", "--", {"", "a", "", "b"}},
                      explode_case{"aaa", "aa", {"", "a"}}));

// The number of pieces is what counts. 30000 commas make 30000 pieces because nothing follows the
// last one; with an "x" behind them there are 30001, so that case fails while 29999 commas and an
// "x" still fit.
TEST_F(ArrayTest, ExplodeLimits) {
    struct {
        std::string str;
        const char *del;
        int size;  // -1: the size error
    } cases[] = {
        {std::string(30000, 'x'), "", 30000},
        {std::string(30001, 'x'), "", -1},
        {std::string(30000, ','), ",", 30000},  // one empty piece per comma
        {std::string(30001, ','), ",", -1},
        {std::string(29999, ',') + "x", ",", 30000},
        {std::string(30000, ',') + "x", ",", -1},
    };
    for (const auto &c : cases) {
        // Prints the length instead of the text, which would fill the log with 30000 characters.
        SCOPED_TRACE(testing::Message() << c.str.size() << " characters, delimiter '" << c.del << "'");
        if (c.size < 0) {
            EXPECT_EQ(expect_lpc_error([&] { explode_string(c.str.c_str(), c.del); }),
                      "Illegal array size.\n");
            continue;
        }
        vector *r = explode_string(c.str.c_str(), c.del);
        EXPECT_EQ(r->size, c.size);
        free_vector(r);
    }
}

// Values that are not strings are skipped along with their delimiter, so 1, "a", 2.0 joined with
// ", " is just "a". Empty strings do take part: two of them joined with "::" give "::".
TEST_F(ArrayTest, ImplodeJoinsOnlyTheStrings) {
    struct {
        std::vector<svalue> items;
        const char *del;
        const char *expected;
    } cases[] = {
        {{const_string("a"), const_string("b"), const_string("c")}, ",", "a,b,c"},
        {{const_string("a"), make_int(1), const_string("b")}, "-", "a-b"},
        {{make_int(1), const_string("a"), make_real(2.0)}, ", ", "a"},
        {{make_int(1), make_int(2)}, ",", ""},
        {{}, ",", ""},
        {{const_string("a"), const_string(""), const_string("b")}, "", "ab"},
        {{const_string(""), const_string("")}, "::", "::"},
    };
    for (const auto &c : cases) {
        vector *v = allocate_array(static_cast<int64_t>(c.items.size()));
        for (size_t i = 0; i < c.items.size(); i++) v->item[i] = c.items[i];
        char *s = implode_string(v, c.del);
        EXPECT_STREQ(s, c.expected);
        // The result is a bare character pointer with a string header belonging to it. The caller
        // owns its single reference and gives it back with free_mstring.
        EXPECT_EQ(mstring_header(s)->length, strlen(c.expected));
        EXPECT_EQ(mstring_header(s)->count, 1);
        free_mstring(s);
        free_vector(v);
    }
}

// Uses the output of explode_string as input, so the pieces are counted strings here, unlike the
// constant strings of the table above.
TEST_F(ArrayTest, ImplodeOfCountedStringsUsesTheirText) {
    vector *v = explode_string("one two three", " ");
    char *s = implode_string(v, "+");
    EXPECT_STREQ(s, "one+two+three");
    free_mstring(s);
    free_vector(v);
}

// --- inventories --------------------------------------------------------------

// A tree of object records linked through contains/next_inv, each held by
// the fixture with one reference.
class InventoryTest : public ArrayTest {
protected:
    // Appended, so that inventory order is creation order, unless `front`.
    object *make_object(object *env, bool front = false) {
        // Zeroed memory leaves the links, the flags and the environment empty, so only the count
        // has to be set for an object outside any other.
        object *ob = static_cast<object *>(calloc(1, sizeof(object)));
        ob->ref = 1;
        if (env != nullptr) {
            // `link` addresses the pointer to be changed, either `contains` or the `next_inv` of
            // the last object. An empty inventory, an insertion at the front and an append
            // therefore share the same two assignments.
            object **link = &env->contains;
            while (!front && *link != nullptr) link = &(*link)->next_inv;
            // Null when appending, the former first object when inserting at the front.
            ob->next_inv = *link;
            *link = ob;
            ob->super = env;
        }
        objects_.push_back(ob);
        return ob;
    }
    // The fixture's own reference must be the only one left, so a test has to free its inventory
    // arrays first. The base class check is called by hand because this override replaces it.
    void TearDown() override {
        for (object *ob : objects_) {
            EXPECT_EQ(ob->ref, 1u) << "a reference was kept or lost";
            ob->flags |= O_DESTRUCTED;  // only destructed records may be freed
            free_object(ob, "test");
        }
        ArrayTest::TearDown();
    }
    std::vector<object *> objects_;
};

// The pointers are borrowed; they stay valid after the array is freed because the fixture holds
// each object until TearDown.
std::vector<object *> objects_of(const vector *v) {
    std::vector<object *> out;
    for (int i = 0; i < v->size; i++) {
        EXPECT_EQ(v->item[i].type, T_OBJECT);
        out.push_back(v->item[i].u.ob);
    }
    return out;
}

// The tree is room with a and b, a with c and d, b with e, and c with f. The contents of the room
// come first, then the whole subtree of a (c, d, then f below c), then that of b. So f stands
// before e, although it lies deeper.
TEST_F(InventoryTest, DeepInventoryListsEachLevelBeforeTheSubtrees) {
    object *room = make_object(nullptr);
    object *a = make_object(room);
    object *b = make_object(room);
    object *c = make_object(a);
    object *d = make_object(a);
    object *e = make_object(b);
    object *f = make_object(c);

    vector *r = all_inventory(room);
    EXPECT_EQ(objects_of(r), (std::vector<object *>{a, b}));
    // One reference is the fixture's and one belongs to the array.
    EXPECT_EQ(a->ref, 2u);
    free_vector(r);

    r = deep_inventory(room, 0);
    EXPECT_EQ(objects_of(r), (std::vector<object *>{a, b, c, d, f, e}));
    free_vector(r);
    // A second argument of 1 puts the starting object itself in front of its contents, and it is
    // counted like the others.
    r = deep_inventory(room, 1);
    EXPECT_EQ(objects_of(r), (std::vector<object *>{room, a, b, c, d, f, e}));
    EXPECT_EQ(room->ref, 2u);
    free_vector(r);

    r = deep_inventory(f, 0);
    EXPECT_EQ(r, &null_vector);
    free_vector(r);
}

// An inventory that is too large must fail without leaving references on the objects it visited.
// TearDown shows this by expecting a count of 1 on every object.
TEST_F(InventoryTest, InventoriesPastTheLimitTakeNoReference) {
    object *room = make_object(nullptr);
    object *bag = make_object(room);
    // Inserting at the front keeps this loop linear; appending would follow the chain from its
    // start each time, about 450 million steps in all.
    for (int i = 1; i < 30000; i++) make_object(bag, true);  // bag and 29999 inside it

    vector *r = deep_inventory(room, 0);
    EXPECT_EQ(r->size, 30000);
    free_vector(r);
    // The room itself would be the 30001st entry.
    EXPECT_EQ(expect_lpc_error([&] { deep_inventory(room, 1); }), "Illegal array size.\n");
    make_object(bag, true);  // 30000 directly inside the bag
    r = all_inventory(bag);
    EXPECT_EQ(r->size, 30000);
    free_vector(r);
    // The bag and its 30000 objects make 30001 entries below the room, though the bag alone still
    // fitted just above.
    EXPECT_EQ(expect_lpc_error([&] { deep_inventory(room, 0); }), "Illegal array size.\n");
    make_object(bag, true);
    EXPECT_EQ(expect_lpc_error([&] { all_inventory(bag); }), "Illegal array size.\n");
}

// --- function values ----------------------------------------------------------
//
// Calling the empty function value is always an LPC error, which is enough
// to check that partial results parked on the value stack are released by
// the unwinding (here reset_machine stands in for the catch that restores
// the stack).  The behaviour with working function values needs the
// evaluator and is tested in LPC.

class FailingCallTest : public ArrayTest {
protected:
    void SetUp() override {
        ArrayTest::SetUp();
        base_ = sp;
    }
    // The stack is emptied and tmpclean run before the counters are compared, so that values still
    // parked by a failed call are not reported as lost.
    void TearDown() override {
        reset_machine();
        tmpclean();
        ArrayTest::TearDown();
    }
    // The top of the value stack when the test began; anything above it was left there by a call
    // that failed.
    svalue *base_ = nullptr;
};

TEST_F(FailingCallTest, PartialResultsAreReleasedByTheUnwinding) {
    object *ob = static_cast<object *>(calloc(1, sizeof(object)));
    ob->ref = 1;
    vector *v = allocate_array(3);
    v->item[0] = const_string("not an object");
    v->item[1].type = T_OBJECT;
    v->item[1].u.ob = ob;
    // The slot was filled by hand, so the reference it holds is counted by hand too: one for the
    // test and one for the array.
    ob->ref++;
    v->item[2] = make_int(4);

    EXPECT_NE(expect_lpc_error([&] { map_array(v, &funcempty); }), "");
    EXPECT_GT(sp, base_);  // the result array and the argument are still parked
    reset_machine();
    // Grouping passes over the string in the first slot and fails on the object in the second, the
    // only element it calls the function for.
    EXPECT_NE(expect_lpc_error([&] { make_unique(v, &funcempty, &const0); }), "");
    EXPECT_EQ(v->ref, 2);  // the extra reference held during the calls
    reset_machine();
    // Resetting the machine drops the extra reference, so the array is back to the one held by the
    // test.
    EXPECT_EQ(v->ref, 1);
    EXPECT_NE(expect_lpc_error([&] { filter_arr(v, &funcempty); }), "");
    reset_machine();

    // Nothing is called for an empty array, and grouping calls only for
    // objects.
    vector *none = allocate_array(0);
    // All three calls are made before the loop body runs. Each returns its own reference to the
    // same empty array, so each is released once.
    for (vector *r : {filter_arr(none, &funcempty), map_array(none, &funcempty),
                      make_unique(none, &funcempty, &const0)}) {
        EXPECT_EQ(r, &null_vector);
        free_vector(r);
    }
    free_vector(none);
    // Two strings and no object: the failing function is never called, and the result is the empty
    // array instead of an error.
    vector *strings = explode_string("a b", " ");
    vector *r = make_unique(strings, &funcempty, &const0);
    EXPECT_EQ(r, &null_vector);
    free_vector(r);
    free_vector(strings);

    free_vector(v);
    // Freeing the array released the object in its slot, which leaves only the test's own
    // reference.
    EXPECT_EQ(ob->ref, 1u);
    ob->flags |= O_DESTRUCTED;
    free_object(ob, "test");
}

}  // namespace
