// The compiled program image: the `program` record and the tables it owns,
// the compile-time type codes and the encoding of the code stream, shared
// by the compiler (which builds programs in the work areas of
// work_areas.h) and the interpreter (which runs them).
//
// Ownership.  A finished program is exactly three allocations: the header
// block (the `program` record itself, followed by its inherit table and
// its function hash table), the execution block (code, `rodata`, the
// function and variable tables, the native links; `program` points at its
// start) and the debug block (line numbers and include records;
// `line_numbers` points at its start).  `name` is a separate owned copy.
// The program holds one shared-string reference for every function name,
// variable name and inherit name in its tables (the hash slots borrow the
// function names), and one program reference on every inherited program
// (all inherit entries but the last, which is the program itself).
// `free_prog` returns all of these when the last reference goes.
#ifndef EXEC_H
#define EXEC_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "lint.h"

// Compile-time basic types (low bits of a type code).  Plain constants, not
// enumerators, because codes are or-ed with the modifier bits below.
constexpr int TYPE_UNKNOWN = 0;
constexpr int TYPE_NUMBER = 1;
constexpr int TYPE_STRING = 2;
constexpr int TYPE_VOID = 3;
constexpr int TYPE_OBJECT = 4;
constexpr int TYPE_ANY = 5;
constexpr int TYPE_MAPPING = 6;
constexpr int TYPE_FLOAT = 7;
constexpr int TYPE_FUNCTION = 8;
constexpr int TYPE_NO_VALUE = 9;  // compiler-internal: an expression that yields nothing

// Modifier and flag bits above the basic type.
constexpr int NAME_STRICT_TYPES = 0x10;
constexpr int NAME_PROTOTYPE = 0x20;
constexpr int INHERIT_DUPLICATE = 0x80;
constexpr int TYPE_MOD_STATIC = 0x100;
constexpr int TYPE_MOD_NO_MASK = 0x200;
constexpr int TYPE_MOD_POINTER = 0x400;
constexpr int TYPE_MOD_PRIVATE = 0x800;
constexpr int TYPE_MOD_PUBLIC = 0x1000;
constexpr int TYPE_MOD_VARARGS = 0x2000;
constexpr int TYPE_MOD_TRUE_VARARGS = 0x4000;

// The modifiers a function lookup reports for the function it found.
constexpr int TYPE_MOD_MASK = TYPE_MOD_STATIC | TYPE_MOD_NO_MASK | TYPE_MOD_PRIVATE |
                              TYPE_MOD_PUBLIC | TYPE_MOD_VARARGS | TYPE_MOD_TRUE_VARARGS;
// Bits cleared to get the basic part of a type code for printing.
constexpr int TYPE_PRINT_CLEAR = TYPE_MOD_MASK | TYPE_MOD_POINTER | NAME_STRICT_TYPES |
                                 NAME_PROTOTYPE | 0x40;

// Program flags, set from the pragmas of the same names.
constexpr uint8_t PROG_NO_CLONE = 1;
constexpr uint8_t PROG_NO_INHERIT = 2;
constexpr uint8_t PROG_NO_SHADOW = 4;
constexpr uint8_t PROG_RESIDENT = 8;

// One function defined or declared in the program's own source.
struct function {
    uint64_t num_calls;
    double time_spent;
    double tot_time_spent;
    double avg_time;
    double avg_tot_time;
    double avg_calls;
    double last_call_update;
    char *name;         // shared string, owned by the program
    int16_t hash_idx;   // slot in func_hash, -1 before hashing
    uint16_t type_flags;
    uint16_t offset;    // entry table of the function's code; 0 if only declared
    uint8_t num_local;
    int8_t num_arg;
    int8_t first_default;
};

// One slot of the function hash table; the name is borrowed from the
// function record.
struct function_hash {
    char *name;                    // null in a free slot
    int16_t next_hashed_function;  // next slot of the chain, -1 at the end
    int16_t func_index;
};

struct variable {
    char *name;  // shared string, owned by the program
    uint16_t type;
};

struct inherit {
    ::program *prog;  // one program reference, except in the program's own entry
    char *name;       // shared string, owned by the program
    uint16_t variable_index_offset;
    uint16_t type;    // inherit modifiers, plus INHERIT_DUPLICATE
};

// Code from offset `code` on belongs to line `lineno` of file `file`
// (0 = the program's own source, n = the n-th include record).
struct lineno {
    uint16_t code;
    uint16_t file;
    uint32_t lineno;
};

// Link of a native module's variable to the declaring program's variable.
struct cfun_desc {
    int16_t inh;  // inherit index relative to the program's own entry
    int16_t idx;
};

struct rodata_sstring {
    char *str;  // null: empty slot
    uint32_t offset;
};

struct program {
    char *program;  // code block: start of the execution segment
    char *name;     // owned copy
    ::program *next_all;
    ::program *prev_all;
    ::lineno *line_numbers;  // start of the debug segment
    ::function *functions;
    function_hash *func_hash;
    char *rodata;
    variable *variable_names;
    ::inherit *inherit;
    cfun_desc *cfuns;
    uint16_t *argument_types;  // null in a finished program
    uint16_t *type_start;      // null in a finished program
    char *include_files;
    object *clones;
    double cpu;
    double cpu_avg;
    double last_avg_update;
    int ref;
    int swap_num;
    long num_clones;
    unsigned time_of_ref;
    int total_size;  // header segment bytes
    int debug_size;  // debug segment bytes
    int exec_size;   // execution segment bytes
    int load_time;
    int id_number;
    int swap_lineno_index;
    int mod_time;
    uint16_t dtor_index;
    uint16_t ctor_index;
    uint16_t debug_flags;
    uint16_t program_size;
    uint16_t num_functions;
    uint16_t rodata_size;
    uint16_t num_variables;
    uint16_t num_inherited;
    uint16_t sizeof_line_numbers;
    uint16_t sizeof_include_files;
    uint16_t sizeof_argument_types;
    uint8_t flags;
    // Shared strings of the rodata constants F_STRING has pushed, found by
    // offset (open addressing, `string_cache_mask` + 1 slots, null until the
    // first push).  The program holds one reference to each cached string;
    // free_prog returns them.  Only counted programs (ref > 0) cache, as
    // only they are ever released.
    rodata_sstring *string_cache;
    uint32_t string_cache_mask;
    uint32_t string_cache_used;
    // Translations of the statements the dispatch loop runs as one step
    // (interpret_quick.h); null until the first is looked up.
    struct quick_table *quick;
};

// ---------------------------------------------------------------------------
// Code-stream encoding.  The code generator writes and the interpreter
// reads exactly these widths and marks; every limit below is checked where
// a table or an operand is filled, with the compile error next to it.

// Opcodes: an instruction index below OPCODE_EXT_LIMIT is one byte, any
// other is F_EXT (0) followed by the index as unsigned 16-bit.
constexpr int OPCODE_EXT_LIMIT = 256;

// "None" in a 16-bit index field: ctor_index, dtor_index, a call of a
// function not yet known, a closure's function index.
constexpr uint16_t NO_INDEX = 0xFFFF;

// Code offsets ("addr" operands, lineno.code, function.offset) are
// unsigned 16-bit, so is every table count of the program record.
constexpr size_t MAX_CODE_SIZE = 0xFFFF;
constexpr size_t MAX_RODATA_SIZE = 0xFFFF;
constexpr size_t MAX_TABLE_ENTRIES = 0xFFFF;  // line numbers, include bytes, inherits
// The function hash keeps slot and chain indexes as signed 16-bit.
constexpr int MAX_FUNCTIONS = 0x7FFF;
// Variable operands are one byte and the pair (OWN_VARIABLES, 255) marks
// an undefined variable, so a program declares at most 255 variables; an
// object's variable block is addressed by 16-bit offsets.
constexpr int MAX_PROGRAM_VARIABLES = 255;
constexpr int MAX_OBJECT_VARIABLES = 0xFFFF;

// Count operands (arguments of a call, values taken by sscanf, papply) are
// one byte; element counts of F_AGGREGATE and F_M_AGGREGATE 16-bit.
constexpr int MAX_COUNT_OPERAND = 255;
constexpr int MAX_AGGREGATE_OPERAND = 0xFFFF;

// Inherit operands are one byte.  F_IDENTIFIER and F_PUSH_IDENTIFIER_LVALUE
// use OWN_VARIABLES for the running program's own variables, so inherited
// variables are reached through entries 0 to 254 only; calls and bound
// closures reach entries 0 to 255.
constexpr int MAX_INHERIT_OPERAND = 255;
constexpr uint8_t OWN_VARIABLES = 255;
constexpr uint8_t UNDEFINED_VARIABLE_INDEX = 255;  // with OWN_VARIABLES
// A call of an undefined function until assembly binds it.
constexpr uint8_t UNBOUND_CALL_INHERIT = 255;

// F_SWITCH operands: kind byte, table start, table end, default address.
constexpr int SWITCH_KIND_AT = 0;
constexpr int SWITCH_TABLE_AT = 1;
constexpr int SWITCH_TABLE_END_AT = 3;
constexpr int SWITCH_DEFAULT_AT = 5;
constexpr uint8_t SWITCH_NUMBERS = 0;
constexpr uint8_t SWITCH_STRINGS = 1;
constexpr uint8_t SWITCH_KIND_PENDING = 0xFF;  // while the body is compiled
// Switch table entries: signed 64-bit key, then the 16-bit address.
constexpr int CASE_ENTRY_SIZE = 10;
constexpr int CASE_ENTRY_ADDRESS_AT = 8;
constexpr uint16_t CASE_RANGE_LOW = 0xFFFF;  // address of a range's low entry

// F_BUILD_CLOSURE kinds (the first six equal the closure types they build).
constexpr uint8_t BUILD_CLOSURE_NAMED = 1;     // u8 inherit, u16 function: not read
constexpr uint8_t BUILD_CLOSURE_SIMUL = 2;
constexpr uint8_t BUILD_CLOSURE_EFUN = 3;      // u16 token
constexpr uint8_t BUILD_CLOSURE_OBJECT = 4;
constexpr uint8_t BUILD_CLOSURE_COMPOSE = 5;
constexpr uint8_t BUILD_CLOSURE_PLACEHOLDER = 6;
constexpr uint8_t BUILD_CLOSURE_EXACT = 7;     // u8 inherit, u16 function

// ---------------------------------------------------------------------------
// Function hash table.

// Slot-independent hash of a shared-string reference; a name's home slot
// in a hash table of `size` slots is function_name_hash(name) % size.
inline uintptr_t function_name_hash(const char *name) {
    uintptr_t a = reinterpret_cast<uintptr_t>(name);
    return (a >> 18) ^ ((a >> 2) & 0xFFFF);
}

// ---------------------------------------------------------------------------
// Program list and references.

extern program *prog_list;  // newest registered program; circular list
extern int total_num_prog_blocks;
extern int total_prog_block_size;
extern int total_program_size;

// Puts the program at the head of prog_list.
void register_program(program *prog);
// One more reference (none for a count of 0); `from` names the holder.
void reference_prog(program *prog, const char *from);
// Drops one reference.  At 0 the program leaves prog_list (if it was on
// it), the statistics shrink, every name reference and every inherited
// program reference is returned, and the three blocks, the name and the
// record are freed, as are the cached rodata strings.  A count of 0 is left
// alone.
void free_prog(program *prog);
// The rodata text at `offset` as a shared string with one more reference
// (for F_STRING); counted programs keep it cached for their lifetime.
char *prog_rodata_sstring(program *prog, unsigned offset);
// The slow half of prog_rodata_sstring: every probe after the first slot.
char *probe_string_cache(program *prog, unsigned offset);

// ---------------------------------------------------------------------------
// Texts for messages.

// "/<file> Line: <n>" for a code offset, whole whatever the length of the
// file name.
std::string inner_get_srccode_position(int offset, const lineno *table, int count,
                                       const char *include_files, const char *file_name);
// The same for a program; the empty text for a null program.
std::string get_srccode_position(int offset, const program *prog);

// The printed form of a type code ("int ", "static string * ");
// TYPE_NO_VALUE prints as "no value ".  A basic part above TYPE_NO_VALUE
// is fatal.
std::string get_type_name(int type);

// The code block as bytes for the interpreter's pc.
inline unsigned char *program_code(const program *p) {
    return reinterpret_cast<unsigned char *>(p->program);
}

#endif
