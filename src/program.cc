// The program image: the compiler's work areas and code emission, the
// source-position tables, the function hash table, assembly of a finished
// program from the work areas, the program list and the release of
// programs, and the printing of type codes.
//
// A program is built in 19 growable work areas, one per table, and only at
// the end copied into its final three blocks (load_segments), driven by
// descriptor tables that name the program fields by offset.  That keeps
// the finished image compact (no slack capacity, three allocations per
// program) and lets the compiler append to each table without knowing how
// large the others will get.
#include "exec.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "main.h"
#include "mstring.h"
#include "simulate.h"

struct mem_block mem_block[NUMAREAS];

program *prog_list;
int total_num_prog_blocks;
int total_prog_block_size;
int total_program_size;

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
    int i = token - 258;
    // The compiler only emits instruction tokens; anything below the first
    // one would be decoded as a different instruction.
    if (i < 0 || i > 0xffff) fatal("ins_f_byte: token %d is not an instruction.\n", token);
    if (i <= 255) {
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
    for (int i = 0; i < size; i++) {
        hash[i].name = nullptr;
        hash[i].next_hashed_function = -1;
        hash[i].func_index = -1;
    }
    // Every function that finds its home slot free sits there, so chains
    // start at the home slots; the others fill the remaining slots in
    // order and are linked onto the chain of their home slot.
    std::vector<int> collisions;
    for (int j = 0; j < size; j++) {
        int home = static_cast<int>(function_name_hash(functions[j].name) % size);
        if (hash[home].name == nullptr) {
            hash[home].name = functions[j].name;
            hash[home].func_index = static_cast<int16_t>(j);
            functions[j].hash_idx = static_cast<int16_t>(home);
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
        int k = static_cast<int>(function_name_hash(functions[j].name) % size);
        while (hash[k].next_hashed_function != -1) k = hash[k].next_hashed_function;
        hash[k].next_hashed_function = static_cast<int16_t>(free_slot);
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

// ===========================================================================
// Program list and release

void register_program(program *prog) {
    if (prog_list == nullptr) {
        prog->next_all = prog->prev_all = prog;
    } else {
        prog->next_all = prog_list;
        prog->prev_all = prog_list->prev_all;
        prog_list->prev_all->next_all = prog;
        prog_list->prev_all = prog;
    }
    prog_list = prog;
}

void reference_prog(program *prog, const char *from) {
    if (prog->ref != 0) prog->ref++;
    if (d_flag & 0x200)
        debug_message("reference_prog: %s ref %d (%s)\n", prog->name ? prog->name : "", prog->ref,
                      from);
}

static void unlink_program(program *prog) {
    if (prog->next_all == nullptr) return;  // never registered
    if (prog->next_all == prog) {
        prog_list = nullptr;
    } else {
        if (prog_list == prog) prog_list = prog->next_all;
        prog->prev_all->next_all = prog->next_all;
        prog->next_all->prev_all = prog->prev_all;
    }
    prog->next_all = prog->prev_all = nullptr;
}

static void free_name(char *name) {
    if (name) free_sstring(name);
}

// ===========================================================================
// Shared strings of rodata constants

// Sized from the number of texts in rodata (each ends in a NUL), at most
// half full so that a probe always ends at an empty slot.
static void allocate_string_cache(program *prog) {
    size_t texts = 0;
    for (size_t i = 0; i < prog->rodata_size; i++) texts += prog->rodata[i] == '\0';
    size_t slots = 8;
    while (slots < 2 * texts) slots *= 2;
    prog->string_cache = static_cast<rodata_sstring *>(xalloc(slots * sizeof(rodata_sstring)));
    memset(prog->string_cache, 0, slots * sizeof(rodata_sstring));
    prog->string_cache_mask = static_cast<uint32_t>(slots - 1);
    prog->string_cache_used = 0;
}

// The search and the insertion behind a miss in the first slot probed.
char *probe_string_cache(program *prog, unsigned offset) {
    const char *text = prog->rodata + offset;
    if (prog->ref <= 0) return make_sstring(text);
    if (!prog->string_cache) allocate_string_cache(prog);
    uint32_t mask = prog->string_cache_mask;
    for (uint32_t i = offset & mask;; i = (i + 1) & mask) {
        rodata_sstring &slot = prog->string_cache[i];
        if (slot.str && slot.offset == offset) {
            reference_sstring(slot.str);
            return slot.str;
        }
        if (slot.str) continue;
        // Offsets inside a text (never emitted by the compiler) could
        // outnumber the texts; those are not cached once half the slots
        // are taken.
        if (2 * (prog->string_cache_used + 1) > mask + 1) return make_sstring(text);
        slot.str = make_sstring(text);  // the cache's reference
        slot.offset = offset;
        prog->string_cache_used++;
        reference_sstring(slot.str);
        return slot.str;
    }
}

char *prog_rodata_sstring(program *prog, unsigned offset) {
    if (prog->string_cache) {
        const rodata_sstring &slot = prog->string_cache[offset & prog->string_cache_mask];
        if (slot.offset == offset && slot.str) {
            reference_sstring(slot.str);
            return slot.str;
        }
    }
    return probe_string_cache(prog, offset);
}

static void free_string_cache(program *prog) {
    if (!prog->string_cache) return;
    for (uint32_t i = 0; i <= prog->string_cache_mask; i++)
        if (prog->string_cache[i].str) free_sstring(prog->string_cache[i].str);
    free(prog->string_cache);
    prog->string_cache = nullptr;
}

void free_prog(program *prog) {
    if (d_flag & 0x200) debug_message("free_prog: %s\n", prog->name ? prog->name : "");
    if (prog->ref == 0) return;
    if (--prog->ref > 0) return;
    if (prog->ref < 0) fatal("Negative ref count for prog ref.\n");
    unlink_program(prog);
    total_program_size -= prog->exec_size;
    total_prog_block_size -= prog->total_size;
    total_num_prog_blocks -= 1;
    for (int i = 0; i < prog->num_functions; i++) free_name(prog->functions[i].name);
    for (int i = 0; i < prog->num_variables; i++) free_name(prog->variable_names[i].name);
    // The last entry is the program itself and holds no reference to it.
    for (int i = 0; i < prog->num_inherited; i++) {
        if (i < prog->num_inherited - 1 && prog->inherit[i].prog) free_prog(prog->inherit[i].prog);
        free_name(prog->inherit[i].name);
    }
    free_string_cache(prog);
    free(prog->name);
    free(prog->program);
    free(prog->line_numbers);
    free(prog);
}

// ===========================================================================
// Texts for messages

constexpr size_t POSITION_BUF_SIZE = 200;
static char position_buf[POSITION_BUF_SIZE];

// Entry with the greatest code not above `offset`; the first entry for an
// offset before it.
static int find_line_entry(int offset, const lineno *table, int count) {
    if (offset >= table[count - 1].code) return count - 1;
    int lo = 0, hi = count - 1;  // table[hi].code > offset
    while (hi - lo > 1) {
        int mid = (lo + hi) / 2;
        if (table[mid].code <= offset)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

// The path of include record `n` (from 1): the text after its first ':'.
static const char *include_path(const char *records, int n) {
    const char *rec = records;
    for (int k = 1; k < n; k++) rec += strlen(rec) + 1;
    const char *colon = strchr(rec, ':');
    return colon ? colon + 1 : rec;
}

char *inner_get_srccode_position(int offset, lineno *table, int count, char *include_files,
                                 char *file_name) {
    // A program without line records (one assembled by hand) is reported
    // as line 0 of its own file.
    const char *file = file_name ? file_name : "";
    unsigned line = 0;
    if (count > 0 && table) {
        const lineno &entry = table[find_line_entry(offset, table, count)];
        line = entry.lineno;
        if (entry.file != 0 && include_files) file = include_path(include_files, entry.file);
    }
    snprintf(position_buf, sizeof position_buf, "/%s Line: %d", file, static_cast<int>(line));
    return position_buf;
}

char *get_srccode_position(int offset, program *prog) {
    if (prog == nullptr) {
        position_buf[0] = '\0';
        return position_buf;
    }
    return inner_get_srccode_position(offset, prog->line_numbers, prog->sizeof_line_numbers,
                                      prog->include_files, prog->name);
}

char *get_type_name(int type) {
    static const char *const basic_words[] = {
        "unknown", "int", "string", "void", "object", "mixed", "mapping", "float", "function",
        "no value",
    };
    static char buf[64];
    unsigned basic = static_cast<unsigned>(type) & ~static_cast<unsigned>(TYPE_PRINT_CLEAR);
    if (basic > TYPE_NO_VALUE) fatal("Bad type\n");
    buf[0] = '\0';
    if (type & TYPE_MOD_STATIC) strcat(buf, "static ");
    if (type & TYPE_MOD_NO_MASK) strcat(buf, "nomask ");
    if (type & TYPE_MOD_PRIVATE) strcat(buf, "private ");
    if (type & TYPE_MOD_PUBLIC) strcat(buf, "public ");
    if (type & TYPE_MOD_VARARGS) strcat(buf, "varargs ");
    strcat(buf, basic_words[basic]);
    strcat(buf, " ");
    if (type & TYPE_MOD_POINTER) strcat(buf, "* ");
    return buf;
}
