// Function lookup and calls by name: which definition wins, who may call
// what, shadows, the global lookup cache, call_function's refusals and the
// master applies.
//
// Objects are made from compiled programs by hand (no loader): each gets
// its variable block and the created flag, so no constructor runs.  Calls
// go through apply / apply_master_ob from the host side (no frame, no
// current object) unless a test sets current_object to play the caller.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compile_support.h"
#include "interpret.h"
#include "interpret_call.h"
#include "main.h"
#include "master.h"
#include "mstring.h"
#include "mudstat.h"
#include "simul_efun.h"
#include "test_support.h"

namespace {

class calls : public ::testing::Test {
protected:
    compile_mudlib lib;
    std::vector<object *> made;

    void SetUp() override {
        eval_cost = 0;
        current_object = previous_ob = nullptr;
        current_prog = nullptr;
    }
    ~calls() override {
        for (object *ob : made) {
            ob->shadowed = ob->shadowing = nullptr;
            free_variables(ob);
        }
        current_object = previous_ob = nullptr;
    }

    // Compiles name.c from `src` and makes a created object of it.
    object *make(const std::string &name, const std::string &src) {
        lib.write(name + ".c", src);
        object *ob = lib.load(name);
        if (ob == nullptr) return nullptr;
        const program *p = ob->prog;
        int n = p->inherit[p->num_inherited - 1].variable_index_offset + p->num_variables;
        ob->variables = static_cast<svalue *>(xalloc(sizeof(svalue) * (n + 1)));
        for (int i = 0; i <= n; i++) ob->variables[i] = const0;
        ob->flags |= O_CREATED;
        made.push_back(ob);
        return ob;
    }

    // The printed result of calling `fun` in `ob` with integer arguments:
    // "<none>" when apply finds nothing, "!message" after an error.
    std::string call(object *ob, const char *fun, std::vector<int64_t> args = {}, int ext = 1) {
        std::string out;
        svalue *base = sp;
        struct control_stack regs;
        save_control_context(&regs);
        std::string e = expect_lpc_error([&] {
            for (int64_t a : args) push_number(a);
            svalue *v = apply(fun, ob, static_cast<int>(args.size()), ext);
            out = v ? show(v) : "<none>";
            if (v) free_svalue(v);  // so that no object stays referenced by the cell
        });
        if (!e.empty()) {
            reset_machine();
            restore_control_context(&regs);
            return "!" + e;
        }
        EXPECT_EQ(sp, base) << fun << " left the stack unbalanced";
        return out;
    }

    static std::string show(const svalue *v) {
        switch (v->type) {
        case T_INTEGER: return std::to_string(v->u.number);
        case T_STRING: return std::string("\"") + v->u.string + "\"";
        case T_OBJECT: return std::string("OBJ(") + v->u.ob->name + ")";
        case T_ARRAY: {
            std::string s = "({";
            for (int i = 0; i < v->u.vec->size; i++) s += (i ? ", " : " ") + show(&v->u.vec->item[i]);
            return s + " })";
        }
        default: return "type " + std::to_string(v->type);
        }
    }

private:
    static void free_variables(object *ob) {
        const program *p = ob->prog;
        if (p == nullptr || ob->variables == nullptr) return;
        int n = p->inherit[p->num_inherited - 1].variable_index_offset + p->num_variables;
        for (int i = 0; i <= n; i++) free_svalue(&ob->variables[i]);
        free(ob->variables);
        ob->variables = nullptr;
    }
};

// ---------------------------------------------------------------------------
// Which definition wins

TEST_F(calls, OwnProgramBeatsInheritsAndTheLaterInheritBeatsTheEarlier) {
    ASSERT_TRUE(make("base", "string who() { return \"base\"; }\n"
                             "string ask() { return who(); }\n"
                             "string only_base() { return \"only base\"; }\n"));
    ASSERT_TRUE(make("other", "string who() { return \"other\"; }\n"));
    object *two = make("two", "inherit \"base\";\ninherit \"other\";\n");
    object *own = make("own", "inherit \"base\";\ninherit \"other\";\n"
                              "string who() { return \"own\"; }\n"
                              "string up() { return ::who(); }\n"
                              "string base_who() { return base::who(); }\n");
    ASSERT_TRUE(two && own);

    struct { object *ob; const char *fun; const char *prog; const char *result; } cases[] = {
        {two, "who", "other.c", "\"other\""},
        {two, "only_base", "base.c", "\"only base\""},
        {own, "who", "own.c", "\"own\""},
        // Code of an inherited program dispatches to the most derived definition.
        {own, "ask", "base.c", "\"own\""},
        {two, "ask", "base.c", "\"other\""},
        // Explicit :: calls are bound to the inherited definition.
        {own, "up", "own.c", "\"other\""},
        {own, "base_who", "own.c", "\"base\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.ob->name) + "->" + c.fun);
        ASSERT_EQ(search_for_function(c.fun, c.ob->prog), 1);
        EXPECT_STREQ(function_prog_found->name, c.prog);
        EXPECT_EQ(c.ob->prog->inherit[function_inherit_found].prog, function_prog_found);
        EXPECT_STREQ(function_prog_found->functions[function_index_found].name, c.fun);
        EXPECT_EQ(call(c.ob, c.fun), c.result);
    }
    EXPECT_EQ(search_for_function("no_such_function_anywhere", own->prog), 0);
    EXPECT_EQ(call(own, "no_such_function_anywhere", {1, 2}), "<none>");
}

TEST_F(calls, ArgumentsReachTheCalleeAndTheResultReplacesThem) {
    object *ob = make("args", "int sub(int a, int b) { return a - b; }\n"
                              "int twice(int a) { return sub(a, -a); }\n");
    ASSERT_TRUE(ob);
    EXPECT_EQ(call(ob, "sub", {10, 3}), "7");
    EXPECT_EQ(call(ob, "twice", {21}), "42");
    // Missing arguments are 0, surplus ones are dropped.
    EXPECT_EQ(call(ob, "sub", {10}), "10");
    EXPECT_EQ(call(ob, "sub", {10, 3, 99, 98}), "7");
}

// ---------------------------------------------------------------------------
// Visibility

TEST_F(calls, StaticPrivateAndPublicFromOutsideAndInside) {
    const char *vis = "static string st() { return \"st\"; }\n"
                      "private string pr() { return \"pr\"; }\n"
                      "public string pu() { return \"pu\"; }\n"
                      "string plain() { return \"plain\"; }\n";
    object *v = make("vis", vis);
    object *heir = make("heir", "inherit \"vis\";\n");
    ASSERT_TRUE(make("hidden", "string f() { return \"f\"; }\npublic string g() { return \"g\"; }\n"
                               "static string s() { return \"s\"; }\n"));
    object *pinh = make("pinh", "private inherit \"hidden\";\n");
    ASSERT_TRUE(v && heir && pinh);

    // inside: current_object is the target and the call is internal.
    struct { object *ob; const char *fun; bool inside; int ext; const char *result; } cases[] = {
        {v, "st", false, 1, "<none>"},   {v, "pr", false, 1, "<none>"},
        {v, "pu", false, 1, "\"pu\""},   {v, "plain", false, 1, "\"plain\""},
        // Another object calling internally still sees only what is public.
        {v, "st", false, 0, "<none>"},
        {v, "st", true, 0, "\"st\""},    {v, "pr", true, 0, "\"pr\""},
        // An external call of an object on itself follows the outside rules.
        {v, "st", true, 1, "<none>"},
        // A private function of an inherited program is out of reach by name
        // even from inside; static ones stay reachable.
        {heir, "pr", true, 0, "<none>"}, {heir, "st", true, 0, "\"st\""},
        {heir, "pu", false, 1, "\"pu\""},
        // A private inherit hides what it brings, unless declared public.
        {pinh, "f", false, 1, "<none>"}, {pinh, "g", false, 1, "\"g\""},
        {pinh, "f", true, 0, "<none>"},  {pinh, "s", true, 0, "<none>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.ob->name) + "->" + c.fun + (c.inside ? " inside" : " outside") +
                     " ext " + std::to_string(c.ext));
        current_object = c.inside ? c.ob : nullptr;
        EXPECT_EQ(call(c.ob, c.fun, {}, c.ext), c.result);
    }
}

TEST_F(calls, EffectiveModifiersCombineFunctionAndInherit) {
    ASSERT_TRUE(make("mods", "string f() { return 0; }\npublic string g() { return 0; }\n"
                             "private string p() { return 0; }\nstatic string s() { return 0; }\n"));
    object *priv = make("priv", "private inherit \"mods\";\n");
    object *stat = make("stat", "static inherit \"mods\";\n");
    object *plain = make("plain", "inherit \"mods\";\n");
    ASSERT_TRUE(priv && stat && plain);
    const int hide = TYPE_MOD_STATIC | TYPE_MOD_PRIVATE | TYPE_MOD_PUBLIC;
    struct { object *ob; const char *fun; int mods; } cases[] = {
        {priv, "f", TYPE_MOD_PRIVATE},
        {priv, "g", TYPE_MOD_PUBLIC},  // public sheds the private inherit
        {priv, "s", TYPE_MOD_STATIC | TYPE_MOD_PRIVATE},
        {stat, "g", TYPE_MOD_PUBLIC | TYPE_MOD_STATIC},
        {plain, "p", TYPE_MOD_PRIVATE},
        {plain, "f", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.ob->name) + "->" + c.fun);
        ASSERT_EQ(search_for_function(c.fun, c.ob->prog), 1);
        EXPECT_EQ(function_type_mod_found & hide, c.mods);
        EXPECT_EQ(function_type_mod_found & ~TYPE_MOD_MASK, 0) << "inherit-only bits leaked";
    }
}

TEST_F(calls, NamesStartingWithADotAreNeverCallable) {
    object *ob = make("ctor", "int x = 5;\nint get() { return x; }\n");
    ASSERT_TRUE(ob);
    ASSERT_EQ(search_for_function(".CTOR", ob->prog), 1);
    current_object = ob;
    EXPECT_EQ(call(ob, ".CTOR", {}, 0), "<none>");
    EXPECT_EQ(function_exists(".CTOR", ob), nullptr);
    EXPECT_EQ(call(ob, "get"), "0");  // the constructor really did not run
}

TEST_F(calls, FunctionExistsNamesTheDefiningProgram) {
    ASSERT_TRUE(make("fbase", "string f() { return 0; }\nstatic string s() { return 0; }\n"));
    object *ob = make("fdir/fob", "inherit \"fbase\";\nstring own() { return 0; }\n");
    ASSERT_TRUE(ob);
    struct { const char *fun; bool inside; const char *prog; } cases[] = {
        {"own", false, "fdir/fob.c"}, {"f", false, "fbase.c"},
        {"s", false, nullptr},        {"s", true, "fbase.c"},
        {"nothing", true, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fun);
        current_object = c.inside ? ob : nullptr;
        const char *got = function_exists(c.fun, ob);
        if (c.prog)
            EXPECT_STREQ(got, c.prog);
        else
            EXPECT_EQ(got, nullptr);
    }
}

// ---------------------------------------------------------------------------
// Shadows

TEST_F(calls, CallsGoToTheOutermostShadowThatDefinesTheFunction) {
    object *victim = make("victim", "string f() { return \"victim f\"; }\n"
                                    "string g() { return \"victim g\"; }\n"
                                    "string h() { return \"victim h\"; }\n");
    object *inner = make("inner", "string f() { return \"inner f\"; }\n"
                                  "string g() { return \"inner g\"; }\n"
                                  "static string h() { return \"inner h\"; }\n");
    object *outer = make("outer", "string f() { return \"outer f\"; }\n");
    ASSERT_TRUE(victim && inner && outer);
    victim->shadowed = inner;
    inner->shadowing = victim;
    inner->shadowed = outer;
    outer->shadowing = inner;

    struct { object *caller; const char *fun; const char *result; } cases[] = {
        {nullptr, "f", "\"outer f\""},
        {nullptr, "g", "\"inner g\""},  // outer lacks g: one step back
        {nullptr, "h", "\"victim h\""},  // inner's h is static to outsiders
        // A shadow calling its victim reaches the victim, not itself.
        {outer, "f", "\"inner f\""},
        {inner, "f", "\"victim f\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.caller ? c.caller->name : "host") + " calls " + c.fun);
        current_object = c.caller;
        EXPECT_EQ(call(victim, c.fun), c.result);
    }
}

// ---------------------------------------------------------------------------
// The lookup cache and the virtual-call counters

TEST_F(calls, LookupCacheRemembersHitsAndMisses) {
    ASSERT_TRUE(make("cbase", "string theirs() { return 0; }\n"));
    object *ob = make("cache", "inherit \"cbase\";\nstring mine() { return 0; }\n");
    ASSERT_TRUE(ob);
    program *p = ob->prog;
    char *theirs = find_sstring("theirs");
    char *missing = make_sstring("cache_test_missing_name");

    uint64_t tries = globcache_tries, hits = globcache_hits, done = searches_done;
    ASSERT_EQ(s_f_f(theirs, p), 1);
    EXPECT_EQ(globcache_hits, hits);
    EXPECT_EQ(searches_done - done, 2u) << "own program, then the inherit";
    int inh = function_inherit_found, ix = function_index_found;
    function_inherit_found = function_index_found = -7;
    ASSERT_EQ(s_f_f(theirs, p), 1);
    EXPECT_EQ(globcache_hits - hits, 1u);
    EXPECT_EQ(searches_done - done, 2u) << "a hit searches nothing";
    EXPECT_EQ(function_inherit_found, inh);
    EXPECT_EQ(function_index_found, ix);
    EXPECT_STREQ(function_prog_found->name, "cbase.c");

    done = searches_done;
    EXPECT_EQ(s_f_f(missing, p), 0);
    EXPECT_EQ(searches_done - done, 2u);
    function_prog_found = p;
    EXPECT_EQ(s_f_f(missing, p), 0);
    EXPECT_EQ(searches_done - done, 2u) << "the miss was cached";
    EXPECT_EQ(function_prog_found, nullptr);
    EXPECT_EQ(function_inherit_found, -1);
    EXPECT_EQ(globcache_hits - hits, 2u);
    EXPECT_EQ(globcache_tries - tries, 4u);

    // A null name is no lookup at all.
    EXPECT_EQ(s_f_f(nullptr, p), 0);
    EXPECT_EQ(globcache_tries - tries, 4u);
    // The same name in another program is a separate entry.
    ASSERT_EQ(s_f_f(theirs, p->inherit[0].prog), 1);
    EXPECT_EQ(function_inherit_found, 0);
    free_sstring(missing);
}

// call_other from compiled code answers repeated calls from the cache;
// each call still counts exactly one lookup (a try, and a hit once the
// entry is there), a static function stays out of reach on a hit, and a
// compiler name such as ".CTOR" is refused before any lookup.
TEST_F(calls, CallOtherCountsOneLookupPerCall) {
    ASSERT_TRUE(make("cobase", "int pub(int a) { return a + 1; }\n"));
    object *ob = make("coself", "inherit \"cobase\";\nint v = 3;\nstatic int hid() { return 5; }\n"
                                "int go(int n) { int t, i; for (i = 0; i < n; i++)"
                                " t += call_other(this_object(), \"pub\", i); return t; }\n"
                                "int hide(int n) { int t, i; for (i = 0; i < n; i++)"
                                " t += call_other(this_object(), \"hid\") + 1; return t; }\n"
                                "int dot() { return call_other(this_object(), \".CTOR\") + 7; }\n");
    ASSERT_TRUE(ob);
    // Each row is one call from the host, counted with apply's own lookup
    // of the entry function.  The program's inherit table is {cobase,
    // coself}: a hit saves 2 programs for pub and 1 for the own functions.
    struct case_ {
        const char *fun;
        int64_t n;
        const char *result;
        uint64_t tries, hits, saves;
    } cases[] = {
        {"go", 4, "10", 1 + 4, 0 + 3, 3 * 2},         // go and pub searched once each
        {"go", 2, "3", 1 + 2, 1 + 2, 1 + 2 * 2},      // all from the cache
        {"hide", 3, "3", 1 + 3, 0 + 2, 2 * 1},        // static: 0 every time
        {"hide", 1, "1", 1 + 1, 1 + 1, 1 + 1},
        {"dot", 0, "7", 1, 0, 0},                     // no lookup of ".CTOR"
        {"dot", 0, "7", 1, 1, 1},
    };
    for (const case_ &c : cases) {
        SCOPED_TRACE(std::string(c.fun) + "(" + std::to_string(c.n) + ")");
        uint64_t tries = globcache_tries, hits = globcache_hits, saves = global_first_saves;
        EXPECT_EQ(call(ob, c.fun, {c.n}), c.result);
        EXPECT_EQ(globcache_tries - tries, c.tries);
        EXPECT_EQ(globcache_hits - hits, c.hits);
        EXPECT_EQ(global_first_saves - saves, c.saves);
    }
}

TEST_F(calls, VirtualCallsLookUpOnlyFromInheritedCode) {
    ASSERT_TRUE(make("vbase", "int leaf() { return 1; }\nint from_base() { return leaf(); }\n"));
    object *ob = make("vob", "inherit \"vbase\";\nint leaf() { return 2; }\n"
                             "int from_own() { return leaf() + 10; }\n");
    ASSERT_TRUE(ob);
    uint64_t tries = cache_tries, hits = cache_hits, lookups = globcache_tries;
    EXPECT_EQ(call(ob, "from_own"), "12");
    EXPECT_EQ(cache_tries - tries, 1u);
    EXPECT_EQ(cache_hits - hits, 1u);
    EXPECT_EQ(globcache_tries - lookups, 1u) << "only apply's own lookup";
    EXPECT_EQ(call(ob, "from_base"), "2");
    EXPECT_EQ(cache_tries - tries, 2u);
    EXPECT_EQ(cache_hits - hits, 1u);
    EXPECT_EQ(globcache_tries - lookups, 3u);
}

// ---------------------------------------------------------------------------
// call_function's refusals

TEST_F(calls, CallFunctionRefusesBadIndexesAndPrototypes) {
    object *ob = make("cf", "int f(int a) { return a + 1; }\nint g() { return f(1); }\n");
    ASSERT_TRUE(ob);
    ASSERT_EQ(search_for_function("f", ob->prog), 1);
    int inh = function_inherit_found, ix = function_index_found;
    struct { int inh; unsigned fun; int64_t want; } cases[] = {
        {inh, static_cast<unsigned>(ix), 8},
        {-1, static_cast<unsigned>(ix), 0},
        {ob->prog->num_inherited, static_cast<unsigned>(ix), 0},
        {inh, ob->prog->num_functions, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.inh) + "/" + std::to_string(c.fun));
        svalue *base = sp;
        push_number(7);
        push_number(99);
        call_function(ob, c.inh, c.fun, 2);
        ASSERT_EQ(sp, base + 1) << "one value replaces the arguments";
        EXPECT_EQ(sp->type, T_INTEGER);
        EXPECT_EQ(sp->u.number, c.want);
        pop_stack();
    }

    // A function without a body runs nothing and reads as not found.
    function *f = &ob->prog->functions[ix];
    f->type_flags |= NAME_PROTOTYPE;
    svalue *base = sp;
    push_number(7);
    call_function(ob, inh, ix, 1);
    ASSERT_EQ(sp, base + 1);
    EXPECT_EQ(sp->u.number, 0);
    pop_stack();
    EXPECT_EQ(call(ob, "f", {7}), "<none>");
    EXPECT_EQ(function_exists("f", ob), nullptr);
    f->type_flags &= ~NAME_PROTOTYPE;
    EXPECT_EQ(call(ob, "f", {7}), "8");
}

TEST_F(calls, ApplyToNoObjectOrADestructedOnePopsTheArguments) {
    object *ob = make("gone", "int f() { return 1; }\n");
    ASSERT_TRUE(ob);
    svalue *base = sp;
    push_number(1);
    push_number(2);
    EXPECT_EQ(apply("f", nullptr, 2, 1), nullptr);
    EXPECT_EQ(sp, base);
    ob->flags |= O_DESTRUCTED;
    EXPECT_EQ(call(ob, "f", {1}), "<none>");
    ob->flags &= ~O_DESTRUCTED;
    EXPECT_EQ(call(ob, "f", {1}), "1");
}

TEST_F(calls, ErrorsInsideACallUnwindToTheCaller) {
    object *ob = make("err", "int f(int n) { return n / 0; }\n"
                             "int depth(int n) { return depth(n + 1); }\n");
    ASSERT_TRUE(ob);
    EXPECT_EQ(call(ob, "f", {1}), "!Division by zero\n");
    EXPECT_EQ(csp, control_stack - 1);
    EXPECT_EQ(call(ob, "depth", {0}), "!Too deep recursion.\n");
    EXPECT_EQ(csp, control_stack - 1);
}

// ---------------------------------------------------------------------------
// Simulated efuns and the caller bookkeeping at the edges of the stack

TEST_F(calls, SimulatedEfunsAreCalledByNameInTheSimulEfunObject) {
    object *sefun = make("sefun", "string sefun_hi(int n) { return \"hi \" + n; }\n");
    ASSERT_TRUE(sefun);
    simul_efun_ob = sefun;
    object *user = make("user", "string f() { return sefun_hi(2); }\n");
    ASSERT_TRUE(user);
    EXPECT_EQ(call(user, "f"), "\"hi 2\"");
    // Resolved by name at run time: a new simul_efun object must have it.
    object *other = make("sefun2", "string something_else() { return 0; }\n");
    ASSERT_TRUE(other);
    simul_efun_ob = other;
    EXPECT_EQ(call(user, "f"), "!Simulated efun sefun_hi not found");
    simul_efun_ob = nullptr;
    EXPECT_EQ(call(user, "f"), "!Simulated efun sefun_hi not found");
}

TEST_F(calls, CallingFunctionAtTheBottomAndAboveAFrameWithoutFunction) {
    object *ob = make("cfun", "mixed who() { return calling_function(); }\n"
                              "mixed outer() { return who(); }\n");
    ASSERT_TRUE(ob);
    EXPECT_EQ(call(ob, "who"), "0") << "the outermost frame has no caller";
    EXPECT_EQ(call(ob, "outer"), "\"outer\"");
    // A frame pushed only to save state has no function record.
    push_control_stack(nullptr, nullptr, nullptr);
    EXPECT_EQ(call(ob, "who"), "\"<internal>\"");
    pop_control_stack();
}

TEST_F(calls, CallingObjectAndProgramNeverReportTheBottomFrame) {
    object *ob = make("cobj", "mixed obj(int n) { return calling_object(n); }\n"
                              "mixed prog(int n) { return calling_program(n); }\n");
    ASSERT_TRUE(ob);
    // The bottom frame records an object and a program of its own.
    current_object = ob;
    current_prog = ob->prog;
    pc = program_code(ob->prog);
    push_control_stack(nullptr, nullptr, nullptr);
    struct { const char *fun; int64_t n; const char *result; } cases[] = {
        {"obj", 0, "OBJ(cobj)"}, {"prog", 0, "\"cobj.c\""},
        {"obj", -1, "0"},        {"prog", -1, "0"},
        {"obj", 1, "0"},         {"prog", -1025, "0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.fun) + "(" + std::to_string(c.n) + ")");
        EXPECT_EQ(call(ob, c.fun, {c.n}), c.result);
    }
    pop_control_stack();
    current_object = nullptr;
    current_prog = nullptr;
}

// ---------------------------------------------------------------------------
// Master applies

TEST_F(calls, MasterAppliesIgnoreVisibilityAndAMissingOneIsNull) {
    object *m = make("master", "static int valid_read(string p, object o, string op) {\n"
                               "    return p == \"yes\";\n}\n"
                               "private string get_mud_name() { return \"testmud\"; }\n");
    ASSERT_TRUE(m);
    object *saved = master_ob;
    master_ob = m;
    resolve_master_fkntab();
    int saved_s_flag = s_flag, calls_before = num_mcall;
    s_flag = 1;

    push_constant_string("yes");
    push_number(0);
    push_constant_string("read_file");
    svalue *v = apply_master_ob(M_VALID_READ, 3);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->u.number, 1);

    v = apply_master_ob(M_GET_MUD_NAME, 0);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->type, T_STRING);
    EXPECT_STREQ(v->u.string, "testmud");

    svalue *base = sp;
    push_number(1);
    push_number(2);
    EXPECT_EQ(apply_master_ob(M_VALID_WRITE, 2), nullptr);
    EXPECT_EQ(sp, base);
    EXPECT_EQ(num_mcall - calls_before, 3);

    // Without a master every apply is missing.
    master_ob = nullptr;
    push_number(1);
    EXPECT_EQ(apply_master_ob(M_GET_MUD_NAME, 1), nullptr);
    EXPECT_EQ(sp, base);

    // A replacement master is bound to its own functions.
    object *m2 = make("master2", "int valid_write(string p, object o, string op) { return 7; }\n");
    ASSERT_TRUE(m2);
    master_ob = m2;
    for (int i = 0; i < 3; i++) push_number(0);
    v = apply_master_ob(M_VALID_WRITE, 3);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->u.number, 7);
    EXPECT_EQ(apply_master_ob(M_GET_MUD_NAME, 0), nullptr);

    s_flag = saved_s_flag;
    master_ob = saved;
    resolve_master_fkntab();
}

}  // namespace
