// Statements, expressions, calls and function values as compiled code.
//
// The layouts checked here are contracts with the interpreter: case tables,
// the foreach stack slots, try operands, the call instructions with their
// operands and the F_BUILD_CLOSURE kinds.  A function's code is decoded into
// a short listing ("local_lv 0; 0; foreach ->5; ...") where a jump names the
// position of its target in the listing, so a test states the shape it
// relies on without restating every byte.  The message table checks the
// texts and lines of the compile errors of statements, expressions and
// calls.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codegen.h"
#include "compile_support.h"
#include "mstring.h"

namespace {

const function *find_function(const program *p, const char *name) {
    for (int i = 0; i < p->num_functions; i++)
        if (strcmp(p->functions[i].name, name) == 0) return &p->functions[i];
    return nullptr;
}

int function_index(const program *p, const char *name) {
    const function *f = find_function(p, name);
    return f ? static_cast<int>(f - p->functions) : -1;
}

// ---------------------------------------------------------------------------
// Decoding

struct insn {
    int at;
    int token;
    std::vector<int64_t> ops;
};

struct reader {
    const program *p;
    int pc;
    int u8() { return static_cast<uint8_t>(p->program[pc++]); }
    int u16() {
        int v = u8();
        return v | u8() << 8;
    }
    int64_t i64() {
        uint64_t v = 0;
        for (int i = 0; i < 8; i++) v |= static_cast<uint64_t>(u8()) << (8 * i);
        return static_cast<int64_t>(v);
    }
};

bool is_builtin(int token) { return token >= F_ABS && token <= F_WRITE_SOCKET; }

void decode_operands(reader &r, int token, std::vector<int64_t> &ops) {
    switch (token) {
    case F_JUMP: case F_JUMP_WHEN_ZERO: case F_JUMP_WHEN_NON_ZERO: case F_SKIP_NZ:
    case F_FOREACH: case F_FOREACH_M: case F_CATCH: case F_STRING:
    case F_AGGREGATE: case F_M_AGGREGATE:
        ops.push_back(r.u16());
        break;
    case F_TRY: ops.push_back(r.u16()); ops.push_back(r.u8()); break;
    case F_SWITCH:
        ops.push_back(r.u8());
        for (int i = 0; i < 3; i++) ops.push_back(r.u16());
        break;
    case F_NUMBER: case F_FLOATC: ops.push_back(r.i64()); break;
    case F_IDENTIFIER: case F_PUSH_IDENTIFIER_LVALUE:
        ops.push_back(r.u8());
        ops.push_back(r.u8());
        break;
    case F_LOCAL_NAME: case F_PUSH_LOCAL_VARIABLE_LVALUE: case F_CALL_VAR: case F_PAPPLY:
    case F_SSCANF: case F_PARSE_COMMAND:
        ops.push_back(r.u8());
        break;
    case F_CALL_NON_VIRT: case F_CALL_VIRT: case F_CALL_SIMUL:
        ops.push_back(r.u8());
        ops.push_back(r.u16());
        ops.push_back(r.u8());
        break;
    case F_BUILD_CLOSURE: {
        int kind = r.u8();
        ops.push_back(kind);
        if (kind == 1 || kind == 7) {
            ops.push_back(r.u8());
            ops.push_back(r.u16());
        } else if (kind == 3) {
            ops.push_back(r.u16());
        }
        break;
    }
    default:
        if (is_builtin(token) && instrs[instr_index(token)].min_arg != instrs[instr_index(token)].max_arg)
            ops.push_back(r.u8());
        break;
    }
}

// The body of function `name` up to its final F_RETURN; switch tables are
// stepped over.
std::vector<insn> decode_body(const program *p, const char *name) {
    std::vector<insn> out;
    const function *f = find_function(p, name);
    if (f == nullptr) {
        ADD_FAILURE() << "no function " << name;
        return out;
    }
    reader r{p, f->offset + 2 * f->num_arg};
    std::vector<std::pair<int, int>> tables;
    while (r.pc < p->program_size) {
        for (auto &t : tables)
            if (r.pc == t.first) r.pc = t.second;
        insn i{r.pc, r.u8() + INSTR_TOKEN_BASE, {}};
        decode_operands(r, i.token, i.ops);
        if (i.token == F_SWITCH) tables.emplace_back(i.ops[1], i.ops[2]);
        out.push_back(i);
        if (i.token == F_RETURN) break;
    }
    return out;
}

bool is_jump(int token) {
    return token == F_JUMP || token == F_JUMP_WHEN_ZERO || token == F_JUMP_WHEN_NON_ZERO ||
           token == F_SKIP_NZ || token == F_FOREACH || token == F_FOREACH_M ||
           token == F_CATCH || token == F_TRY;
}

const char *short_name(int token) {
    switch (token) {
    case F_JUMP: return "jump";
    case F_JUMP_WHEN_ZERO: return "jz";
    case F_JUMP_WHEN_NON_ZERO: return "jnz";
    case F_SKIP_NZ: return "skip_nz";
    case F_CALL_NON_VIRT: return "call_nv";
    case F_CALL_VIRT: return "call_v";
    case F_CALL_SIMUL: return "call_simul";
    case F_PUSH_IDENTIFIER_LVALUE: return "global_lv";
    case F_PUSH_LOCAL_VARIABLE_LVALUE: return "local_lv";
    case F_PUSH_INDEXED_LVALUE: return "index_lv";
    case F_IDENTIFIER: return "global";
    case F_LOCAL_NAME: return "local";
    case F_CONST0: return "0";
    case F_CONST1: return "1";
    case F_BUILD_CLOSURE: return "closure";
    case F_TRY: return "try";
    case F_END_TRY: return "end_try";
    case F_END_CATCH: return "end_catch";
    case F_FOREACH_M: return "foreach_m";
    case F_THROW: return "throw";
    case F_ASSIGN: return "=";
    default: return get_f_name(token);
    }
}

// Position of the instruction at code offset `at` in the listing.
std::string target_text(const std::vector<insn> &code, int at) {
    for (size_t k = 0; k < code.size(); k++)
        if (code[k].at == at) return "->" + std::to_string(k);
    return "->@" + std::to_string(at);
}

std::string insn_text(const program *p, const std::vector<insn> &code, const insn &i) {
    if (i.token == F_STRING) return "\"" + std::string(p->rodata + i.ops[0]) + "\"";
    if (i.token == F_NUMBER) return std::to_string(i.ops[0]);
    if (i.token == F_SWITCH)  // the kind and the default; the table is case_table's
        return "switch " + std::to_string(i.ops[0]) + " " + target_text(code, static_cast<int>(i.ops[3]));
    std::string s = short_name(i.token);
    for (size_t k = 0; k < i.ops.size(); k++) {
        bool address = is_jump(i.token) && k == 0;
        s += " " + (address ? target_text(code, static_cast<int>(i.ops[k])) : std::to_string(i.ops[k]));
    }
    return s;
}

// The listing of `code`, without the function's closing "0; return".
std::string listing(const program *p, const std::vector<insn> &code) {
    std::string out;
    size_t n = code.size() >= 2 ? code.size() - 2 : 0;
    for (size_t k = 0; k < n; k++) out += (k ? "; " : "") + insn_text(p, code, code[k]);
    return out;
}

std::string listing(const program *p, const char *name) { return listing(p, decode_body(p, name)); }

// A case table: "key:position" per entry, position as in the listing
// ("low" for the low end of a range).
std::string case_table(const program *p, const std::vector<insn> &code, const insn &sw,
                       bool string_keys) {
    reader r{p, static_cast<int>(sw.ops[1])};
    std::string out;
    for (int n = 0; r.pc < sw.ops[2]; n++) {
        int64_t key = r.i64();
        int addr = r.u16();
        std::string k = string_keys && n > 0 ? "\"" + std::string(p->rodata + key) + "\""
                                             : std::to_string(key);
        out += (n ? " " : "") + k + ":" + (addr == 0xFFFF ? "low" : target_text(code, addr).substr(2));
    }
    return out;
}

const insn *find_insn(const std::vector<insn> &code, int token) {
    for (const insn &i : code)
        if (i.token == token) return &i;
    return nullptr;
}

compile_result compile_ok(compile_mudlib &lib, const std::string &source) {
    compile_result r = lib.compile_source("a.c", source);
    EXPECT_NE(r.prog, nullptr) << r.err;
    return r;
}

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
    EXPECT_EQ(listing(r.prog, code),
              "local 0; switch 0 ->8; 30; jump ->12; 100; jump ->12; 50; jump ->12; "
              "7; jump ->12; jump ->11");
    const insn *sw = find_insn(code, F_SWITCH);
    ASSERT_NE(sw, nullptr);
    EXPECT_EQ(sw->ops[0], 0);  // numeric
    EXPECT_EQ(case_table(r.prog, code, *sw, false), "-5:6 3:2 10:low 12:4");
}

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
        if (r.prog == nullptr) continue;
        std::vector<insn> code = decode_body(r.prog, "f");
        const insn *sw = find_insn(code, F_SWITCH);
        ASSERT_NE(sw, nullptr);
        EXPECT_EQ(sw->ops[0], 1);  // string switch
        EXPECT_EQ(case_table(r.prog, code, *sw, true), c.table);
        EXPECT_EQ(target_text(code, static_cast<int>(sw->ops[3])),
                  "->" + std::to_string(c.default_position));
    }
}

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
    std::vector<const insn *> switches;
    for (const insn &i : code)
        if (i.token == F_SWITCH) switches.push_back(&i);
    ASSERT_EQ(switches.size(), 2u);
    EXPECT_EQ(listing(r.prog, code),
              "local 0; switch 0 ->12; local 1; switch 0 ->7; jump ->8; 2; jump ->14; jump ->8; "
              "1; jump ->14; 3; jump ->14; jump ->13");
    EXPECT_EQ(case_table(r.prog, code, *switches[0], false), "1:2 2:10");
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
    EXPECT_EQ(listing(r.prog, "f"), "try ->6 0; end_try; 0; jump ->7; end_try; jump ->6");
}

TEST(CodegenStatements, IfJumpsOverTheElsePartAlsoWithoutElse) {
    compile_mudlib lib;
    compile_result r = compile_ok(lib, "void f(int a) { if (a) a = 2; else return; if (a) ; }\n");
    ASSERT_NE(r.prog, nullptr);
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
    EXPECT_EQ(listing(r.prog, "f"), "local 0; skip_nz ->3; local 1; jump ->5");
    // (the jumps to the end are threaded to the return point)
    EXPECT_EQ(listing(r.prog, "g"), "local 0; jz ->4; local 0; jump ->7; local 1; jump ->7");
    EXPECT_EQ(listing(r.prog, "h"),
              "local 0; dup; jnz ->11; pop; local 1; dup; jz ->11; pop; local 0; jump ->11");
}

TEST(CodegenExpressions, PlacesBecomeValuesWhenRead) {
    compile_mudlib lib;
    compile_result r = compile_ok(lib,
        "int g; mixed *a;\n"
        "void f(mapping m) { a[1][2] = g; m[\"k\"] += 1; g++; a = a[1..]; a = a[..2]; }\n");
    ASSERT_NE(r.prog, nullptr);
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
    EXPECT_EQ(listing(r.prog, "f"),
              "1; call_v 0 " + std::to_string(get) + " 0; call_var 1; pop");
}

TEST(CodegenCalls, SimulEfunsAreCalledAndNamedByName) {
    compile_mudlib lib;
    lib.write("secure/simul_efun.c", "int sx(int a) { return a; }\nstatic int hidden() { return 0; }\n");
    simul_efun_ob = lib.load("secure/simul_efun");
    ASSERT_NE(simul_efun_ob, nullptr);
    compile_result r = compile_ok(lib, "void f() { function v = sx; sx(1); }\n");
    ASSERT_NE(r.prog, nullptr);
    // Assembly rebinds the call by name: its operand is the name in rodata.
    int name = -1;
    for (int at = 0; at < r.prog->rodata_size; at += static_cast<int>(strlen(r.prog->rodata + at)) + 1)
        if (strcmp(r.prog->rodata + at, "sx") == 0) name = at;
    EXPECT_EQ(listing(r.prog, "f"), "local_lv 0; \"sx\"; closure 2; =; pop; 1; call_simul 0 " +
                                        std::to_string(name) + " 1; pop");
    compile_result hidden = lib.compile_source("b.c", "f() { hidden(); }\n");
    EXPECT_EQ(hidden.prog, nullptr);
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
    auto assign = [](const std::string &value) { return "local_lv 1; " + value + "; =; pop; "; };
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

// ---------------------------------------------------------------------------
// Messages

struct message_case {
    const char *what;
    std::string source;  // compiled as a.c
    std::string err;     // its standard error, exactly
};
void PrintTo(const message_case &c, std::ostream *os) { *os << c.what; }

std::string m(const std::string &text, int line) {
    return "a.c: " + text + " line " + std::to_string(line) + "\n";
}

const std::string strict = "#pragma strict_types\n";

class CodegenMessages : public ::testing::TestWithParam<message_case> {};

TEST_P(CodegenMessages, AreReportedWithTheirLines) {
    const message_case &c = GetParam();
    compile_mudlib lib;
    lib.write("base.c", "private int hidden() { return 1; }\n");
    ASSERT_NE(lib.load("base"), nullptr);
    compile_result r = lib.compile_source("a.c", c.source);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.prog, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Statements, CodegenMessages,
    ::testing::Values(
        message_case{"syntax error", "void f() {\n  1 1;\n}\n", m("syntax error", 2)},
        // An error inside the value of an assignment resumes at the next
        // assignment operator.
        message_case{"recovery at an assignment", "void f() { int a;\n  a = 1 +;\n  a = 2;\n}\n",
                     m("syntax error", 2) + m("Illegal LHS", 3)},
        message_case{"recovery at the next statement",
                     "void f() {\n  1 +;\n  y;\n}\n",
                     m("syntax error", 2) + m("Variable y not declared!", 3)},
        message_case{"error before assignment", "void f() { int a;\n  a a = 1;\n}\n",
                     m("syntax error", 2) + m("Illegal LHS", 2)},
        message_case{"break outside", "void f() { break; }\n",
                     m("break statement outside loop", 1)},
        message_case{"continue in switch only",
                     "void f(int x) { switch (x) { case 1: continue; } }\n",
                     m("continue statement outside loop", 1)},
        message_case{"case outside", "void f() {\n case 1: ;\n}\n", m("Case outside switch", 2)},
        message_case{"default outside", "void f() { default: ; }\n", m("Default outside switch", 1)},
        message_case{"duplicate default",
                     "void f(int x) { switch (x) { default: ;\n default: ; } }\n",
                     m("Duplicate default", 2)},
        message_case{"mixed labels",
                     "void f(int x) { switch (x) { case 1: ;\n case \"x\": ; } }\n",
                     m("Mixed case label list not allowed", 2)},
        message_case{"range bounds of two kinds",
                     "void f(int x) { switch (x) { case 1..\"x\": ; } }\n",
                     m("Mixed case label list not allowed", 1) +
                         m("Incompatible types in case label range bounds", 1)},
        message_case{"inside a range",
                     "void f(int x) { switch (x) {\n case 1..3: ;\n case 2: ; } }\n",
                     m("Duplicate case label (line 2)", 3)},
        message_case{"same label twice",
                     "void f(int x) { switch (x) {\n case 1: ;\n\n case 1: ; } }\n",
                     m("Duplicate case label (line 2)", 4)},
        message_case{"range over a later label",
                     "void f(int x) { switch (x) {\n case 5: ;\n case 1..7: ; } }\n",
                     m("Duplicate case label (line 2)", 3)},
        message_case{"division by zero in a label",
                     "void f(int x) { switch (x) { case 1 / 0: ; } }\n",
                     m("Division by zero in case label", 1)},
        message_case{"undeclared", "void f() { y = 1; }\n",
                     m("Variable y not declared!", 1) + m("Illegal LHS", 1)},
        message_case{"sscanf into a value", "void f(string s) { sscanf(s, \"%d\", f); }\n",
                     m("Illegal lvalue", 1)},
        message_case{"loop variable is gone",
                     "void f(int *a) { foreach (int x : a) ; x; }\n",
                     m("Variable x not declared!", 1)}),
    [](const ::testing::TestParamInfo<message_case> &param_info) {
        std::string name;
        for (const char *p = param_info.param.what; *p; p++)
            name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

INSTANTIATE_TEST_SUITE_P(
    Types, CodegenMessages,
    ::testing::Values(
        message_case{"bad assignment", "void f() { int a; a = \"x\"; }\n",
                     m("Bad assignment. Rhs: \"string \"", 1)},
        message_case{"string += int is fine, -= is not",
                     "void f() { string s; int *a; s += 1; a *= 2; s -= 1; }\n",
                     m("Bad assignment. Rhs: \"int \"", 1)},
        message_case{"local initialiser", "void f() { int a = \"x\"; }\n",
                     m("Type mismatch ( int vs string ) when initializing a", 1)},
        message_case{"string element", "void f(string s) { string c = s[0]; }\n",
                     m("Type mismatch ( string vs int ) when initializing c", 1)},
        message_case{"conditional", "mixed f(int c) { return c ? 1 : \"x\"; }\n",
                     m("Different types in ?: expr: \"int \"", 1) +
                         m("                      and : \"string \"", 1)},
        message_case{"return without value", "int f() { return; }\n",
                     m("Must return a value for a function declared: \"int \"", 1)},
        message_case{"return type", "string f() { return 1; }\n",
                     m("Return type not matching: \"string \"", 1)},
        message_case{"equality of kinds", "int f(string s) { return s == 1; }\n",
                     m("== always false because of different types: \"string \"", 1) +
                         m("                               compared to: \"int \"", 1)},
        message_case{"bitwise", "int f(string s) { return s | 1; }\n",
                     m("Bad argument 1 to |: \"string \"", 1)},
        message_case{"shift", "int f(float x) { return 1 << x; }\n",
                     m("Bad argument number 2 to '<<': \"float \"", 1)},
        message_case{"subtract", "int f(int *a) { return a - 1; }\n",
                     m("Bad argument number 2 to '-': \"int \"", 1)},
        message_case{"subtract arrays and mixed", "mixed f(int *a, mixed m) { return m - a; }\n",
                     m("Arguments to '-' don't match", 1)},
        message_case{"multiply", "mixed f(object o) { return o * 2; }\n",
                     m("Bad argument number 1 to '*': \"object \"", 1) +
                         m("Bad argument number 2 to '*': \"int \"", 1)},
        message_case{"divide", "int f(string s) { return 4 / s; }\n",
                     m("Bad argument number 2 to '/': \"string \"", 1)},
        message_case{"compose", "function f(int i) { return i @ i; }\n",
                     m("Bad argument number 1 to '@': \"int \"", 1) +
                         m("Bad argument number 2 to '@': \"int \"", 1)},
        message_case{"unary minus", "string f(string s) { return -s; }\n",
                     m("Bad argument to unary '-': \"string \"", 1)},
        message_case{"increment", "void f(string s) { s++; }\n",
                     m("Bad argument to ++: \"string \"", 1)},
        message_case{"cast", "int f(string s) { return (int)s; }\n",
                     m("Casts are only legal for type mixed, or when unknown: \"string \"", 1)},
        message_case{"indexing", "mixed f(object o, string i) { return o[i]; }\n",
                     m("Bad type to indexed value: \"object \"", 1) +
                         m("Bad type of index: \"string \"", 1)},
        message_case{"range", "int f(int x) { return x[1..2]; }\n",
                     m("Bad type to indexed value: \"int \"", 1) +
                         m("Bad type of argument used for range: \"int \"", 1)},
        message_case{"unary &", "function f(int i) { return &i(1); }\n",
                     m("Bad argument to unary '&': \"int \"", 1)}),
    [](const ::testing::TestParamInfo<message_case> &param_info) {
        std::string name;
        for (const char *p = param_info.param.what; *p; p++)
            name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

INSTANTIATE_TEST_SUITE_P(
    Calls, CodegenMessages,
    ::testing::Values(
        message_case{"undefined in a typed function", "void f() { g(); }\n",
                     m("Undefined function: g", 1)},
        message_case{"untyped callers only fail at assembly", "f() { g(); }\n",
                     "/a.c Line: 1 Function g doesn't exist.\n"},
        message_case{"call of a non-function", "f() { int i; i(1); }\n",
                     m("Call of non-function", 1)},
        message_case{"call of a non-function value", "f() { (1)(2); }\n",
                     m("Call of non-function", 1)},
        message_case{"unknown efun", "void f() { efun::nothing(); }\n",
                     m("Unknown efun: nothing", 1)},
        message_case{"qualified undefined", "void f() { ::g(); }\n", m("Function ::g undefined", 1)},
        message_case{"private inherited as a value",
                     "inherit \"base\";\nvoid f() { function v;\n v = hidden; }\n",
                     m("Function hidden marked 'private'", 3)},
        message_case{"private inherited",
                     "inherit \"base\";\nvoid f() {\n hidden(); }\n",
                     m("Function hidden marked 'private'", 3)},
        message_case{"too few to a built-in", "void f() { strlen(); }\n",
                     m("Too few arguments to strlen", 1)},
        message_case{"too many to a built-in", "void f() { this_object(1, 2); }\n",
                     m("Too many arguments to this_object", 1)},
        message_case{"argument type of a built-in", "void f() { explode(1, \"a\"); }\n",
                     m("Bad argument 1 type to efun explode()", 1)},
        message_case{"argument count of an own function",
                     "int g(int a) { return a; }\nvoid f() { g(); g(1, 2); }\n",
                     m("Wrong number of arguments to g", 2) +
                         m("Wrong number of arguments to g", 2)},
        message_case{"argument type of an own function",
                     "int g(string s) { return 0; }\nvoid f() { g(1); }\n",
                     m("Bad type for argument 1 ( string vs int )", 2)}),
    [](const ::testing::TestParamInfo<message_case> &param_info) {
        std::string name;
        for (const char *p = param_info.param.what; *p; p++)
            name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(CodegenCalls, VarargsAndCollectedArgumentsAcceptTheirCounts) {
    compile_mudlib lib;
    compile_result r = compile_ok(lib,
        "varargs int v(int a, int b) { return a; }\n"
        "int t(int a, ...) { return a; }\n"
        "int d(int a, int b = 2) { return a; }\n"
        "void f() { v(); v(1); v(1, 2); t(1); t(1, 2, 3); d(1); d(1, 2); }\n");
    EXPECT_NE(r.prog, nullptr);
    compile_result bad = lib.compile_source("b.c", "int t(int a, int b, ...) { return a; }\n"
                                                   "void f() { t(1); }\n");
    EXPECT_EQ(bad.err, "b.c: Wrong number of arguments to t line 2\n");
}

// ---------------------------------------------------------------------------
// Limits

TEST(CodegenLimits, DeepNestingIsAnErrorNotACrash) {
    compile_mudlib lib;
    std::string ok = "int f() { return " + std::string(200, '(') + "1" + std::string(200, ')') + "; }\n";
    EXPECT_NE(compile_ok(lib, ok).prog, nullptr);
    auto repeat = [](const std::string &s, int n) {
        std::string out;
        for (int i = 0; i < n; i++) out += s;
        return out;
    };
    // Expressions, blocks and statements nested beyond the parser's stack:
    // one message that says so, and no knock-on error about f, whose body
    // the parse never finished.
    const std::string deep[] = {
        "int f() { return " + repeat("(", 20000) + "1" + repeat(")", 20000) + "; }\n",
        "void f() " + repeat("{", 6000) + repeat("}", 6000) + "\n",
        "void f() { " + repeat("if (1) ", 6000) + "; }\n",
        "int f() { return " + repeat("1 + (", 6000) + "1" + repeat(")", 6000) + "; }\n",
    };
    for (const std::string &source : deep) {
        compile_result r = lib.compile_source("a.c", source);
        EXPECT_EQ(r.prog, nullptr);
        EXPECT_EQ(r.err, std::string("a.c: ") + NESTED_TOO_DEEPLY + " line 1\n") << source.substr(0, 30);
    }
}

TEST(CodegenLimits, ArgumentCountsBeyondOneByteAreRefused) {
    compile_mudlib lib;
    std::string args = "0";
    for (int i = 1; i < 256; i++) args += ", 0";
    compile_result many = lib.compile_source("a.c", "void g(mixed *x) {}\n"
                                                    "void f(function v) { v(" + args + "); }\n");
    EXPECT_EQ(many.err, "a.c: Too many arguments to v line 2\n");
    compile_result fmt = lib.compile_source("b.c", "void f() { sprintf(\"\", " + args + "); }\n");
    EXPECT_EQ(fmt.err, "b.c: Too many arguments to sprintf line 1\n");
}

TEST(CodegenLimits, BrokenSourcesNeverCrash) {
    const char *sources[] = {
        "void f() { switch (1) { case 1: ",
        "void f() { while (1) { try { foreach (int x : ({})) { break",
        "void f() { x = (1 ? : ; }",
        "int f() { return (f)(1, ",
        "void f() { &->( ; }",
        "}}}}",
        "void f() { case 1: default: break; continue; return 1; }\nvoid g() { default: }\n",
        "int x = 1 ? ;\nvoid f() {}\n",
        "void f() { int x; x = ({ 1, ([ 2 : ]) }); }",
        "void f(int a = ) {}",
    };
    for (const char *s : sources) {
        SCOPED_TRACE(s);
        compile_mudlib lib;
        compile_result r = lib.compile_source("a.c", s);
        EXPECT_EQ(r.prog, nullptr);
        EXPECT_NE(r.err, "");
    }
}

// Random token soup and damaged copies of valid sources: every one must
// fail or compile without crashing (the sanitizer build checks the memory
// accesses of the error paths).
TEST(CodegenLimits, RandomAndDamagedSourcesNeverCrash) {
    const char *words[] = {
        "int", "string", "mixed", "void", "function", "mapping", "static", "private", "inherit",
        "x", "f", "time", "efun", "::", "(", ")", "{", "}", "[", "]", ";", ",", ":", "?", "=",
        "+=", "-", "+", "*", "&", "&&", "||", "<<", "<", "==", "!", "++", "->", "..", "...", "@",
        "0", "1", "7", "\"s\"", "1.5", "if", "else", "while", "do", "for", "foreach", "switch",
        "case", "default", "break", "continue", "return", "try", "catch", "throw", "sscanf",
        "operator", "#pragma strict_types\n", "\n"};
    const std::string seeds[] = {
        "int f(int x) { switch (x) { case 3: return 30; case 1..2: return 1; default: return 7; } }",
        "void f(int *a, mapping m) { foreach (int x : a) { if (x) break; } "
        "foreach (string k, int v : m) continue; }",
        "int f(int n) { while (n) { try { return 1; } catch (mixed e) { break; } } }",
        "mixed g(); void f(object ob, int x) { ob->f(1); (x ? g : ob->h)(1, x || 2); }",
        "void f(object ob) { function v = &f(1, , 3); v = operator(+); v = &->g(1); v = v @ v; }",
        "void f(string s) { int a; mixed x = ({ 1, ([ 1 : 2 ]) }); x = catch(throw s); "
        "sscanf(s, \"%d\", a); x = a ? : s[1..]; }",
    };
    std::mt19937 rng(20240);
    for (int it = 0; it < 400; it++) {
        std::string src;
        if (it % 2) {
            src = "int f(int a) { ";
            for (int i = rng() % 40; i >= 0; i--) src += std::string(words[rng() % std::size(words)]) + " ";
        } else {
            src = seeds[rng() % std::size(seeds)];
            for (int e = rng() % 4; e >= 0; e--) {
                size_t at = rng() % src.size();
                if (rng() % 2)
                    src.erase(at, 1 + rng() % 5);
                else
                    src.insert(at, src.substr(rng() % src.size(), 1 + rng() % 5));
            }
        }
        compile_mudlib lib;
        lib.compile_source("a.c", src);
    }
}

}  // namespace
