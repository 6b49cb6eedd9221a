// The evaluation engine's own machinery: the profile clock and decay, the
// instruction-table entries the dispatch loop's fast paths rely on, and the
// fast paths themselves against the results and errors of the handlers.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "array.h"
#include "compile_support.h"
#include "instrs.h"
#include "interpret_quick.h"
#include "interpret.h"
#include "interpret_profile.h"
#include "interpret_impl.h"
#include "interpret_call.h"
#include "main.h"
#include "test_support.h"

namespace {

double wall_now() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec + tv.tv_usec * 1e-6;
}

// ---------------------------------------------------------------------------
// Profile clock and decay

TEST(engine_profile, DecayMatchesExpToAnUlp) {
    const double xs[] = {0, 1e-300, 1e-17, 1e-12, 1.7e-9, 9.99e-9, 1e-8, 3e-7,  1e-6, 5e-5,
                         9.99e-5, 1e-4, 1.0001e-4, 1e-3, 0.5,  1,     30,   800};
    for (double x : xs) {
        double want = exp(-x);
        double got = profile_decay(x);
        EXPECT_LE(fabs(got - want), 2 * (nextafter(want, 2.0) - want)) << "x = " << x;
    }
    // Negative spans (a clock that stepped back) take exp itself.
    EXPECT_EQ(profile_decay(-0.25), exp(0.25));
}

// Over more than the calibration span, so that the counter path runs:
// readings never go back and stay close to gettimeofday.  A wrong rate or
// anchor shows as milliseconds in every window; the thread being preempted
// between the two halves of an anchor (a counter and a gettimeofday read
// apart) can show so in one window on a loaded machine.  So the distance
// is measured over up to five windows and the best one must be close,
// while every reading of every window must keep the order.
TEST(engine_profile, ClockIsMonotonicAndFollowsTheWallClock) {
    constexpr int windows = 5;
    std::vector<double> worsts;
    for (int w = 0; w < windows; w++) {
        double start = wall_now();
        double prev = current_cpu();
        double worst = 0;
        long readings = 0;
        while (wall_now() - start < 0.06) {
            double before = wall_now();
            double v = current_cpu();
            double after = wall_now();
            ASSERT_GE(v, prev) << "after " << readings << " readings of window " << w;
            double off = v < before ? before - v : (v > after ? v - after : 0);
            if (off > worst) worst = off;
            prev = v;
            readings++;
        }
        EXPECT_GT(readings, 1000);
        worsts.push_back(worst);
        // gettimeofday has microsecond steps; the margin allows a little more.
        if (worst < 250e-6) return;
    }
    std::string seen;
    for (double x : worsts) seen += " " + std::to_string(x * 1e6) + " us";
    ADD_FAILURE() << "largest distance from gettimeofday in each window:" << seen;
}

// ---------------------------------------------------------------------------
// The loop runs these instructions without the generic decoding: each must
// have a fixed argument count, and the checked masks must admit integers.
// call_other, run there for an object and a name, must admit both.

TEST(engine_dispatch, LoopRunInstructionsHaveFixedSignatures) {
    init_num_args();
#define LIST_TOKEN(token) token,
    const int run_by_loop[] = {LOOP_INSTRS(LIST_TOKEN)};
#undef LIST_TOKEN
    for (int token : run_by_loop) {
        if (token == F_CALL_OTHER) continue;  // checked below
        const instr &in = instrs[instr_index(token)];
        SCOPED_TRACE(get_f_name(token));
        EXPECT_EQ(in.min_arg, in.max_arg) << "a fixed argument count";
        for (int k = 0; k < in.min_arg && k < 2; k++) {
            uint8_t mask = static_cast<uint8_t>(in.type[k]);
            EXPECT_TRUE(mask == 0 || (mask & T_INTEGER)) << "argument " << k + 1;
        }
    }
    const instr &co = instrs[instr_index(F_CALL_OTHER)];
    EXPECT_NE(co.min_arg, co.max_arg);
    EXPECT_TRUE(static_cast<uint8_t>(co.type[0]) & T_OBJECT);
    EXPECT_TRUE(static_cast<uint8_t>(co.type[1]) & T_STRING);
}

// ---------------------------------------------------------------------------
// Fast paths against the handlers' semantics, through compiled code

class engine_run : public ::testing::Test {
protected:
    compile_mudlib lib;
    object *ob = nullptr;

    void SetUp() override {
        init_num_args();
        eval_cost = 0;
        current_object = previous_ob = nullptr;
        current_prog = nullptr;
        lib.write("ops.c", source);
        ob = lib.load("ops");
        ASSERT_NE(ob, nullptr);
        const program *p = ob->prog;
        int n = p->inherit[p->num_inherited - 1].variable_index_offset + p->num_variables;
        ob->variables = static_cast<svalue *>(xalloc(sizeof(svalue) * (n + 1)));
        for (int i = 0; i <= n; i++) ob->variables[i] = const0;
        ob->flags |= O_CREATED;
    }
    void TearDown() override {
        if (ob && ob->variables) {
            free(ob->variables);
            ob->variables = nullptr;
        }
        current_object = previous_ob = nullptr;
    }

    // Zeroes the program's time and its functions' calls, times and averages.
    void clear_profile() {
        program *p = ob->prog;
        p->cpu = p->cpu_avg = 0;
        for (int i = 0; i < p->num_functions; i++) {
            function &f = p->functions[i];
            f.num_calls = 0;
            f.time_spent = f.tot_time_spent = 0;
            f.avg_time = f.avg_tot_time = f.avg_calls = 0;
        }
    }
    const function &function_named(const char *name) {
        program *p = ob->prog;
        for (int i = 0; i < p->num_functions; i++)
            if (strcmp(p->functions[i].name, name) == 0) return p->functions[i];
        ADD_FAILURE() << "no function " << name;
        return p->functions[0];
    }

    // The result of fun(a, b) as text: a number, "\"text\"", or "!message".
    std::string run(const char *fun, int64_t a, int64_t b) {
        std::string out;
        svalue *base = sp;
        struct control_stack regs;
        save_control_context(&regs);
        std::string e = expect_lpc_error([&] {
            push_number(a);
            push_number(b);
            svalue *v = apply(fun, ob, 2, 1);
            ASSERT_NE(v, nullptr);
            if (v->type == T_INTEGER)
                out = std::to_string(v->u.number);
            else if (v->type == T_STRING)
                out = std::string("\"") + v->u.string + "\"";
            else
                out = "type " + std::to_string(v->type);
            free_svalue(v);
        });
        if (!e.empty()) {
            reset_machine();
            restore_control_context(&regs);
            return "!" + e;
        }
        EXPECT_EQ(sp, base);
        return out;
    }

#define QUICK_PAIR(n, e) \
    "int q" #n "(int a, int b) { int x; x = " e "; return x; }\n" "int r" #n "(int a, int b) { return " e "; }\n"
    static constexpr const char *source =
        "int add(int a, int b) { return a + b; }\n"
        "int sub(int a, int b) { return a - b; }\n"
        "int mul(int a, int b) { return a * b; }\n"
        "int div(int a, int b) { return a / b; }\n"
        "int mod(int a, int b) { return a % b; }\n"
        "int band(int a, int b) { return a & b; }\n"
        "int bor(int a, int b) { return a | b; }\n"
        "int bxor(int a, int b) { return a ^ b; }\n"
        "int lsh(int a, int b) { return a << b; }\n"
        "int rsh(int a, int b) { return a >> b; }\n"
        "int lt(int a, int b) { return a < b; }\n"
        "int gt(int a, int b) { return a > b; }\n"
        "int le(int a, int b) { return a <= b; }\n"
        "int ge(int a, int b) { return a >= b; }\n"
        "int eq(int a, int b) { return a == b; }\n"
        "int ne(int a, int b) { return a != b; }\n"
        "int loop(int a, int b) { int i, t; for (i = 0; i < b; i++) t += a; return t; }\n"
        // Loops whose step and test run as one piece: every comparison,
        // both directions and both kinds of ++ and --.
        "int loopc(int a, int b) { int i, t; for (i = 0; i < 20; i++) t += a; return t; }\n"
        "int loopk(int a, int b) { int i, t; for (i = 0; i < 50; i++) t += a;\n"
        "    for (i = 10; i > 0; i--) t += b; for (i = 0; i != 7; ++i) t++;\n"
        "    for (i = 3; i >= -3; --i) t += i * i; for (i = 0; i <= 4; i++) t += 1000;\n"
        "    for (i = 9; i == 9; i++) t += 5; return t; }\n"
        // The variable stops being an integer, or wraps.
        "int loopf(int a, int b) { mixed i; int t; for (i = 0; i < 5; i++) { t++; if (i == 2) i = 2.5; }\n"
        "    return t; }\n"
        "int loopw(int a, int b) { int i, t; for (i = a; i > 0; i++) t++; return t * 1000 + (i < 0); }\n"
        "int steps(int a, int b) { int x; x = a; x++; ++x; x--; return x * 1000 + b--; }\n"
        "int assign(int a, int b) { int x; mixed s; s = \"s\"; x = a; s = b; return x + s; }\n"
        "int branch(int a, int b) { if (a) return b; return -b; }\n"
        "int rec(int a, int b) { return a <= 0 ? b : rec(a - 1, b + 2); }\n"
        "mixed str_add(int a, int b) { return \"n\" + a + b; }\n"
        "mixed str_lt(int a, int b) { return \"a\" < \"b\" + a; }\n"
        "mixed float_lt(int a, int b) { float f; f = 1.5; return f < a; }\n"
        "mixed str_jump(int a, int b) { string s; s = \"\" + a; if (s) return 1; return 0; }\n"
        "mixed bad_xor(int a, int b) { mixed s; s = \"x\"; return s ^ b; }\n"
        "mixed str_eq(int a, int b) { return (\"\" + a) == (\"\" + b); }\n"
        "int cost_expr(int a, int b) { return a * 3 + b; }\n"
        "int cost_loop(int a, int b) { int i; for (i = 0; i < b; i++) ; i += a; return i; }\n"
        "int owned(int a, int b) { mixed *v; v = ({ a, 0 }); v[0]++; --v[0]; v[0] += b;\n"
        "    v[1] = v[0] * 2; v[1]--; return v[0] * 100 + v[1]; }\n"
        "int cmpk(int a, int b) { return (a < 3) * 100000 + (a > 3) * 10000 + (a <= 3) * 1000 +\n"
        "    (a >= 3) * 100 + (a == 3) * 10 + (a != 3); }\n"
        "int ifk(int a, int b) { if (a < 3) return 1; if (a == 3) return 2; if (a != 4) return 3; return 4; }\n"
        "int cost_if(int a, int b) { if (a < 5) return b; return 0; }\n"
        // Integer statements on a local, which run translated, against the
        // same expressions run one instruction at a time.
        QUICK_PAIR(1, "(a * 31 + b) % 1000003") QUICK_PAIR(2, "a ^ (a >> 3)") QUICK_PAIR(3, "7 - a")
        QUICK_PAIR(4, "a - b * 2") QUICK_PAIR(5, "100 / a") QUICK_PAIR(6, "a / (b + 1)")
        QUICK_PAIR(7, "a % (b - 1)") QUICK_PAIR(8, "a << (b & 7)") QUICK_PAIR(9, "a >> (b & 7)")
        QUICK_PAIR(10, "a / b") QUICK_PAIR(11, "a * b + 1") QUICK_PAIR(12, "5") QUICK_PAIR(13, "a")
        QUICK_PAIR(14, "a * 0 + 1 - b") QUICK_PAIR(15, "(a + 1) * (b + 2)") QUICK_PAIR(16, "a << b")
        QUICK_PAIR(17, "(b - a) / 3 % 2") QUICK_PAIR(18, "1000 % a") QUICK_PAIR(19, "b << 2")
        QUICK_PAIR(20, "(a | 5) & b") QUICK_PAIR(21, "a % b") QUICK_PAIR(22, "a >> b")
        "int qa(int a, int b) { int x; x = b; x += a * 3 - b; return x; }\n"
        // Values that are not integers take the instructions one by one.
        "mixed qs(int a, int b) { mixed x, s; s = \"s\"; x = s + a; return x; }\n"
        "mixed qt(int a, int b) { mixed x; x = \"t\" + a; x = a + 1; return x; }\n"
        "mixed qf(int a, int b) { mixed x; x = 1.5; x = a + 1; return x; }\n"
        "mixed qfa(int a, int b) { mixed x; x = 1.5; x += a; return x; }\n"
        "mixed qstep(int a, int b) { mixed x; x = \"s\"; x++; return x; }\n"
        "int outer(int a, int b) { int i, t; for (i = 0; i < a; i++) t += add(i, b); return t; }\n"
        "int busy(int a, int b) { int i, t; for (i = 0; i < a; i++) t += add(i, b);\n"
        "    t += sizeof(allocate(b)); for (i = 0; i < a; i++) t += add(i, b); return t; }\n";
};

int64_t wrap(uint64_t v) { return static_cast<int64_t>(v); }

// Instructions the loop runs together with the one before them are
// still counted one by one.  cost_expr: local, number, *, local, +, the
// jump to the return label, return.  cost_loop with b = 3: the
// initialisation (lvalue, 0, =, pop), three rounds of the condition
// (local, local, <, jump into the body, which the compiler points past
// the body's jump straight at the increment) and the increment (lvalue,
// ++, pop, jump), the failing condition and its jump to the end, then
// lvalue, local, +=, pop, local, jump, return.
TEST_F(engine_run, EvalCostCountsEveryInstruction) {
    const struct {
        const char *fun;
        int64_t a, b;
        int64_t cost;
    } cases[] = {{"cost_expr", 5, 1, 7},
                 {"cost_loop", 2, 3, 4 + 3 * 8 + 4 + 1 + 7},
                 // local, number, <, the conditional jump, the result, the
                 // jump to the return label, return: taken or not.
                 {"cost_if", 1, 9, 7},
                 {"cost_if", 7, 9, 7}};
    for (const auto &c : cases) {
        eval_cost = 0;
        run(c.fun, c.a, c.b);
        EXPECT_EQ(eval_cost, c.cost) << c.fun;
    }
}

// ++, --, += and = through an element keep the array alive for the
// assignment and release it right after: no array outlives the call.
TEST_F(engine_run, ElementAssignmentsReleaseTheirContainer) {
    int before = num_arrays;
    EXPECT_EQ(run("owned", 3, 4), std::to_string(7 * 100 + 13));
    EXPECT_EQ(num_arrays, before);
}

TEST_F(engine_run, IntegerOperatorsMatchTheHandlers) {
    const int64_t lo = INT64_MIN, hi = INT64_MAX;
    const int64_t pairs[][2] = {{7, 3}, {-7, 3}, {7, -3}, {0, 5}, {hi, 1}, {lo, -1}, {lo, 1},
                                {1, 63}, {1, 64}, {-1, 65}, {-5, -1}, {3, 3}};
    for (const auto &p : pairs) {
        int64_t a = p[0], b = p[1];
        uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
        SCOPED_TRACE(std::to_string(a) + ", " + std::to_string(b));
        EXPECT_EQ(run("add", a, b), std::to_string(wrap(ua + ub)));
        EXPECT_EQ(run("sub", a, b), std::to_string(wrap(ua - ub)));
        EXPECT_EQ(run("mul", a, b), std::to_string(wrap(ua * ub)));
        EXPECT_EQ(run("div", a, b), std::to_string(b == -1 ? wrap(0 - ua) : a / b));
        EXPECT_EQ(run("mod", a, b), std::to_string(b == -1 ? 0 : a % b));
        EXPECT_EQ(run("band", a, b), std::to_string(a & b));
        EXPECT_EQ(run("bor", a, b), std::to_string(a | b));
        EXPECT_EQ(run("bxor", a, b), std::to_string(a ^ b));
        EXPECT_EQ(run("lsh", a, b), std::to_string(wrap(ua << (b & 63))));
        EXPECT_EQ(run("rsh", a, b), std::to_string(wrap(ua >> (b & 63))));
        EXPECT_EQ(run("lt", a, b), std::to_string(a < b));
        EXPECT_EQ(run("gt", a, b), std::to_string(a > b));
        EXPECT_EQ(run("le", a, b), std::to_string(a <= b));
        EXPECT_EQ(run("ge", a, b), std::to_string(a >= b));
        EXPECT_EQ(run("eq", a, b), std::to_string(a == b));
        EXPECT_EQ(run("ne", a, b), std::to_string(a != b));
    }
    EXPECT_EQ(run("div", 5, 0), "!Division by zero\n");
    EXPECT_EQ(run("mod", 5, 0), "!Modulus by zero.\n");
}

// A comparison with a constant runs with the constant's push, and the
// conditional jump behind it with the comparison.
TEST_F(engine_run, ComparisonsWithConstantsMatchTheHandlers) {
    const int64_t as[] = {INT64_MIN, -5, 2, 3, 4, 5, INT64_MAX};
    for (int64_t a : as) {
        SCOPED_TRACE(a);
        int64_t digits = (a < 3) * 100000 + (a > 3) * 10000 + (a <= 3) * 1000 + (a >= 3) * 100 +
                         (a == 3) * 10 + (a != 3);
        EXPECT_EQ(run("cmpk", a, 0), std::to_string(digits));
        EXPECT_EQ(run("ifk", a, 0), std::to_string(a < 3 ? 1 : a == 3 ? 2 : a != 4 ? 3 : 4));
    }
}

TEST_F(engine_run, VariablesJumpsAndCalls) {
    EXPECT_EQ(run("loop", 3, 1000), "3000");
    EXPECT_EQ(run("loop", 3, 0), "0");
    EXPECT_EQ(run("loopk", 3, 4), std::to_string(50 * 3 + 10 * 4 + 7 + 28 + 5000 + 5));
    EXPECT_EQ(run("loopw", INT64_MAX - 2, 0), "3001");
    EXPECT_EQ(run("loopf", 0, 0), "!Bad argument 1 to x++(), received type was Float \n");
    EXPECT_EQ(run("steps", 41, 9), "42009");
    EXPECT_EQ(run("assign", 5, 6), "11");  // a string variable takes an integer
    EXPECT_EQ(run("branch", 1, 4), "4");
    EXPECT_EQ(run("branch", 0, 4), "-4");
    EXPECT_EQ(run("rec", 100, 0), "200");
}

// A statement that assigns an integer expression to a local gives what the
// same expression gives one instruction at a time, errors included.
TEST_F(engine_run, QuickStatementsMatchTheInstructions) {
    const int64_t values[][2] = {{3, 4},     {INT64_MIN, -1}, {INT64_MAX, 2}, {-7, 0},  {0, 0},
                                 {-1, 65},   {12345, -3},     {5, 1},         {9, 64},  {-100, -1}};
    for (int e = 1; e <= 22; e++) {
        std::string q = "q" + std::to_string(e), r = "r" + std::to_string(e);
        for (const auto &v : values) {
            SCOPED_TRACE(q + "(" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ")");
            EXPECT_EQ(run(q.c_str(), v[0], v[1]), run(r.c_str(), v[0], v[1]));
        }
    }
    ASSERT_NE(ob->prog->quick, nullptr);
    EXPECT_EQ(ob->prog->quick->count, 21u);  // all but q15, which needs two accumulators
    EXPECT_EQ(run("q1", 3, 4), "97");
    EXPECT_EQ(run("qa", 5, 100), "15");
    EXPECT_EQ(run("qa", INT64_MAX, 0), std::to_string(wrap(static_cast<uint64_t>(INT64_MAX) * 3)));
    EXPECT_EQ(run("qs", 3, 0), "\"s3\"");
    EXPECT_EQ(run("qt", 3, 0), "4");
    EXPECT_EQ(run("qf", 3, 0), "4");
    EXPECT_EQ(run("qfa", 3, 0), "!Bad arguments to +=(), received types were Float and Integer\n");
    EXPECT_EQ(run("qstep", 0, 0).rfind("!Bad argument 1 to x++()", 0), 0u);
}

// Operand types the fast paths do not take reach the handlers, with their
// results and their messages.
TEST_F(engine_run, OtherTypesReachTheHandlers) {
    EXPECT_EQ(run("str_add", 1, 2), "\"n12\"");
    EXPECT_EQ(run("str_lt", 1, 0), "1");
    EXPECT_EQ(run("str_jump", 1, 0), "1");
    EXPECT_EQ(run("str_eq", 12, 12), "1");
    EXPECT_EQ(run("str_eq", 12, 13), "0");
    EXPECT_EQ(run("float_lt", 2, 0), "!Bad arguments to <(), received types were Float and Integer\n");
    EXPECT_EQ(run("bad_xor", 0, 1), "!Bad argument 1 to ^(), received type was String \n");
}

// The loop counts every instruction, its own and the handlers', and raises
// the limit error at the first instruction past MAX_EVAL_COST: a call that
// needs c instructions passes with exactly c left and fails with c - 1.
TEST_F(engine_run, EvalCostIsExactAcrossFastPathsAndHandlers) {
    ASSERT_EQ(unlimited, 0);
    const char *funs[] = {"loop", "loopk", "rec", "steps", "str_add", "str_eq", "q1", "qa"};
    for (const char *fun : funs) {
        SCOPED_TRACE(fun);
        eval_cost = 1;
        std::string want = run(fun, 7, 20);
        int64_t c = eval_cost - 1;
        ASSERT_GT(c, 0);
        eval_cost = MAX_EVAL_COST - c;
        EXPECT_EQ(run(fun, 7, 20), want);
        EXPECT_EQ(eval_cost, MAX_EVAL_COST);
        // A few instructions short: the limit strikes inside the last
        // pieces that run as one, which then run one by one.
        for (int64_t short_by = 1; short_by <= 12; short_by++) {
            eval_cost = MAX_EVAL_COST - c + short_by;
            EXPECT_EQ(run(fun, 7, 20), "!Too long evaluation. Execution aborted.\n") << short_by;
            EXPECT_EQ(eval_cost, 0);
        }
    }
    // A loop against a constant, whose step and test run as one piece,
    // costs what the same loop against a variable costs.
    int64_t cost[2];
    const char *loops[] = {"loopc", "loop"};
    for (int i = 0; i < 2; i++) {
        eval_cost = 1;
        EXPECT_EQ(run(loops[i], 7, 20), "140");
        cost[i] = eval_cost;
    }
    EXPECT_EQ(cost[0], cost[1]);
}

// Each frame transition has one time, read or interpolated, that ends one
// frame's own interval and starts the next one's, so the figures add up: a caller's
// total is its own time plus its callees' totals, a leaf's own time is its
// total, and the program's time is the sum of its functions' own times.
TEST_F(engine_run, ProfileTimesAddUpAcrossFrames) {
    program *p = ob->prog;
    clear_profile();
    // Enough calls to span many microseconds, should the clock still be
    // plain gettimeofday.
    const int64_t n = 20000;
    EXPECT_EQ(run("outer", n, 1), std::to_string(n * (n - 1) / 2 + n));
    const function &outer = function_named("outer"), &add = function_named("add");
    EXPECT_EQ(outer.num_calls, 1u);
    EXPECT_EQ(add.num_calls, static_cast<uint64_t>(n));
    EXPECT_GT(outer.time_spent, 0);
    EXPECT_GT(add.time_spent, 0);
    // Differences of nearby readings are exact; only the sums round.
    EXPECT_NEAR(outer.tot_time_spent, outer.time_spent + add.tot_time_spent, 1e-12);
    EXPECT_NEAR(add.tot_time_spent, add.time_spent, 1e-12);
    EXPECT_NEAR(p->cpu, outer.time_spent + add.time_spent, 1e-12);
    // The last return updated the program and its function with one reading.
    EXPECT_EQ(p->last_avg_update, outer.last_call_update);
    // From zero, over a run far shorter than the time base, each average
    // is the weight of one update times what was added: the calls, made
    // in batches of returns, all count.
    const double m = profile_mtimebase, close = 1e-3;
    EXPECT_NEAR(add.avg_calls, m * n, m * n * close);
    EXPECT_NEAR(add.avg_time, m * add.time_spent, m * add.time_spent * close);
    EXPECT_NEAR(add.avg_tot_time, m * add.tot_time_spent, m * add.tot_time_spent * close);
    EXPECT_NEAR(p->cpu_avg, m * p->cpu, m * p->cpu * close);
}

// Short calls between two readings get their times by instruction count;
// a handler, which may take any time, is bracketed by readings of its own,
// so its time stays with the frame that ran it and none of it goes to the
// short calls around it.
TEST_F(engine_run, ProfileKeepsAHandlersTimeInItsFrame) {
    clear_profile();
    // A few short calls on either side of one allocation of a large
    // array (and its release at the return).
    EXPECT_EQ(run("busy", 8, 30000), "510056");
    const function &busy = function_named("busy"), &add = function_named("add");
    EXPECT_EQ(add.num_calls, 16u);
    EXPECT_GT(busy.time_spent, 0);
    // The sixteen calls take a few microseconds, the allocation hundreds;
    // spread by instruction count, a sixth of it went to the calls.
    EXPECT_LT(add.time_spent, busy.time_spent / 20);
    EXPECT_NEAR(busy.tot_time_spent, busy.time_spent + add.tot_time_spent, 1e-12);
}

}  // namespace
