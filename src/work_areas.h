// The compiler's work areas: the growable buffers in which one
// compilation builds every table of its program, code emission into them,
// the source-position and include records the lexer adds, relocation
// records, and the assembly of the finished program (its function hash
// table and its three blocks).  Private to the compiler (lex.cc,
// compiler.cc, codegen.cc, the grammar and the native-module linker);
// nothing here survives a compilation except the program it assembles.
//
// Ownership.  The blocks belong to the work-area table: init_work_areas
// gives each one a fresh block, free_work_areas releases them.  The names
// held by records in A_FUNCTIONS, A_VARIABLES and A_INHERITS are shared
// strings that the compiler hands over to the program at assembly; the
// relocation names are owned copies released here.
#ifndef WORK_AREAS_H
#define WORK_AREAS_H

#include <cstddef>
#include <cstdint>

#include "exec.h"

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
// The areas.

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
// The opcode of grammar token `token` (index = instr_index(token)): one
// byte for an index below OPCODE_EXT_LIMIT, else F_EXT (0) and the 16-bit
// index.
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

#endif
