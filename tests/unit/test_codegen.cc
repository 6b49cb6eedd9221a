// Statements, expressions, calls and function values as compiled code.
//
// The layouts checked here are contracts with the interpreter: case tables,
// the foreach stack slots, try operands, the call instructions with their
// operands and the F_BUILD_CLOSURE kinds.  A function's code is decoded into
// a short listing (codegen_support.h), so a test states the shape it relies
// on without restating every byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codegen_support.h"

namespace {

// ---------------------------------------------------------------------------
// Switch tables

TEST(CodegenSwitch, NumericTableIsSortedWithRangesAsPairs) {
    compile_mudlib lib;
    compile_result r = compile_ok(lib,
        "int f(int x) {\n"
        "  switch (x) {\n"
        "  case 3: return 30;\n"
        "  case 10..12: return 100;\n"
        "  case -5: return 50;\n"
        "  default: return 7;\n"
        "  }\n"
        "}\n");
    ASSERT_NE(r.prog, nullptr);
    std::vector<insn> code = decode_body(r.prog, "f");
    // Positions in a listing count instructions from 0, so the bodies start at 2, 4, 6 and 8, in
    // source order even though the table is sorted. A return jumps to the length of the listing
    // plus one, here 12, while code that runs off the end of the body goes to the length itself,
    // here 11.
    EXPECT_EQ(listing(r.prog, code),
              "local 0; switch 0 ->8; 30; jump ->12; 100; jump ->12; 50; jump ->12; "
              "7; jump ->12; jump ->11");
    const insn *sw = find_insn(code, F_SWITCH);
    ASSERT_NE(sw, nullptr);
    EXPECT_EQ(sw->ops[0], 0);  // numeric
    // Entries are key:position. The range 10..12 takes two adjacent entries: its lower bound is
    // marked low instead of carrying a target, and its upper bound holds the position of the
    // shared body, 4. Sorting by key must keep such a pair together.
    EXPECT_EQ(case_table(r.prog, code, *sw, false), "-5:6 3:2 10:low 12:4");
}

// Zero is a legal value of a mixed switch argument next to the strings, so the table has an entry
// for it whether or not the source names it. Without case 0 that entry has to lead to the same
// position as the default, as in the second and third cases.
TEST(CodegenSwitch, StringTableStartsWithTheEntryForZero) {
    struct {
        const char *body;
        const char *table;
        int default_position;
    } cases[] = {
        // case 0 gets entry 0; strings follow in byte order.
        {"case 0: return 1; case \"b\": return 2; case \"a\": return 3; default: return 4;",
         "0:2 \"a\":6 \"b\":4", 8},
        // Without case 0 the zero entry is the default's.
        {"case \"b\": return 2; case \"a\": return 3; default: return 4;", "0:6 \"a\":4 \"b\":2", 6},
        // Without default the default is the jump to the end of the switch.
        {"case \"x\": return 2;", "0:4 \"x\":2", 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        compile_mudlib lib;
        compile_result r = compile_ok(
            lib, std::string("int f(mixed x) { switch (x) { ") + c.body + " } }\n");
        // A body that didn't compile is skipped so the remaining ones still run. The ASSERT below
        // is stricter, because it returns from the whole test.
        if (r.prog == nullptr) continue;
        std::vector<insn> code = decode_body(r.prog, "f");
        const insn *sw = find_insn(code, F_SWITCH);
        ASSERT_NE(sw, nullptr);
        EXPECT_EQ(sw->ops[0], 1);  // string switch
        EXPECT_EQ(case_table(r.prog, code, *sw, true), c.table);
        // The default target is the fourth operand of the switch. In the last case there is no
        // default: the body 2 and its jump take positions 2 and 3, so the target is 4, the jump
        // that ends the switch.
        EXPECT_EQ(target_text(code, static_cast<int>(sw->ops[3])),
                  "->" + std::to_string(c.default_position));
    }
}

// Each label is an expression that must be reduced to one key at compile time, with the usual
// precedence: 10 % 4 - 7 / 2 is 2 - 3 = -1, and 3 > 2 == 1 compares 1 with 1. A right shift
// doesn't carry the sign, so -1 >> 1 equals 0xffffffff shifted once, 2147483647, while 1 << 40
// shows that a left shift keeps bits above the 32nd.
TEST(CodegenSwitch, CaseLabelsAreFoldedConstants) {
    struct {
        const char *label;
        int64_t key;
    } cases[] = {
        {"7 >> 1", 3},
        {"-1 >> 1", 2147483647},
        {"1 + 2 * 3", 7},
        {"(1 + 2) * 3", 9},
        {"1 << 40", int64_t{1} << 40},
        {"~0 & 0xff", 255},
        {"!0 | 4", 5},
        {"10 % 4 - 7 / 2", -1},
        {"3 > 2 == 1", 1},
        {"'a'", 97},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        compile_mudlib lib;
        compile_result r = compile_ok(
            lib, std::string("int f(int x) { switch (x) { case ") + c.label + ": return 1; } }\n");
        if (r.prog == nullptr) continue;
        std::vector<insn> code = decode_body(r.prog, "f");
        const insn *sw = find_insn(code, F_SWITCH);
        ASSERT_NE(sw, nullptr);
        // The single body follows local 0 and the switch, hence position 2 for every label.
        EXPECT_EQ(case_table(r.prog, code, *sw, false), std::to_string(c.key) + ":2");
    }
}

TEST(CodegenSwitch, EmptyRangeAddsNothing) {
    compile_mudlib lib;
    compile_result r = compile_ok(lib, "int f(int x) { switch (x) { case 5..3: case 4: return 1; } }\n");
    ASSERT_NE(r.prog, nullptr);
    std::vector<insn> code = decode_body(r.prog, "f");
    const insn *sw = find_insn(code, F_SWITCH);
    ASSERT_NE(sw, nullptr);
    // The range 5..3 has its bounds reversed and leaves no entry behind, not even a low mark. Case
    // 4 labels the same statement and is the only key left.
    EXPECT_EQ(case_table(r.prog, code, *sw, false), "4:2");
}

TEST(CodegenSwitch, NestedSwitchKeepsItsOwnLabelsAndBreakLeavesTheInnerOne) {
    compile_mudlib lib;
    compile_result r = compile_ok(lib,
        "int f(int x, int y) {\n"
        "  switch (x) {\n"
        "  case 1: switch (y) { case 1: break; case 2: return 2; } return 1;\n"
        "  case 2: return 3;\n"
        "  }\n"
        "}\n");
    ASSERT_NE(r.prog, nullptr);
    std::vector<insn> code = decode_body(r.prog, "f");
    // These pointers refer to elements of code, so the vector must not be changed while they are
    // in use. They are collected in code order, which puts the outer switch first.
    std::vector<const insn *> switches;
    for (const insn &i : code)
        if (i.token == F_SWITCH) switches.push_back(&i);
    ASSERT_EQ(switches.size(), 2u);
    // The break at position 4 jumps to 8, the return 1 that follows the inner switch, and not to
    // 12, where the outer one ends. The inner default is 7, the closing jump of the inner switch,
    // since neither switch has a default label.
    EXPECT_EQ(listing(r.prog, code),
              "local 0; switch 0 ->12; local 1; switch 0 ->7; jump ->8; 2; jump ->14; jump ->8; "
              "1; jump ->14; 3; jump ->14; jump ->13");
    EXPECT_EQ(case_table(r.prog, code, *switches[0], false), "1:2 2:10");
    // Both switches use the keys 1 and 2, so a label recorded with the wrong switch would show up
    // here as an extra or missing entry, or with a position of the other body.
    EXPECT_EQ(case_table(r.prog, code, *switches[1], false), "1:4 2:5");
}

// ---------------------------------------------------------------------------
// Loops, try and other statement shapes

TEST(CodegenStatements, ForeachKeepsItsSlotsOnTheStackAndPopsThemAfterTheLoop) {
    compile_mudlib lib;
    compile_result r = compile_ok(lib,
        "void f(int *a, mapping m) {\n"
        "  foreach (int x : a) { if (x) break; }\n"
        "  foreach (string k, int v : m) continue;\n"
        "}\n");
    ASSERT_NE(r.prog, nullptr);
    // The break jumps to 9, the first pop, rather than past the pops, so leaving early also
    // removes the three slots. The mapping loop needs five pops: two lvalues, the mapping, its
    // keys and the counter. A missing pop would leave the stack unbalanced after the loop.
    EXPECT_EQ(listing(r.prog, "f"),
              // array: lvalue of x, the array, the counter
              // (jumps to the loop's own jump back are threaded to its foreach)
              "local_lv 2; local 0; 0; foreach ->9; local 2; jz ->3; jump ->9; jump ->3; "
              "jump ->3; pop; pop; pop; "
              // mapping: lvalues of k and v (x's slot is free again), the
              // mapping, its keys, the counter
              "local_lv 2; local_lv 3; local 1; dup; m_indexes; 0; foreach_m ->21; jump ->18; "
              "jump ->18; pop; pop; pop; pop; pop");
}

TEST(CodegenStatements, LoopsBranchAsTheInterpreterExpects) {
    compile_mudlib lib;
    compile_result r = compile_ok(lib,
        "void f(int i) {\n"
        "  while (i) i--;\n"
        "  do i++; while (i < 3);\n"
        "  for (i = 0; i < 2; i++) ;\n"
        "  for (;;) break;\n"
        "}\n");
    ASSERT_NE(r.prog, nullptr);
    // The increment of a for loop is placed before its body: the condition is at 17 to 19, the
    // exit jump at 21, the increment at 22 to 25 and the body at 26. The increment therefore jumps
    // back to 17, and the body would jump to 22. As this body is empty, the jnz goes to 22
    // directly. The do loop needs no jump at its start and branches back to 6 only while the
    // condition holds.
    EXPECT_EQ(listing(r.prog, "f"),
              "local 0; jz ->6; local_lv 0; x--; pop; jump ->0; "
              "local_lv 0; x++; pop; local 0; 3; <; jnz ->6; "
              // for: the empty body's jump to the increment is threaded
              "local_lv 0; 0; =; pop; local 0; 2; <; jnz ->22; jump ->32; local_lv 0; x++; pop; "
              "jump ->17; jump ->22; "
              // for (;;) break: every jump ends up at the loop's exit
              "jump ->32; jump ->32; jump ->32; jump ->32; jump ->32");
}

TEST(CodegenStatements, TryLeavesOneEndTryPerLevelOnEveryExit) {
    compile_mudlib lib;
    compile_result r = compile_ok(lib,
        "int f(int n) {\n"
        "  while (n) {\n"
        "    try { if (n) break; try { return 1; } catch (mixed e) { } }\n"
        "    catch (mixed e2) { return 2; }\n"
        "  }\n"
        "}\n");
    ASSERT_NE(r.prog, nullptr);
    std::vector<insn> code = decode_body(r.prog, "f");
    // Positions 13 and 14 leave the inner and outer try before the return jumps to 25. The value
    // is stored before them and read again at 15, after both are gone. The normal exits have their
    // own end_try at 17 and 19, and the catch block at 21 has none, since control arrives there
    // after the try was left by the error.
    EXPECT_EQ(listing(r.prog, code),
              // the break leaves one try; the return's value waits in a
              // local (slot 1) while it leaves two
              "local 0; jz ->24; try ->21 1; local 0; jz ->8; end_try; jump ->24; jump ->8; "
              "try ->19 1; local_lv 1; 1; =; pop; end_try; end_try; local 1; jump ->25; "
              "end_try; jump ->19; end_try; jump ->0; 2; jump ->25; jump ->0");
}

TEST(CodegenStatements, PlainReturnInsideTryPushesItsZeroAfterLeaving) {
    compile_mudlib lib;
    compile_result r = compile_ok(lib, "void f() { try { return; } catch (mixed e) { } }\n");
    ASSERT_NE(r.prog, nullptr);
    // With no value to keep, no local is needed: the 0 is pushed at 2, after the end_try, and the
    // jump skips position 6, where running off the end would lead.
    EXPECT_EQ(listing(r.prog, "f"), "try ->6 0; end_try; 0; jump ->7; end_try; jump ->6");
}

TEST(CodegenStatements, IfJumpsOverTheElsePartAlsoWithoutElse) {
    compile_mudlib lib;
    compile_result r = compile_ok(lib, "void f(int a) { if (a) a = 2; else return; if (a) ; }\n");
    ASSERT_NE(r.prog, nullptr);
    // The jump at 6 carries the first then part over the else part to 9. The second if has no
    // else, yet its then part still ends in a jump, at 11, which simply goes to the next position.
    EXPECT_EQ(listing(r.prog, "f"),
              "local 0; jz ->7; local_lv 0; 2; =; pop; jump ->9; 0; jump ->13; "
              "local 0; jz ->12; jump ->12");
}

// ---------------------------------------------------------------------------
// Expressions

TEST(CodegenExpressions, ConditionalWithoutMiddleKeepsTheCondition) {
    compile_mudlib lib;
    compile_result r = compile_ok(lib, "mixed f(mixed y, mixed z) { return y ? : z; }\n"
                                       "mixed g(mixed y, mixed z) { return y ? y : z; }\n"
                                       "int h(int a, int b) { return a || b && a; }\n");
    ASSERT_NE(r.prog, nullptr);
    // The condition y is read once and stays on the stack as the result when it is nonzero. In g,
    // which names y in the middle, it is read a second time.
    EXPECT_EQ(listing(r.prog, "f"), "local 0; skip_nz ->3; local 1; jump ->5");
    // (the jumps to the end are threaded to the return point)
    EXPECT_EQ(listing(r.prog, "g"), "local 0; jz ->4; local 0; jump ->7; local 1; jump ->7");
    // Each operand is duplicated before its test so that the jump to 11 leaves the deciding value
    // as the result. On the other path the pop removes that copy before the next operand is
    // pushed, which keeps one value on the stack either way. The && part forms the right operand
    // of the ||.
    EXPECT_EQ(listing(r.prog, "h"),
              "local 0; dup; jnz ->11; pop; local 1; dup; jz ->11; pop; local 0; jump ->11");
}

TEST(CodegenExpressions, PlacesBecomeValuesWhenRead) {
    compile_mudlib lib;
    compile_result r = compile_ok(lib,
        "int g; mixed *a;\n"
        "void f(mapping m) { a[1][2] = g; m[\"k\"] += 1; g++; a = a[1..]; a = a[..2]; }\n");
    ASSERT_NE(r.prog, nullptr);
    // Only the last index of an assigned place becomes an lvalue: in a[1][2] the inner a[1] is
    // read with a plain index. The open range a[1..] gets the largest 64-bit integer as its upper
    // bound, and a[..2] gets 0 as its lower one.
    EXPECT_EQ(listing(r.prog, "f"),
              "global 255 1; 1; index; 2; index_lv; global 255 0; =; pop; "
              "local 0; \"k\"; index_lv; 1; +=; pop; global_lv 255 0; x++; pop; "
              "global_lv 255 1; global 255 1; 1; 9223372036854775807; range; =; pop; "
              "global_lv 255 1; global 255 1; 0; 2; range; =; pop");
}

TEST(CodegenExpressions, IndexingTypesFollowTheContainer) {
    compile_mudlib lib;
    // Typed: a mapping element is mixed, a string element an int, an array
    // element its element type, a string range a string.
    EXPECT_NE(compile_ok(lib, "int f(mapping m, string s, string *a) {\n"
                              "  object o = m[1]; int c = s[0]; string t = a[0]; t = s[1..];\n"
                              "  return c;\n"
                              "}\n").prog,
              nullptr);
}

TEST(CodegenExpressions, AggregatesCatchSscanfAndThrow) {
    compile_mudlib lib;
    compile_result r = compile_ok(lib,
        "void f(string s) { int a, b;\n"
        "  mixed x = ({ 1, 2, });\n"
        "  x = ([ 1 : 2, \"a\" : s ]);\n"
        "  x = catch(throw s);\n"
        "  sscanf(s, \"%d %d\", a, b);\n"
        "}\n");
    ASSERT_NE(r.prog, nullptr);
    // The trailing comma in ({ 1, 2, }) adds no element, m_aggregate counts keys and values
    // together (two pairs give 4), and sscanf counts the string and the format with its two
    // lvalues. The catch resumes at 20, the assignment, so the lvalue of x pushed before it is
    // still needed there.
    EXPECT_EQ(listing(r.prog, "f"),
              "local_lv 3; 1; 2; aggregate 2; =; pop; "
              "local_lv 3; 1; 2; \"a\"; local 0; m_aggregate 4; =; pop; "
              "local_lv 3; catch ->20; local 0; throw; pop; end_catch; =; pop; "
              "local 0; \"%d %d\"; local_lv 1; local_lv 2; sscanf 4; pop");
}

// ---------------------------------------------------------------------------
// Calls

TEST(CodegenCalls, CallsByNameInResolutionOrder) {
    compile_mudlib lib;
    lib.write("base.c", "int f(int a) { return a; }\n");
    ASSERT_NE(lib.load("base"), nullptr);
    compile_result r = compile_ok(lib,
        "inherit \"base\";\n"
        "function gv;\n"
        "int own(int a, int b) { return a; }\n"
        "test(int a) {\n"  // untyped: the forward call below is not checked
        "  function lv;\n"
        "  own(1, 2);\n"            // own function: virtual, no relocation
        "  ::f(a);\n"               // inherited, named: non-virtual
        "  lv(3);\n"                // local function variable: value after the arguments
        "  gv(4, 5);\n"             // global function variable
        "  environment();\n"        // built-in with a default argument, no count byte
        "  sprintf(\"%d\", 1);\n"   // built-in with a count byte
        "  efun::time();\n"
        "  later(6);\n"             // defined below: relocated at assembly
        "  return 0;\n"
        "}\n"
        "void later(int x) {}\n");
    ASSERT_NE(r.prog, nullptr);
    // The indices are looked up rather than written out, so the expected text doesn't depend on
    // how functions are numbered.
    int own = function_index(r.prog, "own"), later = function_index(r.prog, "later");
    EXPECT_EQ(listing(r.prog, "test"),
              "1; 2; call_v 1 " + std::to_string(own) + " 2; pop; "
              "local 0; call_nv 0 0 1; pop; "
              "3; local 1; call_var 1; pop; "
              "4; 5; global 255 0; call_var 2; pop; "
              "this_object; environment; pop; "
              "\"%d\"; 1; sprintf 2; pop; "
              "time; pop; "
              "6; call_v 1 " + std::to_string(later) + " 1; pop; "
              "0; jump ->31");
}

TEST(CodegenCalls, CallOtherAndCallsThroughValues) {
    compile_mudlib lib;
    compile_result r = compile_ok(lib,
        "mixed g();\n"
        "void f(object ob, int x) {\n"
        "  ob->f(1, 2);\n"
        "  (x ? g : ob->h)(1, x || 2);\n"
        "}\n"
        "mixed g() { return 0; }\n");
    ASSERT_NE(r.prog, nullptr);
    int g = function_index(r.prog, "g");
    // A function value made from a name pushes that name before the closure instruction, whose
    // last operand is the function's index.
    std::string closure_g = "\"g\"; closure 1 0 " + std::to_string(g);
    // The function value of a call through an expression follows the
    // arguments; the jumps inside both parts still meet their targets.
    EXPECT_EQ(listing(r.prog, "f"),
              "local 0; \"f\"; 1; 2; call_other 4; pop; "
              "1; local 1; dup; jnz ->12; pop; 2; "
              "local 1; jz ->17; " + closure_g + "; jump ->20; local 0; \"h\"; closure 4; "
              "call_var 2; pop");
}

TEST(CodegenCalls, ForwardCallInsideAMovedCalleeIsStillRelocated) {
    compile_mudlib lib;
    compile_result r = compile_ok(lib, "f() { (get())(1); }\n"
                                       "function get() { return 0; }\n");
    ASSERT_NE(r.prog, nullptr);
    int get = function_index(r.prog, "get");
    // The call of get is emitted before get is defined, and is then moved behind the argument 1.
    // The note of where to fill in the index has to move with it; otherwise the index would be
    // written over other code.
    EXPECT_EQ(listing(r.prog, "f"),
              "1; call_v 0 " + std::to_string(get) + " 0; call_var 1; pop");
}

TEST(CodegenCalls, SimulEfunsAreCalledAndNamedByName) {
    compile_mudlib lib;
    lib.write("secure/simul_efun.c", "int sx(int a) { return a; }\nstatic int hidden() { return 0; }\n");
    // This has to be set before the source below is compiled, since sx is found through this
    // object.
    simul_efun_ob = lib.load("secure/simul_efun");
    ASSERT_NE(simul_efun_ob, nullptr);
    compile_result r = compile_ok(lib, "void f() { function v = sx; sx(1); }\n");
    ASSERT_NE(r.prog, nullptr);
    // Assembly rebinds the call by name: its operand is the name in rodata.
    int name = -1;
    // The read-only data is walked as a row of zero-terminated strings, with the + 1 stepping over
    // each terminator. If the name isn't there, -1 remains and the comparison below fails.
    for (int at = 0; at < r.prog->rodata_size; at += static_cast<int>(strlen(r.prog->rodata + at)) + 1)
        if (strcmp(r.prog->rodata + at, "sx") == 0) name = at;
    EXPECT_EQ(listing(r.prog, "f"), "local_lv 0; \"sx\"; closure 2; =; pop; 1; call_simul 0 " +
                                        std::to_string(name) + " 1; pop");
    compile_result hidden = lib.compile_source("b.c", "f() { hidden(); }\n");
    EXPECT_EQ(hidden.prog, nullptr);
    // A static function of the simul_efun object isn't offered to callers, so the name ends as an
    // unresolved function.
    EXPECT_EQ(hidden.err, "/b.c Line: 1 Function hidden doesn't exist.\n");
}

// ---------------------------------------------------------------------------
// Function values

TEST(CodegenClosures, EveryFunctionValueForm) {
    compile_mudlib lib;
    compile_result r = compile_ok(lib,
        "int own(int a, int b, int c) { return a; }\n"
        "private int secret() { return 1; }\n"
        "void f(object ob) { function v;\n"
        "  v = own;\n"
        "  v = &own();\n"
        "  v = &own(1, , 3);\n"
        "  v = secret;\n"
        "  v = time;\n"
        "  v = operator(+);\n"
        "  v = operator([ ]);\n"
        "  v = ob->g;\n"
        "  v = &ob->g(1);\n"
        "  v = &\"/obj/x\"->g();\n"
        "  v = &->g(1);\n"
        "  v = v @ v;\n"
        "}\n");
    ASSERT_NE(r.prog, nullptr);
    std::string own = "\"own\"; closure 1 0 " + std::to_string(function_index(r.prog, "own"));
    std::string secret =
        "\"secret\"; closure 7 0 " + std::to_string(function_index(r.prog, "secret"));
    // Wraps the code of a value in an assignment to v, which is slot 1 after the parameter ob. It
    // ends with a separator, so the last statement is spelled out by hand.
    auto assign = [](const std::string &value) { return "local_lv 1; " + value + "; =; pop; "; };
    // An omitted argument becomes closure 6 and is counted, so &own(1, , 3) ends in papply 3. The
    // form without an object, &->g(1), is the call_other built-in with that placeholder in the
    // object's position, followed by the name and the 1. Empty parentheses add nothing: &own()
    // gives the same code as own.
    EXPECT_EQ(listing(r.prog, "f"),
              assign(own) + assign(own) + assign(own + "; 1; closure 6; 3; papply 3") +
                  assign(secret) + assign("closure 3 " + std::to_string(F_TIME)) +
                  assign("closure 3 " + std::to_string(F_ADD)) +
                  assign("closure 3 " + std::to_string(F_INDEX)) +
                  assign("local 0; \"g\"; closure 4") +
                  assign("local 0; \"g\"; closure 4; 1; papply 1") +
                  assign("\"/obj/x\"; \"g\"; closure 4") +
                  assign("closure 3 " + std::to_string(F_CALL_OTHER) +
                         "; closure 6; \"g\"; 1; papply 3") +
                  "local_lv 1; local 1; local 1; closure 5; =; pop");
}

}  // namespace
