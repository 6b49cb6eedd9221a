// Mappings: sizing and growth, the key hash and key equality, lookups with
// and without creation, the builders, copy order, the two deletions, the
// size limit and the release of the copy when a called function fails.
#include "mapping.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "array.h"
#include "hash.h"
#include "interpret.h"
#include "mstring.h"
#include "object.h"
#include "test_support.h"

namespace {

// Every test must release what it made: the counters end where they began.
class MappingTest : public ::testing::Test {
protected:
    // Runs before each test body, so the figures are taken before the test allocates anything and
    // a leak from an earlier test is not charged to this one.
    void SetUp() override {
        mappings_ = num_mappings;
        mapping_bytes_ = total_mapping_size;
        arrays_ = num_arrays;
        strings_ = allocd_strings_malloced;
    }
    // Runs after the body, also when an ASSERT has left it early. Such a test skips its own frees,
    // so counter mismatches reported here may only follow from that first failure.
    void TearDown() override {
        EXPECT_EQ(num_mappings, mappings_);
        EXPECT_EQ(total_mapping_size, mapping_bytes_);
        EXPECT_EQ(num_arrays, arrays_);
        EXPECT_EQ(allocd_strings_malloced, strings_);
    }

private:
    // Snapshots of the driver's global counters. They are compared for equality, so a release too
    // many shows up as well as a release too few.
    int mappings_ = 0;
    long mapping_bytes_ = 0;
    int arrays_ = 0;
    int strings_ = 0;
};

// Wraps the pointer without copying the text, so the characters must outlive the svalue. The cast
// only satisfies the parameter type. As a STRING_CSTRING it carries no reference count, which is
// why literals can go through put and its free_svalue calls.
svalue const_string(const char *s) { return make_string_value(const_cast<char *>(s), STRING_CSTRING); }

// Adds no reference to f. That suits the static closures below, which are never released; a
// counted closure would need its reference managed by the caller.
svalue function_value(closure *f) {
    svalue v;
    v.type = T_FUNCTION;
    v.string_type = 0;
    v.u.func = f;
    return v;
}

// A counted copy of `v`, for handing to put while keeping v's reference.
svalue ref(svalue v) {
    // The target is uninitialised, so the no_free form is required: plain assign_svalue would
    // first try to release whatever garbage the type field holds.
    svalue copy;
    assign_svalue_no_free(&copy, &v);
    return copy;
}

// Stores val under key; takes over the references of both arguments.
void put(mapping *m, svalue key, svalue val) {
    // The third argument asks for the pair to be created when the key is absent. Mapping and slot
    // take references of their own, so the caller's two can be dropped afterwards; freeing them
    // first could destroy the values before they are stored.
    assign_svalue(get_map_lvalue(m, &key, 1), &val);
    free_svalue(&key);
    free_svalue(&val);
}

// Integers hold no references, so this can be called in long loops with nothing to clean up.
void put_int(mapping *m, int64_t key, int64_t val) { put(m, make_int(key), make_int(val)); }

// The keys of the mapping, which must be integers, in iteration order.
std::vector<int64_t> int_keys(mapping *m) {
    // map_domain returns a new array owned by the caller. The numbers are copied out before it is
    // freed.
    vector *keys = map_domain(m);
    std::vector<int64_t> out;
    for (int i = 0; i < keys->size; i++) out.push_back(keys->item[i].u.number);
    free_vector(keys);
    return out;
}

// A miss returns the address of const0. Tests therefore compare the pointer with &const0 to tell
// an absent key from a key whose stored value is 0. A hit points into the mapping itself and must
// not be used after the pair or the mapping is freed.
const svalue *lookup(mapping *m, svalue key) { return get_map_value(m, &key); }

// --- sizing and growth --------------------------------------------------------

struct sizing_case {
    // n is the requested number of pairs, size the resulting number of buckets, and mcard the
    // number of pairs the table may hold before it has to grow.
    int n;
    int size;
    int mcard;
};

// Inherits the counter checks from MappingTest and takes its parameter from WithParamInterface,
// since TestWithParam would bring in a second ::testing::Test base.
class AllocateMap : public MappingTest, public ::testing::WithParamInterface<sizing_case> {};

TEST_P(AllocateMap, SizesForTheExpectedPairs) {
    const sizing_case &c = GetParam();
    long bytes = total_mapping_size;
    mapping *m = allocate_map(c.n);
    EXPECT_EQ(m->size, c.size);
    EXPECT_EQ(m->mcard, c.mcard);
    EXPECT_EQ(m->card, 0);
    EXPECT_EQ(m->ref, 1);
    for (int i = 0; i < m->size; i++) EXPECT_EQ(m->pairs[i], nullptr);
    // The accounting charges 12 bytes for the mapping and 4 for each bucket: with 64 buckets that
    // is 12 + 256 = 268. Pairs are charged separately when they are inserted.
    EXPECT_EQ(total_mapping_size, bytes + 12 + 4 * c.size);
    free_mapping(m);
}

// The threshold is two and a half pairs per bucket, rounded down: 1 gives 2, 2 gives 5, 64 gives
// 160. For 16384 buckets it is capped at 32767, the largest signed 16-bit value. A negative
// request is treated like 0.
INSTANTIATE_TEST_SUITE_P(
    Sizes, AllocateMap,
    ::testing::Values(sizing_case{0, 1, 2}, sizing_case{2, 1, 2}, sizing_case{3, 2, 5},
                      sizing_case{5, 4, 10}, sizing_case{100, 64, 160}, sizing_case{-5, 1, 2},
                      sizing_case{65536 + 3, 2, 5},  // taken as a 16-bit number
                      // 40960 pairs would not fit the 16-bit threshold.
                      sizing_case{32767, 16384, 32767}));

TEST_F(MappingTest, TheThirdPairDoublesAOneBucketTable) {
    mapping *m = allocate_map(0);
    // Read after the allocation, so the difference checked below covers only the added bucket and
    // the pairs.
    long bytes = total_mapping_size;
    put_int(m, 1, 10);
    put_int(m, 2, 20);
    // Two pairs equal the threshold and do not trigger growth; only the pair that exceeds it does.
    EXPECT_EQ(m->size, 1);
    put_int(m, 3, 30);
    EXPECT_EQ(m->size, 2);
    EXPECT_EQ(m->mcard, 5);
    EXPECT_EQ(m->card, 3);
    // One more bucket costs 4 bytes and each of the three pairs 48, so the total rises by 148.
    EXPECT_EQ(total_mapping_size, bytes + 4 + 3 * 48);
    for (int64_t k = 1; k <= 3; k++) EXPECT_EQ(lookup(m, make_int(k))->u.number, 10 * k);
    // Rehashing pushes each pair at the head of its new chain in old-chain
    // order: the chain was 3, 2, 1, so bucket 1 ends as 1, 3.
    EXPECT_EQ(int_keys(m), (std::vector<int64_t>{2, 1, 3}));
    free_mapping(m);
}

TEST_F(MappingTest, ManyPairsStayReachableThroughGrowth) {
    mapping *m = allocate_map(0);
    // The keys reach 4999 * 7919 = 39587081, well past 16 bits, so lookups must compare the full
    // key and not just its hash.
    for (int64_t k = 0; k < 5000; k++) put_int(m, k * 7919, k);
    EXPECT_EQ(m->card, 5000);
    // 1024 buckets hold up to 2560 pairs and 2048 hold up to 5120, so 5000 pairs end at 2048.
    EXPECT_EQ(m->size, 2048);
    for (int64_t k = 0; k < 5000; k++) ASSERT_EQ(lookup(m, make_int(k * 7919))->u.number, k);
    free_mapping(m);
}

TEST_F(MappingTest, APairPastTheCountLimitIsRefused) {
    // A 16384-bucket table cannot double (32768 > 30000); the 16-bit pair
    // count is the limit there.
    mapping *m = allocate_map(0);
    // Keys 0 to 32766 make exactly 32767 pairs. The last doubling comes with pair 20481, when 8192
    // buckets exceed their threshold of 20480.
    for (int64_t k = 0; k < 32767; k++) put_int(m, k, k);
    EXPECT_EQ(m->size, 16384);
    EXPECT_EQ(m->card, 32767);
    svalue key = make_int(40000);
    EXPECT_EQ(expect_lpc_error([&] { get_map_lvalue(m, &key, 1); }), "Warning, too large mapping.\n");
    EXPECT_EQ(m->card, 32767);
    // The refused insertion must leave no half-made pair behind: neither the count nor a lookup
    // may show the key.
    EXPECT_EQ(lookup(m, key), &const0);
    put_int(m, 5, 55);  // replacing a value still works
    EXPECT_EQ(lookup(m, make_int(5))->u.number, 55);
    free_mapping(m);
}

TEST_F(MappingTest, AnOverfullSumIsReleased) {
    // The fixture's counters show that the half-filled sum is not leaked.
    mapping *a = allocate_map(0);
    mapping *b = allocate_map(0);
    // The key ranges 0 to 19999 and -1 to -20000 do not overlap, so the sum would need 40000
    // pairs. It already holds a full copy's worth of pairs when it passes 32767.
    for (int64_t k = 0; k < 20000; k++) {
        put_int(a, k, k);
        put_int(b, -k - 1, k);
    }
    EXPECT_EQ(expect_lpc_error([&] { add_mapping(a, b); }), "Warning, too large mapping.\n");
    // The error leaves add_mapping without a result, so the test has no pointer with which to free
    // the partial sum. The reset stands in for the unwinding that follows an error and must come
    // before TearDown compares the counters.
    reset_machine();
    free_mapping(a);
    free_mapping(b);
}

// --- hash and equality ----------------------------------------------------------

TEST(SvalueHash, FollowsTheKeyType) {
    EXPECT_EQ(svalue_hash(&const0), 0);
    svalue big = make_int(0x123456789);
    // An integer hashes to its low 16 bits, read as a signed number. That is why 0x123456789 gives
    // 0x6789 and -1, with all bits set, stays -1.
    EXPECT_EQ(svalue_hash(&big), 0x6789);
    svalue minus = make_int(-1);
    EXPECT_EQ(svalue_hash(&minus), -1);
    svalue one = make_real(1.0);  // 0x3FF0000000000000
    EXPECT_EQ(svalue_hash(&one), 0);
    // Doubles just above 1.0 are 2^-52 apart, so this sum puts 0x1234 into the lowest mantissa
    // bits, the part of the bit pattern that the hash takes.
    svalue odd = make_real(1.0 + 0x1234 * 0x1p-52);
    EXPECT_EQ(svalue_hash(&odd), 0x1234);
    svalue s = const_string("a rather long string key");
    // hashstr16 yields 0 to 65535 while the key hash is signed, so the cast is needed for results
    // above 32767.
    EXPECT_EQ(svalue_hash(&s), static_cast<int16_t>(hashstr16("a rather long string key", 20)));
    svalue t = const_string("a rather long stringXXX");  // same first 20 characters
    EXPECT_EQ(svalue_hash(&s), svalue_hash(&t));
    EXPECT_EQ(svalue_hash(&constempty), 0);
    vector v{};
    svalue vv = make_vector_value(&v);
    // An array hashes by its address, not its content, so changing its elements does not move the
    // key to another bucket.
    EXPECT_EQ(svalue_hash(&vv), static_cast<int16_t>(reinterpret_cast<uintptr_t>(&v) / 16));
}

// The name becomes part of the generated test's name, so it must be unique within the table and
// consist of letters, digits or underscores.
struct equality_case {
    const char *name;
    svalue a;
    svalue b;
    bool equal;
};

// These have static storage because the case table keeps bare pointers to them. Nothing here
// counts or frees them. stale_fn differs from live_fn only in pointing at an object that is later
// flagged destructed.
object live_a{}, live_b{}, gone_a{}, gone_b{};
closure stale_fn{1, FUN_LOCAL, 0, 0, &gone_a, nullptr};
closure live_fn{1, FUN_LOCAL, 0, 0, &live_a, nullptr};
vector array_a{}, array_b{};

std::vector<equality_case> equality_cases() {
    // Comparison follows the pointers and reads the flags then, so setting them here makes both
    // objects, and the function bound to gone_a, count as gone in the tests.
    gone_a.flags = gone_b.flags = O_DESTRUCTED;
    // Static, because the returned cases keep pointers into its buffer. Building the text at run
    // time gives it an address different from the literal "key", so a match proves that content
    // was compared.
    static std::string runtime_text = std::string("ke") + "y";
    // The types must agree, so 1 and 1.0 differ. Strings match by content, arrays by identity. A
    // destructed object or a function bound to one counts as 0, and so equals integer 0; two
    // destructed objects equal each other.
    return {
        {"IntAndFloat", make_int(1), make_real(1.0), false},
        {"ZeroAndZeroFloat", make_int(0), make_real(0.0), false},
        {"Floats", make_real(2.5), make_real(2.5), true},
        {"StringsByContent", const_string("key"), const_string(runtime_text.c_str()), true},
        {"DifferentStrings", const_string("key"), const_string("kez"), false},
        {"SameString", const_string(runtime_text.c_str()), const_string(runtime_text.c_str()), true},
        {"StringAndZero", const_string("0"), make_int(0), false},
        {"ZeroAndString", make_int(0), const_string("0"), false},
        {"ZeroAndEmptyString", make_int(0), const_string(""), false},
        {"SameObject", make_object_value(&live_a), make_object_value(&live_a), true},
        {"LiveObjects", make_object_value(&live_a), make_object_value(&live_b), false},
        {"DestructedObjects", make_object_value(&gone_a), make_object_value(&gone_b), true},
        {"ZeroAndDestructed", make_int(0), make_object_value(&gone_a), true},
        {"DestructedAndZero", make_object_value(&gone_a), make_int(0), true},
        {"OneAndDestructed", make_int(1), make_object_value(&gone_a), false},
        {"ZeroAndLiveObject", make_int(0), make_object_value(&live_a), false},
        {"ZeroAndStaleFunction", make_int(0), function_value(&stale_fn), true},
        {"ZeroAndLiveFunction", make_int(0), function_value(&live_fn), false},
        {"SameArray", make_vector_value(&array_a), make_vector_value(&array_a), true},
        {"EqualContentArrays", make_vector_value(&array_a), make_vector_value(&array_b), false},
    };
}

class EqualSvalue : public ::testing::TestWithParam<equality_case> {};

// The lookups' inline form agrees with equal_svalue in every case.
TEST_P(EqualSvalue, FollowsTheKeyRule) {
    const equality_case &c = GetParam();
    EXPECT_EQ(equal_svalue(&c.a, &c.b), c.equal);
    EXPECT_EQ(equal_key(&c.a, &c.b), c.equal);
}

INSTANTIATE_TEST_SUITE_P(Keys, EqualSvalue, ::testing::ValuesIn(equality_cases()),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// --- lookup -----------------------------------------------------------------------

TEST_F(MappingTest, KeysAreFoundByTheKeyRule) {
    vector *arr = allocate_array(1);
    // Has the same size and content as arr but another address, so it must not be found under
    // arr's key.
    vector *twin = allocate_array(1);
    svalue arr_value = make_vector_value(arr);
    svalue twin_value = make_vector_value(twin);
    mapping *m = allocate_map(0);
    put(m, make_int(1), const_string("int"));
    put(m, make_real(1.0), const_string("float"));
    put(m, const_string("name"), make_int(7));
    // ref keeps the test's own reference alive, because put consumes the one it is handed.
    put(m, ref(arr_value), make_int(8));
    EXPECT_EQ(m->card, 4);
    EXPECT_STREQ(lookup(m, make_int(1))->u.string, "int");
    EXPECT_STREQ(lookup(m, make_real(1.0))->u.string, "float");

    char *built = make_mstring((std::string("na") + "me").c_str());
    svalue built_value = make_string_value(built, STRING_MSTRING);
    // The key was stored as a constant string and is sought with a counted one: the kind of string
    // storage plays no part in the match.
    EXPECT_EQ(lookup(m, built_value)->u.number, 7);
    EXPECT_EQ(lookup(m, arr_value)->u.number, 8);
    EXPECT_EQ(lookup(m, twin_value), &const0);
    EXPECT_EQ(arr->ref, 2);  // the key holds its own reference

    free_mstring(built);
    free_mapping(m);
    EXPECT_EQ(arr->ref, 1);
    free_vector(arr);
    free_vector(twin);
}

TEST_F(MappingTest, AMissingKeyWithoutCreateChangesNothing) {
    mapping *m = allocate_map(0);
    put_int(m, 1, 1);
    long bytes = total_mapping_size;
    svalue key = const_string("absent");
    // The two lookups report a miss differently: get_map_lvalue without creation returns a null
    // pointer, get_map_value the address of const0.
    EXPECT_EQ(get_map_lvalue(m, &key, 0), nullptr);
    EXPECT_EQ(get_map_value(m, &key), &const0);
    EXPECT_EQ(m->card, 1);
    EXPECT_EQ(m->size, 1);
    EXPECT_EQ(total_mapping_size, bytes);
    EXPECT_EQ(int_keys(m), (std::vector<int64_t>{1}));
    free_mapping(m);
}

TEST_F(MappingTest, StoringUnderAPresentKeyReplacesOnlyTheValue) {
    mapping *m = allocate_map(0);
    // A counted string is used so that a missing release of the old value would show in the
    // fixture's string counter.
    put(m, make_int(1), make_string_value(make_mstring("old"), STRING_MSTRING));
    put(m, make_int(1), make_int(2));  // assign_svalue releases "old"
    EXPECT_EQ(m->card, 1);
    EXPECT_EQ(lookup(m, make_int(1))->u.number, 2);
    free_mapping(m);
}

TEST_F(MappingTest, AnInsertedValueStartsAsZero) {
    mapping *m = allocate_map(0);
    svalue key = make_int(9);
    svalue *slot = get_map_lvalue(m, &key, 1);
    // The slot must be the pair's own storage. If it were the shared const0, a caller writing
    // through it would change the zero that every missed lookup returns.
    EXPECT_NE(slot, &const0);
    EXPECT_EQ(slot->type, T_INTEGER);
    EXPECT_EQ(slot->u.number, 0);
    EXPECT_EQ(m->card, 1);
    free_mapping(m);
}

// --- builders, lists and copies ---------------------------------------------------

vector *array_of(const std::vector<svalue> &items) {
    vector *v = allocate_array(static_cast<int64_t>(items.size()));
    // The svalues are copied as they are, with no reference added, while free_vector later
    // releases the items. Pass only uncounted values such as integers and constant strings.
    for (size_t i = 0; i < items.size(); i++) v->item[i] = items[i];
    return v;
}

// The flags separate a null array from an empty one, which mean different things: with null keys
// the values are numbered, with empty keys the result is empty. expected lists the whole result,
// since its size is compared with card.
struct make_mapping_case {
    const char *name;
    std::vector<svalue> keys;  // null array when `no_keys`
    bool no_keys;
    std::vector<svalue> values;
    bool no_values;
    std::vector<std::pair<svalue, svalue>> expected;
};

std::vector<make_mapping_case> make_mapping_cases() {
    svalue a = const_string("a"), b = const_string("b"), x = const_string("x"), y = const_string("y");
    // A missing list is replaced by indices, so keys {a, b, a} store 0, 1, 2 and a ends with 2.
    // With two lists the shorter one sets the number of pairs, and a repeated key keeps its last
    // value.
    return {
        {"NeitherList", {}, true, {}, true, {}},
        {"KeysOnlyLastIndexWins", {a, b, a}, false, {}, true, {{a, make_int(2)}, {b, make_int(1)}}},
        {"ValuesOnly", {}, true, {x, y}, false, {{make_int(0), x}, {make_int(1), y}}},
        {"BothShorterValues", {a, b}, false, {x}, false, {{a, x}}},
        {"BothShorterKeys", {a}, false, {x, y}, false, {{a, x}}},
        {"RepeatedKeyTakesTheLaterValue", {a, b, a}, false, {x, y, b}, false, {{a, b}, {b, y}}},
        {"EmptyKeys", {}, false, {x}, false, {}},
    };
}

class MakeMapping : public MappingTest, public ::testing::WithParamInterface<make_mapping_case> {};

TEST_P(MakeMapping, PairsTheLists) {
    const make_mapping_case &c = GetParam();
    vector *keys = c.no_keys ? nullptr : array_of(c.keys);
    vector *values = c.no_values ? nullptr : array_of(c.values);
    mapping *m = make_mapping(keys, values);
    EXPECT_EQ(m->card, static_cast<int>(c.expected.size()));
    if (c.no_keys && c.no_values) {
        EXPECT_EQ(m->size, 1);
        EXPECT_EQ(m->mcard, 2);
    }
    for (const auto &[key, val] : c.expected) {
        const svalue *got = lookup(m, key);
        ASSERT_NE(got, &const0);
        EXPECT_TRUE(equal_svalue(got, &val));
        // equal_svalue also lets 0 match a destructed object, so the type is checked separately.
        EXPECT_EQ(got->type, val.type);
    }
    free_mapping(m);
    // make_mapping does not take over the lists, so the test still has to free them.
    if (keys) free_vector(keys);
    if (values) free_vector(values);
}

INSTANTIATE_TEST_SUITE_P(Lists, MakeMapping, ::testing::ValuesIn(make_mapping_cases()),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

TEST_F(MappingTest, DomainAndCodomainCorrespond) {
    mapping *m = allocate_map(0);
    for (int64_t k = 0; k < 20; k++) put_int(m, k, 100 + k);
    vector *keys = map_domain(m);
    vector *values = map_codomain(m);
    ASSERT_EQ(keys->size, 20);
    ASSERT_EQ(values->size, 20);
    // Both arrays come from walking the table in the same order, so equal indices belong to the
    // same pair. The ASSERTs above keep this loop within bounds.
    for (int i = 0; i < 20; i++) EXPECT_EQ(values->item[i].u.number, 100 + keys->item[i].u.number);
    free_vector(keys);
    free_vector(values);
    free_mapping(m);
}

TEST_F(MappingTest, ACopyReversesEachChain) {
    mapping *m = allocate_map(0);
    put_int(m, 1, 10);
    put_int(m, 2, 20);
    EXPECT_EQ(int_keys(m), (std::vector<int64_t>{2, 1}));  // new pairs at the head
    mapping *c = copy_mapping(m);
    // Copying walks the chain from its head and pushes each pair at the head of the new one, which
    // turns 2, 1 into 1, 2. Code that depends on iteration order will notice a copy.
    EXPECT_EQ(int_keys(c), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(c->size, m->size);
    EXPECT_EQ(c->card, m->card);
    EXPECT_EQ(c->mcard, m->mcard);
    EXPECT_EQ(c->ref, 1);
    put_int(c, 1, 11);  // the copy is independent
    EXPECT_EQ(lookup(m, make_int(1))->u.number, 10);
    free_mapping(c);
    free_mapping(m);
}

TEST_F(MappingTest, AddingMappingsLetsTheSecondWin) {
    mapping *m1 = allocate_map(0);
    mapping *m2 = allocate_map(0);
    put_int(m1, 1, 10);
    put_int(m1, 2, 20);
    put_int(m2, 2, 200);
    put_int(m2, 3, 300);
    mapping *sum = add_mapping(m1, m2);
    // Key 2 is in both mappings and is counted once, giving 3 pairs and not 4.
    EXPECT_EQ(sum->card, 3);
    EXPECT_EQ(lookup(sum, make_int(2))->u.number, 200);
    EXPECT_EQ(m1->card, 2);
    // Unlike add_mapping, which left m1 at two pairs, this changes its first argument in place.
    addto_mapping(m1, m2);
    EXPECT_EQ(m1->card, 3);
    EXPECT_EQ(lookup(m1, make_int(2))->u.number, 200);
    EXPECT_EQ(lookup(m1, make_int(3))->u.number, 300);
    free_mapping(sum);
    free_mapping(m1);
    free_mapping(m2);
}

// --- deletion ------------------------------------------------------------------------

TEST_F(MappingTest, RemoveMappingCopiesAndRemoveFromMappingDeletesInPlace) {
    mapping *m = allocate_map(0);
    put(m, make_int(1), const_string("a"));
    put(m, make_int(2), make_string_value(make_mstring("b"), STRING_MSTRING));
    put(m, make_int(3), const_string("c"));
    svalue two = make_int(2);

    mapping *r = remove_mapping(m, &two);
    EXPECT_NE(r, m);
    EXPECT_EQ(r->card, 2);
    EXPECT_EQ(lookup(r, two), &const0);
    EXPECT_STREQ(lookup(r, make_int(3))->u.string, "c");
    EXPECT_EQ(m->card, 3);
    EXPECT_STREQ(lookup(m, two)->u.string, "b");

    long bytes = total_mapping_size;
    remove_from_mapping(m, &two);  // releases the counted "b"
    EXPECT_EQ(m->card, 2);
    EXPECT_EQ(lookup(m, two), &const0);
    // One pair's 48 bytes are given back; the bucket table does not shrink.
    EXPECT_EQ(total_mapping_size, bytes - 48);
    remove_from_mapping(m, &two);  // absent: nothing happens
    EXPECT_EQ(m->card, 2);
    free_mapping(r);
    free_mapping(m);
}

TEST_F(MappingTest, DeletionComparesWithoutTheHash) {
    // In a one-bucket table a destructed-object key and the key 0 share the
    // bucket; deleting 0 compares by the key rule alone, which lets 0 match
    // the destructed object.
    object *gone = static_cast<object *>(calloc(1, sizeof(object)));
    gone->ref = 1;
    gone->flags = O_DESTRUCTED;
    svalue gone_value = make_object_value(gone);
    svalue zero = make_int(0);
    mapping *m = allocate_map(0);
    put(m, zero, make_int(1));
    // The key rule calls this key equal to 0, but its hash comes from the address, so the
    // insertion does not find the existing pair and adds a second one at the head of the chain.
    put(m, ref(gone_value), make_int(2));
    ASSERT_EQ(m->card, 2);  // the lookup's hash check kept them apart
    ASSERT_EQ(m->size, 1);

    mapping *r = remove_mapping(m, &zero);
    // The copying deletion leaves out every pair whose key equals 0, here both of them.
    EXPECT_EQ(r->card, 0);
    free_mapping(r);
    remove_from_mapping(m, &zero);  // the first equal pair of the chain
    // The in-place deletion stops after one pair. The object's pair was inserted last and stands
    // first in the chain, so it goes and the real key 0 stays.
    EXPECT_EQ(m->card, 1);
    EXPECT_EQ(lookup(m, gone_value), &const0);
    EXPECT_EQ(lookup(m, zero)->u.number, 1);
    free_mapping(m);
    // The mapping's reference to the key was released by the deletion, leaving the test's own,
    // which the next line gives up.
    EXPECT_EQ(gone->ref, 1u);
    free_object(gone, "test");
}

// --- counts ----------------------------------------------------------------------------

TEST_F(MappingTest, FreeingReleasesKeysAndValuesAndHonoursPermanence) {
    mapping *m = allocate_map(10);
    vector *inner = allocate_array(3);
    svalue inner_value = make_vector_value(inner);
    put(m, ref(inner_value), make_string_value(make_mstring("value"), STRING_MSTRING));
    put(m, make_string_value(make_mstring("key"), STRING_MSTRING), ref(inner_value));
    // One reference is the test's, one belongs to the value of the first pair and one to the key
    // of the second.
    EXPECT_EQ(inner->ref, 3);
    free_vector(inner);  // the mapping's two references remain, released with it

    svalue mv = make_mapping_value(m);
    svalue copy;
    assign_svalue_no_free(&copy, &mv);
    EXPECT_EQ(m->ref, 2);
    free_svalue(&copy);
    EXPECT_EQ(m->ref, 1);

    // Starting at 1, 65534 steps reach 65535 and the last one reaches 0, the count that marks a
    // mapping as permanent.
    for (int i = 0; i < 65535; i++) add_count16(m->ref);
    EXPECT_EQ(m->ref, 0);
    int mappings = num_mappings;
    // More than 65536 calls, so a decrement that wrapped around from 0 would come back to 0 within
    // the loop and be noticed.
    for (int i = 0; i < 70000; i++) free_mapping(m);
    EXPECT_EQ(num_mappings, mappings);
    m->ref = 1;  // hand the permanent record back for the leak checker
    free_mapping(m);
}

// --- function values -------------------------------------------------------------------
//
// The copy that map_map and filter_map work on is owned by the value stack,
// so a failing call (the empty function value always fails) leaves it for
// the unwinding to release; reset_machine stands in for that here.

TEST_F(MappingTest, TheCopyIsReleasedWhenACallFails) {
    mapping *m = allocate_map(0);
    // One pair is enough: it makes map_map and filter_map call the function, and that call raises
    // the error.
    put_int(m, 1, 2);
    int mappings = num_mappings;
    EXPECT_NE(expect_lpc_error([&] { map_map(m, &funcempty); }), "");
    EXPECT_EQ(num_mappings, mappings + 1);  // the copy, parked on the stack
    reset_machine();
    EXPECT_EQ(num_mappings, mappings);
    EXPECT_NE(expect_lpc_error([&] { filter_map(m, &funcempty); }), "");
    reset_machine();
    EXPECT_EQ(m->ref, 1);
    EXPECT_EQ(m->card, 1);

    mapping *empty = allocate_map(0);  // nothing to call
    // With no pairs the function is never called, so even the failing one gives a result. Each
    // result is a new mapping that the caller must free.
    for (mapping *r : {map_map(empty, &funcempty), filter_map(empty, &funcempty)}) {
        EXPECT_NE(r, empty);
        EXPECT_EQ(r->card, 0);
        free_mapping(r);
    }
    free_mapping(empty);
    free_mapping(m);
}

}  // namespace
