// The declaration half of the LPC compiler: the compiler's state for one
// compilation, the symbol tables (locals, own and inherited functions and
// variables), inheritance, function and variable definition, and the
// assembly of the finished program (`epilog`).
//
// The grammar (prelang.y / postlang.y) drives everything here through the
// calls below; the statement and expression code generator (codegen.cc)
// shares the compiler stack, the locals and the lookups.  One compilation
// runs at a time; the loader calls start_new_file, sets current_file,
// calls compile_file, calls end_new_file and then reads `prog`,
// `num_parse_error` (lex.h) and `inherit_file`.
//
// Names: every name given to these routines is borrowed; the routines take
// their own copies or shared-string references.
//
// compiler.cc calls reset_codegen_state, make_label, set_label,
// compatible_types, get_two_types and forget_code_after of codegen.h.
#ifndef COMPILER_H
#define COMPILER_H

#include <cstddef>
#include <cstdint>

struct program;
struct function;
struct mem_block;

// ---------------------------------------------------------------------------
// Limits.

constexpr int MAX_LOCAL = 127;              // locals (arguments included) of one function
constexpr int MAX_ARGUMENTS = 256;          // size of init_arg_stack
constexpr int COMPILER_STACK_SIZE = 8192;
constexpr int TYPE_OF_ARGUMENTS_START = 100;  // bytes of type_of_arguments at start
constexpr int FUNCTION_ABSTRACT = 0x40;     // type_flags bit of an abstract function
constexpr int MAX_MESSAGE_NAME = 99;        // messages built with a name are cut here
// A_ARGUMENT_INDEX entry of a function whose argument types are not kept.
constexpr uint32_t NO_ARGUMENT_TYPES = 0xFFFFFFFF;

// ---------------------------------------------------------------------------
// State of the compilation in progress.

extern program *prog;       // result of the last compilation, or null
extern char *inherit_file;  // owned; set when an inherited file must be loaded first
extern int link_errors;     // calls left unresolved at assembly
extern int has_inherited;   // 0 while only the implicit auto entries are in A_INHERITS
extern int exact_types;     // return type of the current function when type checking is on, else 0
extern int current_type;    // type of the declaration being read (set by the grammar)
extern int true_varargs;    // TYPE_MOD_TRUE_VARARGS while the current function has "...", else 0
extern int is_ctor;         // the current function is the constructor (".CTOR")
extern int is_dtor;         // ... the destructor (".DTOR")
extern int return_label;    // label of the current function's return point
extern int first_default_arg;  // arguments before the first one with a default
extern int current_arg;        // arguments declared so far in the current function

// Code offset of the default-argument code of each argument, the entry
// table of the function being defined.
extern int init_arg_stack[MAX_ARGUMENTS];
extern int init_arg_stack_index;

// Locals in scope, arguments first; slot = position.  The names are owned
// copies.
extern char *local_names[MAX_LOCAL];
extern int type_of_locals[MAX_LOCAL];
extern int local_blockdepth[MAX_LOCAL];
extern int current_number_of_locals;
extern int max_number_of_locals;  // most locals at any point of the current function
extern int block_depth;

extern int comp_stack[COMPILER_STACK_SIZE];
extern int comp_stackp;

// Compile-time types of the arguments of the calls being compiled, 16-bit
// codes appended by codegen's add_arg_type (`current_size` counts bytes).
// compile_file empties it and gives it TYPE_OF_ARGUMENTS_START bytes.
extern struct mem_block type_of_arguments;

// Code offset of the open F_JUMP operand at the end of the global
// initialiser chain, and its value at the start of a compilation (1: the
// operand of the F_JUMP at offset 0).
extern int last_initializer_end;
extern int first_last_initializer_end;

// Results of the last successful defined_function (the run-time lookup
// reports through the same names).  For a function of the program being
// compiled: inherit = the index its own inherit entry will get (the
// current number of entries), prog = null.
extern int function_inherit_found;
extern int function_index_found;
extern program *function_prog_found;
extern unsigned short function_type_mod_found;

// Results of the last successful check_declared: OWN_VARIABLE_FOUND for a
// variable of the program being compiled, else its inherit entry index.
// (The code names own variables with the inherit byte OWN_VARIABLES, 255,
// but entry 255 is a real entry here, so the marker differs.)
constexpr int OWN_VARIABLE_FOUND = -1;
extern int variable_inherit_found;
extern int variable_index_found;
extern int variable_type_mod_found;

// ---------------------------------------------------------------------------
// Compilation and assembly.

// Compiles the file the lexer was started on; the result is left in `prog`
// (null after errors or a pending inherit).  Runs prolog, yyparse and
// epilog.
void compile_file();
// The part of compile_file before the parser runs: resets the state,
// prepares the work areas, emits the initialiser chain head, inherits the
// auto program and opens the implicit include.
void prolog();
// Assembles the program from the work areas (called by compile_file).
void epilog();

// ---------------------------------------------------------------------------
// Messages.

// yyerror of a printf-formatted message, cut to MAX_MESSAGE_NAME characters.
void yyerrorf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// msg + ": \"<type>\"" when that fits in 100 characters, else msg alone.
void type_error(const char *msg, int type);

// ---------------------------------------------------------------------------
// Inheritance.

// The one-byte inherit operand that names inherit table entry `index`.
// Calls and bound closures reach entries up to MAX_INHERIT_OPERAND,
// variables one fewer (OWN_VARIABLES names the running program's own).
// An entry out of reach is the compile error "Too many inherited programs
// (inherit entry %d out of reach)" and gives 0.
uint8_t inherit_operand(int index, bool for_variable);

// The whole inherit statement: `file` is the joined string constant,
// `modifiers` the TYPE_MOD_* bits before "inherit", `label` the identifier
// after the string or null.  Returns 1 when the parse must stop at once
// (the file is not loaded or out of date: inherit_file is set; the grammar
// then does YYACCEPT), else 0 (also after an error, which is reported).
int handle_inherit(const char *file, int modifiers, const char *label);
// Appends `from`'s inherit table under the label `name`, with the nomask
// checks and the propagation of `type` to the entries copied.
void copy_inherits(program *from, int type, const char *name);
// 1 when the loaded object of `from` and of everything it inherits still
// uses that program; otherwise destructs the stale object and returns 0.
int check_inherits(program *from);

// ---------------------------------------------------------------------------
// Global variables.

// Adds a global variable; returns its index.  "Missing type" (a
// declaration without type word or modifier) is the grammar's to report.
int define_variable(const char *name, int type);
// Initialiser of global variable `index`: begin_... before the value's
// code (links the chain and pushes the variable as an lvalue), end_...
// after it with the value's type (type check under strict_types, assign,
// new open chain end).
void begin_variable_initializer(int index);
void end_variable_initializer(int index, int value_type);

// ---------------------------------------------------------------------------
// Function definitions, in the order the grammar calls them:
//
//   type ["*"] name "(" { begin_function(name, type); }
//       arguments: per argument
//           type ["*"] name          { slot = add_argument(name, type); }
//           [ "=" { begin_argument_default(slot); } value ]
//                                    { end_argument(slot, has_default, value_type); }
//       or "..."                     { add_vararg_argument(); }
//   ")" { end_arguments(); }
//   body: ";"                        end_function_body(FUNCTION_BODY_PROTOTYPE, 0, nullptr)
//         block                      end_function_body(FUNCTION_BODY_BLOCK, 0, nullptr)
//         "=" number ";"             end_function_body(FUNCTION_BODY_ABSTRACT, number, nullptr)
//         "=" string ";"             end_function_body(FUNCTION_BODY_NATIVE, 0, string)
//
// `name` is the identifier, or ".CTOR" for "<<" and ".DTOR" for ">>".
// `type` is the modifiers OR the basic type (with TYPE_MOD_POINTER for
// "*"); 0 when neither a type word nor a modifier was written.  Arguments
// live at block depth 0; the body's block (enter_block at "{") is depth 1.

enum function_body_kind {
    FUNCTION_BODY_PROTOTYPE,
    FUNCTION_BODY_BLOCK,
    FUNCTION_BODY_ABSTRACT,
    FUNCTION_BODY_NATIVE,
};

// After the name: resets the per-function state (also codegen's), makes
// the return label, sets is_ctor / is_dtor and exact_types.
void begin_function(const char *name, int type);
// Each argument: declares it as a local and records its entry table
// offset; returns its slot (-1 when refused).
int add_argument(const char *name, int type);
// Emits the lvalue push of the argument's slot before its default value.
void begin_argument_default(int slot);
// After the argument (and its default value's code, if `has_default`):
// type check, assignment, and the "non default argument defined after
// default one" rule.
void end_argument(int slot, int has_default, int value_type);
// A "..." parameter: the local "argv" collecting the surplus arguments.
void add_vararg_argument();
// After ")": writes the entry table and declares the prototype, so that
// the body may call the function.
void end_arguments();
// After the body: defines the function by its body kind (or drops the
// code of a prototype), then resets the locals and the constructor flags.  `number` is the abstract body's
// number, `native_name` the native body's string.
void end_function_body(int kind, int64_t number, const char *native_name);

// Declares or defines function `name` of the program being built (all
// redeclaration, nomask and argument-count rules); returns its index in
// A_FUNCTIONS, or -1 when the declaration was refused with an error.
int define_new_function(const char *name, int num_arg, int num_local, int offset, int type_flags,
                        int first_default);

// ---------------------------------------------------------------------------
// Name resolution.

// Resolves a function name, bare, "::name" (inherited only) or
// "label::name" ("this::name" is the bare name).  Returns 1 and sets the
// function_*_found results, or 0 when there is no such function.
int defined_function(const char *name);
// The function record that the last successful defined_function found: in
// A_FUNCTIONS for an own function (valid until A_FUNCTIONS grows), else
// in function_prog_found's table.
function *found_function();
// A global variable (own first, then inherited, private inherited ones
// not visible): its type with the combined modifiers, or -1; sets the
// variable_*_found results.
int check_declared(const char *name);
// The type of the global variable found by that lookup, or -1.
int verify_declared(const char *name);

// Slot of a local in scope (newest first), or -1.
int lookup_local_name(const char *name);
// Declares a local at the current block depth; returns its slot, or -1
// when there are already MAX_LOCAL locals ("Too many local variables").
int add_local_name(const char *name, int type);
// "{" and "}" of a block: leaving drops the locals declared inside.
void enter_block();
void leave_block();

// ---------------------------------------------------------------------------
// Constant strings and the compiler stack.

// Offset of `s` in rodata, storing it unless an equal string is there.
unsigned short store_prog_string(const char *s);

void push_address();      // pushes the current code size
void push_explicit(int v);
int pop_address();        // fatal on an empty stack

// Shrinks the code to `size` bytes, dropping the line-number entries,
// relocations and jump records of the code removed.
void truncate_code(size_t size);

#endif
