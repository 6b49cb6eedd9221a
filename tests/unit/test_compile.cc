// Declarations, inheritance and program assembly.
//
// Two kinds of tests.  "By hand" tests drive the declaration interface of
// compiler.h directly, as the grammar actions do, and check the layouts
// that the interpreter and the loader rely on (initialiser chain and
// constructor, entry tables, relocation, jump threading, inherit tables
// with duplicates and variable offsets).  "Source" tests compile real LPC
// text with the lexer, the parser and compile_file, and check the compile
// messages with their line numbers.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "compile_support.h"
#include "mstring.h"

namespace {

uint8_t op(int token) { return static_cast<uint8_t>(instr_index(token)); }

int u16_at(const program *p, int at) {
    auto *c = reinterpret_cast<const uint8_t *>(p->program);
    return c[at] | (c[at + 1] << 8);
}
uint8_t byte_at(const program *p, int at) { return static_cast<uint8_t>(p->program[at]); }

const function *find_function(const program *p, const char *name) {
    for (int i = 0; i < p->num_functions; i++)
        if (strcmp(p->functions[i].name, name) == 0) return &p->functions[i];
    return nullptr;
}

std::string msg(const std::string &file, const std::string &text, int line) {
    return file + ": " + text + " line " + std::to_string(line) + "\n";
}

// "name@offset/type" for every inherit entry, the program's own last.
std::string inherit_layout(const program *p) {
    std::string out;
    for (int i = 0; i < p->num_inherited; i++) {
        char buf[100];
        snprintf(buf, sizeof buf, "%s%s@%d/%x", i ? " " : "", p->inherit[i].name,
                 p->inherit[i].variable_index_offset, p->inherit[i].type);
        out += buf;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Grammar actions, by hand.

// `type name(void) { <body> }`; body emits the block's code.
template <class Body>
void define_function(const char *name, int type, Body &&body) {
    begin_function(name, type);
    end_arguments();
    enter_block();
    body();
    leave_block();
    end_function_body(FUNCTION_BODY_BLOCK, 0, nullptr);
}
void define_function(const char *name, int type) {
    define_function(name, type, [] {});
}
void declare_prototype(const char *name, int type) {
    begin_function(name, type);
    end_arguments();
    end_function_body(FUNCTION_BODY_PROTOTYPE, 0, nullptr);
}

// `type name = <value>;` with a value of one instruction.
void define_initialised(const char *name, int type, int value_token, int value_type) {
    int index = define_variable(name, type);
    begin_variable_initializer(index);
    ins_f_byte(value_token);
    end_variable_initializer(index, value_type);
}

// A call the grammar could not bind: F_CALL_VIRT with a relocation of the
// called name, inherit 255, index 65535, `args` arguments.
void emit_unbound_call(const char *name, int args = 0) {
    ins_f_byte(F_CALL_VIRT);
    store_reloc_data(RELOC_FUNCTION_CALL, static_cast<int>(current_program_size()), name, 0, 0);
    ins_byte(255);
    ins_short(0xffff);
    ins_byte(static_cast<uint8_t>(args));
}

// A jump to `target` recorded for threading; returns the operand's offset.
int emit_jump(int target) {
    ins_f_byte(F_JUMP);
    uint32_t at = static_cast<uint32_t>(current_program_size());
    add_to_mem_block(A_JUMPS, &at, sizeof at);
    ins_short(target);
    return static_cast<int>(at);
}

// ---------------------------------------------------------------------------
// The empty program and the initialiser chain.

TEST(CompileByHand, EmptyProgramHasItsOwnInheritEntryAndTheChainHead) {
    compile_mudlib lib;
    compile_result r = lib.compile_by_hand("a.c", [] {});
    ASSERT_NE(r.prog, nullptr) << r.err;
    program *p = r.prog;
    EXPECT_EQ(inherit_layout(p), "this@0/0");
    EXPECT_EQ(p->inherit[0].prog, p);
    EXPECT_EQ(p->program_size, 3);
    EXPECT_EQ(byte_at(p, 0), op(F_JUMP));
    EXPECT_EQ(p->num_functions, 0);
    EXPECT_EQ(p->ctor_index, 0xffff);
    EXPECT_EQ(p->dtor_index, 0xffff);
    EXPECT_EQ(p->ref, 1);
    EXPECT_STREQ(p->name, "a.c");
    EXPECT_EQ(prog_list, p);
    EXPECT_EQ(p->argument_types, nullptr);
    EXPECT_EQ(p->sizeof_argument_types, 0);
}

TEST(CompileByHand, FirstInitialiserReplacesTheChainHeadAndCtorIsMade) {
    compile_mudlib lib;
    compile_result r = lib.compile_by_hand("a.c", [] {
        define_initialised("x", TYPE_NUMBER, F_CONST1, TYPE_NUMBER);
        define_function("f", TYPE_VOID);
        define_initialised("y", TYPE_ANY, F_CONST0, TYPE_ANY);
    });
    ASSERT_NE(r.prog, nullptr) << r.err;
    program *p = r.prog;
    // x's initialiser starts at 0; its chain end jumps over f to y's.
    const std::vector<uint8_t> start = {op(F_PUSH_IDENTIFIER_LVALUE), 255, 0, op(F_CONST1),
                                        op(F_ASSIGN), op(F_POP_VALUE), op(F_JUMP)};
    EXPECT_EQ(std::vector<uint8_t>(p->program, p->program + start.size()), start);
    const function *f = find_function(p, "f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->offset, 12);  // F_JUMP at 9 over the empty entry table
    int y_init = u16_at(p, 7);
    EXPECT_EQ(y_init, 14);
    EXPECT_EQ(byte_at(p, y_init), op(F_PUSH_IDENTIFIER_LVALUE));
    EXPECT_EQ(byte_at(p, y_init + 2), 1);
    // The last open chain end became the constructor's return.
    EXPECT_EQ(byte_at(p, y_init + 6), op(F_CONST1));
    EXPECT_EQ(byte_at(p, y_init + 7), op(F_RETURN));
    ASSERT_NE(p->ctor_index, 0xffff);
    const function &ctor = p->functions[p->ctor_index];
    EXPECT_STREQ(ctor.name, ".CTOR");
    EXPECT_EQ(ctor.offset, 0);
    EXPECT_EQ(ctor.num_arg, 0);
    EXPECT_EQ(ctor.type_flags, TYPE_MOD_PRIVATE | TYPE_VOID);
}

TEST(CompileByHand, InitialisersRunBeforeTheBodyOfAnExplicitConstructor) {
    compile_mudlib lib;
    compile_result r = lib.compile_by_hand("a.c", [] {
        define_initialised("x", TYPE_NUMBER, F_CONST1, TYPE_NUMBER);
        define_function(".CTOR", 0, [] {
            ins_f_byte(F_CONST0);
            ins_f_byte(F_POP_VALUE);
        });
        define_function(".DTOR", 0);
    });
    ASSERT_NE(r.prog, nullptr) << r.err;
    program *p = r.prog;
    ASSERT_NE(p->ctor_index, 0xffff);
    ASSERT_NE(p->dtor_index, 0xffff);
    EXPECT_EQ(p->num_functions, 2);  // no second constructor
    EXPECT_EQ(p->functions[p->ctor_index].offset, 0);
    // The chain end (at 6) jumps to the body of "<<", which follows its
    // own F_JUMP at 9.
    EXPECT_EQ(byte_at(p, 6), op(F_JUMP));
    EXPECT_EQ(u16_at(p, 7), 12);
    EXPECT_EQ(byte_at(p, 12), op(F_CONST0));
}

TEST(CompileByHand, ConstructorMessages) {
    compile_mudlib lib;
    compile_result r = lib.compile_by_hand("a.c", [] {
        begin_function(".CTOR", TYPE_NUMBER);
        add_argument("a", TYPE_NUMBER);
        end_argument(0, 0, 0);
        end_arguments();
        end_function_body(FUNCTION_BODY_ABSTRACT, 0, nullptr);
    });
    EXPECT_EQ(r.prog, nullptr);
    EXPECT_EQ(r.err, msg("a.c", "Constructors and destructors don't have a type", 1) +
                         msg("a.c", "Constructors and destructors don't take arguments", 1) +
                         msg("a.c", "Constructors and destructors can't be abstract", 1) +
                         msg("a.c", "Abstract functions aren't implemented yet", 1));
}

// ---------------------------------------------------------------------------
// Functions: entry tables, prototypes, redeclaration.

TEST(CompileByHand, EntryTableOfTrailingDefaults) {
    compile_mudlib lib;
    compile_result r = lib.compile_by_hand("a.c", [] {
        begin_function("f", TYPE_NUMBER);
        end_argument(add_argument("a", TYPE_NUMBER), 0, 0);
        int b = add_argument("b", TYPE_NUMBER);
        begin_argument_default(b);
        ins_f_byte(F_CONST1);
        end_argument(b, 1, TYPE_NUMBER);
        int c = add_argument("c", TYPE_ANY);
        begin_argument_default(c);
        ins_f_byte(F_CONST0);
        end_argument(c, 1, TYPE_ANY);
        end_arguments();
        enter_block();
        leave_block();
        end_function_body(FUNCTION_BODY_BLOCK, 0, nullptr);
    });
    ASSERT_NE(r.prog, nullptr) << r.err;
    const function *f = find_function(r.prog, "f");
    ASSERT_NE(f, nullptr);
    const int d1 = 3, d2 = 8, jump = 13;
    const std::vector<uint8_t> defaults = {
        op(F_PUSH_LOCAL_VARIABLE_LVALUE), 1, op(F_CONST1), op(F_ASSIGN), op(F_POP_VALUE),
        op(F_PUSH_LOCAL_VARIABLE_LVALUE), 2, op(F_CONST0), op(F_ASSIGN), op(F_POP_VALUE),
        op(F_JUMP)};
    EXPECT_EQ(std::vector<uint8_t>(r.prog->program + d1, r.prog->program + jump + 1), defaults);
    EXPECT_EQ(f->offset, jump + 3);
    EXPECT_EQ(u16_at(r.prog, f->offset), d1);
    EXPECT_EQ(u16_at(r.prog, f->offset + 2), d1);
    EXPECT_EQ(u16_at(r.prog, f->offset + 4), d2);
    EXPECT_EQ(u16_at(r.prog, jump + 1), f->offset + 6);  // the body
    EXPECT_EQ(f->num_arg, 3);
    EXPECT_EQ(f->first_default, 1);
    EXPECT_EQ(f->num_local, 0);
    EXPECT_EQ(f->type_flags, TYPE_NUMBER | NAME_STRICT_TYPES);
}

TEST(CompileByHand, CollectedArgumentsGetAnEmptyArrayByDefault) {
    compile_mudlib lib;
    compile_result r = lib.compile_by_hand("a.c", [] {
        begin_function("f", 0);
        end_argument(add_argument("a", TYPE_NUMBER), 0, 0);
        add_vararg_argument();
        end_arguments();
        enter_block();
        add_local_name("l", TYPE_NUMBER);
        leave_block();
        end_function_body(FUNCTION_BODY_BLOCK, 0, nullptr);
    });
    ASSERT_NE(r.prog, nullptr) << r.err;
    const function *f = find_function(r.prog, "f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->num_arg, 2);
    EXPECT_EQ(f->first_default, 1);
    EXPECT_EQ(f->num_local, 1);
    EXPECT_EQ(f->type_flags, TYPE_MOD_TRUE_VARARGS);
    const std::vector<uint8_t> argv = {op(F_PUSH_LOCAL_VARIABLE_LVALUE), 1, op(F_AGGREGATE), 0, 0,
                                       op(F_ASSIGN), op(F_POP_VALUE)};
    EXPECT_EQ(std::vector<uint8_t>(r.prog->program + 3, r.prog->program + 10), argv);
    EXPECT_EQ(u16_at(r.prog, f->offset), 3);
    EXPECT_EQ(u16_at(r.prog, f->offset + 2), 3);
}

TEST(CompileByHand, NonDefaultArgumentAfterDefaultOne) {
    compile_mudlib lib;
    compile_result r = lib.compile_by_hand("a.c", [] {
        begin_function("f", 0);
        int a = add_argument("a", TYPE_NUMBER);
        begin_argument_default(a);
        ins_f_byte(F_CONST1);
        end_argument(a, 1, TYPE_NUMBER);
        end_argument(add_argument("b", TYPE_NUMBER), 0, 0);
        end_arguments();
        end_function_body(FUNCTION_BODY_BLOCK, 0, nullptr);
    });
    EXPECT_EQ(r.prog, nullptr);
    EXPECT_EQ(r.err, msg("a.c", "non default argument defined after default one", 1));
}

TEST(CompileByHand, PrototypeThenDefinitionDefinesOnce) {
    compile_mudlib lib;
    size_t after_prototype = 0;
    compile_result r = lib.compile_by_hand("a.c", [&] {
        begin_function("f", TYPE_NUMBER);
        int a = add_argument("a", TYPE_NUMBER);
        begin_argument_default(a);
        emit_unbound_call("nowhere");  // removed with the prototype's code
        end_argument(a, 1, TYPE_ANY);
        end_arguments();
        end_function_body(FUNCTION_BODY_PROTOTYPE, 0, nullptr);
        after_prototype = current_program_size();
        begin_function("f", TYPE_NUMBER);
        end_argument(add_argument("a", TYPE_NUMBER), 0, 0);
        end_arguments();
        enter_block();
        leave_block();
        end_function_body(FUNCTION_BODY_BLOCK, 0, nullptr);
    });
    EXPECT_EQ(after_prototype, 3u);
    ASSERT_NE(r.prog, nullptr) << r.err;
    EXPECT_EQ(r.prog->num_functions, 1);
    EXPECT_EQ(r.prog->functions[0].type_flags & NAME_PROTOTYPE, 0);
    EXPECT_NE(r.prog->functions[0].offset, 0);
    EXPECT_EQ(r.prog->functions[0].first_default, 1);
}

TEST(CompileByHand, PrototypeRules) {
    struct prototype_case {
        const char *what;
        void (*declare)();
        const char *err;  // the one message, at line 1
    };
    const prototype_case cases[] = {
        {"second body", [] { define_function("f", TYPE_VOID); define_function("f", TYPE_VOID); },
         "Redeclaration of function f"},
        {"prototype after body",
         [] { define_function("f", TYPE_VOID); declare_prototype("f", TYPE_VOID); },
         "Redeclaration of function f"},
        {"never defined", [] { declare_prototype("g", TYPE_VOID); },
         "Function g declared but never defined"},
        {"argument count differs", [] {
             declare_prototype("f", TYPE_NUMBER);
             begin_function("f", TYPE_NUMBER);
             end_argument(add_argument("a", TYPE_NUMBER), 0, 0);
             end_arguments();
             end_function_body(FUNCTION_BODY_BLOCK, 0, nullptr);
         },
         "Incorrect number of arguments line 1\na.c: Function f declared but never defined"},
        {"missing argument type", [] {
             begin_function("f", TYPE_NUMBER);
             end_argument(add_argument("a", 0), 0, 0);
             end_arguments();
             end_function_body(FUNCTION_BODY_BLOCK, 0, nullptr);
         },
         "Missing type for argument"},
        {"native body without module", [] {
             begin_function("f", TYPE_NUMBER);
             end_arguments();
             end_function_body(FUNCTION_BODY_NATIVE, 0, "atoi");
         },
         "Undefined interface f() = \"atoi\".\n"},
        {"abstract", [] {
             begin_function("f", TYPE_NUMBER);
             end_arguments();
             end_function_body(FUNCTION_BODY_ABSTRACT, 0, nullptr);
         },
         "Abstract functions aren't implemented yet"},
    };
    for (const prototype_case &c : cases) {
        compile_mudlib lib;
        compile_result r = lib.compile_by_hand("a.c", c.declare);
        EXPECT_EQ(r.prog, nullptr) << c.what;
        EXPECT_EQ(r.err, msg("a.c", c.err, 1)) << c.what;
    }
}

TEST(CompileByHand, VarargsPrototypeAcceptsAnotherArgumentCount) {
    compile_mudlib lib;
    compile_result r = lib.compile_by_hand("a.c", [] {
        declare_prototype("f", TYPE_MOD_VARARGS | TYPE_NUMBER);
        begin_function("f", TYPE_MOD_VARARGS | TYPE_NUMBER);
        end_argument(add_argument("a", TYPE_NUMBER), 0, 0);
        end_arguments();
        end_function_body(FUNCTION_BODY_BLOCK, 0, nullptr);
    });
    ASSERT_NE(r.prog, nullptr) << r.err;
    EXPECT_EQ(r.prog->functions[0].num_arg, 1);
}

TEST(CompileByHand, StrictTypesRequiresAFunctionTypeAndTypesTheConstructor) {
    compile_mudlib lib;
    lib.write("a.c", "#pragma strict_types\n");
    int ctor_exact_types = -1;
    compile_result r = lib.compile_by_hand("a.c", [&] {
        while (yylex() != LEX_EOF) {
        }
        define_function("f", 0);
        define_function("g", TYPE_MOD_STATIC);  // a modifier is enough
        begin_function(".CTOR", 0);
        ctor_exact_types = exact_types;
        end_arguments();
        end_function_body(FUNCTION_BODY_BLOCK, 0, nullptr);
    });
    EXPECT_EQ(r.err, msg("a.c", "\"#pragma strict_types\" requires type of function", 2));
    EXPECT_EQ(ctor_exact_types, TYPE_VOID);
}

// ---------------------------------------------------------------------------
// Locals.

TEST(CompileByHand, LocalsAreScopedByBlockAndLimitedTo127) {
    compile_mudlib lib;
    std::vector<int> slots;
    compile_result r = lib.compile_by_hand("a.c", [&] {
        begin_function("f", 0);
        end_argument(add_argument("a", TYPE_NUMBER), 0, 0);
        end_arguments();
        enter_block();
        slots.push_back(add_local_name("a", TYPE_STRING));  // shadows the argument
        slots.push_back(lookup_local_name("a"));
        enter_block();
        slots.push_back(add_local_name("x", TYPE_NUMBER));
        add_local_name("x", TYPE_NUMBER);  // same depth: message, still added
        leave_block();
        slots.push_back(lookup_local_name("x"));
        for (int i = 0; i < 125; i++) add_local_name(("l" + std::to_string(i)).c_str(), 0);
        slots.push_back(current_number_of_locals);
        slots.push_back(add_local_name("one_too_many", 0));
        leave_block();
        slots.push_back(max_number_of_locals);
        end_function_body(FUNCTION_BODY_BLOCK, 0, nullptr);
    });
    EXPECT_EQ(slots, (std::vector<int>{1, 1, 2, -1, 127, -1, 127}));
    EXPECT_EQ(r.err, msg("a.c", "redefinition of variable 'x'", 1) +
                         msg("a.c", "Too many local variables", 1));
}

// ---------------------------------------------------------------------------
// Relocation and jump threading.

TEST(CompileByHand, ForwardCallsAreRelocated) {
    compile_mudlib lib;
    lib.load_by_hand("secure/simul_efun", [] {
        define_function("simul", TYPE_VOID);
        define_function("hidden", TYPE_MOD_STATIC | TYPE_VOID);
    });
    simul_efun_ob = find_object2("secure/simul_efun");
    ASSERT_NE(simul_efun_ob, nullptr);
    int call_g = 0, call_simul = 0, call_private = 0;
    compile_result r = lib.compile_by_hand("a.c", [&] {
        define_function("f", TYPE_VOID, [&] {
            call_g = static_cast<int>(current_program_size());
            emit_unbound_call("g", 2);
            call_simul = static_cast<int>(current_program_size());
            emit_unbound_call("simul");
            call_private = static_cast<int>(current_program_size());
            emit_unbound_call("p");
        });
        define_function("g", TYPE_VOID);
        define_function("p", TYPE_MOD_PRIVATE | TYPE_VOID);
    });
    ASSERT_NE(r.prog, nullptr) << r.err;
    program *p = r.prog;
    EXPECT_EQ(byte_at(p, call_g), op(F_CALL_VIRT));
    EXPECT_EQ(byte_at(p, call_g + 1), 0);  // the program's own entry
    EXPECT_EQ(u16_at(p, call_g + 2), 1);   // g
    EXPECT_EQ(byte_at(p, call_g + 4), 2);  // the argument count stays
    EXPECT_EQ(byte_at(p, call_simul), op(F_CALL_SIMUL));
    EXPECT_EQ(byte_at(p, call_simul + 1), 0);
    EXPECT_STREQ(p->rodata + u16_at(p, call_simul + 2), "simul");
    EXPECT_EQ(byte_at(p, call_private), op(F_CALL_NON_VIRT));
    EXPECT_EQ(u16_at(p, call_private + 2), 2);
}

TEST(CompileByHand, UnresolvedCallsAreLinkErrors) {
    compile_mudlib lib;
    lib.load_by_hand("secure/simul_efun", [] {
        define_function("hidden", TYPE_MOD_STATIC | TYPE_VOID);
    });
    simul_efun_ob = find_object2("secure/simul_efun");
    lib.write("a.c", "\n\n");
    compile_result r = lib.compile_by_hand("a.c", [] {
        while (yylex() != LEX_EOF) {
        }
        define_function("f", TYPE_VOID, [] {
            emit_unbound_call("missing");
            emit_unbound_call("hidden");
        });
    });
    EXPECT_EQ(r.prog, nullptr);
    // The code follows both newlines of the file, so it belongs to line 3.
    EXPECT_EQ(r.err,
              "/a.c Line: 3 Function missing doesn't exist.\n"
              "/a.c Line: 3 Function hidden doesn't exist.\n");
    EXPECT_EQ(r.num_errors, 2);
}

TEST(CompileByHand, JumpsToJumpsAreThreadedAndCyclesEnd) {
    compile_mudlib lib;
    int first = 0, second = 0, cycle_a = 0, final_target = 0;
    compile_result r = lib.compile_by_hand("a.c", [&] {
        define_function("f", TYPE_VOID, [&] {
            int base = static_cast<int>(current_program_size());
            // base: JUMP -> base+3; base+3: JUMP -> base+6; base+6: CONST0
            first = emit_jump(base + 3);
            second = emit_jump(base + 6);
            final_target = base + 6;
            ins_f_byte(F_CONST0);
            ins_f_byte(F_POP_VALUE);
            // An empty endless loop: two jumps to each other.
            int a = static_cast<int>(current_program_size());
            cycle_a = emit_jump(a + 3);
            emit_jump(a);
        });
    });
    ASSERT_NE(r.prog, nullptr) << r.err;
    EXPECT_EQ(u16_at(r.prog, first), final_target);
    EXPECT_EQ(u16_at(r.prog, second), final_target);
    int a = cycle_a - 1;
    int t = u16_at(r.prog, cycle_a);
    EXPECT_TRUE(t == a || t == a + 3) << t;
}

TEST(CompileByHand, CodeBeyond65535BytesIsRefused) {
    compile_mudlib lib;
    compile_result r = lib.compile_by_hand("a.c", [] {
        define_function("f", TYPE_VOID, [] {
            for (int i = 0; i < 70000; i++) ins_f_byte(F_CONST0);
        });
    });
    EXPECT_EQ(r.prog, nullptr);
    EXPECT_EQ(r.err, msg("a.c", "Program too large", 1));
}

// ---------------------------------------------------------------------------
// Constant strings, compiler stack, messages.

TEST(CompileByHand, ConstantStringsAreStoredOnce) {
    compile_mudlib lib;
    std::vector<int> offsets;
    compile_result r = lib.compile_by_hand("a.c", [&] {
        offsets.push_back(store_prog_string("abc"));
        offsets.push_back(store_prog_string("de"));
        offsets.push_back(store_prog_string("abc"));
        offsets.push_back(store_prog_string(""));
    });
    ASSERT_NE(r.prog, nullptr);
    EXPECT_EQ(offsets, (std::vector<int>{0, 4, 0, 7}));
    EXPECT_EQ(r.prog->rodata_size, 8);
}

TEST(CompileByHand, CompilerStackOverflowIsReportedAndPopsGiveZero) {
    compile_mudlib lib;
    std::vector<int> popped;
    compile_result r = lib.compile_by_hand("a.c", [&] {
        for (int i = 0; i < COMPILER_STACK_SIZE; i++) push_explicit(i + 1);
        push_explicit(-5);
        popped.push_back(pop_address());
        popped.push_back(pop_address());
        push_address();
        popped.push_back(pop_address());
        while (comp_stackp > 0) pop_address();
    });
    EXPECT_EQ(popped, (std::vector<int>{0, COMPILER_STACK_SIZE, 3}));
    EXPECT_EQ(r.err, msg("a.c", "Compiler stack overflow", 1));
}

TEST(CompileByHand, TypeErrorAddsTheTypeWhenItFits) {
    compile_mudlib lib;
    compile_result r = lib.compile_by_hand("a.c", [] {
        type_error("Bad assignment. Rhs", TYPE_STRING);
        type_error(std::string(90, 'x').c_str(), TYPE_MOD_STATIC | TYPE_STRING | TYPE_MOD_POINTER);
    });
    EXPECT_EQ(r.err, msg("a.c", "Bad assignment. Rhs: \"string \"", 1) +
                         msg("a.c", std::string(90, 'x'), 1));
}

// ---------------------------------------------------------------------------
// Inheritance.

// base: two variables and a function; mid inherits base; both are loaded.
class Inheritance : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = lib_.load_by_hand("base", [] {
            define_variable("b1", TYPE_NUMBER);
            define_variable("b2", TYPE_STRING);
            define_function("f", TYPE_VOID);
            define_function("secret", TYPE_MOD_PRIVATE | TYPE_VOID);
        });
        mid_ = lib_.load_by_hand("mid", [] {
            EXPECT_EQ(handle_inherit("base", TYPE_MOD_PUBLIC, nullptr), 0);
            define_variable("m", TYPE_NUMBER);
            define_function("g", TYPE_VOID);
        });
        ASSERT_NE(base_, nullptr);
        ASSERT_NE(mid_, nullptr);
    }
    compile_mudlib lib_;
    object *base_ = nullptr;
    object *mid_ = nullptr;
};

TEST_F(Inheritance, ProgramInheritedTwiceSharesOneVariableBlock) {
    compile_result r = lib_.compile_by_hand("top.c", [] {
        EXPECT_EQ(handle_inherit("mid", TYPE_MOD_PRIVATE, nullptr), 0);
        EXPECT_EQ(handle_inherit("/base.c", 0, "other"), 0);
        define_variable("t", TYPE_NUMBER);
    });
    ASSERT_NE(r.prog, nullptr) << r.err;
    program *p = r.prog;
    // base came through mid with public, which keeps mid's private off it.
    EXPECT_EQ(inherit_layout(p), "base@0/1000 mid@2/800 other@0/80 this@3/0");
    EXPECT_EQ(p->inherit[0].prog, base_->prog);
    EXPECT_EQ(p->inherit[2].prog, base_->prog);
    EXPECT_EQ(base_->prog->ref, 4);  // its object, mid, top's two entries
    EXPECT_EQ(mid_->prog->ref, 2);
}

TEST_F(Inheritance, NamesResolveThroughLabelsAndInheritIndexes) {
    struct lookup {
        const char *name;
        int found, inherit, index;
    };
    std::vector<lookup> got;
    compile_result r = lib_.compile_by_hand("top.c", [&] {
        handle_inherit("mid", 0, nullptr);
        define_function("f", TYPE_VOID);
        for (const char *name :
             {"f", "this::f", "::f", "mid::f", "base::f", "g", "nothing", "mid::g"}) {
            int found = defined_function(name);
            got.push_back({name, found, found ? function_inherit_found : -1,
                           found ? function_index_found : -1});
        }
    });
    ASSERT_NE(r.prog, nullptr) << r.err;
    std::string text;
    for (const lookup &l : got)
        text += std::string(l.name) + "=" + std::to_string(l.found) + "/" +
                std::to_string(l.inherit) + "/" + std::to_string(l.index) + " ";
    // Entries: base 0, mid 1, own 2.  "base::f" names no direct inherit.
    EXPECT_EQ(text,
              "f=1/2/0 this::f=1/2/0 ::f=1/0/0 mid::f=1/0/0 base::f=0/-1/-1 g=1/1/0 "
              "nothing=0/-1/-1 mid::g=1/1/0 ");
}

TEST_F(Inheritance, VariablesResolveOwnFirstAndPrivateOnesAreHidden) {
    std::vector<int> got;
    compile_result r = lib_.compile_by_hand("top.c", [&] {
        handle_inherit("mid", TYPE_MOD_STATIC, nullptr);
        define_variable("m", TYPE_STRING);
        got.push_back(check_declared("m"));
        got.push_back(variable_inherit_found);
        got.push_back(check_declared("b2"));
        got.push_back(variable_inherit_found);
        got.push_back(variable_index_found);
        got.push_back(verify_declared("b2"));
        got.push_back(check_declared("zz"));
    });
    ASSERT_NE(r.prog, nullptr) << r.err;
    const int b2_seen = TYPE_STRING | TYPE_MOD_STATIC | TYPE_MOD_PUBLIC;
    EXPECT_EQ(got, (std::vector<int>{TYPE_STRING, 255, b2_seen, 0, 1, TYPE_STRING, -1}));
}

TEST_F(Inheritance, InheritMessages) {
    struct inherit_case {
        const char *what;
        void (*declare)();
        const char *err;
    };
    const inherit_case cases[] = {
        {"after definitions",
         [] {
             define_variable("x", TYPE_NUMBER);
             EXPECT_EQ(handle_inherit("base", 0, nullptr), 0);
         },
         "Inherit after other definitions\n"},
        {"nomask function overridden",
         [] {
             EXPECT_EQ(handle_inherit("base", TYPE_MOD_NO_MASK, nullptr), 0);
             define_function("f", TYPE_VOID);
         },
         "Illegal to redefine nomask function f"},
        {"nomask variable redefined",
         [] {
             EXPECT_EQ(handle_inherit("base", TYPE_MOD_NO_MASK, nullptr), 0);
             define_variable("b1", TYPE_NUMBER);
         },
         "Illegal to redefine 'nomask' variable \"b1\""},
    };
    for (const inherit_case &c : cases) {
        compile_result r = lib_.compile_by_hand("top.c", c.declare);
        EXPECT_EQ(r.prog, nullptr) << c.what;
        EXPECT_EQ(r.err, msg("top.c", c.err, 1)) << c.what;
    }
}

TEST_F(Inheritance, NomaskNamesMustNotMeetAnotherDefinition) {
    lib_.load_by_hand("other", [] {
        define_variable("b1", TYPE_NUMBER);
        define_function("f", TYPE_VOID);
    });
    compile_result r = lib_.compile_by_hand("top.c", [] {
        handle_inherit("other", 0, nullptr);
        handle_inherit("base", TYPE_MOD_NO_MASK, nullptr);
    });
    EXPECT_EQ(r.prog, nullptr);
    EXPECT_EQ(r.err,
              msg("top.c", "Redefinition of no_mask variable b1 in program base.c.\n", 1) +
                  msg("top.c", "Redefinition of no_mask function f in program base.c.\n", 1));
}

TEST_F(Inheritance, ConstructorsOfNomaskInheritsDoNotClash) {
    lib_.load_by_hand("init1", [] { define_initialised("i", TYPE_NUMBER, F_CONST1, TYPE_NUMBER); });
    lib_.load_by_hand("init2", [] { define_initialised("j", TYPE_NUMBER, F_CONST1, TYPE_NUMBER); });
    compile_result r = lib_.compile_by_hand("top.c", [] {
        handle_inherit("init1", TYPE_MOD_NO_MASK, nullptr);
        handle_inherit("init2", TYPE_MOD_NO_MASK, nullptr);
        define_initialised("k", TYPE_NUMBER, F_CONST1, TYPE_NUMBER);
    });
    ASSERT_NE(r.prog, nullptr) << r.err;
    EXPECT_NE(r.prog->ctor_index, 0xffff);
}

TEST_F(Inheritance, UnloadedOrStaleInheritsSuspendTheCompilation) {
    compile_result r = lib_.compile_by_hand("top.c", [] {
        EXPECT_EQ(handle_inherit("dir/x.c", 0, nullptr), 1);
    });
    EXPECT_EQ(r.prog, nullptr);
    EXPECT_EQ(r.inherit_file, "dir/x.c");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.num_errors, 0);

    // base is recompiled: mid still uses the old base program.
    lib_.unload(base_);
    lib_.load_by_hand("base", [] { define_variable("b1", TYPE_NUMBER); });
    r = lib_.compile_by_hand("top.c", [] { EXPECT_EQ(handle_inherit("mid", 0, nullptr), 1); });
    EXPECT_EQ(r.prog, nullptr);
    EXPECT_EQ(r.inherit_file, "mid");
    EXPECT_EQ(r.err, "");
}

TEST_F(Inheritance, NoInheritProgramIsRefused) {
    base_->prog->flags |= PROG_NO_INHERIT;
    compile_result r = lib_.compile_by_hand("top.c", [] { handle_inherit("base", 0, nullptr); });
    EXPECT_EQ(r.prog, nullptr);
    EXPECT_EQ(r.err, msg("top.c", "Inheriting bad object.\n", 1));
}

TEST_F(Inheritance, CallsToInheritedFunctionsRelocate) {
    int call_f = 0, call_qualified = 0, call_secret = 0;
    compile_result r = lib_.compile_by_hand("top.c", [&] {
        handle_inherit("mid", 0, nullptr);
        define_function("h", TYPE_VOID, [&] {
            call_f = static_cast<int>(current_program_size());
            emit_unbound_call("f");
            call_qualified = static_cast<int>(current_program_size());
            emit_unbound_call("mid::g");
            call_secret = static_cast<int>(current_program_size());
            emit_unbound_call("secret");
        });
    });
    EXPECT_EQ(r.prog, nullptr);  // the private one is not callable
    EXPECT_EQ(r.err, "/top.c Line: 1 Function secret doesn't exist.\n");
    r = lib_.compile_by_hand("top.c", [&] {
        handle_inherit("mid", 0, nullptr);
        define_function("h", TYPE_VOID, [&] {
            call_f = static_cast<int>(current_program_size());
            emit_unbound_call("f");
            call_qualified = static_cast<int>(current_program_size());
            emit_unbound_call("mid::g");
        });
    });
    ASSERT_NE(r.prog, nullptr) << r.err;
    EXPECT_EQ(byte_at(r.prog, call_f), op(F_CALL_VIRT));
    EXPECT_EQ(byte_at(r.prog, call_f + 1), 0);  // base
    EXPECT_EQ(u16_at(r.prog, call_f + 2), 0);
    EXPECT_EQ(byte_at(r.prog, call_qualified), op(F_CALL_NON_VIRT));
    EXPECT_EQ(byte_at(r.prog, call_qualified + 1), 1);  // mid
    (void)call_secret;
}

TEST(CompileByHand, AutoProgramIsInheritedImplicitlyAndDroppedForAnExplicitInherit) {
    compile_mudlib lib;
    object *autoo = lib.load_by_hand("secure/auto", [] { define_function("a", TYPE_VOID); });
    ASSERT_NE(autoo, nullptr);
    auto_ob = autoo;
    compile_result plain = lib.compile_by_hand("plain.c", [] {});
    ASSERT_NE(plain.prog, nullptr) << plain.err;
    EXPECT_EQ(inherit_layout(plain.prog), "auto@0/0 this@0/0");
    lib.load_by_hand("base", [] { define_variable("v", TYPE_NUMBER); });
    compile_result derived = lib.compile_by_hand("derived.c", [] {
        EXPECT_EQ(defined_function("a"), 1);
        handle_inherit("base", 0, nullptr);
    });
    ASSERT_NE(derived.prog, nullptr) << derived.err;
    EXPECT_EQ(inherit_layout(derived.prog), "auto@0/0 base@0/0 this@1/0");
    // The auto object's own file does not inherit itself.
    compile_result again = lib.compile_by_hand("secure/auto.c", [] {});
    ASSERT_NE(again.prog, nullptr);
    EXPECT_EQ(again.prog->num_inherited, 1);
}

// ---------------------------------------------------------------------------
// Sources through the lexer, the parser and compile_file.

std::string locals_source(int n) {
    std::string s = "void f() {";
    for (int i = 0; i < n; i++) s += " int v" + std::to_string(i) + ";";
    return s + " }\n";
}

struct source_case {
    const char *what;
    std::string source;  // compiled as a.c
    std::string err;     // standard error, exactly
};
void PrintTo(const source_case &c, std::ostream *os) { *os << c.what; }

// base.c is loaded first (nomask f and v); nobase.c carries no_inherit.
class CompileSource : public ::testing::TestWithParam<source_case> {};

TEST_P(CompileSource, ReportsItsMessages) {
    const source_case &c = GetParam();
    compile_mudlib lib;
    lib.write("base.c", "nomask void f() {}\nnomask int v;\n");
    lib.write("nobase.c", "#pragma no_inherit\nint w;\n");
    ASSERT_NE(lib.load("base"), nullptr);
    ASSERT_NE(lib.load("nobase"), nullptr);
    compile_result r = lib.compile_source("a.c", c.source);
    EXPECT_EQ(r.err, c.err);
    if (!c.err.empty()) {
        EXPECT_EQ(r.prog, nullptr);
    }
    EXPECT_EQ(r.inherit_file, "");
}

std::string m1(const std::string &text, int line) { return msg("a.c", text, line); }

INSTANTIATE_TEST_SUITE_P(
    Messages, CompileSource,
    ::testing::Values(
        source_case{"prototype then body", "int f(int a);\nint f(int a) { return a; }\n", ""},
        source_case{"second body", "void f() {}\nvoid f() {}\n",
                    m1("Redeclaration of function f", 2)},
        source_case{"never defined", "void g();\n", m1("Function g declared but never defined", 2)},
        source_case{"default before non-default", "void f(int a, int b = 2, int c) {}\n",
                    m1("non default argument defined after default one", 1)},
        source_case{"extra semicolon", "void f() {};\n", m1("Extra ';'. Ignored.", 1)},
        source_case{"missing type", "x;\n", m1("Missing type", 1)},
        source_case{"inherit late", "int x;\ninherit \"base\";\n",
                    m1("Inherit after other definitions\n", 2)},
        source_case{"no_inherit", "inherit \"nobase\";\n", m1("Inheriting bad object.\n", 1)},
        source_case{"nomask function", "inherit \"base\";\nvoid f() {}\n",
                    m1("Illegal to redefine nomask function f", 2)},
        source_case{"nomask variable", "inherit \"base\";\nint v;\n",
                    m1("Illegal to redefine 'nomask' variable \"v\"", 2)},
        source_case{"strict types", "#pragma strict_types\nf() {}\n",
                    m1("\"#pragma strict_types\" requires type of function", 2)},
        source_case{"untyped argument", "#pragma strict_types\nint f(a) { return 0; }\n",
                    m1("Missing type for argument", 2)},
        source_case{"argument count",
                    "#pragma strict_types\nint f(int a);\nint f(int a, int b) { return 0; }\n",
                    m1("Incorrect number of arguments", 3) +
                        m1("Function f declared but never defined", 4)},
        source_case{"initialiser type",
                    "#pragma strict_types\nint x = \"s\";\n",
                    m1("Type mismatch ( int vs string ) when initializing x", 2)},
        source_case{"typed constructor", "int <<() {}\n",
                    m1("Constructors and destructors don't have a type", 1)},
        source_case{"constructor arguments", ">>(int a) {}\n",
                    m1("Constructors and destructors don't take arguments", 1)},
        source_case{"abstract constructor", "<<() = 0;\n",
                    m1("Constructors and destructors can't be abstract", 1) +
                        m1("Abstract functions aren't implemented yet", 1)},
        source_case{"abstract non-zero", "int f() = 1;\n",
                    m1("Syntax error", 1) + m1("Abstract functions aren't implemented yet", 1)},
        source_case{"native without module", "int f(string s) = \"atoi\";\n",
                    m1("Undefined interface f() = \"atoi\".\n", 1)},
        source_case{"local twice", "void f() { int a; int a; }\n",
                    m1("redefinition of variable 'a'", 1)},
        source_case{"127 locals", locals_source(127), ""},
        source_case{"128 locals", locals_source(128), m1("Too many local variables", 1)},
        source_case{"typed caller of an unknown function", "void f() { g(); }\n",
                    m1("Undefined function: g", 1)},
        source_case{"link error", "f() { g(); }\n",
                    "/a.c Line: 1 Function g doesn't exist.\n"}),
    [](const ::testing::TestParamInfo<source_case> &param_info) {
        std::string name;
        for (const char *p = param_info.param.what; *p; p++)
            name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(CompileSourceLayout, InitialisersConstructorAndEntryTable) {
    compile_mudlib lib;
    compile_result r = lib.compile_source(
        "a.c", "int x = 1;\nint f(int a, int b = 1, int c = 2) { return a; }\n");
    ASSERT_NE(r.prog, nullptr) << r.err;
    program *p = r.prog;
    EXPECT_EQ(byte_at(p, 0), op(F_PUSH_IDENTIFIER_LVALUE));  // the head F_JUMP is gone
    ASSERT_NE(p->ctor_index, 0xffff);
    EXPECT_EQ(p->functions[p->ctor_index].offset, 0);
    const function *f = find_function(p, "f");
    ASSERT_NE(f, nullptr);
    int d1 = u16_at(p, f->offset), d2 = u16_at(p, f->offset + 4);
    EXPECT_EQ(u16_at(p, f->offset + 2), d1);
    EXPECT_EQ(byte_at(p, d1), op(F_PUSH_LOCAL_VARIABLE_LVALUE));
    EXPECT_EQ(byte_at(p, d1 + 1), 1);
    EXPECT_EQ(byte_at(p, d2), op(F_PUSH_LOCAL_VARIABLE_LVALUE));
    EXPECT_EQ(byte_at(p, d2 + 1), 2);
    EXPECT_EQ(f->first_default, 1);
}

TEST(CompileSourceLayout, ForwardCallIsPatchedToTheLaterDefinition) {
    compile_mudlib lib;
    compile_result r = lib.compile_source("a.c", "f() { g(); }\nvoid g() {}\n");
    ASSERT_NE(r.prog, nullptr) << r.err;
    const function *f = find_function(r.prog, "f");
    ASSERT_NE(f, nullptr);
    int call = f->offset;  // no arguments: the body starts at the entry table
    EXPECT_EQ(byte_at(r.prog, call), op(F_CALL_VIRT));
    EXPECT_EQ(byte_at(r.prog, call + 1), 0);
    EXPECT_EQ(u16_at(r.prog, call + 2), find_function(r.prog, "g") - r.prog->functions);
    EXPECT_EQ(byte_at(r.prog, call + 4), 0);
}

TEST(CompileSourceLayout, InheritTableWithDuplicateAndLabels) {
    compile_mudlib lib;
    lib.write("lib/base.c", "int b1, b2;\n");
    lib.write("lib/mid.c", "inherit \"lib/base\";\nint m;\n");
    ASSERT_NE(lib.load("lib/base"), nullptr);
    ASSERT_NE(lib.load("lib/mid"), nullptr);
    compile_result r = lib.compile_source(
        "a.c", "inherit \"lib/mid\";\nstatic inherit \"lib/base.c\" b;\nint t;\n");
    ASSERT_NE(r.prog, nullptr) << r.err;
    EXPECT_EQ(inherit_layout(r.prog), "base@0/0 mid@2/0 b@0/180 this@3/0");
}

TEST(CompileSourceLayout, LineNumbersStayOrderedWhenAPrototypeIsRemoved) {
    compile_mudlib lib;
    compile_result r = lib.compile_source(
        "a.c", "void g(int a = 1 +\n 2\n );\nf() { return 1 +\n 2; }\nvoid g(int a) {}\n");
    ASSERT_NE(r.prog, nullptr) << r.err;
    const program *p = r.prog;
    ASSERT_GT(p->sizeof_line_numbers, 1);
    for (int i = 1; i < p->sizeof_line_numbers; i++)
        EXPECT_LT(p->line_numbers[i - 1].code, p->line_numbers[i].code) << i;
}

TEST(CompileSourceLayout, InheritOfAnUnloadedFileSuspends) {
    compile_mudlib lib;
    compile_result r = lib.compile_source("a.c", "inherit \"x\";\n");
    EXPECT_EQ(r.prog, nullptr);
    EXPECT_EQ(r.inherit_file, "x");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.num_errors, 0);
}

TEST(CompileSourceLayout, ConstructorBodyRunsAfterTheInitialisers) {
    compile_mudlib lib;
    compile_result r = lib.compile_source("a.c", "int x = 1;\n<<() { x = 2; }\n");
    ASSERT_NE(r.prog, nullptr) << r.err;
    ASSERT_NE(r.prog->ctor_index, 0xffff);
    EXPECT_EQ(r.prog->num_functions, 1);
    EXPECT_EQ(r.prog->functions[r.prog->ctor_index].offset, 0);
    // x's initialiser: lvalue push (3), 1, assign, pop, then the chain's
    // jump into the body of "<<".
    EXPECT_EQ(byte_at(r.prog, 6), op(F_JUMP));
    int body = u16_at(r.prog, 7);
    EXPECT_EQ(byte_at(r.prog, body), op(F_PUSH_IDENTIFIER_LVALUE));
}

}  // namespace

// Offset of `text` in the program's constant strings.
static unsigned store_offset_of(const program *p, const char *text) {
    for (unsigned off = 0; off < p->rodata_size; off += static_cast<unsigned>(strlen(p->rodata + off)) + 1)
        if (strcmp(p->rodata + off, text) == 0) return off;
    ADD_FAILURE() << "no constant " << text;
    return 0;
}

// F_STRING pushes of one constant share one cached shared string, held by
// the program until it is freed.
TEST(RodataStrings, CountedProgramsCacheTheSharedString) {
    int shared_before = num_distinct_strings_shared;
    {
        compile_mudlib lib;
        compile_result r = lib.compile_source("s.c", "string f() { return \"a rare constant text\"; }\n");
        ASSERT_NE(r.prog, nullptr) << r.err;
        unsigned offset = store_offset_of(r.prog, "a rare constant text");
        char *first = prog_rodata_sstring(r.prog, offset);
        char *second = prog_rodata_sstring(r.prog, offset);
        EXPECT_EQ(first, second);
        EXPECT_EQ(first, find_sstring("a rare constant text"));
        EXPECT_EQ(sstring_header(first)->count, 3);  // the cache's and two pushes
        free_sstring(first);
        free_sstring(second);
    }
    // Freeing the program released the cached reference.
    EXPECT_EQ(find_sstring("a rare constant text"), nullptr);
    EXPECT_EQ(num_distinct_strings_shared, shared_before);
}
