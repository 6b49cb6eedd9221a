// The program image at run time: the program list and the release of
// programs, the shared strings of rodata constants, the texts of source
// positions and the printing of type codes.  Programs are built in the
// compiler's work areas and assembled there (work_areas.cc); from then on
// a program changes only in its counts, its profile and its string cache.
#include "exec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "main.h"
#include "interpret_quick.h"
#include "mstring.h"
#include "simulate.h"

program *prog_list;
int total_num_prog_blocks;
int total_prog_block_size;
int total_program_size;

// Bit of the -d mask that traces program references in the debug log.
constexpr int DEBUG_PROGRAM_REFS = 0x200;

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
    if (d_flag & DEBUG_PROGRAM_REFS)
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
    if (d_flag & DEBUG_PROGRAM_REFS) debug_message("free_prog: %s\n", prog->name ? prog->name : "");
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
    free_quick_table(prog);
    free(prog->name);
    free(prog->program);
    free(prog->line_numbers);
    free(prog);
}

// ===========================================================================
// Texts for messages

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

std::string inner_get_srccode_position(int offset, const lineno *table, int count,
                                       const char *include_files, const char *file_name) {
    // A program without line records (one assembled by hand) is reported
    // as line 0 of its own file.
    const char *file = file_name ? file_name : "";
    unsigned line = 0;
    if (count > 0 && table) {
        const lineno &entry = table[find_line_entry(offset, table, count)];
        line = entry.lineno;
        if (entry.file != 0 && include_files) file = include_path(include_files, entry.file);
    }
    return std::string("/") + file + " Line: " + std::to_string(static_cast<int>(line));
}

std::string get_srccode_position(int offset, const program *prog) {
    if (prog == nullptr) return std::string();
    return inner_get_srccode_position(offset, prog->line_numbers, prog->sizeof_line_numbers,
                                      prog->include_files, prog->name);
}

std::string get_type_name(int type) {
    static const char *const basic_words[] = {
        "unknown", "int", "string", "void", "object", "mixed", "mapping", "float", "function",
        "no value",
    };
    unsigned basic = static_cast<unsigned>(type) & ~static_cast<unsigned>(TYPE_PRINT_CLEAR);
    if (basic > TYPE_NO_VALUE) fatal("Bad type\n");
    std::string text;
    if (type & TYPE_MOD_STATIC) text += "static ";
    if (type & TYPE_MOD_NO_MASK) text += "nomask ";
    if (type & TYPE_MOD_PRIVATE) text += "private ";
    if (type & TYPE_MOD_PUBLIC) text += "public ";
    if (type & TYPE_MOD_VARARGS) text += "varargs ";
    text += basic_words[basic];
    text += ' ';
    if (type & TYPE_MOD_POINTER) text += "* ";
    return text;
}
