// The compiler's work areas and code emission, the function hash table and
// the assembly of a finished program from the work areas.
//
// A program is built in 19 growable work areas, one per table, and only at
// the end copied into its final three blocks (load_segments), driven by
// descriptor tables that name the program fields by offset.  That keeps
// the finished image compact (no slack capacity, three allocations per
// program) and lets the compiler append to each table without knowing how
// large the others will get.
#include "work_areas.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "instrs.h"
#include "main.h"
#include "simulate.h"

struct mem_block mem_block[NUMAREAS];

// ===========================================================================
// Work areas and code emission

void release_reloc_names() {
    struct mem_block *mb = &mem_block[A_RELOC];
    if (mb->block == nullptr) return;
    reloc *r = reinterpret_cast<reloc *>(mb->block);
    size_t n = mb->current_size / sizeof(reloc);
    for (size_t i = 0; i < n; i++) {
        free(r[i].name);
        r[i].name = nullptr;
    }
}

void free_work_areas() {
    release_reloc_names();
    for (struct mem_block &mb : mem_block) {
        free(mb.block);
        mb.block = nullptr;
        mb.current_size = 0;
        mb.max_size = 0;
    }
}

void init_work_areas() {
    free_work_areas();
    for (struct mem_block &mb : mem_block) {
        mb.block = static_cast<char *>(xalloc(WORK_AREA_START_SIZE));
        mb.current_size = 0;
        mb.max_size = WORK_AREA_START_SIZE;
    }
}

void add_to_mem_block(int n, const void *data, size_t size) {
    struct mem_block *mb = &mem_block[n];
    size_t need = mb->current_size + size;
    if (need > mb->max_size) {
        size_t cap = mb->max_size ? mb->max_size : WORK_AREA_START_SIZE;
        while (cap < need) cap *= 2;
        mb->block = static_cast<char *>(xrealloc(mb->block, cap));
        mb->max_size = cap;
    }
    if (size == 0) return;
    if (data)
        memcpy(mb->block + mb->current_size, data, size);
    else
        memset(mb->block + mb->current_size, 0, size);
    mb->current_size = need;
}

void ins_byte(uint8_t b) {
    struct mem_block *mb = &mem_block[A_PROGRAM];
    if (mb->current_size < mb->max_size)
        mb->block[mb->current_size++] = static_cast<char>(b);
    else
        add_to_mem_block(A_PROGRAM, &b, 1);
}

void ins_short(int v) {
    uint8_t bytes[2] = {static_cast<uint8_t>(v & 0xff), static_cast<uint8_t>((v >> 8) & 0xff)};
    add_to_mem_block(A_PROGRAM, bytes, 2);
}

void ins_f_byte(int token) {
    int i = instr_index(token);
    // The compiler only emits instruction tokens; anything below the first
    // one would be decoded as a different instruction.
    if (i < 0 || i > 0xffff) fatal("ins_f_byte: token %d is not an instruction.\n", token);
    if (i < OPCODE_EXT_LIMIT) {
        ins_byte(static_cast<uint8_t>(i));
    } else {
        ins_byte(0);  // F_EXT
        ins_short(i);
    }
}

void store_line_number_info(int file, int line) {
    struct mem_block *mb = &mem_block[A_LINENUMBERS];
    uint16_t code = static_cast<uint16_t>(current_program_size());
    if (mb->current_size >= sizeof(lineno)) {
        lineno last;
        char *where = mb->block + mb->current_size - sizeof(lineno);
        memcpy(&last, where, sizeof last);
        if (last.code == code) {
            last.file = static_cast<uint16_t>(file);
            last.lineno = static_cast<uint32_t>(line);
            memcpy(where, &last, sizeof last);
            return;
        }
    }
    lineno entry{code, static_cast<uint16_t>(file), static_cast<uint32_t>(line)};
    add_to_mem_block(A_LINENUMBERS, &entry, sizeof entry);
}

void remember_include(const char *path) {
    struct stat st;
    if (stat(path, &st) == -1) fatal("LIB not able to stat open file\n");
    char stamp[32];
    int len = snprintf(stamp, sizeof stamp, "%ld:", static_cast<long>(st.st_mtime));
    add_to_mem_block(A_INCLUDES, stamp, static_cast<size_t>(len));
    add_to_mem_block(A_INCLUDES, path, strlen(path) + 1);
}

void store_reloc_data(int type, int address, const char *name, int value, int modifier) {
    reloc r;
    r.name = string_copy(name);
    r.value = value;
    r.address = static_cast<uint16_t>(address);
    r.type = static_cast<uint8_t>(type);
    r.modifier = static_cast<uint8_t>(modifier);
    add_to_mem_block(A_RELOC, &r, sizeof r);
}

// ===========================================================================
// Function hash table

void hash_func(int size, function *functions, function_hash *hash) {
    if (size <= 0) return;
    // Slot and chain indexes are 16-bit; the compiler refuses more
    // functions than they can hold before assembly.
    DRIVER_CHECK(size <= MAX_FUNCTIONS);
    for (int i = 0; i < size; i++) {
        hash[i].name = nullptr;
        hash[i].next_hashed_function = -1;
        hash[i].func_index = -1;
    }
    // Every function that finds its home slot free sits there, so chains
    // start at the home slots; the others fill the remaining slots in
    // order and are linked onto the end of the chain of their home slot,
    // found through `tail` so that linking stays constant time.
    std::vector<int> collisions;
    std::vector<int> tail(static_cast<size_t>(size), -1);
    for (int j = 0; j < size; j++) {
        int home = static_cast<int>(function_name_hash(functions[j].name) % size);
        if (hash[home].name == nullptr) {
            hash[home].name = functions[j].name;
            hash[home].func_index = static_cast<int16_t>(j);
            functions[j].hash_idx = static_cast<int16_t>(home);
            tail[home] = home;
        } else {
            collisions.push_back(j);
        }
    }
    int free_slot = 0;
    for (int j : collisions) {
        while (hash[free_slot].name != nullptr) free_slot++;
        hash[free_slot].name = functions[j].name;
        hash[free_slot].func_index = static_cast<int16_t>(j);
        functions[j].hash_idx = static_cast<int16_t>(free_slot);
        int home = static_cast<int>(function_name_hash(functions[j].name) % size);
        hash[tail[home]].next_hashed_function = static_cast<int16_t>(free_slot);
        tail[home] = free_slot;
    }
}

// ===========================================================================
// Segment assembly

// The descriptor tables name program fields by offset; entry sizes are
// those of this build's records, so counts are entries, not bytes.
#define PROG_FIELD(f) static_cast<int>(offsetof(program, f))

static section_desc header_sections[] = {
    {A_HEADER, -1, -1, static_cast<int>(sizeof(program))},
    {A_INHERITS, PROG_FIELD(inherit), PROG_FIELD(num_inherited), static_cast<int>(sizeof(inherit))},
    {A_FUNC_HASH, PROG_FIELD(func_hash), -1, static_cast<int>(sizeof(function_hash))},
    {-1, -1, -1, 0},
};
static section_desc exec_sections[] = {
    {A_PROGRAM, PROG_FIELD(program), PROG_FIELD(program_size), 1},
    {A_RODATA, PROG_FIELD(rodata), PROG_FIELD(rodata_size), 1},
    {A_FUNCTIONS, PROG_FIELD(functions), PROG_FIELD(num_functions),
     static_cast<int>(sizeof(function))},
    {A_VARIABLES, PROG_FIELD(variable_names), PROG_FIELD(num_variables),
     static_cast<int>(sizeof(variable))},
    {A_CFUN, PROG_FIELD(cfuns), -1, static_cast<int>(sizeof(cfun_desc))},
    {-1, -1, -1, 0},
};
static section_desc debug_sections[] = {
    {A_LINENUMBERS, PROG_FIELD(line_numbers), PROG_FIELD(sizeof_line_numbers),
     static_cast<int>(sizeof(lineno))},
    {A_INCLUDES, PROG_FIELD(include_files), PROG_FIELD(sizeof_include_files), 1},
    {-1, -1, -1, 0},
};

segment_desc segm_desc[] = {
    {-1, -1, PROG_FIELD(total_size), header_sections},
    {PROG_FIELD(program), -1, PROG_FIELD(exec_size), exec_sections},
    {PROG_FIELD(line_numbers), -1, PROG_FIELD(debug_size), debug_sections},
    {-1, -1, -1, nullptr},
};

#undef PROG_FIELD

static size_t round8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

// Field writes go through memcpy: the record is addressed by byte offset.
static void set_pointer_field(program *prog, int offset, char *value) {
    if (offset >= 0) memcpy(reinterpret_cast<char *>(prog) + offset, &value, sizeof value);
}
static void set_u16_field(program *prog, int offset, size_t value) {
    uint16_t v = static_cast<uint16_t>(value);
    if (offset >= 0) memcpy(reinterpret_cast<char *>(prog) + offset, &v, sizeof v);
}
static void set_int_field(program *prog, int offset, size_t value) {
    int v = static_cast<int>(value);
    if (offset >= 0) memcpy(reinterpret_cast<char *>(prog) + offset, &v, sizeof v);
}

// Allocates one segment's block and copies its sections in.
static char *build_segment(const segment_desc *seg, struct mem_block *mb, size_t *size) {
    size_t total = 0;
    for (const section_desc *s = seg->sections; s->section != -1; s++)
        total += round8(mb[s->section].current_size);
    char *block = static_cast<char *>(xalloc(total ? total : 1));
    size_t pos = 0;
    for (const section_desc *s = seg->sections; s->section != -1; s++) {
        size_t bytes = mb[s->section].current_size;
        if (bytes) memcpy(block + pos, mb[s->section].block, bytes);
        pos += round8(bytes);
    }
    *size = total;
    return block;
}

// Writes the pointer and count fields of one segment's sections.
static void link_segment(program *prog, const segment_desc *seg, struct mem_block *mb,
                         char *block, size_t size) {
    set_pointer_field(prog, seg->ptr_offset, block);
    set_int_field(prog, seg->size_offset, size);
    size_t pos = 0;
    for (const section_desc *s = seg->sections; s->section != -1; s++) {
        size_t bytes = mb[s->section].current_size;
        set_pointer_field(prog, s->ptr_offset, block + pos);
        set_u16_field(prog, s->num_offset, bytes / static_cast<size_t>(s->ent_size));
        pos += round8(bytes);
    }
}

program *load_segments(segment_desc *seg, struct mem_block *mb) {
    constexpr int MAX_SEGMENTS = 8;
    char *blocks[MAX_SEGMENTS];
    size_t sizes[MAX_SEGMENTS];
    int n = 0;
    for (; seg[n].sections != nullptr; n++) {
        DRIVER_CHECK(n < MAX_SEGMENTS);
        blocks[n] = build_segment(&seg[n], mb, &sizes[n]);
    }
    DRIVER_CHECK(n > 0 && seg[0].sections[0].section == A_HEADER);
    DRIVER_CHECK(mb[A_HEADER].current_size >= sizeof(program));
    program *prog = reinterpret_cast<program *>(blocks[0]);
    for (int i = 0; i < n; i++) link_segment(prog, &seg[i], mb, blocks[i], sizes[i]);
    return prog;
}

