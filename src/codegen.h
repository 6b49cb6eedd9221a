// Code generation for function bodies: statements, expressions, calls and
// function values.  The grammar (prelang.y / postlang.y) recognises the
// constructs; its actions call the routines below, which emit the code,
// check the types and report the errors.  The declarations half of the
// compiler (compiler.h) owns the symbol tables and the assembly.
//
// Expression values.  Every expression carries a compile-time type code
// (exec.h) with two additions: TYPE_MOD_LVALUE marks an assignable place
// whose push instruction is still in lvalue form, and TYPE_NO_VALUE is the
// type of a throw.  A place is described by an `lpc_expr` (lang.tab.h):
// its type, the code offset of its lvalue push instruction (-1 when there
// is none to rewrite) and the offset where its code starts.  Using the
// place as a value rewrites that one instruction in place, so the offset
// travels with the grammar's value instead of on a separate stack.
//
// Code addresses.  Placeholders are 16-bit operands patched later; labels
// (A_LABELS) chain their unresolved uses through the operand bytes.  Every
// patch is bounds-checked: after a syntax error the parser may abandon a
// construct half-way, and its saved offsets must not write outside the
// code.
#ifndef CODEGEN_H
#define CODEGEN_H

#include <cstdint>
#include <string>

#include "instrs.h"

// Flag on an expression type: the expression is a place in lvalue form.
constexpr int TYPE_MOD_LVALUE = 0x10;

// ---------------------------------------------------------------------------
// State of the function being compiled (saved and restored around loops and
// switches on the compiler stack).

extern int try_level;                 // try blocks around the current point
extern int current_break_address;     // label for break, 0 when none
extern int current_continue_address;  // label for continue, 0 when none
extern int break_try_level;
extern int continue_try_level;
extern int current_case_address;      // offset of the innermost F_SWITCH's kind byte, or 0
extern int zero_case_label;           // see the switch routines in codegen.cc
extern int current_case_number_heap;  // byte offsets in A_CASE_NUMBERS / A_CASE_STRINGS
extern int current_case_string_heap;

// Clears the state above; called at the start of every compilation and of
// every function.  Touches no work area.
void reset_codegen_state();

// The parser's token source: the lexer's next token with its value copied
// into yylval; the end of input is 0.
int parser_yylex();
// The parser's messages: yyerror, except that the parser's stack limit
// (bison's "memory exhausted") is reported as NESTED_TOO_DEEPLY.
void parser_yyerror(const char *msg);
inline constexpr const char NESTED_TOO_DEEPLY[] = "Expression or block nested too deeply";

// ---------------------------------------------------------------------------
// Labels, jumps and placeholders.

int make_label();
void set_label(int label, int address);
void ins_label(int label);
// Records the current code offset as a jump operand, for jump threading.
void add_jump();
// Writes a 16-bit value at a code offset (ignored outside the code).
void patch_short(int offset, int value);
// Emits `token` (a jump) with a zero operand; returns the operand's offset.
int emit_jump_placeholder(int token);
// Points the placeholder operand at `offset` at the current code end.
void patch_to_here(int offset);
// Emits `token` (a jump) with the known target `address`.
void gen_jump_to(int token, int address);
// Call after code was cut back (prototype bodies, initialiser chain):
// forgets the expression jumps recorded in the code removed.
void forget_code_after(int size);

// ---------------------------------------------------------------------------
// Types.

int compatible_types(int t1, int t2);
// "( t1 vs t2 )".
std::string get_two_types(int t1, int t2);
void add_arg_type(int type);
// Drops the newest n argument types.
void pop_arg_types(int n);

// Text owned by the code generator until the next function or compilation
// (qualified names, joined string constants).
char *pooled_string(const char *first, const char *second, const char *third);

// ---------------------------------------------------------------------------
// Expressions.  Routines named gen_* emit code and return the result type.

// A value expression of `type` whose code starts at `start`.
lpc_expr value_expr(int type, int start);
int gen_number(int64_t value);
int gen_real(double value);
int gen_string(const char *text);
// The place `name` (local, global, function value or undeclared).
lpc_expr gen_name_lvalue(const char *name);
// Turns a place into its value.
lpc_expr lvalue_to_value(lpc_expr place);
// p "[" i "]" as a place, after p's value and i's code.
lpc_expr gen_index_lvalue(lpc_expr p, int index_type);
// p "[" a ".." b "]"; `form` 0: both bounds, 1: "[..b]", 2: "[a..]".
int gen_range(int p_type, int low_type, int high_type, int form);
// Emits F_CONST0 for the missing low bound of "[..b]" (before b).
void gen_range_low_default();
int gen_assign(lpc_expr place, int op_token, int value_type);
int gen_incdec(lpc_expr place, int token);
int gen_unary(int token, int type);
int gen_cast(int to_type, int from_type);
int gen_binary(int token, int left, int right);
// a || b and a && b: after a, and after b.
int gen_logical_begin(int token);
int gen_logical_end(int jump, int left, int right);
// c ? a : b.  begin after c (returns the placeholder), middle after a,
// end after b; omit_middle after "?" ":" when a is left out.
int gen_cond_begin();
int gen_cond_middle(int jz_operand);
int gen_cond_omit_middle(int jz_operand);
int gen_cond_end(int jump_operand, int a, int b);
int gen_throw();
int gen_aggregate(int n);
int gen_m_aggregate(int pairs);
int gen_catch_begin();
int gen_catch_end(int operand);
// Checks a result argument of sscanf / parse_command.
void check_result_lvalue(lpc_expr place);
int gen_sscanf(int results);
int gen_parse_command(int results);

// ---------------------------------------------------------------------------
// Calls and function values.

// Emits the function value of a function name; 0 (nothing emitted) when
// the name is no function.
int handle_function_id(const char *name);
// name "(" args ")", after the n arguments.
int gen_name_call(const char *name, int n);
// p "(" args ")": p's code lies at [p.start, args_start), the arguments
// after it.
int gen_value_call(lpc_expr p, int args_start, int n);
// p "->" name: the name string, then (no call) the closure or the call.
void gen_arrow_name(const char *name);
int gen_arrow_closure();
int gen_call_other(int n);
// "operator" "(" op ")".
int gen_operator_closure(int op_token);
// The f of "&" f "(" ... ")": a name, or x "->" name.
int gen_papply_target_name(const char *name);
int gen_papply_target_arrow(const char *object_name, const char *fun);
int gen_papply_target_string(const char *object_file, const char *fun);
int gen_papply_target_expr(const char *fun);
void gen_papply_hole();
int gen_papply(int f_type, int n);
// "&" "->" name "(" ... ")".
void gen_call_other_closure_begin(const char *fun);
int gen_call_other_closure_end(int n);

// ---------------------------------------------------------------------------
// Statements.

void gen_pop_value();
// Local declarations: the basic type of the declaration being read, the
// slot of a declared local (-1 when refused), the lvalue push of a local
// before its initial value (also the loop variables of foreach), and the
// check and assignment after the value.
extern int local_declaration_type;
int declare_local(const char *name, int type);
void gen_local_lvalue(int slot);
void end_local_initializer(int slot, int value_type);
// "return;" (has_value 0), and "return e;" outside any try (after e).
// Inside a try, "return e;" is begin_return_value before e (the slot of
// the local that carries the value past the F_END_TRYs, or -1 outside a
// try) and gen_return_value after it.
void gen_return(int has_value, int value_type);
int begin_return_value();
void gen_return_value(int slot, int value_type);
void gen_break();
void gen_continue();
// Loops: begin saves the enclosing loop state and makes the labels.
void begin_loop();
void end_loop();
void set_continue_here();
void jump_to_continue();
void jump_when_zero_to_break();
void jump_to_break();
// foreach: after the collection; after the body.
void gen_foreach_begin(int mapping_loop);
void gen_foreach_end(int mapping_loop);
// try s1 catch (t v) s2.
int gen_try_begin();
int gen_try_end_body(int try_operand);
void gen_try_handler_slot(int try_operand, int slot);
// switch.
void begin_switch();
void end_switch();
// Case labels: a number constant or a string constant.
lpc_case_label case_number(int64_t value);
lpc_case_label case_string(const char *text);
void gen_case(lpc_case_label label);
void gen_case_range(lpc_case_label low, lpc_case_label high);
void gen_default();
// Constant folding of case label expressions.
int64_t fold_case_constant(int op_token, int64_t a, int64_t b);
int64_t fold_case_unary(int op_token, int64_t a);

#endif
