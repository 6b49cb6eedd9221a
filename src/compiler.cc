// Declarations, inheritance and program assembly.
//
// A compilation appends to the work areas of exec.h while the grammar
// reads the source: inherit entries as inherit statements are met,
// variables and functions as they are declared, code as it is generated.
// Nothing is resolved late except calls to functions defined further down
// (relocations) and the constructor; `epilog` then binds those, builds the
// program's own inherit entry and hash table and copies everything into
// the three blocks of the finished program.
//
// Ownership while compiling: every name in A_FUNCTIONS, A_VARIABLES and
// A_INHERITS is one shared-string reference, handed over to the program at
// assembly (and returned by free_prog).  Inherit entries hold no program
// reference until assembly takes one for each.  If an LPC error unwinds a
// compilation (a master apply called from the lexer, a destruction in
// check_inherits), the guard in compile_file returns the names and frees
// the work areas, so nothing leaks and `prog` stays null.
#include "compiler.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "codegen.h"
#include "instrs.h"
#include "interface.h"
#include "lex.h"
#include "main.h"
#include "mstring.h"
#include "object.h"
#include "simul_efun.h"
#include "simulate.h"
#include "work_areas.h"

program *prog;
char *inherit_file;
int link_errors;
int has_inherited;
int exact_types;
int current_type;
int true_varargs;
int is_ctor;
int is_dtor;
int return_label;
int first_default_arg;
int current_arg;
int init_arg_stack[MAX_ARGUMENTS];
int init_arg_stack_index;
char *local_names[MAX_LOCAL];
int type_of_locals[MAX_LOCAL];
int local_blockdepth[MAX_LOCAL];
int current_number_of_locals;
int max_number_of_locals;
int block_depth;
int comp_stack[COMPILER_STACK_SIZE];
int comp_stackp;
struct mem_block type_of_arguments;
int last_initializer_end;
int first_last_initializer_end;

int function_inherit_found;
int function_index_found;
program *function_prog_found;
unsigned short function_type_mod_found;
int variable_inherit_found;
int variable_index_found;
int variable_type_mod_found;

// The function being defined, between begin_function and
// end_function_body.
static char *function_name;       // owned copy
static int function_type;         // modifiers and return type as declared
static size_t function_start;     // code size at begin_function
static int function_table_offset; // its entry table
static int function_index;        // from the prototype declaration; -1 if refused
static bool seen_default;         // an argument with a default was declared

static int next_program_id = 1;

// The own functions by their shared names, so that a lookup of an own
// function does not scan A_FUNCTIONS.  Entries are never removed during a
// compilation (a definition of a prototype overwrites it in place).
static std::unordered_map<const char *, int> own_functions;

// Offsets of the constant strings stored so far, by text, so that
// store_prog_string finds an equal string without scanning rodata.
static std::unordered_map<std::string, uint16_t> own_strings;

// The function limit was reported in this compilation.
static bool too_many_functions;

constexpr int BASIC_TYPE_MASK = 0x0f;
constexpr int MAX_JUMP_HOPS = 64;

// ===========================================================================
// Work-area access

template <class T>
static T *area(int n) {
    return reinterpret_cast<T *>(mem_block[n].block);
}
template <class T>
static int area_count(int n) {
    return static_cast<int>(mem_block[n].current_size / sizeof(T));
}
static uint8_t *code() { return reinterpret_cast<uint8_t *>(mem_block[A_PROGRAM].block); }
static int read_u16(size_t at) { return code()[at] | (code()[at + 1] << 8); }
static void write_u16(size_t at, int v) {
    code()[at] = static_cast<uint8_t>(v & 0xff);
    code()[at + 1] = static_cast<uint8_t>((v >> 8) & 0xff);
}
static uint8_t opcode(int token) { return static_cast<uint8_t>(instr_index(token)); }
static int num_inherit_entries() { return area_count<inherit>(A_INHERITS); }
// Entries a program brings along when inherited (at least itself).
static int sub_table_size(const program *p) { return p->num_inherited > 0 ? p->num_inherited : 1; }

// ===========================================================================
// Messages

void yyerrorf(const char *fmt, ...) {
    char buf[MAX_MESSAGE_NAME + 1];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    yyerror(buf);
}

void type_error(const char *msg, int type) {
    std::string text = std::string(msg) + ": \"" + get_type_name(type) + "\"";
    yyerror(text.size() < 100 ? text.c_str() : msg);
}


// ===========================================================================
// Compiler stack, constant strings, code truncation

void push_explicit(int v) {
    if (comp_stackp >= COMPILER_STACK_SIZE)
        yyerror("Compiler stack overflow");
    else
        comp_stack[comp_stackp] = v;
    comp_stackp++;
}

void push_address() { push_explicit(static_cast<int>(current_program_size())); }

int pop_address() {
    if (comp_stackp == 0) fatal("Compiler stack underflow.\n");
    comp_stackp--;
    return comp_stackp >= COMPILER_STACK_SIZE ? 0 : comp_stack[comp_stackp];
}

unsigned short store_prog_string(const char *s) {
    auto found = own_strings.find(s);
    if (found != own_strings.end()) return found->second;
    size_t len = strlen(s) + 1;
    if (mem_block[A_RODATA].current_size + len > MAX_RODATA_SIZE) {
        // rodata_size is 16-bit, so the area must stay within it; the
        // compilation has failed, and restarting keeps every offset in
        // range.
        yyerror("Too large rodata segment!\n");
        mem_block[A_RODATA].current_size = 0;
        mem_block[A_STRTAB].current_size = 0;
        own_strings.clear();
        if (len > MAX_RODATA_SIZE) return 0;
    }
    uint16_t offset = static_cast<uint16_t>(mem_block[A_RODATA].current_size);
    add_to_mem_block(A_RODATA, s, len);
    add_to_mem_block(A_STRTAB, &offset, sizeof offset);
    own_strings.emplace(s, offset);
    return offset;
}

// The line-number entries describing removed code collapse into one entry
// at the new end, the newest (it names the line being read), so that the
// table stays in increasing code order.
static void truncate_line_numbers(size_t size) {
    lineno *table = area<lineno>(A_LINENUMBERS);
    int n = area_count<lineno>(A_LINENUMBERS);
    int keep = n;
    while (keep > 0 && table[keep - 1].code >= size) keep--;
    if (keep == n) return;
    lineno newest = table[n - 1];
    newest.code = static_cast<uint16_t>(size);
    table[keep] = newest;
    mem_block[A_LINENUMBERS].current_size = (keep + 1) * sizeof(lineno);
}

// Relocations and jump records inside removed code would patch whatever
// code is emitted there later.
static void truncate_fixups(size_t size) {
    reloc *relocs = area<reloc>(A_RELOC);
    int n = area_count<reloc>(A_RELOC), kept = 0;
    for (int i = 0; i < n; i++) {
        if (relocs[i].address >= size)
            free(relocs[i].name);
        else
            relocs[kept++] = relocs[i];
    }
    mem_block[A_RELOC].current_size = kept * sizeof(reloc);
    uint32_t *jumps = area<uint32_t>(A_JUMPS);
    n = area_count<uint32_t>(A_JUMPS);
    kept = 0;
    for (int i = 0; i < n; i++)
        if (jumps[i] < size) jumps[kept++] = jumps[i];
    mem_block[A_JUMPS].current_size = kept * sizeof(uint32_t);
}

void truncate_code(size_t size) {
    if (size >= current_program_size()) return;
    mem_block[A_PROGRAM].current_size = size;
    truncate_line_numbers(size);
    truncate_fixups(size);
    forget_code_after(static_cast<int>(size));
}

// ===========================================================================
// Local variables

static void drop_locals_to(int n) {
    while (current_number_of_locals > n) {
        current_number_of_locals--;
        free(local_names[current_number_of_locals]);
        local_names[current_number_of_locals] = nullptr;
    }
}

int lookup_local_name(const char *name) {
    for (int i = current_number_of_locals - 1; i >= 0; i--)
        if (strcmp(local_names[i], name) == 0) return i;
    return -1;
}

int add_local_name(const char *name, int type) {
    int older = lookup_local_name(name);
    if (older >= 0 && local_blockdepth[older] == block_depth)
        yyerrorf("redefinition of variable '%s'", name);
    if (current_number_of_locals >= MAX_LOCAL) {
        yyerror("Too many local variables");
        return -1;
    }
    int slot = current_number_of_locals++;
    local_names[slot] = string_copy(name);
    type_of_locals[slot] = type;
    local_blockdepth[slot] = block_depth;
    if (current_number_of_locals > max_number_of_locals)
        max_number_of_locals = current_number_of_locals;
    return slot;
}

void enter_block() { block_depth++; }

void leave_block() {
    block_depth--;
    int n = current_number_of_locals;
    while (n > 0 && local_blockdepth[n - 1] > block_depth) n--;
    drop_locals_to(n);
}

// ===========================================================================
// Name resolution

static int combine_modifiers(int inherit_type, int function_flags) {
    int f = function_flags & TYPE_MOD_MASK;
    int i = inherit_type & TYPE_MOD_MASK;
    if (f & TYPE_MOD_PRIVATE) i &= ~TYPE_MOD_PUBLIC;
    if (f & TYPE_MOD_PUBLIC) i &= ~TYPE_MOD_PRIVATE;
    return f | i;
}

// Searches a finished program and everything it inherits for the shared
// name `s`, the program itself first, then its inherits from the last;
// `*k` is the index in p's own inherit table.
static bool search_program(program *p, const char *s, int *k, int *index) {
    for (int i = p->num_inherited - 1; i >= 0; i--) {
        program *q = i == p->num_inherited - 1 ? p : p->inherit[i].prog;
        if (q == nullptr || q->num_functions == 0) continue;
        int slot = static_cast<int>(function_name_hash(s) % q->num_functions);
        for (; slot >= 0; slot = q->func_hash[slot].next_hashed_function) {
            if (q->func_hash[slot].name == s) {
                *k = i;
                *index = q->func_hash[slot].func_index;
                return true;
            }
        }
    }
    return false;
}

struct qualified_name {
    std::string label;    // empty: no label
    bool inherited_only;  // "::name" or "label::name"
    const char *base;     // the function name proper
};

static qualified_name split_name(const char *name) {
    qualified_name q{"", false, name};
    const char *colons = strstr(name, "::");
    if (colons == nullptr) return q;
    q.base = colons + 2;
    q.label.assign(name, colons);
    q.inherited_only = q.label != "this";
    if (!q.inherited_only) q.label.clear();
    return q;
}

static bool find_own_function(const char *s) {
    auto found = own_functions.find(s);
    if (found == own_functions.end()) return false;
    int i = found->second;
    function_inherit_found = num_inherit_entries();
    function_index_found = i;
    function_prog_found = nullptr;
    function_type_mod_found =
        static_cast<unsigned short>(area<function>(A_FUNCTIONS)[i].type_flags & TYPE_MOD_MASK);
    return true;
}

// Direct inherits are found from the last entry down, stepping over each
// entry's own sub-table.
static bool find_inherited_function(const char *s, const std::string &label) {
    inherit *tab = area<inherit>(A_INHERITS);
    for (int i = num_inherit_entries() - 1; i >= 0; i -= sub_table_size(tab[i].prog)) {
        program *p = tab[i].prog;
        int k, index;
        if (!label.empty() && strcmp(tab[i].name, label.c_str()) != 0) continue;
        if (!search_program(p, s, &k, &index)) continue;
        int at = i - p->num_inherited + 1 + k;
        function_inherit_found = at;
        function_index_found = index;
        function_prog_found = tab[at].prog;
        function_type_mod_found = static_cast<unsigned short>(
            combine_modifiers(tab[at].type, tab[at].prog->functions[index].type_flags));
        return true;
    }
    return false;
}

int defined_function(const char *name) {
    qualified_name q = split_name(name);
    const char *s = find_sstring(q.base);
    if (s == nullptr) return 0;
    if (!q.inherited_only && find_own_function(s)) return 1;
    return find_inherited_function(s, q.label) ? 1 : 0;
}

function *found_function() {
    if (function_prog_found == nullptr) return &area<function>(A_FUNCTIONS)[function_index_found];
    return &function_prog_found->functions[function_index_found];
}

// Own variables first (the newest declaration wins), then the inherited
// programs from the last entry; an inherited private variable is
// invisible.  Returns the variable's declared type, or -1.
static int find_variable(const char *name) {
    const char *s = find_sstring(name);
    if (s == nullptr) return -1;
    variable *own = area<variable>(A_VARIABLES);
    for (int j = area_count<variable>(A_VARIABLES) - 1; j >= 0; j--) {
        if (own[j].name != s) continue;
        variable_inherit_found = OWN_VARIABLE_FOUND;
        variable_index_found = j;
        variable_type_mod_found = own[j].type & TYPE_MOD_MASK;
        return own[j].type;
    }
    inherit *tab = area<inherit>(A_INHERITS);
    for (int i = num_inherit_entries() - 1; i >= 0; i--) {
        program *p = tab[i].prog;
        for (int j = p->num_variables - 1; j >= 0; j--) {
            const variable &v = p->variable_names[j];
            if (v.name != s || (v.type & TYPE_MOD_PRIVATE)) continue;
            variable_inherit_found = i;
            variable_index_found = j;
            variable_type_mod_found = combine_modifiers(tab[i].type, v.type);
            return v.type;
        }
    }
    return -1;
}

int check_declared(const char *name) {
    int type = find_variable(name);
    if (type == -1) return -1;
    return (type & ~TYPE_MOD_MASK) | variable_type_mod_found;
}

int verify_declared(const char *name) { return find_variable(name); }

// ===========================================================================
// Inheritance

// Entries of p's inherit table that p inherited directly, in table order:
// walking down from the second-to-last entry, each entry's own sub-table
// is stepped over.
static std::vector<int> direct_inherits(const program *p) {
    std::vector<int> out;
    for (int i = p->num_inherited - 2; i >= 0; i -= sub_table_size(p->inherit[i].prog))
        out.push_back(i);
    std::reverse(out.begin(), out.end());
    return out;
}

// The constructor and destructor belong to their program alone: they are
// called by index for every program of an object and never overridden, so
// a nomask inherit does not freeze them.
static bool is_special_function(const char *name) { return name[0] == '.'; }

static void check_nomask_redefinitions(program *from, int type) {
    for (int j = 0; j < from->num_variables; j++) {
        const variable &v = from->variable_names[j];
        if (!((v.type | type) & TYPE_MOD_NO_MASK)) continue;
        if (check_declared(v.name) == -1) continue;
        if (variable_inherit_found != OWN_VARIABLE_FOUND &&
            area<inherit>(A_INHERITS)[variable_inherit_found].prog == from)
            continue;
        yyerrorf("Redefinition of no_mask variable %s in program %s.\n", v.name, from->name);
    }
    for (int j = 0; j < from->num_functions; j++) {
        const function &f = from->functions[j];
        if (!((f.type_flags | type) & TYPE_MOD_NO_MASK) || is_special_function(f.name)) continue;
        if (!defined_function(f.name) || function_prog_found == from) continue;
        yyerrorf("Redefinition of no_mask function %s in program %s.\n", f.name, from->name);
    }
}

namespace {
// One program of an inheritance tree being walked, with the direct
// inherits of it still to visit.  The walks keep these on a heap stack:
// the depth of inheritance is the source's to choose.
struct inherit_walk {
    program *prog;
    int type;
    const char *name;
    std::vector<int> children;  // direct_inherits(prog)
    size_t next = 0;
    object *ob = nullptr;       // check_inherits: the program's object
};
}  // namespace

// Appends from's table in its own order: each program after everything it
// inherits, with the nomask checks of a program made before its subtree is
// copied.
void copy_inherits(program *from, int type, const char *name) {
    if (!has_inherited) {
        // Only the implicit auto entries are there; the program inherited
        // now brings the auto program with it.
        inherit *tab = area<inherit>(A_INHERITS);
        for (int i = num_inherit_entries() - 1; i >= 0; i--) free_sstring(tab[i].name);
        mem_block[A_INHERITS].current_size = 0;
        has_inherited = 1;
    }
    std::vector<inherit_walk> stack;
    check_nomask_redefinitions(from, type);
    stack.push_back({from, type, name, direct_inherits(from), 0, nullptr});
    while (!stack.empty()) {
        inherit_walk &top = stack.back();
        if (top.next < top.children.size()) {
            const inherit &sub = top.prog->inherit[top.children[top.next++]];
            int sub_type = top.type;
            if (sub.type & TYPE_MOD_PRIVATE) sub_type &= ~TYPE_MOD_PUBLIC;
            if (sub.type & TYPE_MOD_PUBLIC) sub_type &= ~TYPE_MOD_PRIVATE;
            sub_type |= sub.type & ~INHERIT_DUPLICATE;
            check_nomask_redefinitions(sub.prog, sub_type);
            stack.push_back({sub.prog, sub_type, sub.name, direct_inherits(sub.prog), 0, nullptr});
            continue;
        }
        inherit entry{top.prog, make_sstring(top.name), 0, static_cast<uint16_t>(top.type)};
        add_to_mem_block(A_INHERITS, &entry, sizeof entry);
        stack.pop_back();
    }
}

// The object named by the program's file name (without ".c"), when it
// still uses that program.
static object *object_of(const program *p) {
    size_t len = strlen(p->name);
    std::string object_name(p->name, len >= 2 ? len - 2 : 0);
    object *ob = find_object2(object_name.c_str());
    return ob && ob->prog == p ? ob : nullptr;
}

// Walks the tree depth first.  When a program is stale, every program on
// the path above it loses its resident flag and its object is destructed,
// nearest first, so that each gets compiled again.
int check_inherits(program *from) {
    object *ob = object_of(from);
    if (ob == nullptr) return 0;
    std::vector<inherit_walk> stack;
    stack.push_back({from, 0, nullptr, direct_inherits(from), 0, ob});
    while (!stack.empty()) {
        inherit_walk &top = stack.back();
        if (top.next == top.children.size()) {
            stack.pop_back();
            continue;
        }
        program *sub = top.prog->inherit[top.children[top.next++]].prog;
        if (object *sub_ob = object_of(sub)) {
            stack.push_back({sub, 0, nullptr, direct_inherits(sub), 0, sub_ob});
            continue;
        }
        while (!stack.empty()) {
            inherit_walk stale = std::move(stack.back());
            stack.pop_back();
            stale.prog->flags &= static_cast<uint8_t>(~PROG_RESIDENT);
            destruct_object(stale.ob);
        }
        return 0;
    }
    return 1;
}

uint8_t inherit_operand(int index, bool for_variable) {
    int limit = for_variable ? OWN_VARIABLES - 1 : MAX_INHERIT_OPERAND;
    if (index >= 0 && index <= limit) return static_cast<uint8_t>(index);
    yyerrorf("Too many inherited programs (inherit entry %d out of reach)", index);
    return 0;
}

static void set_inherit_file(const char *file) {
    free(inherit_file);
    inherit_file = string_copy(file);
}

// The label of `inherit "dir/name.c";`: "name".
static std::string default_label(const char *file) {
    const char *base = strrchr(file, '/');
    base = base ? base + 1 : file;
    return std::string(base, strcspn(base, "."));
}

int handle_inherit(const char *file, int modifiers, const char *label) {
    if (mem_block[A_VARIABLES].current_size || mem_block[A_FUNCTIONS].current_size) {
        yyerror("Inherit after other definitions\n");
        return 0;
    }
    object *ob = find_object2(file);
    if (ob == nullptr) {
        set_inherit_file(file);
        return 1;
    }
    if (ob->prog->flags & PROG_NO_INHERIT) {
        yyerror("Inheriting bad object.\n");
        return 0;
    }
    program *from = ob->prog;
    if (!check_inherits(from)) {
        set_inherit_file(file);
        return 1;
    }
    std::string name = label ? std::string(label) : default_label(file);
    copy_inherits(from, modifiers, name.c_str());
    return 0;
}

// ===========================================================================
// Global variables and their initialisers

int define_variable(const char *name, int type) {
    int old = check_declared(name);
    if (old != -1 && (old & TYPE_MOD_NO_MASK))
        yyerrorf("Illegal to redefine 'nomask' variable \"%s\"", name);
    int index = area_count<variable>(A_VARIABLES);
    if (index == MAX_PROGRAM_VARIABLES) yyerror("Too many global variables");
    variable v{make_sstring(name), static_cast<uint16_t>(type)};
    add_to_mem_block(A_VARIABLES, &v, sizeof v);
    return index;
}

void begin_variable_initializer(int index) {
    size_t size = current_program_size();
    if (static_cast<size_t>(last_initializer_end) + 2 == size)
        truncate_code(size - 3);  // the chain's open F_JUMP: continue in its place
    else
        write_u16(last_initializer_end, static_cast<int>(size));
    ins_f_byte(F_PUSH_IDENTIFIER_LVALUE);
    ins_byte(OWN_VARIABLES);
    ins_byte(static_cast<uint8_t>(index));
}

void end_variable_initializer(int index, int value_type) {
    const variable &v = area<variable>(A_VARIABLES)[index];
    if (pragma_strict_types && !compatible_types(v.type, value_type))
        yyerrorf("Type mismatch %s when initializing %s", get_two_types(v.type, value_type).c_str(),
                 v.name);
    ins_f_byte(F_ASSIGN);
    ins_f_byte(F_POP_VALUE);
    ins_f_byte(F_JUMP);
    last_initializer_end = static_cast<int>(current_program_size());
    ins_short(0);
}

// ===========================================================================
// Functions

static bool has_declared_type(int flags) {
    return (flags & (BASIC_TYPE_MASK | TYPE_MOD_POINTER)) != 0;
}

// The rules against redeclaring an existing function.  Returns false when
// the declaration is refused; `*overwrite` is the own entry to replace,
// -1 for a new entry, and `*unchanged` is set when nothing is to be done.
static bool check_redeclaration(const char *name, int num_arg, int type_flags, int *overwrite,
                                bool *unchanged) {
    *overwrite = -1;
    *unchanged = false;
    if (!defined_function(name)) return true;
    const function *f = found_function();
    bool own = function_prog_found == nullptr;
    bool prototype = f->type_flags & NAME_PROTOTYPE;
    if (own && !prototype) {
        yyerrorf("Redeclaration of function %s", name);
        return false;
    }
    if ((function_type_mod_found & TYPE_MOD_NO_MASK) && !prototype && !is_special_function(name)) {
        yyerrorf("Illegal to redefine nomask function %s", name);
        return false;
    }
    if (exact_types && has_declared_type(f->type_flags) && f->num_arg != num_arg &&
        !(f->type_flags & TYPE_MOD_VARARGS)) {
        yyerror("Incorrect number of arguments");
        return false;
    }
    if (own) {
        *overwrite = function_index_found;
        *unchanged = (type_flags & NAME_PROTOTYPE) != 0;
    }
    return true;
}

// The argument types of a strictly typed function go to A_ARGUMENT_TYPES;
// the result is their start index, or NO_ARGUMENT_TYPES when none are
// kept.  The index never reaches the program, so it is not limited to 16
// bits like the other indexes.
static uint32_t store_argument_types(int num_arg) {
    if (!exact_types || num_arg <= 0) return NO_ARGUMENT_TYPES;
    uint32_t start = static_cast<uint32_t>(area_count<uint16_t>(A_ARGUMENT_TYPES));
    for (int k = 0; k < num_arg && k < current_number_of_locals; k++) {
        uint16_t t = static_cast<uint16_t>(type_of_locals[k]);
        add_to_mem_block(A_ARGUMENT_TYPES, &t, sizeof t);
    }
    return start;
}

int define_new_function(const char *name, int num_arg, int num_local, int offset, int type_flags,
                        int first_default) {
    int overwrite;
    bool unchanged;
    if (!check_redeclaration(name, num_arg, type_flags, &overwrite, &unchanged)) return -1;
    if (unchanged) return overwrite;
    function f{};
    f.hash_idx = -1;
    f.type_flags = static_cast<uint16_t>(type_flags | (exact_types ? NAME_STRICT_TYPES : 0));
    f.offset = static_cast<uint16_t>(offset);
    f.num_local = static_cast<uint8_t>(num_local);
    f.num_arg = static_cast<int8_t>(num_arg);
    f.first_default = static_cast<int8_t>(first_default);
    uint32_t arg_index = store_argument_types(num_arg);
    if (overwrite >= 0) {
        function *old = &area<function>(A_FUNCTIONS)[overwrite];
        f.name = old->name;
        *old = f;
        area<uint32_t>(A_ARGUMENT_INDEX)[overwrite] = arg_index;
        return overwrite;
    }
    int index = area_count<function>(A_FUNCTIONS);
    if (index >= MAX_FUNCTIONS) {
        // Reported once; the compilation has failed, and the functions
        // after it are refused as well.
        if (!too_many_functions) yyerror("Too many functions (at most 32767 in one program)");
        too_many_functions = true;
        return -1;
    }
    f.name = make_sstring(name);
    own_functions.emplace(f.name, index);
    add_to_mem_block(A_FUNCTIONS, &f, sizeof f);
    add_to_mem_block(A_ARGUMENT_INDEX, &arg_index, sizeof arg_index);
    return index;
}

static void reset_function_state() {
    drop_locals_to(0);
    max_number_of_locals = 0;
    block_depth = 0;
    init_arg_stack_index = 0;
    current_arg = 0;
    first_default_arg = 0;
    true_varargs = 0;
    is_ctor = is_dtor = 0;
    exact_types = 0;
    seen_default = false;
    function_index = -1;
}

void begin_function(const char *name, int type) {
    reset_codegen_state();
    return_label = make_label();
    reset_function_state();
    function_start = current_program_size();
    free(function_name);
    function_name = string_copy(name);
    is_ctor = strcmp(name, ".CTOR") == 0;
    is_dtor = strcmp(name, ".DTOR") == 0;
    if (is_ctor || is_dtor) {
        if (type & (BASIC_TYPE_MASK | TYPE_MOD_POINTER)) {
            yyerror("Constructors and destructors don't have a type");
            type &= ~(BASIC_TYPE_MASK | TYPE_MOD_POINTER);
        }
        if (pragma_strict_types) type |= TYPE_VOID;
    } else if (type == 0 && pragma_strict_types) {
        yyerror("\"#pragma strict_types\" requires type of function");
    }
    exact_types = type & (BASIC_TYPE_MASK | TYPE_MOD_POINTER);
    function_type = type;
}

// Entry k of the table: where a call with k arguments starts.
static void record_argument_entry() {
    if (current_arg < MAX_ARGUMENTS)
        init_arg_stack[current_arg] = static_cast<int>(current_program_size());
    current_arg++;
    init_arg_stack_index = current_arg;
}

int add_argument(const char *name, int type) {
    if (exact_types && (type & BASIC_TYPE_MASK) == TYPE_UNKNOWN)
        yyerror("Missing type for argument");
    int slot = add_local_name(name, type);
    if (slot >= 0) record_argument_entry();
    return slot;
}

void begin_argument_default(int slot) {
    ins_f_byte(F_PUSH_LOCAL_VARIABLE_LVALUE);
    ins_byte(static_cast<uint8_t>(slot < 0 ? 0 : slot));
}

void end_argument(int slot, int has_default, int value_type) {
    if (!has_default) {
        if (seen_default)
            yyerror("non default argument defined after default one");
        else
            first_default_arg++;
        return;
    }
    if (slot >= 0 && exact_types && !compatible_types(type_of_locals[slot], value_type))
        yyerrorf("Type mismatch %s when initializing %s",
                 get_two_types(type_of_locals[slot], value_type).c_str(), local_names[slot]);
    ins_f_byte(F_ASSIGN);
    ins_f_byte(F_POP_VALUE);
    seen_default = true;
}

void add_vararg_argument() {
    int slot = add_local_name("argv", TYPE_ANY | TYPE_MOD_POINTER);
    if (slot < 0) return;
    record_argument_entry();
    true_varargs = TYPE_MOD_TRUE_VARARGS;
    ins_f_byte(F_PUSH_LOCAL_VARIABLE_LVALUE);
    ins_byte(static_cast<uint8_t>(slot));
    ins_f_byte(F_AGGREGATE);
    ins_short(0);
    ins_f_byte(F_ASSIGN);
    ins_f_byte(F_POP_VALUE);
    seen_default = true;
}

void end_arguments() {
    if ((is_ctor || is_dtor) && current_arg > 0)
        yyerror("Constructors and destructors don't take arguments");
    ins_f_byte(F_JUMP);
    size_t jump_operand = current_program_size();
    ins_short(0);
    function_table_offset = static_cast<int>(current_program_size());
    for (int k = 0; k < current_arg && k < MAX_ARGUMENTS; k++) ins_short(init_arg_stack[k]);
    write_u16(jump_operand, static_cast<int>(current_program_size()));
    function_index = define_new_function(function_name, current_arg, 0, 0,
                                         function_type | NAME_PROTOTYPE | true_varargs,
                                         first_default_arg);
}

// Defines the function whose prototype end_arguments declared, with its
// code (refused declarations were reported there already).
static void define_current_function(int offset, int extra_flags) {
    if (function_index < 0) return;
    define_new_function(function_name, current_arg, max_number_of_locals - current_arg, offset,
                        function_type | true_varargs | extra_flags, first_default_arg);
}

static void end_native_body(const char *native_name) {
    define_current_function(function_table_offset, 0);
    cfun_routine routine = get_C_fun_address(current_file, native_name);
    if (routine == nullptr) {
        yyerrorf("Undefined interface %s() = \"%s\".\n", function_name, native_name);
        return;
    }
    ins_f_byte(F_CALL_C);
    add_to_mem_block(A_PROGRAM, &routine, sizeof routine);
    ins_f_byte(F_RETURN);
}

void end_function_body(int kind, int64_t number, const char *native_name) {
    switch (static_cast<function_body_kind>(kind)) {
    case FUNCTION_BODY_PROTOTYPE:
        truncate_code(function_start);
        break;
    case FUNCTION_BODY_BLOCK:
        define_current_function(function_table_offset, 0);
        ins_f_byte(F_CONST0);
        set_label(return_label, static_cast<int>(current_program_size()));
        ins_f_byte(F_RETURN);
        break;
    case FUNCTION_BODY_ABSTRACT:
        if (number != 0) yyerror("Syntax error");
        if (is_ctor || is_dtor) yyerror("Constructors and destructors can't be abstract");
        define_current_function(0, FUNCTION_ABSTRACT);
        yyerror("Abstract functions aren't implemented yet");
        break;
    case FUNCTION_BODY_NATIVE:
        end_native_body(native_name ? native_name : "");
        break;
    }
    reset_function_state();
}

// ===========================================================================
// Assembly

static int find_own_function_named(const char *name) {
    const char *s = find_sstring(name);
    auto found = s ? own_functions.find(s) : own_functions.end();
    return found == own_functions.end() ? -1 : found->second;
}

// Without a ".CTOR" one is made that runs the chain and returns; with one
// (the "<<" function) the chain ends by jumping into its body.  Either way
// the constructor starts at offset 0.
static int link_initializers(int ctor) {
    if (last_initializer_end == first_last_initializer_end) return ctor;
    // Only a syntax error inside an initialiser can leave the open end
    // outside the code; that compilation has failed already.
    if (static_cast<size_t>(last_initializer_end) + 2 > current_program_size()) return ctor;
    if (ctor < 0) {
        exact_types = 0;
        ctor = define_new_function(".CTOR", 0, 0, 0, TYPE_MOD_PRIVATE | TYPE_VOID, 0);
        code()[last_initializer_end - 1] = opcode(F_CONST1);
        code()[last_initializer_end] = opcode(F_RETURN);
    } else {
        function *f = &area<function>(A_FUNCTIONS)[ctor];
        write_u16(last_initializer_end, f->offset);
        f->offset = 0;
    }
    return ctor;
}

// A function whose body the parser never finished (it stopped at an error
// inside it) is still open; its prototype is no mistake of the source and
// is not reported on top of that error.
static void check_prototypes() {
    function *funs = area<function>(A_FUNCTIONS);
    int open = num_parse_error > 0 ? function_index : -1;
    for (int i = 0; i < area_count<function>(A_FUNCTIONS); i++)
        if ((funs[i].type_flags & NAME_PROTOTYPE) && i != open)
            yyerrorf("Function %s declared but never defined", funs[i].name);
}

// Jumps to jumps go straight to the final target.  A cycle of jumps (an
// empty endless loop) has no final target; the hop limit ends the walk at
// an equivalent point of the cycle.
static void thread_jumps() {
    size_t size = current_program_size();
    uint32_t *jumps = area<uint32_t>(A_JUMPS);
    for (int i = 0; i < area_count<uint32_t>(A_JUMPS); i++) {
        size_t at = jumps[i];
        if (at + 2 > size) continue;
        int target = read_u16(at);
        for (int hops = 0; hops < MAX_JUMP_HOPS; hops++) {
            if (static_cast<size_t>(target) + 3 > size || code()[target] != opcode(F_JUMP)) break;
            int next = read_u16(target + 1);
            if (next == target) break;
            target = next;
        }
        write_u16(at, target);
    }
}

static bool simul_efun_provides(const char *name) {
    if (simul_efun_ob == nullptr || object_destructed(simul_efun_ob) || !simul_efun_ob->prog)
        return false;
    const char *s = find_sstring(name);
    program *p = simul_efun_ob->prog;
    int k, index;
    if (s == nullptr || !search_program(p, s, &k, &index)) return false;
    program *defining = k == p->num_inherited - 1 ? p : p->inherit[k].prog;
    int mods = combine_modifiers(p->inherit[k].type, defining->functions[index].type_flags);
    return !(mods & (TYPE_MOD_STATIC | TYPE_MOD_PRIVATE));
}

static void relocate_call(const reloc &r) {
    size_t at = r.address;
    if (defined_function(r.name) &&
        !(function_prog_found != nullptr && (function_type_mod_found & TYPE_MOD_PRIVATE))) {
        bool non_virtual = strchr(r.name, ':') != nullptr ||
                           (function_type_mod_found & (TYPE_MOD_NO_MASK | TYPE_MOD_PRIVATE));
        code()[at - 1] = opcode(non_virtual ? F_CALL_NON_VIRT : F_CALL_VIRT);
        code()[at] = inherit_operand(function_inherit_found, false);
        write_u16(at + 1, function_index_found);
    } else if (simul_efun_provides(r.name)) {
        code()[at - 1] = opcode(F_CALL_SIMUL);
        code()[at] = 0;
        write_u16(at + 1, store_prog_string(r.name));
    } else {
        fprintf(stderr, "%s Function %s doesn't exist.\n",
                inner_get_srccode_position(static_cast<int>(at), area<lineno>(A_LINENUMBERS),
                                           area_count<lineno>(A_LINENUMBERS),
                                           mem_block[A_INCLUDES].block, current_file)
                    .c_str(),
                r.name);
        link_errors++;
    }
}

static void relocate() {
    size_t size = current_program_size();
    reloc *relocs = area<reloc>(A_RELOC);
    for (int i = 0; i < area_count<reloc>(A_RELOC); i++) {
        if (relocs[i].type != RELOC_FUNCTION_CALL) fatal("Unsupported reloc data.\n");
        // The opcode before and the three operand bytes must lie in the code.
        if (relocs[i].address == 0 || static_cast<size_t>(relocs[i].address) + 3 > size)
            fatal("Corrupt relocation address.\n");
        relocate_call(relocs[i]);
    }
}

// The first entry of each program keeps its offset, found by program.
// The total fits 16 bits: fits_program_format checked it.
static void compute_variable_offsets(program *p) {
    int total = 0;
    std::unordered_map<const program *, uint16_t> first_offset;
    for (int i = 0; i < p->num_inherited; i++) {
        inherit &e = p->inherit[i];
        auto [at, first] = first_offset.emplace(e.prog, static_cast<uint16_t>(total));
        e.variable_index_offset = at->second;
        if (first) {
            e.type &= static_cast<uint16_t>(~INHERIT_DUPLICATE);
            total += e.prog->num_variables;
        } else {
            e.type |= INHERIT_DUPLICATE;
        }
    }
}

// The variables of an object of the program being built: its own and one
// set per program inherited, however often.
static size_t object_variable_count() {
    size_t total = static_cast<size_t>(area_count<variable>(A_VARIABLES));
    std::unordered_set<const program *> seen;
    inherit *tab = area<inherit>(A_INHERITS);
    for (int i = 0; i < num_inherit_entries(); i++)
        if (seen.insert(tab[i].prog).second) total += tab[i].prog->num_variables;
    return total;
}

// Every count of the finished program is 16-bit; a compilation whose
// tables outgrow one is refused before anything is assembled.  Code,
// rodata, functions and own variables are refused as they grow; the
// tables below can only be judged at the end.
static bool fits_program_format() {
    bool fits = true;
    if (current_program_size() > MAX_CODE_SIZE ||
        static_cast<size_t>(area_count<lineno>(A_LINENUMBERS)) > MAX_TABLE_ENTRIES) {
        yyerror("Program too large");
        fits = false;
    }
    if (mem_block[A_INCLUDES].current_size > MAX_TABLE_ENTRIES) {
        yyerror("Too many include files");
        fits = false;
    }
    if (static_cast<size_t>(num_inherit_entries()) + 1 > MAX_TABLE_ENTRIES) {
        yyerror("Too many inherited programs");
        fits = false;
    } else if (object_variable_count() > static_cast<size_t>(MAX_OBJECT_VARIABLES)) {
        yyerror("Too many variables (with the inherited ones)");
        fits = false;
    }
    return fits;
}

static uint8_t pragma_flags() {
    uint8_t flags = 0;
    if (pragma_no_clone) flags |= PROG_NO_CLONE;
    if (pragma_no_inherit) flags |= PROG_NO_INHERIT;
    if (pragma_no_shadow) flags |= PROG_NO_SHADOW;
    if (pragma_resident) flags |= PROG_RESIDENT;
    return flags;
}

// Copies the work areas into the finished program: the program's own
// inherit entry "this", the record image and the function hash table, the
// three blocks, the record's fields and flags, the variable offsets, one
// reference on every inherited program, and the program list.
static program *assemble(int ctor, int dtor) {
    release_reloc_names();
    inherit self{nullptr, make_sstring("this"), 0, 0};
    add_to_mem_block(A_INHERITS, &self, sizeof self);
    add_to_mem_block(A_HEADER, nullptr, sizeof(program));
    int num_functions = area_count<function>(A_FUNCTIONS);
    add_to_mem_block(A_FUNC_HASH, nullptr, num_functions * sizeof(function_hash));
    hash_func(num_functions, area<function>(A_FUNCTIONS), area<function_hash>(A_FUNC_HASH));

    program *p = load_segments(segm_desc, mem_block);
    int now = static_cast<int>(time(nullptr));
    p->ctor_index = ctor < 0 ? NO_INDEX : static_cast<uint16_t>(ctor);
    p->dtor_index = dtor < 0 ? NO_INDEX : static_cast<uint16_t>(dtor);
    p->ref = 1;
    p->swap_num = 0;
    p->mod_time = now;
    p->name = string_copy(current_file);
    p->clones = nullptr;
    p->num_clones = 0;
    p->cpu = p->cpu_avg = p->last_avg_update = 0;
    p->id_number = next_program_id++;
    p->flags = pragma_flags();
    p->inherit[p->num_inherited - 1].prog = p;
    compute_variable_offsets(p);
    p->argument_types = nullptr;
    p->type_start = nullptr;
    p->sizeof_argument_types = 0;
    for (int i = 0; i < p->num_inherited - 1; i++)
        reference_prog(p->inherit[i].prog, "inheritance");
    p->load_time = now;
    register_program(p);
    total_program_size += p->exec_size;
    total_prog_block_size += p->total_size;
    total_num_prog_blocks += 1;
    return p;
}

// Returns the shared names held by the work areas, for a compilation that
// ends without handing them to a program.
static void release_work_area_names() {
    function *funs = area<function>(A_FUNCTIONS);
    for (int i = 0; funs && i < area_count<function>(A_FUNCTIONS); i++) free_sstring(funs[i].name);
    variable *vars = area<variable>(A_VARIABLES);
    for (int i = 0; vars && i < area_count<variable>(A_VARIABLES); i++) free_sstring(vars[i].name);
    inherit *tab = area<inherit>(A_INHERITS);
    for (int i = 0; tab && i < num_inherit_entries(); i++) free_sstring(tab[i].name);
    mem_block[A_FUNCTIONS].current_size = 0;
    mem_block[A_VARIABLES].current_size = 0;
    mem_block[A_INHERITS].current_size = 0;
}

static void forget_own_tables() {
    own_functions.clear();
    own_strings.clear();
    too_many_functions = false;
}

void epilog() {
    int ctor = find_own_function_named(".CTOR");
    int dtor = find_own_function_named(".DTOR");
    ctor = link_initializers(ctor);
    check_prototypes();
    bool fits = fits_program_format();
    if (num_parse_error == 0 && inherit_file == nullptr) {
        thread_jumps();
        link_C_functions(current_file);
        relocate();
        num_parse_error += link_errors;
    }
    program *p = nullptr;
    if (fits) {
        p = assemble(ctor, dtor);
    } else {
        // Counts that do not fit would wrap in the program record.
        release_reloc_names();
        release_work_area_names();
    }
    free_work_areas();
    forget_own_tables();
    if (p && (num_parse_error > 0 || inherit_file != nullptr)) {
        free_prog(p);
        p = nullptr;
    }
    prog = p;
}

// ===========================================================================
// Compilation

// Returns the names held by the work areas and frees them when an LPC
// error unwinds a compilation; a finished compilation has handed the names
// to the program.
namespace {
struct compile_guard {
    bool done = false;
    ~compile_guard() {
        if (done) return;
        release_work_area_names();
        free_work_areas();
        forget_own_tables();
        reset_function_state();
        reset_codegen_state();
        prog = nullptr;
    }
};
}  // namespace

static void reset_compiler_state() {
    forget_own_tables();
    free(type_of_arguments.block);
    type_of_arguments.block = static_cast<char *>(xalloc(TYPE_OF_ARGUMENTS_START));
    type_of_arguments.current_size = 0;
    type_of_arguments.max_size = TYPE_OF_ARGUMENTS_START;
    prog = nullptr;
    // A stale name from an earlier compilation would look like a pending
    // inherit of this one.
    free(inherit_file);
    inherit_file = nullptr;
    comp_stackp = 0;
    reset_codegen_state();
    num_parse_error = 0;
    link_errors = 0;
    current_type = 0;
    reset_function_state();
}

void prolog() {
    reset_compiler_state();
    init_work_areas();
    ins_f_byte(F_JUMP);
    ins_short(0);
    last_initializer_end = first_last_initializer_end = 1;
    has_inherited = 1;
    if (auto_ob && !object_destructed(auto_ob) && auto_ob->prog &&
        strcmp(current_file, auto_ob->prog->name) != 0) {
        copy_inherits(auto_ob->prog, 0, "auto");
        has_inherited = 0;
    }
    current_line = 0;
    if (!handle_include("</secure/auto.h>", 1)) current_line = 1;
    // Code from the start belongs to the first line read; later entries
    // come with each newline.
    store_line_number_info(current_incfile, current_line);
}

void compile_file() {
    compile_guard guard;
    prolog();
    yyparse();
    epilog();
    reset_codegen_state();  // releases the grammar's texts of this compilation
    guard.done = true;
}
