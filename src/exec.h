// The compiled program image: the `program` record and the tables it owns,
// the compile-time type codes, and the compiler's work areas from which a
// finished program is assembled.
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
};

// A call whose callee was not bound when it was compiled.
struct reloc {
    char *name;  // owned copy, released by the assembler or free_work_areas
    int value;
    uint16_t address;  // code offset of the byte after the call's opcode
    uint8_t type;      // always RELOC_FUNCTION_CALL
    uint8_t modifier;
};
constexpr uint8_t RELOC_FUNCTION_CALL = 2;

// ---------------------------------------------------------------------------
// Work areas of the compiler.

enum : int {
    A_HEADER = 0,
    A_PROGRAM = 1,
    A_FUNCTIONS = 2,
    A_RODATA = 3,
    A_VARIABLES = 4,
    A_LINENUMBERS = 5,
    A_INHERITS = 6,
    A_ARGUMENT_TYPES = 7,
    A_ARGUMENT_INDEX = 8,
    A_INCLUDES = 9,
    A_RELOC = 10,
    A_FUNC_HASH = 11,
    A_CFUN = 12,
    A_CASE_NUMBERS = 13,
    A_CASE_STRINGS = 14,
    A_SPARE = 15,
    A_STRTAB = 16,
    A_LABELS = 17,
    A_JUMPS = 18,
    NUMAREAS = 19,
};

constexpr size_t WORK_AREA_START_SIZE = 4096;

// A growable byte buffer; `max_size` doubles whenever an append would not
// fit.  The block is owned by the work-area table.
struct mem_block {
    char *block;
    size_t current_size;
    size_t max_size;
};

extern struct mem_block mem_block[NUMAREAS];

// Starts every work area empty with WORK_AREA_START_SIZE bytes of capacity,
// releasing whatever a previous compilation left.  Called at the start of
// every compilation.
void init_work_areas();
// Releases every work area (and any relocation name still in A_RELOC);
// afterwards all blocks are null.  Safe to call more than once.
void free_work_areas();
// Frees the names of the relocation records in A_RELOC and clears them.
void release_reloc_names();

// Appends `size` bytes to work area `n` (zero bytes when `data` is null).
void add_to_mem_block(int n, const void *data, size_t size);
void ins_byte(uint8_t b);
// Low byte first.
void ins_short(int v);
// The opcode of grammar token `token` (index = token - 258): one byte for
// an index up to 255, else F_EXT (0) and the 16-bit index.
void ins_f_byte(int token);
inline size_t current_program_size() { return mem_block[A_PROGRAM].current_size; }

// Code from the current end of A_PROGRAM on belongs to (file, line); an
// entry at the same code offset is overwritten.
void store_line_number_info(int file, int line);
// Appends "<mtime>:<path>" and a NUL to A_INCLUDES; fatal when the file
// cannot be stat'ed.
void remember_include(const char *path);
// Appends a relocation record holding a private copy of `name`.
void store_reloc_data(int type, int address, const char *name, int value, int modifier);

// ---------------------------------------------------------------------------
// Assembly.

// Slot-independent hash of a shared-string reference; a name's home slot
// in a hash table of `size` slots is function_name_hash(name) % size.
inline uintptr_t function_name_hash(const char *name) {
    uintptr_t a = reinterpret_cast<uintptr_t>(name);
    return (a >> 18) ^ ((a >> 2) & 0xFFFF);
}

// Builds the `size`-slot hash table of `functions[0 .. size-1]` and sets
// every function's hash_idx.
void hash_func(int size, function *functions, function_hash *hash);

// A section: work area `section` is copied into its segment; its start is
// stored at byte `ptr_offset` of the program record (a pointer field) and
// bytes / `ent_size` at `num_offset` (a 16-bit field).  -1 = no field; a
// list ends with `section` -1.
struct section_desc {
    int section;
    int ptr_offset;
    int num_offset;
    int ent_size;
};
// A segment: one block holding its sections; the block pointer goes to
// `ptr_offset` and its size to `size_offset` (int fields).  The list ends
// with null `sections`.  `swap_idx_offset` is carried but never used.
struct segment_desc {
    int ptr_offset;
    int swap_idx_offset;
    int size_offset;
    section_desc *sections;
};

// Header, execution and debug segments; the first section of the first
// segment is the program record image in A_HEADER.
extern segment_desc segm_desc[];

// Assembles the program from the work areas `mb`: one block per segment,
// sections at multiples of 8 bytes.  The header block becomes the returned
// record, with every pointer, count and size field set; the other fields
// are those of the image in A_HEADER.  The work areas are left as they are.
program *load_segments(segment_desc *seg, struct mem_block *mb);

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

// "/<file> Line: <n>" for a code offset, in a static 200-byte buffer that
// the next call overwrites.
char *inner_get_srccode_position(int offset, lineno *table, int count, char *include_files,
                                 char *file_name);
// The same for a program; the empty text for a null program.
char *get_srccode_position(int offset, program *prog);

// The printed form of a type code ("int ", "static string * "), in a
// static buffer; TYPE_NO_VALUE prints as "no value ".  A basic part above
// TYPE_NO_VALUE is fatal.
char *get_type_name(int type);

// The code block as bytes for the interpreter's pc.
inline unsigned char *program_code(const program *prog) {
    return reinterpret_cast<unsigned char *>(prog->program);
}

#endif
