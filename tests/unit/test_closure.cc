// Function values.  Built-in values are built and called directly, with a
// collecting handler standing in for a built-in where a test needs to see
// the exact argument list a call produced.  Object-bound values use
// programs compiled in a temporary mudlib, and the function-value syntax
// is run end to end through compiled code called with call_function.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "array.h"
#include "compile_support.h"
#include "instrs.h"
#include "interpret.h"
#include "interpret_call.h"
#include "interpret_closure.h"
#include "interpret_impl.h"
#include "mapping.h"
#include "mstring.h"
#include "object.h"
#include "test_support.h"

namespace {

// ---------------------------------------------------------------------------
// Values

// An argument in a case table: an integer, a string or a hole.
struct arg {
    // Selects which of the other two fields counts: n for INT, s for STR, neither for HOLE. The
    // helpers below fill the unused ones with 0 or null.
    enum { INT, STR, HOLE } kind;
    int64_t n;
    const char *s;
};
arg I(int64_t n) { return {arg::INT, n, nullptr}; }
arg S(const char *s) { return {arg::STR, 0, s}; }
const arg H = {arg::HOLE, 0, nullptr};

// The stack slot owns what is pushed: a string argument is built afresh for every push, so the
// same table entry can be used in any number of calls.
void push_arg(const arg &a) {
    switch (a.kind) {
    case arg::INT:
        push_number(a.n);
        break;
    case arg::STR:
        push_mstring(make_mstring(a.s));
        break;
    case arg::HOLE:
        // A hole travels as the shared constempty value in an ordinary argument slot, which is how
        // papply can tell a position to leave open from a bound one.
        push_svalue(&constempty);
        break;
    }
}

// Pushes the value, taking over the caller's reference.
void push_closure(closure *f) {
    // The local svalue merely borrows f. The push gives the stack slot its own reference, and the
    // free afterwards drops the caller's, so the count ends where it began and the slot is the
    // owner.
    svalue v{T_FUNCTION, 0, {.func = f}};
    push_svalue(&v);
    free_closure(f);
}

// Renders a value as text so that results can be compared as plain strings. Arrays recurse, so one
// holding 1 and "x" comes out as ({1,"x"}). Strings are quoted but not escaped, and a type without
// a case prints its number instead of failing.
std::string show(const svalue *v) {
    switch (v->type) {
    case T_INTEGER:
        return std::to_string(v->u.number);
    case T_STRING:
        return std::string("\"") + v->u.string + "\"";
    case T_ARRAY: {
        std::string s = "({";
        for (int i = 0; i < v->u.vec->size; i++) s += (i ? "," : "") + show(&v->u.vec->item[i]);
        return s + "})";
    }
    // The object name is printed as stored, without the leading slash that the printed form of a
    // function value puts before it: OBJ(other) here, "/other" there.
    case T_OBJECT:
        return std::string("OBJ(") + v->u.ob->name + ")";
    case T_FUNCTION:
        return std::string("<") + show_closure(v->u.func) + ">";
    default:
        return "<type " + std::to_string(v->type) + ">";
    }
}

// The final 0 asks for a fresh record instead of an equal one from the cache, so a test can count
// references without sharing its value with another test. The caller owns the result.
closure *efun_value(int token) { return alloc_objclosure(FUN_EFUN, 0, token, nullptr, "test", 0); }

// papply of `f` (reference taken over) with `args`; returns the new value.
closure *bind_args(closure *f, const std::vector<arg> &args) {
    // The function value has to lie below its arguments, the layout papply expects, and the count
    // passed on leaves the value itself out.
    push_closure(f);
    for (const arg &a : args) push_arg(a);
    papply(static_cast<int>(args.size()));
    closure *r = sp->u.func;
    // Lowering sp without popping keeps the count as it is. A pop_stack here would release the
    // reference that r is about to hand to the caller.
    sp--;  // the reference moves to the caller
    return r;
}

// Runs `body` on an otherwise empty stack: "!" + the error message, or the
// printed value it left as its one result.
template <class Body>
std::string run_on_stack(Body &&body) {
    // Stack height before the body runs. Success means exactly one slot above it; any other height
    // becomes a "<stack moved by N>" text, so an unbalanced call shows up as a failed comparison.
    svalue *base = sp;
    std::string result;
    std::string err = expect_lpc_error([&] { body(); });
    // The error is looked at before the stack height, because a call that failed may have left its
    // operands behind. The result is turned into text before the loop below pops those slots,
    // since popping can free the value being printed.
    if (!err.empty())
        result = "!" + err;
    else if (sp != base + 1)
        result = "<stack moved by " + std::to_string(sp - base) + ">";
    else
        result = show(sp);
    while (sp > base) pop_stack();
    return result;
}

// f is borrowed: call_var does not use up the caller's reference, so a test may call the same
// value repeatedly and still has to free it.
std::string call(closure *f, const std::vector<arg> &args) {
    return run_on_stack([&] {
        for (const arg &a : args) push_arg(a);
        call_var(static_cast<int>(args.size()), f);
    });
}

// A built-in that returns the array of its arguments.
void collect_args(int num_arg) {
    vector *v = allocate_array(num_arg);
    // With three arguments and sp at slot 12, the first one is at slot 10. With none, first is sp
    // + 1 and the assignment to sp below leaves it unchanged.
    svalue *first = sp - num_arg + 1;
    // The arguments are moved, not copied: the plain assignment carries each reference into the
    // array, and sp is then lowered without popping. Popping the slots would free values the array
    // now owns.
    for (int i = 0; i < num_arg; i++) v->item[i] = first[i];
    sp = first - 1;
    push_vector(v);
}

// Puts `handler` in the table entry of `token` for the life of the scope.
struct handler_swap {
    // Must stay declared before saved. Members are initialized in declaration order, and the
    // initializer of saved already reads the table through index.
    int index;
    efun_handler saved;
    handler_swap(int token, efun_handler handler) : index(instr_index(token)), saved(efun_table[index]) {
        efun_table[index] = handler;
    }
    // Being a destructor, this also runs when a failed ASSERT returns from the test early, so a
    // later test never meets the collecting handler in the table.
    ~handler_swap() { efun_table[index] = saved; }
};

// Base of all fixtures here. It turns every test into a leak check: the number of live function
// values must be the same after the test as before it.
class ClosureTest : public testing::Test {
protected:
    // Run once per suite. The derived fixtures define none of their own, so their suites get the
    // same initialization through inheritance.
    static void SetUpTestSuite() { init_num_args(); }
    // Function values cached by earlier tests are released first, so that
    // the count compared at the end is this test's own.
    void SetUp() override {
        clear_closure_cache();
        closures_before_ = num_closures;
    }
    // The cache holds a reference to the records in its slots. Without clearing it first, values
    // the test has properly freed would still be alive and be reported as leaks.
    void TearDown() override {
        clear_closure_cache();
        EXPECT_EQ(num_closures, closures_before_) << "function values leaked";
        // The byte total has to move in step with the record count, at 16 per record, so
        // allocation and release must adjust both.
        EXPECT_EQ(total_closure_size, 16L * num_closures);
    }

private:
    // Number of live function values once the cache was emptied in SetUp.
    int closures_before_ = 0;
};

// ---------------------------------------------------------------------------
// Bound arguments and holes

struct bound_case {
    // One call through up to two rounds of binding. An empty list means the round is skipped, so
    // papply with zero arguments is not exercised by this table.
    const char *what;
    std::vector<arg> first;   // bound to the collecting built-in
    std::vector<arg> second;  // bound to that value in turn (none: not done)
    std::vector<arg> call;
    const char *want;
};

// Arguments fill holes from the left and the surplus goes to the end. In the papply row, 1 turns
// (_,5,_) into (1,5,_) and the call's 2 gives ({1,5,2}). With two holes and 7, 8, 9, the first two
// fill and 9 is appended. A leading "!" marks an expected error.
const bound_case bound_cases[] = {
    {"hole in the middle", {I(1), H, I(3)}, {}, {I(2)}, "({1,2,3})"},
    {"hole left open", {I(1), H, I(3)}, {}, {}, "!Too few arguments supplied in function call\n"},
    {"call arguments beyond the holes are appended", {I(1), H}, {}, {I(2), I(3), I(4)}, "({1,2,3,4})"},
    {"two holes filled and one appended by papply", {H, H}, {I(7), I(8), I(9)}, {}, "({7,8,9})"},
    {"papply fills the first hole only", {H, I(5), H}, {I(1)}, {I(2)}, "({1,5,2})"},
    {"papply without holes appends", {I(1)}, {S("x")}, {I(3)}, "({1,\"x\",3})"},
    {"a hole bound into a hole stays open", {H, I(2)}, {H}, {I(1)}, "({1,2})"},
    {"no bound arguments", {}, {}, {I(1), I(2)}, "({1,2})"},
    {"bound arguments only", {I(1), S("y")}, {}, {}, "({1,\"y\"})"},
};

class BoundArguments : public ClosureTest, public testing::WithParamInterface<bound_case> {};

TEST_P(BoundArguments, CallBuildsTheArgumentList) {
    const bound_case &c = GetParam();
    // With no upper limit on the count, the built-in accepts every list the table builds, and the
    // handler returns that list as the result.
    handler_swap swap(F_MAX, collect_args);  // at least 1 argument, no limit
    closure *f = efun_value(F_MAX);
    // bind_args consumes the reference it is given, so overwriting f loses nothing and a single
    // free at the end is enough.
    if (!c.first.empty()) f = bind_args(f, c.first);
    if (!c.second.empty()) f = bind_args(f, c.second);
    testing::internal::CaptureStderr();
    std::string got = call(f, c.call);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, c.want) << c.what;
    // Standard error has to be empty for failing calls; for a successful one the captured text is
    // ignored.
    if (got[0] == '!') {
        EXPECT_EQ(err, "");  // the details go to the debug log only
    }
    free_closure(f);
}

INSTANTIATE_TEST_SUITE_P(Closure, BoundArguments, testing::ValuesIn(bound_cases));

TEST_F(ClosureTest, PapplyLeavesTheOldValueAlone) {
    handler_swap swap(F_MAX, collect_args);
    closure *f = bind_args(efun_value(F_MAX), {I(1), H});
    // bind_args takes over one reference, so a second one is needed for f to remain usable after g
    // has been made.
    add_count16(f->ref);
    closure *g = bind_args(f, {I(2)});
    EXPECT_NE(f, g);
    // Had papply filled the hole in f itself, f would hold (1,2), and this call would append 9 and
    // give ({1,2,9}).
    EXPECT_EQ(call(f, {I(9)}), "({1,9})");
    EXPECT_EQ(call(g, {}), "({1,2})");
    free_closure(f);
    free_closure(g);
}

TEST_F(ClosureTest, PapplyNeedsAFunctionValue) {
    // The 3 sits where the function value belongs and the 4 is the single argument, so the
    // complaint is about operand 1 and not about what is being bound.
    EXPECT_EQ(run_on_stack([] {
                  push_number(3);
                  push_number(4);
                  papply(1);
              }),
              "!Bad argument 1 to papply(), received type was Integer \n");
}

TEST_F(ClosureTest, PapplyvSpreadsTheArray) {
    handler_swap swap(F_MAX, collect_args);
    closure *f = bind_args(efun_value(F_MAX), {H, I(2), H});
    std::string got = run_on_stack([&] {
        // The reference to f moves onto the stack here and is used up with it, which is why the
        // test does not free f afterwards.
        push_closure(f);
        vector *v = allocate_array(2);
        v->item[0] = make_int(1);
        v->item[1] = make_int(3);
        push_vector(v);
        // The count covers the operands, the function value and the array, not the two elements
        // that get spread.
        f_papplyv(2);
    });
    // A bound argument prints as ? and an open hole as _. Three ? therefore mean that 1 and 3 went
    // into the two holes around the 2; an unspread array would have left the last position as _.
    EXPECT_EQ(got, "<&max(?,?,?)>");
}

// ---------------------------------------------------------------------------
// Calling built-in values

struct efun_case {
    // One call of a real built-in, with no handler swapped in. An empty bound list means the value
    // is called as created, and want starts with "!" for an error.
    const char *what;
    int token;
    std::vector<arg> bound;
    std::vector<arg> call;
    const char *want;
    const char *stderr_text;
};

// The subtraction rows show that a hole keeps its position: (10,_) called with 3 is 10 - 3 = 7,
// while (_,10) is 3 - 10 = -7. The indexing row picks element 1 of "abc", the character b, whose
// code is 98.
const efun_case efun_cases[] = {
    {"bound left operand", F_SUBTRACT, {I(10), H}, {I(3)}, "7", ""},
    {"bound right operand", F_SUBTRACT, {H, I(10)}, {I(3)}, "-7", ""},
    {"operator value", F_ADD, {}, {I(2), I(3)}, "5", ""},
    // Nothing on standard error: the counts go to the debug log only.
    {"fixed count exceeded", F_ADD, {}, {I(1), I(2), I(3)}, "!Bad number of arguments to efun.\n", ""},
    {"no argument allowed", F_THIS_OBJECT, {}, {I(1)}, "!Bad number of arguments to efun.\n", ""},
    {"range exceeded", F_NRND, {}, {I(1), I(2), I(3)}, "!Too many arguments to efun.\n", ""},
    {"first argument type", F_XOR, {}, {S("a"), I(1)},
     "!Bad argument 1 to ^(), received type was String \n", ""},
    {"second argument type, bound", F_XOR, {I(1)}, {S("a")},
     "!Bad argument 2 to ^(), received type was String \n", ""},
    {"indexing", F_INDEX, {S("abc")}, {I(1)}, "98", ""},
};

TEST_F(ClosureTest, BuiltinValuesCheckCountsAndTypes) {
    for (const efun_case &c : efun_cases) {
        closure *f = efun_value(c.token);
        if (!c.bound.empty()) f = bind_args(f, c.bound);
        // Capture is started and ended within every round, because googletest allows one capture
        // at a time and the text has to be matched to its own case.
        testing::internal::CaptureStderr();
        std::string got = call(f, c.call);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text) << c.what;
        EXPECT_EQ(got, c.want) << c.what;
        free_closure(f);
    }
}

TEST_F(ClosureTest, BuiltinValueGetsItsDefaultArgument) {
    // previous_object takes one argument, 0 when omitted.
    handler_swap swap(F_PREVIOUS_OBJECT, collect_args);
    closure *f = efun_value(F_PREVIOUS_OBJECT);
    // The collecting handler makes the filled-in argument visible: without the default the list
    // would be empty and print as ({}).
    EXPECT_EQ(call(f, {}), "({0})");
    EXPECT_EQ(call(f, {I(-1)}), "({-1})");
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(f, {I(1), I(2)}), "!Bad number of arguments to efun.\n");
    // Ends the capture and drops the text, since here the error message alone is checked.
    testing::internal::GetCapturedStderr();
    free_closure(f);
}

TEST_F(ClosureTest, TooFewForARangeOfCounts) {
    handler_swap swap(F_CALL_OTHER, collect_args);
    closure *f = efun_value(F_CALL_OTHER);
    // One argument is below the minimum, and the check has to come before the handler runs;
    // otherwise the result would be ({1}).
    EXPECT_EQ(call(f, {I(1)}), "!Too few arguments to efun.\n");
    free_closure(f);
}

TEST_F(ClosureTest, EmptyValueCannotBeCalled) {
    // funcempty is a shared static record passed by address, so it is not freed, unlike the
    // allocated value below.
    EXPECT_EQ(call(&funcempty, {I(1)}), "!Calling EMPTY closure\n");
    // A bare record of an object-bound kind that was never given an object. The call must report
    // that instead of following a null pointer.
    closure *f = alloc_closure(FUN_LOCAL);
    EXPECT_EQ(call(f, {}), "!ob=0 in call_var\n");
    free_closure(f);
}

// ---------------------------------------------------------------------------
// Composition

// Runs F_BUILD_CLOSURE with the operand bytes given.
void build_closure(std::vector<unsigned char> code) {
    // The instruction reads its operands through the global pc, so pc is pointed at the bytes for
    // the call and put back afterwards. Taking the vector by value keeps those bytes alive while
    // they are read.
    unsigned char *saved = pc;
    pc = code.data();
    f_build_closure(0);
    pc = saved;
}

// lower @ top, both references taken over.
closure *compose(closure *lower, closure *top) {
    // Push order decides the roles: the first value ends up deeper in the stack and is applied
    // last. Operand 5 selects composition.
    push_closure(lower);
    push_closure(top);
    build_closure({5});
    closure *f = sp->u.func;
    sp--;
    return f;
}

TEST_F(ClosureTest, CompositionAppliesTheTopValueFirst) {
    // For 3 the top value gives 1 + 3 = 4 and the lower one 2 * 4 = 8. Applied the other way round
    // the result would be 2 * 3 + 1 = 7, so the order is really tested.
    closure *twice = bind_args(efun_value(F_MULTIPLY), {I(2), H});
    closure *inc = bind_args(efun_value(F_ADD), {I(1), H});
    closure *f = compose(twice, inc);
    EXPECT_EQ(call(f, {I(3)}), "8");
    EXPECT_STREQ(show_closure(f), "&*(?,_) @ &+(?,_)");
    // The name of a composition is the bare operator; the components appear in the full printed
    // form checked above.
    EXPECT_STREQ(getclosurename(f), "@");
    // Bound to a composition, arguments go behind the components and are
    // not used by the call.
    closure *g = bind_args(f, {I(100)});
    EXPECT_EQ(call(g, {I(3)}), "8");
    free_closure(g);
}

TEST_F(ClosureTest, CompositionNeedsTwoFunctionValues) {
    // Operands are numbered from the bottom of the stack, so the lower value is argument 1 and the
    // top value argument 2. Both positions are tried, and the leak check confirms that the valid
    // operand is released after the error.
    EXPECT_EQ(run_on_stack([] {
                  push_number(1);
                  push_closure(efun_value(F_COMPL));
                  build_closure({5});
              }),
              "!Bad argument 1 to '@'\n");
    EXPECT_EQ(run_on_stack([] {
                  push_closure(efun_value(F_COMPL));
                  push_number(1);
                  build_closure({5});
              }),
              "!Bad argument 2 to '@'\n");
}

TEST_F(ClosureTest, CompositionSizeIsBounded) {
    // Doubling a composition by composing it with itself: 2^10 parts are
    // allowed, one more doubling is refused instead of growing a tree
    // that validity checks and calls would walk in full.
    closure *f = efun_value(F_COMPL);
    for (int i = 0; i < 10; i++) {
        // compose consumes two references and the test holds one, so one more is added per round.
        // Both halves share the same record: ten rounds make ten new records, yet a call walks
        // 2^10 = 1024 parts.
        add_count16(f->ref);
        f = compose(f, f);
    }
    // Complementing an even number of times restores the input, so 5 coming back means that no
    // single part was skipped or run twice.
    EXPECT_EQ(call(f, {I(5)}), "5");  // 1024 complements
    EXPECT_EQ(legal_closure(f), 1);
    EXPECT_EQ(run_on_stack([&] {
                  // The two references added here belong to the operands of the refused
                  // composition. The test keeps its own, so f is still valid for the final free.
                  add_count16(f->ref);
                  push_closure(f);
                  add_count16(f->ref);
                  push_closure(f);
                  build_closure({5});
              }),
              "!Too large function composition.\n");
    free_closure(f);
}

// ---------------------------------------------------------------------------
// Instruction forms

TEST_F(ClosureTest, BuildClosureOfBuiltinAndPlaceholder) {
    // The token takes two operand bytes, low byte first, after the 3 that selects a built-in.
    // Operand 6 needs no further bytes and produces the placeholder.
    auto lo = static_cast<unsigned char>(F_SIZEOF & 0xFF);
    auto hi = static_cast<unsigned char>(F_SIZEOF >> 8);
    EXPECT_EQ(run_on_stack([&] { build_closure({3, lo, hi}); }), "<sizeof>");
    EXPECT_EQ(run_on_stack([] { build_closure({6}); }), "<_>");
}

TEST_F(ClosureTest, CallVarInstruction) {
    closure *inc = bind_args(efun_value(F_ADD), {I(1), H});
    // The operand byte is the argument count. The function value is not included in it and lies on
    // top of the arguments.
    unsigned char code[] = {1};
    // The target is pushed by a callback so that the same sequence can run with a function value,
    // giving 41 + 1 = 42, and with a plain number, which must be refused.
    auto run_call_var = [&](auto push_target) {
        return run_on_stack([&] {
            push_number(41);
            push_target();
            unsigned char *saved = pc;
            pc = code;
            f_call_var(0);
            pc = saved;
        });
    };
    EXPECT_EQ(run_call_var([&] {
                  // push_closure gives away one reference; the extra one keeps inc alive for the
                  // free at the end of the test.
                  add_count16(inc->ref);
                  push_closure(inc);
              }),
              "42");
    EXPECT_EQ(run_call_var([] { push_number(0); }), "!Bad function argument in function call.\n");
    free_closure(inc);
}

// ---------------------------------------------------------------------------
// Printed forms

TEST_F(ClosureTest, PrintedFormsOfBuiltinValues) {
    // Without bound arguments the name stands alone. Binding adds the & and a list in which values
    // are hidden behind ? and holes show as _, so even the string "x" does not appear.
    struct {
        int token;
        std::vector<arg> bound;
        const char *want;
    } cases[] = {
        {F_SIZEOF, {}, "sizeof"},
        {F_SIZEOF, {I(1)}, "&sizeof(?)"},
        {F_ADD, {H, S("x")}, "&+(_,?)"},
        {F_INDEX, {}, "index"},
    };
    for (auto &c : cases) {
        closure *f = efun_value(c.token);
        if (!c.bound.empty()) f = bind_args(f, c.bound);
        EXPECT_STREQ(show_closure(f), c.want);
        free_closure(f);
    }
    EXPECT_STREQ(show_closure(&funcempty), "_");
}

TEST_F(ClosureTest, WriteClosureStaysInsideItsBuffer) {
    closure *f = bind_args(efun_value(F_SIZEOF), {I(1)});
    // The full text has 10 characters and needs 11 bytes with its terminator. Sizes 1 to 10
    // therefore cut it short, size 1 leaving just the terminator, while 11 and 12 hold it whole.
    for (int size = 1; size <= 12; size++) {
        char buf[16];
        // The filler makes a write past the allowed size visible: the last loop expects every byte
        // from size onwards to be untouched.
        memset(buf, '#', sizeof buf);
        char *end = write_closure(f, buf, buf + size);
        std::string want = std::string("&sizeof(?)").substr(0, size - 1);
        EXPECT_EQ(std::string(buf), want) << size;
        // The returned pointer is the position of the terminator, so a caller can continue writing
        // there, also after a cut.
        EXPECT_EQ(end, buf + want.size());
        for (int i = size; i < 16; i++) EXPECT_EQ(buf[i], '#') << "byte " << i << " of " << size;
    }
    free_closure(f);
}

// A printed form longer than any fixed buffer comes back whole.
TEST_F(ClosureTest, LongPrintedFormsAreWhole) {
    // With 700 arguments the text is 9 + 699 * 2 + 1 = 1408 characters long. Both ways of getting
    // it must return it without a cut.
    std::vector<arg> args(700, I(1));
    closure *f = bind_args(efun_value(F_SIZEOF), args);
    std::string want = "&sizeof(?";
    for (int i = 1; i < 700; i++) want += ",?";
    want += ")";
    EXPECT_EQ(closure_text(f), want);
    EXPECT_EQ(std::string(show_closure(f)), want);
    free_closure(f);
}

// ---------------------------------------------------------------------------
// Object-bound values

class ObjectClosureTest : public ClosureTest {
protected:
    void SetUp() override {
        // The base fixture goes first, so its count is taken before the programs are loaded.
        ClosureTest::SetUp();
        lib_.write("base.c", "static int hidden() { return 1; }\nprivate int secret() { return 2; }\n");
        base_ = lib_.load("base");
        lib_.write("first.c", "int one() { return 1; }\n");
        ASSERT_NE(lib_.load("first"), nullptr);
        // The order of the inherit lines matters: it fixes the inherit table indexes that
        // ByNameFollowsVisibility uses.
        lib_.write("room/church.c",
                   "inherit \"first\";\n"
                   "inherit \"base\";\n"
                   "int bar(int x) { return x * 3; }\n"
                   "static int quiet() { return 4; }\n");
        church_ = lib_.load("room/church");
        ASSERT_NE(church_, nullptr);
    }
    void TearDown() override {
        // The objects go away together with lib_ after this method, so the global must not keep
        // pointing at one of them.
        current_object = nullptr;
        ClosureTest::TearDown();  // the cache lets go of the objects first
    }

    compile_mudlib lib_;
    object *base_ = nullptr;
    object *church_ = nullptr;
};

TEST_F(ObjectClosureTest, ByNameFollowsVisibility) {
    // Inherit table of room/church: first (0), base (1), itself (2).
    struct {
        const char *name;
        bool from_inside;
        int running;    // inherit index of the running program
        // Kind of the value obtained, where 0 stands for a null return. The same FUN_OBJECT
        // request comes back as FUN_LOCAL when the current object is the one that owns the
        // function.
        int want_kind;  // 0: no value
    } cases[] = {
        {"bar", false, 2, FUN_OBJECT},   {"bar", true, 2, FUN_LOCAL},
        {"quiet", false, 2, 0},          {"quiet", true, 2, FUN_LOCAL},
        {"hidden", false, 2, 0},         {"hidden", true, 2, FUN_LOCAL},
        {"no_such_function", true, 2, 0},
        // A private function is out of reach from code of a program that
        // lies before the defining program's block, as for virtual calls.
        {"secret", true, 0, 0},          {"secret", false, 2, 0},
        {"one", true, 0, FUN_LOCAL},
    };
    for (auto &c : cases) {
        // Visibility depends on two globals, the current object and the inherit index of the
        // running program. Setting them directly simulates a request from inside or outside
        // without running any code.
        current_object = c.from_inside ? church_ : nullptr;
        inh_offset = c.running;
        closure *f = alloc_objclosurestr(FUN_OBJECT, c.name, church_, "test", 0);
        // A null result is mapped to 0 so that refusals and kinds share one comparison.
        EXPECT_EQ(f ? f->funtype : 0, c.want_kind)
            << c.name << (c.from_inside ? " inside" : " outside") << " from " << c.running;
        if (f) free_closure(f);
    }
}

TEST_F(ObjectClosureTest, CallRunsTheFunctionWithBoundArguments) {
    closure *f = alloc_objclosurestr(FUN_OBJECT, "bar", church_, "test", 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(call(f, {I(5)}), "15");
    // g replaces f as the owner, so g alone is freed. The bound 7 is passed to bar, giving 7 * 3 =
    // 21.
    closure *g = bind_args(f, {I(7)});
    EXPECT_EQ(call(g, {}), "21");
    EXPECT_STREQ(show_closure(g), "&\"/room/church\"->bar(?)");
    free_closure(g);
}

TEST_F(ObjectClosureTest, DestructedObjectMakesTheValueIllegal) {
    closure *f = alloc_objclosurestr(FUN_OBJECT, "bar", church_, "test", 0);
    ASSERT_NE(f, nullptr);
    closure *compl_value = efun_value(F_COMPL);
    // The composition takes over one reference to f, and the test needs another to examine f on
    // its own.
    add_count16(f->ref);
    closure *both = compose(compl_value, f);
    EXPECT_STREQ(show_closure(f), "\"/room/church\"->bar");
    // bar(2) is 6 and its complement is -7.
    EXPECT_EQ(call(both, {I(2)}), "-7");
    EXPECT_EQ(legal_closure(both), 1);

    // Setting the flag directly leaves the object and its program in memory, so the checks below
    // depend on the flag alone and it can be cleared again at the end.
    church_->flags |= O_DESTRUCTED;
    EXPECT_EQ(legal_closure(f), 0);
    // Legality extends to the components: one function in a destructed object makes the whole
    // composition illegal, although the built-in half is still fine.
    EXPECT_EQ(legal_closure(both), 0);
    EXPECT_STREQ(getclosurename(f), "<<DESTRUCTED>>");
    EXPECT_STREQ(show_closure(f), "\"/room/church\"-><<DESTRUCTED>>");
    EXPECT_EQ(call(f, {I(1)}), "!Call to function in destructed object\n");
    EXPECT_EQ(call(both, {I(1)}), "!Call to function in destructed object\n");
    EXPECT_EQ(alloc_objclosurestr(FUN_OBJECT, "bar", church_, "test", 0), nullptr);
    // Borrows f without taking a reference, so v must not be freed. The comparison shows that a
    // value of a destructed object counts as equal to 0.
    svalue v{T_FUNCTION, 0, {.func = f}};
    svalue zero = make_int(0);
    EXPECT_TRUE(equal_svalue(&v, &zero));
    church_->flags &= static_cast<uint16_t>(~O_DESTRUCTED);  // so the fixture can unload it

    free_closure(f);
    free_closure(both);
}

TEST_F(ObjectClosureTest, CacheGivesTheSameRecordUntilEvicted) {
    // Baseline for the object's reference count. Every live record bound to the object holds one
    // reference to it, and all of them must be gone at the end.
    uint32_t refs = church_->ref;
    int index = 0;
    // The last entry of the inherit table is the program itself, hence num_inherited - 1. The
    // final 1 allows an equal cached record to be returned.
    closure *a = alloc_objclosure(FUN_LOCAL, church_->prog->num_inherited - 1, index, church_, "test", 1);
    EXPECT_EQ(church_->ref, refs + 1);
    closure *b = alloc_objclosure(FUN_LOCAL, church_->prog->num_inherited - 1, index, church_, "test", 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->ref, 3);  // a, b and the cache slot
    closure *uncached = alloc_objclosure(FUN_LOCAL, church_->prog->num_inherited - 1, index, church_, "test", 0);
    EXPECT_NE(uncached, a);
    // The uncached one took a slot too; six more fill the cache round.
    std::vector<closure *> others;
    // Slots are reused in turn. The record a has the first and the uncached one the second, so all
    // but the last of these take the remaining slots and the last one pushes out a. The uncached
    // record stays in the cache, which the lookup below relies on.
    for (int i = 0; i < CLOSURE_CACHE_SIZE - 1; i++) others.push_back(efun_value(F_ADD));
    EXPECT_EQ(a->ref, 2);  // evicted
    closure *c = alloc_objclosure(FUN_LOCAL, church_->prog->num_inherited - 1, index, church_, "test", 1);
    EXPECT_NE(c, a);
    EXPECT_EQ(c, uncached);  // any equal record still in the cache serves
    for (closure *f : others) free_closure(f);
    // a and b are one record held twice, and so are uncached and c; four frees match the four
    // references handed out.
    for (closure *f : {a, b, uncached, c}) free_closure(f);
    // Cached records still hold references to the object, so the count can't return to the
    // baseline before the cache is emptied.
    clear_closure_cache();
    EXPECT_EQ(church_->ref, refs);
}

// ---------------------------------------------------------------------------
// Filtering and mapping through function values

TEST_F(ClosureTest, FilterKeepsNonZeroIntegersFilterMapKeepsAllButZero) {
    // For the elements 1 to 4 this yields 1, 0, 1, 0, while the next value yields a string for
    // each. The two results separate the rules: filter_arr drops a string result, filter_map
    // accepts it.
    closure *odd = bind_args(efun_value(F_MOD), {H, I(2)});        // 1 or 0
    closure *text = bind_args(efun_value(F_ADD), {H, S("")});       // a string
    vector *v = allocate_array(4);
    mapping *m = allocate_map(4);
    for (int i = 0; i < 4; i++) {
        v->item[i] = make_int(i + 1);
        svalue key = make_int(i);
        *get_map_lvalue(m, &key, 1) = make_int(i + 1);
    }
    vector *r = filter_arr(v, odd);
    // A wrapper for printing that borrows r. It is freed through r, not on its own.
    svalue rv = make_vector_value(r);
    EXPECT_EQ(show(&rv), "({1,3})");
    free_vector(r);
    r = filter_arr(v, text);
    EXPECT_EQ(r->size, 0);
    free_vector(r);
    mapping *fm = filter_map(m, odd);
    EXPECT_EQ(fm->card, 2);
    free_mapping(fm);
    fm = filter_map(m, text);
    EXPECT_EQ(fm->card, 4);
    free_mapping(fm);
    // map_array keeps the results themselves, so the strings rejected as a filter answer appear
    // here as elements.
    r = map_array(v, text);
    rv = make_vector_value(r);
    EXPECT_EQ(show(&rv), "({\"1\",\"2\",\"3\",\"4\"})");
    free_vector(r);
    free_vector(v);
    free_mapping(m);
    free_closure(odd);
    free_closure(text);
}


// ---------------------------------------------------------------------------
// Function-value syntax, compiled and run

// Every case is the text of t/case.c; its function run(object o) is called
// with the object "other" and its result printed.
struct lpc_case {
    // want is the printed result of run, or "!" and the message when the call is expected to fail.
    const char *what;
    const char *source;
    const char *want;
};

// One function that can be reached from another object and one static function that can't; a
// request for the latter must produce 0 instead of a function value.
const char other_source[] =
    "int twice(int x) { return 2 * x; }\n"
    "static int hidden() { return 1; }\n";

// The functions add different amounts so that the result tells which one ran: 1001 comes from plus
// and 101 from inner. inner_value makes its value inside this program, where the private function
// is visible.
const char base_source[] =
    "int plus(int x) { return x + 1000; }\n"
    "private int inner(int x) { return x + 100; }\n"
    "mixed inner_value() { return &inner(); }\n";

// Some results traced: sub(, 10) called with 15 is 15 - 10 = 5; dbl @ inc turns 3 into 4 and then
// 8; papplyv on three(, 2) puts 1 in the hole and appends 3. In the :: row the inherited plus
// gives 1001 and the redefined one 2001.
const lpc_case lpc_cases[] = {
    {"own function with a bound argument",
     "int sub(int a, int b) { return a - b; }\n"
     "mixed run(object o) { function f = &sub(, 10); return f(15); }\n",
     "5"},
    {"hole in the middle",
     "mixed three(mixed a, mixed b, mixed c) { return ({ a, b, c }); }\n"
     "mixed run(object o) { function f = &three(1, , 3); return f(2); }\n",
     "({1,2,3})"},
    {"hole left open",
     "mixed three(mixed a, mixed b, mixed c) { return ({ a, b, c }); }\n"
     "mixed run(object o) { function f = &three(1, , 3); return f(); }\n",
     "!Too few arguments supplied in function call\n"},
    {"binding a function variable",
     "mixed three(mixed a, mixed b, mixed c) { return ({ a, b, c }); }\n"
     "mixed run(object o) { function f = &three(, 2); function g = &f(1); return g(3); }\n",
     "({1,2,3})"},
    {"composition runs the right-hand value first",
     "int inc(int x) { return x + 1; }\nint dbl(int x) { return 2 * x; }\n"
     "mixed run(object o) { function f = dbl @ inc; return f(3); }\n",
     "8"},
    {"operator value", "mixed run(object o) { function f = operator(+); return f(2, 3); }\n", "5"},
    {"operator with a bound operand",
     "mixed run(object o) { function f = &operator(-)(10, ); return f(3); }\n", "7"},
    {"index operator",
     "mixed run(object o) { function f = operator([]); return f(({ 1, 2, 3 }), 1); }\n", "2"},
    {"built-in value", "mixed run(object o) { function f = sizeof; return f(({ 1, 2 })); }\n", "2"},
    {"built-in with everything bound",
     "mixed run(object o) { function f = &sizeof(({ 1, 2, 3 })); return f(); }\n", "3"},
    {"function of another object",
     "mixed run(object o) { function f = &o->twice(); return f(4); }\n", "8"},
    {"function of another object, bound",
     "mixed run(object o) { function f = &o->twice(5); return f(); }\n", "10"},
    {"object named by a string",
     "mixed run(object o) { function f = &\"other\"->twice(); return f(6); }\n", "12"},
    {"static function of another object",
     "mixed run(object o) { return &o->hidden(); }\n", "0"},
    {"call in the object applied to",
     "mixed run(object o) { function f = &->twice(7); return f(o); }\n", "14"},
    {"mkfunction", "mixed run(object o) { function f = mkfunction(\"twice\", o); return f(8); }\n",
     "16"},
    {"mkfunction of a static function", "mixed run(object o) { return mkfunction(\"hidden\", o); }\n",
     "0"},
    {"private function, bound exactly",
     "private int secret(int x) { return x + 1; }\n"
     "mixed run(object o) { function f = &secret(); return f(1); }\n",
     "2"},
    {"inherited function",
     "inherit \"base\";\n"
     "mixed run(object o) { function f = &plus(); return f(1); }\n",
     "1001"},
    {"private function of an inherited program, made there",
     "inherit \"base\";\n"
     "mixed run(object o) { function f = inner_value(); return f(1); }\n",
     "101"},
    {"inherited function named with ::, bound exactly",
     "inherit \"base\";\nint plus(int x) { return x + 2000; }\n"
     "mixed run(object o) { function f = &::plus(); function g = &plus(); return ({ f(1), g(1) }); }\n",
     "({1001,2001})"},
    {"papplyv",
     "mixed three(mixed a, mixed b, mixed c) { return ({ a, b, c }); }\n"
     "mixed run(object o) { function f = papplyv(&three(, 2), ({ 1, 3 })); return f(); }\n",
     "({1,2,3})"},
    {"names",
     "int add(int a, int b) { return a + b; }\nint inc(int x) { return x + 1; }\n"
     "mixed run(object o) {\n"
     "    return ({ function_name(&add(, 1)), function_name(add @ inc), function_name(operator(+)),\n"
     "              function_name(&sizeof(({}))), function_name(&o->twice()) });\n"
     "}\n",
     "({\"&\"/t/case\"->add(_,?)\",\"\"/t/case\"->add @ \"/t/case\"->inc\",\"+\",\"&sizeof(?)\","
     "\"\"/other\"->twice\"})"},
    {"functionp",
     "int add(int a, int b) { return a + b; }\n"
     "mixed run(object o) { return ({ functionp(&add()), functionp(0), functionp(\"add\") }); }\n",
     "({1,0,0})"},
    {"function_object",
     "int add(int a, int b) { return a + b; }\n"
     "mixed run(object o) {\n"
     "    return ({ function_object(&add()), function_object(operator(+)), function_object(&o->twice()) });\n"
     "}\n",
     "({OBJ(t/case),0,OBJ(other)})"},
};

class CompiledClosure : public ClosureTest, public testing::WithParamInterface<lpc_case> {
protected:
    // Clearing the cache here happens while lib_ still exists, since members are destroyed after
    // TearDown. Cached values thus let go of their objects before those are unloaded.
    void TearDown() override {
        current_object = nullptr;
        ClosureTest::TearDown();
    }
    compile_mudlib lib_;
};

// Calls `name` in ob with the argument; "!" + the message on an error.
std::string run_function(object *ob, const char *name, object *argument) {
    if (!search_for_function(name, ob->prog)) return "<no function " + std::string(name) + ">";
    // The search reports its result in globals. They are copied at once because code run later may
    // search again and overwrite them.
    int inh = function_inherit_found, index = function_index_found;
    std::string got = run_on_stack([&] {
        // Borrows the object; the push takes the reference that the called function's argument
        // slot owns.
        svalue v{T_OBJECT, 0, {.ob = argument}};
        push_svalue(&v);
        call_function(ob, inh, index, 1);
    });
    // By now the message is already copied into got, so the interpreter state can be reset without
    // losing it. Without the reset, the next run would start on top of the abandoned frames.
    if (got[0] == '!') {
        // The error left the frames of the call behind.
        reset_machine();
        current_object = previous_ob = nullptr;
        current_prog = nullptr;
    }
    return got;
}

TEST_P(CompiledClosure, RunsAsWritten) {
    const lpc_case &c = GetParam();
    lib_.write("other.c", other_source);
    object *other = lib_.load("other");
    // The helper programs are loaded for every case, used or not, and before the case itself,
    // which may inherit base or name other by a string.
    lib_.write("base.c", base_source);
    ASSERT_NE(lib_.load("base"), nullptr);
    lib_.write("t/case.c", c.source);
    object *ob = lib_.load("t/case");
    ASSERT_NE(ob, nullptr);
    // Anything the run prints to standard error is collected and dropped; the result alone
    // decides.
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_function(ob, "run", other), c.want) << c.what;
    testing::internal::GetCapturedStderr();
}

INSTANTIATE_TEST_SUITE_P(Closure, CompiledClosure, testing::ValuesIn(lpc_cases));

TEST_F(ClosureTest, SimulEfunValues) {
    compile_mudlib lib;
    lib.write("sefun.c", "int triple(int x) { return 3 * x; }\n");
    // Set before t/case is compiled, so that the plain name triple in its source can be resolved
    // to the function of this object.
    simul_efun_ob = lib.load("sefun");
    ASSERT_NE(simul_efun_ob, nullptr);
    lib.write("t/case.c",
              "mixed run(object o) { function f = triple; return ({ f(2), function_name(f) }); }\n");
    object *ob = lib.load("t/case");
    ASSERT_NE(ob, nullptr);
    // triple(2) is 6. The name string begins with a quote of its own, and show adds another pair
    // around it, hence the doubled quotes.
    EXPECT_EQ(run_function(ob, "run", ob), "({6,\"\"/sefun\"->triple\"})");
    // The same compiled function runs again without the object and must fail with an error, which
    // shows that the object is looked up at run time and not fixed by the compilation.
    simul_efun_ob = nullptr;
    EXPECT_EQ(run_function(ob, "run", ob), "!No simul_efun object");
    clear_closure_cache();  // before the fixture unloads the objects
}

}  // namespace
