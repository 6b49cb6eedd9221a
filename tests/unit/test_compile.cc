// Declarations and program assembly, driven by hand: the declaration
// interface of compiler.h is called directly, as the grammar actions do,
// and the layouts that the interpreter and the loader rely on are checked
// (initialiser chain and constructor, entry tables, relocation, jump
// threading, constant strings).
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "compile_by_hand.h"
#include "mstring.h"

namespace {

// ---------------------------------------------------------------------------
// The empty program and the initialiser chain.

TEST(CompileByHand, EmptyProgramHasItsOwnInheritEntryAndTheChainHead) {
    // Nothing is declared here, so everything found in the program comes from starting and
    // finishing a compilation.
    compile_mudlib lib;
    compile_result r = lib.compile_by_hand("a.c", [] {});
    ASSERT_NE(r.prog, nullptr) << r.err;
    program *p = r.prog;
    EXPECT_EQ(inherit_layout(p), "this@0/0");
    EXPECT_EQ(p->inherit[0].prog, p);
    // The code is just the head of the initialiser chain: one F_JUMP opcode plus its two-byte
    // operand. Other tests lean on these three bytes when they expect the first function's code to
    // begin at 3.
    EXPECT_EQ(p->program_size, 3);
    EXPECT_EQ(byte_at(p, 0), op(F_JUMP));
    EXPECT_EQ(p->num_functions, 0);
    // 0xffff stands for "no such function", since 0 is a valid function index.
    EXPECT_EQ(p->ctor_index, 0xffff);
    EXPECT_EQ(p->dtor_index, 0xffff);
    EXPECT_EQ(p->ref, 1);
    EXPECT_STREQ(p->name, "a.c");
    EXPECT_EQ(prog_list, p);
    EXPECT_EQ(p->argument_types, nullptr);
    EXPECT_EQ(p->sizeof_argument_types, 0);
}

// Two initialisers with a function between them show how the chain is linked. Each piece ends in a
// jump that is patched to the next piece, and the pieces run as one constructor even though f's
// code lies in the middle.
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
    // Comparing stops at the F_JUMP opcode in byte 6. Its operand in bytes 7 and 8 depends on
    // where y's initialiser lands and is read separately below.
    EXPECT_EQ(std::vector<uint8_t>(p->program, p->program + start.size()), start);
    const function *f = find_function(p, "f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->offset, 12);  // F_JUMP at 9 over the empty entry table
    int y_init = u16_at(p, 7);
    // f's own jump takes bytes 9 to 11 and its body bytes 12 and 13, so the next initialiser
    // begins at 14.
    EXPECT_EQ(y_init, 14);
    EXPECT_EQ(byte_at(p, y_init), op(F_PUSH_IDENTIFIER_LVALUE));
    // The last operand byte is the variable's index: 0 for x, 1 for y, in order of declaration.
    EXPECT_EQ(byte_at(p, y_init + 2), 1);
    // The last open chain end became the constructor's return.
    EXPECT_EQ(byte_at(p, y_init + 6), op(F_CONST1));
    EXPECT_EQ(byte_at(p, y_init + 7), op(F_RETURN));
    ASSERT_NE(p->ctor_index, 0xffff);
    const function &ctor = p->functions[p->ctor_index];
    EXPECT_STREQ(ctor.name, ".CTOR");
    // The constructor starts at the chain head, so calling it enters x's initialiser first and
    // then follows the jump to y's, up to the F_RETURN at 21.
    EXPECT_EQ(ctor.offset, 0);
    EXPECT_EQ(ctor.num_arg, 0);
    EXPECT_EQ(ctor.type_flags, TYPE_MOD_PRIVATE | TYPE_VOID);
}

// An explicit constructor is appended to the chain instead of getting a generated companion. Its
// entry offset is the start of the chain, not its own body, which is what makes initialisers run
// first.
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

// One declaration breaks several rules at once. The whole error text is compared, so the order of
// the messages is checked as well as their wording, and the abstract body yields two of them: one
// for constructors and the general one.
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
        // The default's instructions must be emitted between begin_argument_default and
        // end_argument. The latter receives 1 and the type of the value when there is a default,
        // and zeros when there is none.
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
    // Bytes 0 to 2 hold the chain head, so b's default starts at 3. Each default takes five bytes,
    // which puts c's at 8 and the closing jump at 13.
    const int d1 = 3, d2 = 8, jump = 13;
    const std::vector<uint8_t> defaults = {
        op(F_PUSH_LOCAL_VARIABLE_LVALUE), 1, op(F_CONST1), op(F_ASSIGN), op(F_POP_VALUE),
        op(F_PUSH_LOCAL_VARIABLE_LVALUE), 2, op(F_CONST0), op(F_ASSIGN), op(F_POP_VALUE),
        op(F_JUMP)};
    EXPECT_EQ(std::vector<uint8_t>(r.prog->program + d1, r.prog->program + jump + 1), defaults);
    // The function's offset names its entry table, which follows the three-byte jump: 13 + 3 = 16.
    // The table occupies 16 to 21, and the body starts at 22.
    EXPECT_EQ(f->offset, jump + 3);
    // Slots 0 and 1 both lead to b's default, because a has none to run. Slot 2 leads to c's,
    // skipping the assignment that would overwrite a supplied b.
    EXPECT_EQ(u16_at(r.prog, f->offset), d1);
    EXPECT_EQ(u16_at(r.prog, f->offset + 2), d1);
    EXPECT_EQ(u16_at(r.prog, f->offset + 4), d2);
    // After the last default falls through, this jump carries control over the table, whose
    // addresses must not be executed as instructions.
    EXPECT_EQ(u16_at(r.prog, jump + 1), f->offset + 6);  // the body
    EXPECT_EQ(f->num_arg, 3);
    EXPECT_EQ(f->first_default, 1);
    EXPECT_EQ(f->num_local, 0);
    // NAME_STRICT_TYPES accompanies the declared return type here; the function begun with type 0
    // in the next test comes out without it.
    EXPECT_EQ(f->type_flags, TYPE_NUMBER | NAME_STRICT_TYPES);
}

// A collecting argument behaves like one with a default: it counts in num_arg, sets first_default,
// and gets generated code that assigns an empty array when nothing is left to collect.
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
    // The count is the largest number of locals in use, so l is still included although its block
    // has been left. Arguments are counted separately in num_arg.
    EXPECT_EQ(f->num_local, 1);
    EXPECT_EQ(f->type_flags, TYPE_MOD_TRUE_VARARGS);
    // F_AGGREGATE has a two-byte element count, zero here. The sequence is seven bytes long and
    // fills 3 to 9, hence the range compared below.
    const std::vector<uint8_t> argv = {op(F_PUSH_LOCAL_VARIABLE_LVALUE), 1, op(F_AGGREGATE), 0, 0,
                                       op(F_ASSIGN), op(F_POP_VALUE)};
    EXPECT_EQ(std::vector<uint8_t>(r.prog->program + 3, r.prog->program + 10), argv);
    EXPECT_EQ(u16_at(r.prog, f->offset), 3);
    EXPECT_EQ(u16_at(r.prog, f->offset + 2), 3);
}

// Entry addresses can only skip leading defaults, so a plain argument after a defaulted one is
// refused. The mistake gives one message and no program.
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
        // If the pending reference to this name outlived the prototype, assembly would fail with a
        // link error. A non-null program below therefore shows that both the bytes and the
        // relocation were dropped.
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
    // The size is back to the three-byte chain head, as if the default had not been compiled.
    EXPECT_EQ(after_prototype, 3u);
    ASSERT_NE(r.prog, nullptr) << r.err;
    EXPECT_EQ(r.prog->num_functions, 1);
    // The definition reuses the prototype's slot: there is still one function, its prototype flag
    // is cleared and its offset now points at real code.
    EXPECT_EQ(r.prog->functions[0].type_flags & NAME_PROTOTYPE, 0);
    EXPECT_NE(r.prog->functions[0].offset, 0);
    // One past the last argument means "no defaults". The prototype gave argument 0 a default, but
    // the definition, which has none, decides.
    EXPECT_EQ(r.prog->functions[0].first_default, 1);
}

TEST(CompileByHand, PrototypeRules) {
    struct prototype_case {
        const char *what;
        // A plain function pointer is enough because the lambdas below capture nothing.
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
             // The mismatched definition is reported and does not satisfy the prototype, so a
             // second message follows at the end. The expected text spells out the end of the
             // first and the start of the second, because msg() adds only the outermost prefix and
             // line suffix.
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
        // Each case gets a fresh library, so declarations and errors from one case cannot affect
        // the next.
        compile_mudlib lib;
        compile_result r = lib.compile_by_hand("a.c", c.declare);
        EXPECT_EQ(r.prog, nullptr) << c.what;
        EXPECT_EQ(r.err, msg("a.c", c.err, 1)) << c.what;
    }
}

// The same mismatch, none against one, is an error in PrototypeRules. TYPE_MOD_VARARGS on both
// declarations lifts it, and the definition's count is the one kept.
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
    // The starting value of -1 differs from the expected type, so the test fails if the assignment
    // inside the callback is not reached.
    int ctor_exact_types = -1;
    compile_result r = lib.compile_by_hand("a.c", [&] {
        while (yylex() != LEX_EOF) {
        }
        define_function("f", 0);
        define_function("g", TYPE_MOD_STATIC);  // a modifier is enough
        begin_function(".CTOR", 0);
        // exact_types is sampled while the constructor is open, as it describes the function being
        // compiled. A constructor written without a type is treated as void and escapes the
        // message that f gets.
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
        // The argument holds slot 0, so the shadowing local takes slot 1, and the lookup after it
        // must find the inner name.
        slots.push_back(add_local_name("a", TYPE_STRING));  // shadows the argument
        slots.push_back(lookup_local_name("a"));
        enter_block();
        slots.push_back(add_local_name("x", TYPE_NUMBER));
        add_local_name("x", TYPE_NUMBER);  // same depth: message, still added
        leave_block();
        // Leaving the block hides both x entries, so the lookup gives -1, and their slots become
        // free again.
        slots.push_back(lookup_local_name("x"));
        for (int i = 0; i < 125; i++) add_local_name(("l" + std::to_string(i)).c_str(), 0);
        // The argument, the inner a and 125 new names make 127. Had the slots of the closed block
        // stayed in use, the limit would have been reached before the loop ended.
        slots.push_back(current_number_of_locals);
        // At the limit the name is refused with a message and -1 is returned in place of a slot.
        slots.push_back(add_local_name("one_too_many", 0));
        leave_block();
        // The maximum survives leave_block, unlike the current count, and is read before the
        // function is closed.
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
    // Unbound names are also looked up in this object, so it has to be set before the program is
    // assembled.
    simul_efun_ob = find_object2("secure/simul_efun");
    ASSERT_NE(simul_efun_ob, nullptr);
    int call_g = 0, call_simul = 0, call_private = 0;
    compile_result r = lib.compile_by_hand("a.c", [&] {
        define_function("f", TYPE_VOID, [&] {
            // Relocation patches calls in place without changing their length, so offsets noted
            // during compilation can be used to inspect the finished program.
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
    // Functions are numbered in order of declaration: f is 0, g is 1, p is 2. g and p are both
    // defined after the call, so the opcode and index can be chosen only when the program is
    // assembled.
    EXPECT_EQ(byte_at(p, call_g), op(F_CALL_VIRT));
    EXPECT_EQ(byte_at(p, call_g + 1), 0);  // the program's own entry
    EXPECT_EQ(u16_at(p, call_g + 2), 1);   // g
    EXPECT_EQ(byte_at(p, call_g + 4), 2);  // the argument count stays
    EXPECT_EQ(byte_at(p, call_simul), op(F_CALL_SIMUL));
    EXPECT_EQ(byte_at(p, call_simul + 1), 0);
    // A call to the simul_efun object stores the function's name as an offset into the constant
    // strings, not a function index.
    EXPECT_STREQ(p->rodata + u16_at(p, call_simul + 2), "simul");
    // p differs from g in being private, which selects the non-virtual call opcode.
    EXPECT_EQ(byte_at(p, call_private), op(F_CALL_NON_VIRT));
    EXPECT_EQ(u16_at(p, call_private + 2), 2);
}

TEST(CompileByHand, UnresolvedCallsAreLinkErrors) {
    compile_mudlib lib;
    lib.load_by_hand("secure/simul_efun", [] {
        // A static function in the simul_efun object cannot be reached from other programs, so
        // calling it gives the same error as a name that does not exist.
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
    // Both bad calls are reported in one pass: the first failure does not stop the relocation of
    // the rest.
    EXPECT_EQ(r.num_errors, 2);
}

TEST(CompileByHand, JumpsToJumpsAreThreadedAndCyclesEnd) {
    compile_mudlib lib;
    int first = 0, second = 0, cycle_a = 0, final_target = 0;
    compile_result r = lib.compile_by_hand("a.c", [&] {
        define_function("f", TYPE_VOID, [&] {
            // A jump takes three bytes, so base + 3 is the address of the second jump. With base
            // at 6, the first jump goes to 9, the second to 12, and threading sends both straight
            // to 12.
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
    // emit_jump returns the address of the operand, one byte after the opcode, so subtracting 1
    // gives the address of the jump itself.
    int a = cycle_a - 1;
    int t = u16_at(r.prog, cycle_a);
    // Where the threading stops within the cycle is left open. What matters is that it ends and
    // that the target is still one of the two jumps.
    EXPECT_TRUE(t == a || t == a + 3) << t;
}

// Code addresses are stored in two bytes, so 65535 is the highest that fits. The loop keeps
// emitting well past that point, yet the message must appear once.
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
    // Each string is stored with its terminating zero: "abc" fills 0 to 3 and "de" 4 to 6. The
    // repeated "abc" returns its first offset, and the last string starts at 7, bringing the size
    // to 8.
    EXPECT_EQ(offsets, (std::vector<int>{0, 4, 0, 7}));
    EXPECT_EQ(r.prog->rodata_size, 8);
}

TEST(CompileByHand, CompilerStackOverflowIsReportedAndPopsGiveZero) {
    compile_mudlib lib;
    std::vector<int> popped;
    compile_result r = lib.compile_by_hand("a.c", [&] {
        // The values 1 to COMPILER_STACK_SIZE fill the stack exactly, so the next push is the one
        // that overflows.
        for (int i = 0; i < COMPILER_STACK_SIZE; i++) push_explicit(i + 1);
        push_explicit(-5);
        // The refused push still counts as a level. Its matching pop returns 0, and the pop after
        // that returns the last value really stored, so pushes and pops stay paired after the
        // error.
        popped.push_back(pop_address());
        popped.push_back(pop_address());
        // This pushes the current code address, which is 3 because nothing follows the chain head
        // yet.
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
        // With 90 characters of text there is no room left for the type's description, so it is
        // omitted whole and the text itself is not cut.
        type_error(std::string(90, 'x').c_str(), TYPE_MOD_STATIC | TYPE_STRING | TYPE_MOD_POINTER);
    });
    EXPECT_EQ(r.err, msg("a.c", "Bad assignment. Rhs: \"string \"", 1) +
                         msg("a.c", std::string(90, 'x'), 1));
}

}  // namespace
