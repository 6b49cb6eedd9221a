// Code generation for function bodies: the code each statement and
// expression emits, the type rules and their messages, labels and jump
// placeholders, case tables, calls by name and the function-value forms.
//
// The parser is bottom-up, so code is emitted as the parts of a construct
// are recognised; control flow is threaded in with placeholder operands
// and label chains that are filled in when the target is known.  Two
// places need code that was emitted earlier: using a place as a value
// rewrites its push instruction (the offset travels in the grammar's
// value), and a call through an arbitrary expression, p "(" args ")",
// moves p's code behind the arguments (rotate_code), because F_CALL_VAR
// wants the function value on top of its arguments while p is parsed
// first.  Everything an expression can contain that refers to code
// offsets (its jumps, relocations and jump records) is tracked so that the
// move keeps it intact.
//
// Robustness.  After a syntax error the parser may drop a construct
// half-way; the offsets it saved then refer to code that was cut back or
// never finished.  All patches check their bounds, label chains are
// walked with a step limit, and the per-function state is reset at every
// function, so a broken source can only fail to compile.
#include "codegen.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compiler.h"
#include "lex.h"
#include "main.h"
#include "mstring.h"
#include "object.h"
#include "simul_efun.h"
#include "simulate.h"
#include "work_areas.h"

int try_level;
int current_break_address;
int current_continue_address;
int break_try_level;
int continue_try_level;
int current_case_address;
int zero_case_label;
int current_case_number_heap;
int current_case_string_heap;
int local_declaration_type;

namespace {

// zero_case_label: no string label seen yet / a non-zero number label
// seen; the low 16 bits hold the code offset of "case 0:".
constexpr int NO_STRING_CASE_LABELS = 0x80000;
constexpr int SOME_NUMERIC_CASE_LABELS = 0x40000;
constexpr int ZERO_CASE_ADDRESS = 0xFFFF;
// Stack slots a foreach loop keeps while it runs (see gen_foreach_begin).
constexpr int FOREACH_SLOTS = 3;
constexpr int FOREACH_MAPPING_SLOTS = 5;

constexpr uint16_t UNSET = 0xFFFF;    // unresolved label address, end of a label chain
constexpr int RANGE_LOW = -1;         // case_heap_entry.addr of a range's low end

struct label_record {
    uint16_t address;  // UNSET while unresolved
    uint16_t link;     // head of the chain of unresolved uses
};

// A pending case label of an open switch, kept sorted by key in
// A_CASE_NUMBERS or A_CASE_STRINGS.
struct case_heap_entry {
    int64_t key;  // the number, or the rodata offset of the string
    int addr;     // code offset of the label's code, RANGE_LOW for a range's low end
    int line;
};

// Operand offsets of the jumps emitted inside expressions (conditionals,
// logical operators, catch): the code a call through an expression moves
// may contain them.  Cleared at every function.
std::vector<int> expr_jumps;

// Texts built by the grammar (qualified names, joined strings); released
// at the next function or compilation, when no grammar value refers to
// them any more.
std::vector<char *> string_pool;

}  // namespace

// ===========================================================================
// State, token source, string pool

void reset_codegen_state() {
    try_level = 0;
    current_break_address = current_continue_address = 0;
    break_try_level = continue_try_level = 0;
    current_case_address = 0;
    zero_case_label = 0;
    current_case_number_heap = current_case_string_heap = 0;
    local_declaration_type = 0;
    expr_jumps.clear();
    for (char *s : string_pool) free(s);
    string_pool.clear();
}

int parser_yylex() {
    int token = yylex();
    if (token < 0) return 0;  // LEX_EOF: bison's end of input
    if (token == F_NUMBER)
        yylval.number = lex_value.number;
    else if (token == F_FLOATC)
        yylval.real = lex_value.real;
    else if (token == F_STRING || token == F_IDENTIFIER)
        yylval.string = lex_value.string;
    return token;
}

// Bison stops at a stack depth of YYMAXDEPTH states, which only nesting
// reaches; its words for that would read like an out-of-memory condition.
void parser_yyerror(const char *msg) {
    yyerror(strcmp(msg, "memory exhausted") == 0 ? NESTED_TOO_DEEPLY : msg);
}

char *pooled_string(const char *first, const char *second, const char *third) {
    size_t a = strlen(first), b = strlen(second), c = strlen(third);
    char *s = static_cast<char *>(xalloc(a + b + c + 1));
    memcpy(s, first, a);
    memcpy(s + a, second, b);
    memcpy(s + a + b, third, c + 1);
    string_pool.push_back(s);
    return s;
}

// ===========================================================================
// Code access

static uint8_t *code() { return reinterpret_cast<uint8_t *>(mem_block[A_PROGRAM].block); }
static int code_size() { return static_cast<int>(current_program_size()); }
static uint8_t opcode(int token) { return static_cast<uint8_t>(instr_index(token)); }

static int read_short(int at) {
    if (at < 0 || at + 2 > code_size()) return 0;
    return code()[at] | code()[at + 1] << 8;
}

void patch_short(int at, int value) {
    if (at < 0 || at + 2 > code_size()) return;
    code()[at] = static_cast<uint8_t>(value & 0xff);
    code()[at + 1] = static_cast<uint8_t>((value >> 8) & 0xff);
}

static void ins_int64(uint64_t v) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; i++) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
    add_to_mem_block(A_PROGRAM, bytes, sizeof bytes);
}

static void ins_count(int n) { ins_byte(static_cast<uint8_t>(n)); }

// ===========================================================================
// Labels and jumps

static label_record *label_at(int label) {
    size_t n = mem_block[A_LABELS].current_size / sizeof(label_record);
    if (label < 0 || static_cast<size_t>(label) >= n) return nullptr;
    return reinterpret_cast<label_record *>(mem_block[A_LABELS].block) + label;
}

int make_label() {
    label_record r{UNSET, UNSET};
    add_to_mem_block(A_LABELS, &r, sizeof r);
    return static_cast<int>(mem_block[A_LABELS].current_size / sizeof(label_record)) - 1;
}

void ins_label(int label) {
    label_record *r = label_at(label);
    int at = code_size();
    if (r != nullptr && r->address != UNSET) {
        ins_short(r->address);
    } else if (r == nullptr || at >= UNSET) {
        // No such label, or an offset that cannot be chained: the code is
        // beyond its 64 KiB and the compilation fails at assembly.
        ins_short(0);
    } else {
        ins_short(r->link);
        r->link = static_cast<uint16_t>(at);
    }
}

void set_label(int label, int address) {
    label_record *r = label_at(label);
    if (r == nullptr) return;
    int size = code_size();
    int link = r->link;
    for (int steps = 0; link != UNSET && link + 2 <= size && steps <= size; steps++) {
        int next = read_short(link);
        patch_short(link, address);
        link = next;
    }
    r->address = static_cast<uint16_t>(address);
    r->link = UNSET;
}

void add_jump() {
    uint32_t at = static_cast<uint32_t>(code_size());
    add_to_mem_block(A_JUMPS, &at, sizeof at);
}

// The jumps whose targets the assembler threads through F_JUMP chains.
static bool is_threaded_jump(int token) {
    return token == F_JUMP || token == F_JUMP_WHEN_ZERO || token == F_JUMP_WHEN_NON_ZERO ||
           token == F_FOREACH || token == F_FOREACH_M;
}

int emit_jump_placeholder(int token) {
    ins_f_byte(token);
    if (is_threaded_jump(token)) add_jump();
    int at = code_size();
    ins_short(0);
    return at;
}

void patch_to_here(int offset) { patch_short(offset, code_size()); }

void gen_jump_to(int token, int address) {
    ins_f_byte(token);
    if (is_threaded_jump(token)) add_jump();
    ins_short(address);
}

static int emit_expr_jump(int token) {
    int at = emit_jump_placeholder(token);
    expr_jumps.push_back(at);
    return at;
}

void forget_code_after(int size) {
    std::erase_if(expr_jumps, [size](int at) { return at + 2 > size; });
}

// Moves the code [start, middle) behind the code [middle, end of code).
// Both parts are complete expressions: their jumps are forward jumps
// inside the part (a jump may target the part's end), and no place in
// them is still waiting to be turned into a value.
static void rotate_code(int start, int middle) {
    int end = code_size();
    if (start < 0 || start >= middle || middle >= end) return;
    int first_len = middle - start, second_len = end - middle;
    std::rotate(code() + start, code() + middle, code() + end);
    auto moved = [&](int at) { return at < middle ? at + second_len : at - first_len; };
    for (int &at : expr_jumps) {
        if (at < start || at >= end) continue;
        bool in_first = at < middle;
        at = moved(at);
        int target = read_short(at);
        if (in_first && target > start && target <= middle)
            patch_short(at, target + second_len);
        else if (!in_first && target > middle && target <= end)
            patch_short(at, target - first_len);
    }
    uint32_t *jumps = reinterpret_cast<uint32_t *>(mem_block[A_JUMPS].block);
    size_t njumps = mem_block[A_JUMPS].current_size / sizeof(uint32_t);
    for (size_t i = 0; i < njumps; i++) {
        int at = static_cast<int>(jumps[i]);
        if (at >= start && at < end) jumps[i] = static_cast<uint32_t>(moved(at));
    }
    // A relocation's address is the byte after the call's opcode; the
    // opcode decides which part the call belongs to.
    reloc *relocs = reinterpret_cast<reloc *>(mem_block[A_RELOC].block);
    size_t nrelocs = mem_block[A_RELOC].current_size / sizeof(reloc);
    for (size_t i = 0; i < nrelocs; i++) {
        int op = relocs[i].address - 1;
        if (op >= start && op < end) relocs[i].address = static_cast<uint16_t>(moved(op) + 1);
    }
}

// ===========================================================================
// Types

// The basic type with TYPE_MOD_POINTER: modifiers and the lvalue flag off.
static int kind(int t) { return t & (0x0f | TYPE_MOD_POINTER); }
static bool is_mixed(int t) { return kind(t) == TYPE_ANY; }
static bool is_array(int t) { return (t & TYPE_MOD_POINTER) != 0; }
static bool int_or_mixed(int t) { return kind(t) == TYPE_NUMBER || is_mixed(t); }
static bool function_or_mixed(int t) { return kind(t) == TYPE_FUNCTION || is_mixed(t); }

// Both are arrays whose element kinds are equal or one of them mixed.
static bool arrays_match(int a, int b) {
    if (!is_array(a) || !is_array(b)) return false;
    int ea = kind(a) & ~TYPE_MOD_POINTER, eb = kind(b) & ~TYPE_MOD_POINTER;
    return ea == eb || ea == TYPE_ANY || eb == TYPE_ANY;
}

// An actual type against a declared one (return values, arguments).
static bool value_matches(int actual, int declared) {
    return is_mixed(actual) || kind(actual) == kind(declared) || is_mixed(declared) ||
           arrays_match(actual, declared);
}

int compatible_types(int t1, int t2) {
    if (t1 == TYPE_UNKNOWN || t2 == TYPE_UNKNOWN) return 0;
    constexpr int ignored = TYPE_MOD_STATIC | TYPE_MOD_NO_MASK | TYPE_MOD_PRIVATE | TYPE_MOD_PUBLIC;
    if (t1 == t2 || (t1 & ~ignored) == (t2 & ~ignored)) return 1;
    if (t1 == TYPE_ANY || t2 == TYPE_ANY) return 1;
    constexpr int mixed_array = TYPE_ANY | TYPE_MOD_POINTER;
    if (is_array(t1) && is_array(t2) && (kind(t1) == mixed_array || kind(t2) == mixed_array))
        return 1;
    return t1 == TYPE_MAPPING;
}

std::string get_two_types(int t1, int t2) {
    return "( " + get_type_name(t1) + "vs " + get_type_name(t2) + ")";
}

void add_arg_type(int type) {
    struct mem_block &b = type_of_arguments;
    if (b.current_size + sizeof(uint16_t) > b.max_size) {
        size_t cap = b.max_size ? b.max_size : TYPE_OF_ARGUMENTS_START;
        while (cap < b.current_size + sizeof(uint16_t)) cap *= 2;
        b.block = static_cast<char *>(xrealloc(b.block, cap));
        b.max_size = cap;
    }
    uint16_t t = static_cast<uint16_t>(type);
    memcpy(b.block + b.current_size, &t, sizeof t);
    b.current_size += sizeof t;
}

void pop_arg_types(int n) {
    size_t drop = static_cast<size_t>(n < 0 ? 0 : n) * sizeof(uint16_t);
    type_of_arguments.current_size -= std::min(drop, type_of_arguments.current_size);
}

// Type of argument k (1-based) of the newest n; mixed when the buffer
// holds fewer (only after a syntax error).
static int arg_type(int n, int k) {
    int count = static_cast<int>(type_of_arguments.current_size / sizeof(uint16_t));
    int i = count - n + k - 1;
    if (i < 0 || i >= count) return TYPE_ANY;
    uint16_t t;
    memcpy(&t, type_of_arguments.block + i * sizeof t, sizeof t);
    return t;
}

// ===========================================================================
// Constants, places and values

lpc_expr value_expr(int type, int start) { return lpc_expr{type, -1, start}; }

int gen_number(int64_t value) {
    if (value == 0) {
        ins_f_byte(F_CONST0);
        return TYPE_ANY;  // 0 fits wherever a value is expected
    }
    if (value == 1) {
        ins_f_byte(F_CONST1);
    } else {
        ins_f_byte(F_NUMBER);
        ins_int64(static_cast<uint64_t>(value));
    }
    return TYPE_NUMBER;
}

int gen_real(double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    ins_f_byte(F_FLOATC);
    ins_int64(bits);
    return TYPE_FLOAT;
}

int gen_string(const char *text) {
    ins_f_byte(F_STRING);
    ins_short(store_prog_string(text));
    return TYPE_STRING;
}

static void emit_local(int token, int slot) {
    ins_f_byte(token);
    ins_byte(static_cast<uint8_t>(slot));
}

// `inherit_index` is OWN_VARIABLE_FOUND or an inherit table entry;
// variable indexes fit a byte, as every program is limited to
// MAX_PROGRAM_VARIABLES.
static void emit_global(int token, int inherit_index, int index) {
    ins_f_byte(token);
    ins_byte(inherit_index == OWN_VARIABLE_FOUND ? OWN_VARIABLES
                                                 : inherit_operand(inherit_index, true));
    ins_byte(static_cast<uint8_t>(index));
}

lpc_expr gen_name_lvalue(const char *name) {
    lpc_expr e{TYPE_ANY, -1, code_size()};
    int slot = lookup_local_name(name);
    if (slot >= 0) {
        e.lvalue = code_size();
        emit_local(F_PUSH_LOCAL_VARIABLE_LVALUE, slot);
        e.type = type_of_locals[slot] | TYPE_MOD_LVALUE;
        return e;
    }
    int type = verify_declared(name);
    if (type != -1) {
        e.lvalue = code_size();
        emit_global(F_PUSH_IDENTIFIER_LVALUE, variable_inherit_found, variable_index_found);
        e.type = kind(type) | TYPE_MOD_LVALUE;
        return e;
    }
    if (handle_function_id(name)) {
        e.type = TYPE_FUNCTION;
        return e;
    }
    yyerrorf("Variable %s not declared!", name);
    // The undefined-variable pair; it is no place, so assigning to it is
    // "Illegal LHS" as well.
    e.lvalue = code_size();
    emit_global(F_PUSH_IDENTIFIER_LVALUE, OWN_VARIABLE_FOUND, UNDEFINED_VARIABLE_INDEX);
    return e;
}

lpc_expr lvalue_to_value(lpc_expr place) {
    if (place.lvalue >= 0) {
        if (place.lvalue >= code_size()) fatal("Should be a push at this point!\n");
        uint8_t &op = code()[place.lvalue];
        if (op == opcode(F_PUSH_IDENTIFIER_LVALUE))
            op = opcode(F_IDENTIFIER);
        else if (op == opcode(F_PUSH_LOCAL_VARIABLE_LVALUE))
            op = opcode(F_LOCAL_NAME);
        else if (op == opcode(F_PUSH_INDEXED_LVALUE))
            op = opcode(F_INDEX);
        else
            fatal("Should be a push at this point!\n");
    }
    place.type &= ~TYPE_MOD_LVALUE;
    place.lvalue = -1;
    return place;
}

// The indexed value checks shared by p[i] and the ranges.
static void check_indexed(int p_type) {
    int k = kind(p_type);
    if (!is_array(p_type) && k != TYPE_STRING && k != TYPE_ANY)
        type_error("Bad type to indexed value", p_type);
}

static int index_result(int p_type) {
    int k = kind(p_type);
    if (p_type == TYPE_ANY) return TYPE_ANY;
    if (k == TYPE_STRING || k == TYPE_ANY) return TYPE_NUMBER;
    if (p_type == TYPE_MAPPING) return TYPE_ANY;
    return k & ~TYPE_MOD_POINTER;
}

lpc_expr gen_index_lvalue(lpc_expr p, int index_type) {
    if (exact_types && p.type != TYPE_MAPPING) {
        check_indexed(p.type);
        if (!int_or_mixed(index_type)) type_error("Bad type of index", index_type);
    }
    lpc_expr e{index_result(p.type) | TYPE_MOD_LVALUE, code_size(), p.start};
    ins_f_byte(F_PUSH_INDEXED_LVALUE);
    return e;
}

void gen_range_low_default() { ins_f_byte(F_CONST0); }

int gen_range(int p_type, int low_type, int high_type, int form) {
    if (form == 2) {
        ins_f_byte(F_NUMBER);
        ins_int64(static_cast<uint64_t>(INT64_MAX));
    }
    if (exact_types && p_type != TYPE_MAPPING) {
        check_indexed(p_type);
        if (form != 1 && !int_or_mixed(low_type)) type_error("Bad type of index", low_type);
        if (form != 2 && !int_or_mixed(high_type)) type_error("Bad type of index", high_type);
    }
    ins_f_byte(F_RANGE);
    int k = kind(p_type);
    if (p_type == TYPE_ANY) return TYPE_ANY;
    if (k == TYPE_STRING || k == TYPE_ANY) return TYPE_STRING;
    if (exact_types && !is_array(p_type))
        type_error("Bad type of argument used for range", p_type);
    return p_type;
}

// ===========================================================================
// Assignment, prefix and postfix operators, casts

int gen_assign(lpc_expr place, int op_token, int value_type) {
    if (!(place.type & TYPE_MOD_LVALUE)) {
        yyerror("Illegal LHS");
    } else if (exact_types) {
        int left = kind(place.type);
        if (!compatible_types(left, value_type)) {
            bool int_rhs = kind(value_type) == TYPE_NUMBER;
            bool string_ok =
                left == TYPE_STRING && int_rhs && (op_token == F_ADD_EQ || op_token == F_MULT_EQ);
            bool array_ok = is_array(left) && int_rhs && op_token == F_MULT_EQ;
            if (!string_ok && !array_ok) type_error("Bad assignment. Rhs", value_type);
        }
    }
    ins_f_byte(op_token);
    return value_type;
}

int gen_incdec(lpc_expr place, int token) {
    bool increment = token == F_INC || token == F_POST_INC;
    if (exact_types && !int_or_mixed(place.type))
        type_error(increment ? "Bad argument to ++" : "Bad argument to --",
                   place.type & ~TYPE_MOD_LVALUE);
    ins_f_byte(token);
    return TYPE_NUMBER;
}

int gen_unary(int token, int type) {
    if (token == F_NOT) {
        ins_f_byte(F_NOT);
        return TYPE_NUMBER;
    }
    if (token == '~') {
        if (exact_types && !int_or_mixed(type)) type_error("Bad argument to ~", type);
        ins_f_byte(F_COMPL);
        return TYPE_NUMBER;
    }
    int k = kind(type);
    if (exact_types && k != TYPE_NUMBER && k != TYPE_FLOAT && !is_mixed(type))
        type_error("Bad argument to unary '-'", type);
    ins_f_byte(F_NEGATE);
    return type;
}

int gen_cast(int to_type, int from_type) {
    if (exact_types && from_type != TYPE_ANY && from_type != TYPE_UNKNOWN && to_type != TYPE_VOID)
        type_error("Casts are only legal for type mixed, or when unknown", from_type);
    return to_type;
}

// ===========================================================================
// Binary operators

static int binary_instruction(int token) {
    switch (token) {
    case '|': return F_OR;
    case '&': return F_AND;
    case '^': return F_XOR;
    case '+': return F_ADD;
    case '-': return F_SUBTRACT;
    case '*': return F_MULTIPLY;
    case '/': return F_DIVIDE;
    case '<': return F_LT;
    case '>': return F_GT;
    default: return token;  // F_LSH, F_RSH, F_EQ, F_NE, F_GE, F_LE, F_MOD
    }
}

static void check_int_operands(const char *msg1, const char *msg2, int a, int b) {
    if (!exact_types) return;
    if (!int_or_mixed(a)) type_error(msg1, a);
    if (!int_or_mixed(b)) type_error(msg2, b);
}

static int bitwise_type(int token, int a, int b) {
    bool same_arrays = is_array(a) && is_array(b) && kind(a) == kind(b);
    bool mixed_with_array = (is_mixed(a) && is_array(b)) || (is_array(a) && is_mixed(b));
    bool both_mixed = is_mixed(a) && is_mixed(b);
    if (!same_arrays && !mixed_with_array && !both_mixed) {
        if (token == '|')
            check_int_operands("Bad argument 1 to |", "Bad argument 2 to |", a, b);
        else
            check_int_operands("Bad argument 1 to &", "Bad argument 2 to &", a, b);
    }
    if (same_arrays) return a;
    if (mixed_with_array) return TYPE_ANY | TYPE_MOD_POINTER;
    return both_mixed ? TYPE_ANY : TYPE_NUMBER;
}

static void check_equality(int token, int a, int b) {
    if (!exact_types || kind(a) == kind(b) || is_mixed(a) || is_mixed(b)) return;
    type_error(token == F_EQ ? "== always false because of different types"
                             : "!= always true because of different types",
               a);
    type_error("                               compared to", b);
}

static int subtract_type(int a, int b) {
    if (exact_types) {
        bool reported = false;
        int ka = kind(a);
        if (ka != TYPE_NUMBER && ka != TYPE_FLOAT && !is_mixed(a) && !is_array(a)) {
            type_error("Bad argument number 1 to '-'", a);
            reported = true;
        }
        if (!is_mixed(b) && ka != kind(b) && !is_mixed(a) && !is_array(b)) {
            type_error("Bad argument number 2 to '-'", b);
            reported = true;
        }
        if (!reported && is_array(a) != is_array(b)) yyerror("Arguments to '-' don't match");
    }
    if (is_array(a) && is_array(b)) return TYPE_ANY | TYPE_MOD_POINTER;
    return is_array(a) ? b : a;
}

static int multiply_type(int a, int b) {
    int ka = kind(a), kb = kind(b);
    if (exact_types) {
        if (!is_mixed(a) && ka != TYPE_NUMBER && ka != TYPE_FLOAT && ka != TYPE_STRING &&
            !is_array(a))
            type_error("Bad argument number 1 to '*'", a);
        bool accepted = is_mixed(a) || is_mixed(b) || ka == kb || arrays_match(a, b) ||
                        (ka == TYPE_STRING && kb == TYPE_NUMBER) ||
                        (ka == TYPE_NUMBER && kb == TYPE_STRING) ||
                        (is_array(a) && kb == TYPE_NUMBER) || (ka == TYPE_NUMBER && is_array(b));
        if (!accepted) type_error("Bad argument number 2 to '*'", b);
    }
    return is_mixed(b) || kb == TYPE_STRING || is_array(b) ? b : a;
}

static int divide_type(int a, int b) {
    if (exact_types) {
        int ka = kind(a);
        if (!is_mixed(a) && ka != TYPE_NUMBER && ka != TYPE_FLOAT)
            type_error("Bad argument number 1 to '/'", a);
        if (!is_mixed(b) && !is_mixed(a) && ka != kind(b) && !arrays_match(a, b))
            type_error("Bad argument number 2 to '/'", b);
    }
    return a;
}

static int compose_type(int a, int b) {
    if (exact_types) {
        if (!function_or_mixed(a)) type_error("Bad argument number 1 to '@'", a);
        if (!function_or_mixed(b)) type_error("Bad argument number 2 to '@'", b);
    }
    return TYPE_FUNCTION;
}

static int binary_type(int token, int a, int b) {
    switch (token) {
    case '|':
    case '&': return bitwise_type(token, a, b);
    case '^':
        check_int_operands("Bad argument 1 to ^", "Bad argument 2 to ^", a, b);
        return TYPE_NUMBER;
    case F_LSH:
        check_int_operands("Bad argument number 1 to '<<'", "Bad argument number 2 to '<<'", a, b);
        return TYPE_NUMBER;
    case F_RSH:
        check_int_operands("Bad argument number 1 to '>>'", "Bad argument number 2 to '>>'", a, b);
        return TYPE_NUMBER;
    case F_MOD:
        check_int_operands("Bad argument number 1 to '%'", "Bad argument number 2 to '%'", a, b);
        return TYPE_NUMBER;
    case F_EQ:
    case F_NE: check_equality(token, a, b); return TYPE_NUMBER;
    case '+': return TYPE_ANY;
    case '-': return subtract_type(a, b);
    case '*': return multiply_type(a, b);
    case '/': return divide_type(a, b);
    case '@': return compose_type(a, b);
    default: return TYPE_NUMBER;  // the relational operators
    }
}

int gen_binary(int token, int left, int right) {
    int result = binary_type(token, left, right);
    if (token == '@') {
        ins_f_byte(F_BUILD_CLOSURE);
        ins_byte(BUILD_CLOSURE_COMPOSE);
    } else {
        ins_f_byte(binary_instruction(token));
    }
    return result;
}

// ===========================================================================
// Logical operators, conditional, comma, throw

int gen_logical_begin(int token) {
    ins_f_byte(F_DUP);
    int jump = emit_expr_jump(token == F_LOR ? F_JUMP_WHEN_NON_ZERO : F_JUMP_WHEN_ZERO);
    ins_f_byte(F_POP_VALUE);
    return jump;
}

int gen_logical_end(int jump, int left, int right) {
    patch_to_here(jump);
    return left == right ? left : TYPE_ANY;
}

int gen_cond_begin() { return emit_expr_jump(F_JUMP_WHEN_ZERO); }

int gen_cond_middle(int jz_operand) {
    int jump = emit_expr_jump(F_JUMP);
    patch_to_here(jz_operand);
    return jump;
}

// "c ?: b": the jump over the middle is still the last code; it gives way
// to F_SKIP_NZ, which keeps a true c as the result.
int gen_cond_omit_middle(int jz_operand) {
    if (jz_operand + 2 == code_size()) {
        truncate_code(static_cast<size_t>(jz_operand - 1));
        forget_code_after(jz_operand - 1);
    }
    return emit_expr_jump(F_SKIP_NZ);
}

int gen_cond_end(int jump_operand, int a, int b) {
    patch_to_here(jump_operand);
    if (exact_types && !compatible_types(a, b)) {
        type_error("Different types in ?: expr", a);
        type_error("                      and ", b);
    }
    if (a == TYPE_ANY) return b;
    if (b == TYPE_ANY) return a;
    if (is_mixed(a) || is_array(a)) return b;
    return a;
}

void gen_pop_value() { ins_f_byte(F_POP_VALUE); }

int gen_throw() {
    ins_f_byte(F_THROW);
    return TYPE_NO_VALUE;
}

// ===========================================================================
// Aggregates and special forms

// The element count operand is 16-bit.
static void check_aggregate_count(int count) {
    if (count > MAX_AGGREGATE_OPERAND) yyerror("Too many elements in an array or mapping constant");
}

int gen_aggregate(int n) {
    check_aggregate_count(n);
    ins_f_byte(F_AGGREGATE);
    ins_short(n);
    pop_arg_types(n);
    return TYPE_ANY | TYPE_MOD_POINTER;
}

int gen_m_aggregate(int pairs) {
    check_aggregate_count(2 * pairs);
    ins_f_byte(F_M_AGGREGATE);
    ins_short(2 * pairs);
    pop_arg_types(2 * pairs);
    return TYPE_MAPPING;
}

int gen_catch_begin() { return emit_expr_jump(F_CATCH); }

int gen_catch_end(int operand) {
    ins_f_byte(F_POP_VALUE);
    ins_f_byte(F_END_CATCH);
    patch_to_here(operand);
    return TYPE_ANY;
}

void check_result_lvalue(lpc_expr place) {
    if (!(place.type & TYPE_MOD_LVALUE)) yyerror("Illegal lvalue");
}

// A count byte holds at most 255; more arguments cannot be encoded.
static bool count_fits(int count, const char *name) {
    if (count <= MAX_COUNT_OPERAND) return true;
    yyerrorf("Too many arguments to %s", name);
    return false;
}

int gen_sscanf(int results) {
    count_fits(results + 2, "sscanf");
    ins_f_byte(F_SSCANF);
    ins_count(results + 2);
    return TYPE_NUMBER;
}

int gen_parse_command(int results) {
    count_fits(results + 3, "parse_command");
    ins_f_byte(F_PARSE_COMMAND);
    ins_count(results + 3);
    return TYPE_NUMBER;
}

// ===========================================================================
// Function lookups

namespace {

// What a lookup of a called or named function found.
struct callee {
    int inherit_index;
    int index;
    int modifiers;   // combined with the inherit entry's
    int type_flags;  // the function's own flags
    int num_arg;
    int first_default;
};

}  // namespace

static int combined_modifiers(int inherit_type, int function_flags) {
    int f = function_flags & TYPE_MOD_MASK;
    int i = inherit_type & TYPE_MOD_MASK;
    if (f & TYPE_MOD_PRIVATE) i &= ~TYPE_MOD_PUBLIC;
    if (f & TYPE_MOD_PUBLIC) i &= ~TYPE_MOD_PRIVATE;
    return f | i;
}

// A public function of the simul_efun object's program (or of a program it
// inherits): neither static nor private.
static bool find_simul_function(const char *name, callee *out) {
    if (simul_efun_ob == nullptr || object_destructed(simul_efun_ob) || !simul_efun_ob->prog)
        return false;
    const char *s = strchr(name, ':') ? nullptr : find_sstring(name);
    if (s == nullptr) return false;
    program *p = simul_efun_ob->prog;
    for (int i = p->num_inherited - 1; i >= 0; i--) {
        program *q = i == p->num_inherited - 1 ? p : p->inherit[i].prog;
        if (q == nullptr || q->num_functions == 0) continue;
        int slot = static_cast<int>(function_name_hash(s) % q->num_functions);
        for (int steps = 0; slot >= 0 && slot < q->num_functions && steps < q->num_functions;
             steps++, slot = q->func_hash[slot].next_hashed_function) {
            if (q->func_hash[slot].name != s) continue;
            int index = q->func_hash[slot].func_index;
            const function &f = q->functions[index];
            int mods = combined_modifiers(p->inherit[i].type, f.type_flags);
            if (mods & (TYPE_MOD_STATIC | TYPE_MOD_PRIVATE)) return false;
            *out = callee{i, index, mods, f.type_flags, f.num_arg, f.first_default};
            return true;
        }
    }
    return false;
}

static callee found_callee() {
    const function *f = found_function();
    return callee{function_inherit_found, function_index_found, function_type_mod_found,
                  f->type_flags,          f->num_arg,           f->first_default};
}

// The name proper of a qualified name ("label::f", "::f").
static const char *base_name(const char *name) {
    const char *colons = strstr(name, "::");
    return colons ? colons + 2 : name;
}

static bool is_efun_qualified(const char *name) { return strncmp(name, "efun::", 6) == 0; }

static void emit_efun_closure(int token) {
    ins_f_byte(F_BUILD_CLOSURE);
    ins_byte(BUILD_CLOSURE_EFUN);
    ins_short(token);
}

int handle_function_id(const char *name) {
    if (is_efun_qualified(name)) {
        int token = lookup_predef(name + 6);
        if (token < 0) return 0;
        emit_efun_closure(token);
        return 1;
    }
    callee c;
    if (defined_function(name)) {
        c = found_callee();
        if (function_prog_found != nullptr && (c.type_flags & TYPE_MOD_PRIVATE))
            yyerrorf("Function %s marked 'private'", name);
        // Private, nomask and explicitly qualified functions are bound to
        // exactly the function found; the others are looked up by name.
        bool exact = (c.modifiers & (TYPE_MOD_NO_MASK | TYPE_MOD_PRIVATE)) || strchr(name, ':');
        gen_string(base_name(name));
        ins_f_byte(F_BUILD_CLOSURE);
        ins_byte(exact ? BUILD_CLOSURE_EXACT : BUILD_CLOSURE_NAMED);
        // A named closure is resolved by name at run time and its inherit
        // byte is never read, so any entry may be named by it.
        ins_byte(exact ? inherit_operand(c.inherit_index, false)
                       : static_cast<uint8_t>(std::min(c.inherit_index, MAX_INHERIT_OPERAND)));
        ins_short(c.index);
        return 1;
    }
    if (find_simul_function(name, &c)) {
        gen_string(name);
        ins_f_byte(F_BUILD_CLOSURE);
        ins_byte(BUILD_CLOSURE_SIMUL);
        return 1;
    }
    int token = strchr(name, ':') ? -1 : lookup_predef(name);
    if (token < 0) return 0;
    emit_efun_closure(token);
    return 1;
}

// ===========================================================================
// Calls by name

// The argument checks of a call of a user function under type checking.
static void check_user_call(const char *name, const callee &c, uint32_t arg_index, int n) {
    if (!exact_types || !(c.type_flags & NAME_STRICT_TYPES)) return;
    int num_arg = c.num_arg;
    bool true_var = (c.type_flags & TYPE_MOD_TRUE_VARARGS) != 0;
    bool count_ok = n == num_arg || ((c.type_flags & TYPE_MOD_VARARGS) && n < num_arg) ||
                    (true_var && n >= num_arg - 1) || (c.first_default <= n && n < num_arg);
    if (!count_ok) yyerrorf("Wrong number of arguments to %s", name);
    if (arg_index == NO_ARGUMENT_TYPES) return;
    size_t ntypes = mem_block[A_ARGUMENT_TYPES].current_size / sizeof(uint16_t);
    int checked = std::min(n, true_var ? num_arg - 1 : num_arg);
    for (int k = 1; k <= checked; k++) {
        if (static_cast<size_t>(arg_index) + k - 1 >= ntypes) break;
        uint16_t declared;
        memcpy(&declared,
               mem_block[A_ARGUMENT_TYPES].block + (static_cast<size_t>(arg_index) + k - 1) * sizeof declared,
               sizeof declared);
        int actual = arg_type(n, k);
        if (!value_matches(actual, declared))
            yyerrorf("Bad type for argument %d %s", k, get_two_types(declared, actual).c_str());
    }
}

// Start of an own function's argument types in A_ARGUMENT_TYPES.
static uint32_t own_argument_index(int function_index) {
    size_t n = mem_block[A_ARGUMENT_INDEX].current_size / sizeof(uint32_t);
    if (function_index < 0 || static_cast<size_t>(function_index) >= n) return NO_ARGUMENT_TYPES;
    uint32_t index;
    memcpy(&index, mem_block[A_ARGUMENT_INDEX].block + function_index * sizeof index, sizeof index);
    return index;
}

// The argument count byte of a call of `name`.
static void ins_arg_count(int n, const char *name) {
    count_fits(n, name);
    ins_count(n);
}

// A call instruction with its operands; `relocate` leaves a relocation
// record so that assembly can rebind the call by name.
// A simul_efun call's inherit byte is always rewritten at assembly (to 0,
// with the name in rodata), and so is the unbound call's marker.
static void emit_call(int token, const callee &c, int n, const char *name, bool relocate) {
    ins_f_byte(token);
    if (relocate) store_reloc_data(RELOC_FUNCTION_CALL, code_size(), name, 0, 0);
    if (token == F_CALL_SIMUL)
        ins_byte(0);
    else if (c.index == NO_INDEX)
        ins_byte(UNBOUND_CALL_INHERIT);
    else
        ins_byte(inherit_operand(c.inherit_index, false));
    ins_short(c.index);
    ins_arg_count(n, name);
}

// One type list of a built-in's run in efun_arg_types accepts `type`.
static bool efun_list_accepts(int list, int type) {
    bool holds_mixed = false, holds_kind = false, holds_mixed_array = false, holds_array = false;
    for (int i = list; i < num_efun_arg_types && efun_arg_types[i] != 0; i++) {
        int t = efun_arg_types[i];
        holds_mixed |= t == TYPE_ANY;
        holds_kind |= t == kind(type);
        holds_mixed_array |= t == (TYPE_ANY | TYPE_MOD_POINTER);
        holds_array |= is_array(t);
    }
    return is_mixed(type) || holds_mixed || holds_kind || (is_array(type) && holds_mixed_array) ||
           (kind(type) == (TYPE_ANY | TYPE_MOD_POINTER) && holds_array);
}

static void check_efun_arguments(const instr &in, int n) {
    int list = in.arg_index;
    for (int k = 1; k <= n; k++) {
        if (list >= num_efun_arg_types) return;
        if (!efun_list_accepts(list, arg_type(n, k)))
            yyerrorf("Bad argument %d type to efun %s()", k, in.name);
        while (list < num_efun_arg_types && efun_arg_types[list] != 0) list++;
        list++;  // past the list's 0
    }
}

static int gen_efun_call(int token, int n) {
    const instr &in = instrs[instr_index(token)];
    int pushed = n;
    if (in.Default && n == in.min_arg - 1) {
        // The omitted last argument is pushed by its own instruction.
        ins_f_byte(in.Default);
        const instr &d = instrs[instr_index(in.Default)];
        if (d.min_arg != d.max_arg) ins_count(0);
        pushed = n + 1;
    } else if (n < in.min_arg) {
        yyerrorf("Too few arguments to %s", in.name);
    } else if ((in.max_arg != -1 && n > in.max_arg) || n > MAX_COUNT_OPERAND) {
        yyerrorf("Too many arguments to %s", in.name);
    } else if (exact_types && n > 0 && in.max_arg != -1) {
        check_efun_arguments(in, n);
    }
    ins_f_byte(token);
    if (in.min_arg != in.max_arg) ins_count(pushed);
    return in.ret_type;
}

static int call_qualified(const char *name, int n) {
    if (is_efun_qualified(name)) {
        int token = lookup_predef(name + 6);
        if (token >= 0) return gen_efun_call(token, n);
        yyerrorf("Unknown efun: %s", name + 6);
        return TYPE_ANY;
    }
    if (!defined_function(name)) {
        yyerrorf("Function %s undefined", name);
        return TYPE_ANY;
    }
    callee c = found_callee();
    emit_call(F_CALL_NON_VIRT, c, n, name, false);
    return kind(c.type_flags);
}

static int call_defined(const char *name, int n) {
    callee c = found_callee();
    bool inherited = function_prog_found != nullptr;
    if (inherited && (c.modifiers & TYPE_MOD_PRIVATE))
        yyerrorf("Function %s marked 'private'", name);
    uint32_t arg_index = inherited ? NO_ARGUMENT_TYPES : own_argument_index(c.index);
    if (c.modifiers & (TYPE_MOD_NO_MASK | TYPE_MOD_PRIVATE))
        emit_call(F_CALL_NON_VIRT, c, n, name, false);
    else
        // A later definition in this file overrides an inherited function;
        // the relocation at assembly redirects the call to it.
        emit_call(F_CALL_VIRT, c, n, name, inherited);
    check_user_call(name, c, arg_index, n);
    return kind(c.type_flags);
}

static int call_undefined(const char *name, int n) {
    if (exact_types) {
        char buf[200];
        snprintf(buf, sizeof buf, "Undefined function: %s", name);
        yyerror(buf);
    }
    callee unknown{UNBOUND_CALL_INHERIT, NO_INDEX, 0, 0, 0, 0};
    emit_call(F_CALL_VIRT, unknown, n, name, true);
    return TYPE_ANY;
}

static int resolve_name_call(const char *name, int n) {
    int slot = lookup_local_name(name);
    if (slot >= 0) {
        emit_local(F_LOCAL_NAME, slot);
        int t = type_of_locals[slot];
        if (t != TYPE_FUNCTION && t != TYPE_ANY) yyerror("Call of non-function");
        ins_f_byte(F_CALL_VAR);
        ins_arg_count(n, name);
        return TYPE_ANY;
    }
    if (strchr(name, ':')) return call_qualified(name, n);
    if (defined_function(name)) return call_defined(name, n);
    callee c;
    if (find_simul_function(name, &c)) {
        emit_call(F_CALL_SIMUL, c, n, name, true);
        check_user_call(name, c, NO_ARGUMENT_TYPES, n);
        return kind(c.type_flags);
    }
    int token = lookup_predef(name);
    if (token >= 0) return gen_efun_call(token, n);
    int type = verify_declared(name);
    if (type != -1 && kind(type) == TYPE_FUNCTION) {
        emit_global(F_IDENTIFIER, variable_inherit_found, variable_index_found);
        ins_f_byte(F_CALL_VAR);
        ins_arg_count(n, name);
        return TYPE_ANY;
    }
    return call_undefined(name, n);
}

int gen_name_call(const char *name, int n) {
    int type = resolve_name_call(name, n);
    pop_arg_types(n);
    return type;
}

// ===========================================================================
// Calls through values and other objects, function values

int gen_value_call(lpc_expr p, int args_start, int n) {
    if (p.type != TYPE_FUNCTION && p.type != TYPE_ANY) yyerror("Call of non-function");
    count_fits(n, "function value");
    rotate_code(p.start, args_start);
    ins_f_byte(F_CALL_VAR);
    ins_count(n);
    pop_arg_types(n);
    return TYPE_ANY;
}

void gen_arrow_name(const char *name) { gen_string(name); }

int gen_arrow_closure() {
    ins_f_byte(F_BUILD_CLOSURE);
    ins_byte(BUILD_CLOSURE_OBJECT);
    return TYPE_FUNCTION;
}

int gen_call_other(int n) {
    count_fits(n + 2, "call_other");
    ins_f_byte(F_CALL_OTHER);
    ins_count(n + 2);
    pop_arg_types(n);
    return TYPE_ANY;
}

static int operator_instruction(int op_token) {
    if (op_token == F_NOT) return F_NOT;
    if (op_token == '~') return F_COMPL;
    if (op_token == '[') return F_INDEX;
    return binary_instruction(op_token);
}

int gen_operator_closure(int op_token) {
    emit_efun_closure(operator_instruction(op_token));
    return TYPE_FUNCTION;
}

// The value of a name used as f or x in the "&" forms.
static int push_named_value(const char *name) {
    int slot = lookup_local_name(name);
    if (slot >= 0) {
        emit_local(F_LOCAL_NAME, slot);
        return type_of_locals[slot];
    }
    int type = verify_declared(name);
    if (type != -1) {
        emit_global(F_IDENTIFIER, variable_inherit_found, variable_index_found);
        return kind(type);
    }
    if (handle_function_id(name)) return TYPE_FUNCTION;
    yyerrorf("Variable %s not declared!", name);
    return TYPE_ANY;
}

int gen_papply_target_name(const char *name) { return push_named_value(name); }

int gen_papply_target_arrow(const char *object_name, const char *fun) {
    push_named_value(object_name);
    return gen_papply_target_expr(fun);
}

int gen_papply_target_string(const char *object_file, const char *fun) {
    gen_string(object_file);
    return gen_papply_target_expr(fun);
}

int gen_papply_target_expr(const char *fun) {
    gen_string(fun);
    return gen_arrow_closure();
}

void gen_papply_hole() {
    ins_f_byte(F_BUILD_CLOSURE);
    ins_byte(BUILD_CLOSURE_PLACEHOLDER);
    add_arg_type(TYPE_ANY);
}

int gen_papply(int f_type, int n) {
    if (exact_types && !function_or_mixed(f_type)) type_error("Bad argument to unary '&'", f_type);
    if (n > 0) {
        count_fits(n, "papply");
        ins_f_byte(F_PAPPLY);
        ins_count(n);
    }
    pop_arg_types(n);
    return TYPE_FUNCTION;
}

void gen_call_other_closure_begin(const char *fun) {
    emit_efun_closure(F_CALL_OTHER);
    ins_f_byte(F_BUILD_CLOSURE);
    ins_byte(BUILD_CLOSURE_PLACEHOLDER);
    gen_string(fun);
}

int gen_call_other_closure_end(int n) {
    count_fits(n + 2, "papply");
    ins_f_byte(F_PAPPLY);
    ins_count(n + 2);
    pop_arg_types(n);
    return TYPE_FUNCTION;
}

// ===========================================================================
// Locals, return, break, continue

int declare_local(const char *name, int type) { return add_local_name(name, type); }

void gen_local_lvalue(int slot) { emit_local(F_PUSH_LOCAL_VARIABLE_LVALUE, slot < 0 ? 0 : slot); }

void end_local_initializer(int slot, int value_type) {
    if (exact_types && slot >= 0 && !compatible_types(kind(type_of_locals[slot]), value_type))
        yyerrorf("Type mismatch %s when initializing %s",
                 get_two_types(type_of_locals[slot], value_type).c_str(), local_names[slot]);
    ins_f_byte(F_ASSIGN);
    ins_f_byte(F_POP_VALUE);
}

static void emit_end_tries(int n) {
    for (int i = 0; i < n; i++) ins_f_byte(F_END_TRY);
}

// Leaving a try block (F_END_TRY) drops every value pushed since the try
// began, so a return value cannot cross it on the stack.  Inside a try the
// value waits in a hidden local (a name no identifier can have; one slot
// per block, reused) and is pushed again once all try blocks are left.
static const char RETURN_VALUE_LOCAL[] = " return value";

int begin_return_value() {
    if (try_level == 0) return -1;
    int slot = lookup_local_name(RETURN_VALUE_LOCAL);
    if (slot < 0) slot = add_local_name(RETURN_VALUE_LOCAL, TYPE_ANY);
    gen_local_lvalue(slot);
    return slot < 0 ? 0 : slot;
}

static void jump_to_return() {
    ins_f_byte(F_JUMP);
    add_jump();
    ins_label(return_label);
}

void gen_return(int has_value, int value_type) {
    if (!has_value) {
        int k = kind(exact_types);
        if (exact_types && k != TYPE_VOID && k != TYPE_ANY)
            type_error("Must return a value for a function declared", exact_types);
        emit_end_tries(try_level);
        ins_f_byte(F_CONST0);
        jump_to_return();
        return;
    }
    if (exact_types && !value_matches(value_type, exact_types))
        type_error("Return type not matching", exact_types);
    jump_to_return();
}

void gen_return_value(int slot, int value_type) {
    if (slot < 0) {
        gen_return(1, value_type);
        return;
    }
    ins_f_byte(F_ASSIGN);
    ins_f_byte(F_POP_VALUE);
    emit_end_tries(try_level);
    emit_local(F_LOCAL_NAME, slot);
    gen_return(1, value_type);
}

void gen_break() {
    if (current_break_address == 0) {
        yyerror("break statement outside loop");
        return;
    }
    emit_end_tries(try_level - break_try_level);
    jump_to_break();
}

void gen_continue() {
    if (current_continue_address == 0) {
        yyerror("continue statement outside loop");
        return;
    }
    emit_end_tries(try_level - continue_try_level);
    jump_to_continue();
}

// ===========================================================================
// Loops

void begin_loop() {
    push_explicit(current_continue_address);
    push_explicit(continue_try_level);
    push_explicit(current_break_address);
    push_explicit(break_try_level);
    current_continue_address = make_label();
    current_break_address = make_label();
    continue_try_level = break_try_level = try_level;
}

void end_loop() {
    set_label(current_break_address, code_size());
    break_try_level = pop_address();
    current_break_address = pop_address();
    continue_try_level = pop_address();
    current_continue_address = pop_address();
}

void set_continue_here() { set_label(current_continue_address, code_size()); }

static void jump_to_label(int token, int label) {
    ins_f_byte(token);
    add_jump();
    ins_label(label);
}

void jump_to_continue() { jump_to_label(F_JUMP, current_continue_address); }
void jump_when_zero_to_break() { jump_to_label(F_JUMP_WHEN_ZERO, current_break_address); }
void jump_to_break() { jump_to_label(F_JUMP, current_break_address); }

// The loop keeps its slots on the stack: the variable's lvalue, the
// collection and a counter; for a mapping the key and value lvalues, the
// mapping, its key array and the counter.
void gen_foreach_begin(int mapping_loop) {
    if (mapping_loop) {
        ins_f_byte(F_DUP);
        ins_f_byte(F_M_INDEXES);
    }
    ins_f_byte(F_CONST0);
    set_continue_here();
    jump_to_label(mapping_loop ? F_FOREACH_M : F_FOREACH, current_break_address);
}

void gen_foreach_end(int mapping_loop) {
    jump_to_continue();
    end_loop();
    int slots = mapping_loop ? FOREACH_MAPPING_SLOTS : FOREACH_SLOTS;
    for (int i = 0; i < slots; i++) ins_f_byte(F_POP_VALUE);
}

// ===========================================================================
// try / catch

int gen_try_begin() {
    ins_f_byte(F_TRY);
    int at = code_size();
    ins_short(0);
    ins_byte(0);  // the slot of the catch variable, written once it is declared
    try_level++;
    return at;
}

int gen_try_end_body(int try_operand) {
    if (try_level > 0) try_level--;
    ins_f_byte(F_END_TRY);
    int jump = emit_jump_placeholder(F_JUMP);
    patch_to_here(try_operand);
    return jump;
}

void gen_try_handler_slot(int try_operand, int slot) {
    if (try_operand >= 0 && try_operand + 3 <= code_size())
        code()[try_operand + 2] = static_cast<uint8_t>(slot < 0 ? 0 : slot);
}

// ===========================================================================
// switch

static int case_heap_start(int block) {
    return block == A_CASE_STRINGS ? current_case_string_heap : current_case_number_heap;
}

static const char *rodata_text(int64_t key) {
    const struct mem_block &r = mem_block[A_RODATA];
    if (key < 0 || static_cast<size_t>(key) >= r.current_size) return "";
    return r.block + key;
}

static int compare_keys(int block, int64_t a, int64_t b) {
    if (block == A_CASE_STRINGS) return strcmp(rodata_text(a), rodata_text(b));
    return a < b ? -1 : a > b ? 1 : 0;
}

// The line of a pending label that the new one (a range when `high` is
// set) collides with, or -1; `*at` is where the new entries belong.
static int find_case_slot(int block, const case_heap_entry &low, const case_heap_entry *high,
                          size_t *at) {
    const struct mem_block &mb = mem_block[block];
    const case_heap_entry *e = reinterpret_cast<const case_heap_entry *>(mb.block);
    size_t n = mb.current_size / sizeof(case_heap_entry);
    size_t i = std::min(static_cast<size_t>(case_heap_start(block)) / sizeof(case_heap_entry), n);
    for (; i < n; i++) {
        int c = compare_keys(block, e[i].key, low.key);
        if (c > 0) break;
        if (c == 0) return e[i].line;
        if (e[i].addr == RANGE_LOW && i + 1 < n) {
            if (compare_keys(block, e[i + 1].key, low.key) >= 0) return e[i].line;
            i++;  // past the range's high end
        }
    }
    *at = i;
    if (high != nullptr && i < n && compare_keys(block, high->key, e[i].key) >= 0) return e[i].line;
    return -1;
}

static void add_to_case_heap(int block, const case_heap_entry &low, const case_heap_entry *high) {
    if (high != nullptr && compare_keys(block, low.key, high->key) > 0) return;
    size_t at = 0;
    int line = find_case_slot(block, low, high, &at);
    if (line != -1) {
        yyerrorf("Duplicate case label (line %d)", line);
        return;
    }
    size_t count = high ? 2 : 1;
    size_t n = mem_block[block].current_size / sizeof(case_heap_entry);
    add_to_mem_block(block, nullptr, count * sizeof(case_heap_entry));
    case_heap_entry *e = reinterpret_cast<case_heap_entry *>(mem_block[block].block);
    memmove(e + at + count, e + at, (n - at) * sizeof(case_heap_entry));
    e[at] = low;
    if (high) e[at + 1] = *high;
}

void begin_switch() {
    push_explicit(current_case_number_heap);
    push_explicit(current_case_string_heap);
    push_explicit(zero_case_label);
    push_explicit(current_break_address);
    push_explicit(break_try_level);
    break_try_level = try_level;
    push_explicit(current_case_address);
    ins_f_byte(F_SWITCH);
    current_case_address = code_size();
    ins_byte(SWITCH_KIND_PENDING);  // known when the body has been compiled
    zero_case_label = NO_STRING_CASE_LABELS;
    current_case_number_heap = static_cast<int>(mem_block[A_CASE_NUMBERS].current_size);
    current_case_string_heap = static_cast<int>(mem_block[A_CASE_STRINGS].current_size);
    ins_short(0);  // table
    ins_short(0);  // table end
    ins_short(0);  // default
    current_break_address = make_label();
}

static void emit_case_entry(int64_t key, int addr) {
    ins_int64(static_cast<uint64_t>(key));
    ins_short(addr == RANGE_LOW ? CASE_RANGE_LOW : addr);
}

static void emit_case_entries(int block) {
    const struct mem_block &mb = mem_block[block];
    size_t n = mb.current_size / sizeof(case_heap_entry);
    size_t first = static_cast<size_t>(case_heap_start(block)) / sizeof(case_heap_entry);
    for (size_t i = first; i < n; i++) {
        // Re-read through the block: emission may not move it, but stays
        // independent of that.
        case_heap_entry e;
        memcpy(&e, mem_block[block].block + i * sizeof e, sizeof e);
        emit_case_entry(e.key, e.addr);
    }
}

static void cut_case_heap(int block, int start) {
    struct mem_block &mb = mem_block[block];
    mb.current_size = std::min(mb.current_size, static_cast<size_t>(std::max(start, 0)));
}

void end_switch() {
    int at = current_case_address;
    if (read_short(at + SWITCH_DEFAULT_AT) == 0) patch_short(at + SWITCH_DEFAULT_AT, code_size());
    jump_to_break();
    patch_short(at + SWITCH_TABLE_AT, code_size());
    bool string_switch = !(zero_case_label & (NO_STRING_CASE_LABELS | SOME_NUMERIC_CASE_LABELS));
    if (at > 0 && at < code_size()) code()[at + SWITCH_KIND_AT] = string_switch ? SWITCH_STRINGS : SWITCH_NUMBERS;
    if (string_switch) {
        int zero = zero_case_label & ZERO_CASE_ADDRESS;
        emit_case_entry(0, zero ? zero : read_short(at + SWITCH_DEFAULT_AT));
        emit_case_entries(A_CASE_STRINGS);
    } else {
        emit_case_entries(A_CASE_NUMBERS);
    }
    patch_short(at + SWITCH_TABLE_END_AT, code_size());
    set_label(current_break_address, code_size());
    cut_case_heap(A_CASE_NUMBERS, current_case_number_heap);
    cut_case_heap(A_CASE_STRINGS, current_case_string_heap);
    current_case_address = pop_address();
    break_try_level = pop_address();
    current_break_address = pop_address();
    zero_case_label = pop_address();
    current_case_string_heap = pop_address();
    current_case_number_heap = pop_address();
}

lpc_case_label case_number(int64_t value) {
    if (current_case_address != 0) {
        if (!(zero_case_label & NO_STRING_CASE_LABELS))
            yyerror("Mixed case label list not allowed");
        if (value == 0)
            zero_case_label |= code_size() & ZERO_CASE_ADDRESS;
        else
            zero_case_label |= SOME_NUMERIC_CASE_LABELS;
    }
    return lpc_case_label{value, A_CASE_NUMBERS};
}

lpc_case_label case_string(const char *text) {
    if (current_case_address != 0) {
        if (zero_case_label & SOME_NUMERIC_CASE_LABELS) yyerror("Mixed case label list not allowed");
        zero_case_label &= ~NO_STRING_CASE_LABELS;
    }
    return lpc_case_label{store_prog_string(text), A_CASE_STRINGS};
}

void gen_case(lpc_case_label label) {
    if (current_case_address == 0) {
        yyerror("Case outside switch");
        return;
    }
    add_to_case_heap(label.block, case_heap_entry{label.key, code_size(), current_line}, nullptr);
}

void gen_case_range(lpc_case_label low, lpc_case_label high) {
    if (current_case_address == 0) {
        yyerror("Case outside switch");
        return;
    }
    if (low.block != high.block) {
        yyerror("Incompatible types in case label range bounds");
        return;
    }
    case_heap_entry high_end{high.key, code_size(), current_line};
    add_to_case_heap(low.block, case_heap_entry{low.key, RANGE_LOW, current_line}, &high_end);
}

void gen_default() {
    if (current_case_address == 0)
        yyerror("Default outside switch");
    else if (read_short(current_case_address + SWITCH_DEFAULT_AT) != 0)
        yyerror("Duplicate default");
    else
        patch_short(current_case_address + SWITCH_DEFAULT_AT, code_size());
}

// Signed 64-bit arithmetic that wraps instead of overflowing.
int64_t fold_case_constant(int op_token, int64_t a, int64_t b) {
    uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
    switch (op_token) {
    case '|': return a | b;
    case '^': return a ^ b;
    case '&': return a & b;
    case F_EQ: return a == b;
    case F_NE: return a != b;
    case '<': return a < b;
    case F_LE: return a <= b;
    case '>': return a > b;
    case F_GE: return a >= b;
    case F_LSH: return static_cast<int64_t>(ua << (ub & 63));
    case F_RSH: return static_cast<int64_t>(static_cast<uint32_t>(ua) >> (ub & 31));
    case '+': return static_cast<int64_t>(ua + ub);
    case '-': return static_cast<int64_t>(ua - ub);
    case '*': return static_cast<int64_t>(ua * ub);
    case '/':
    case F_MOD:
        if (b == 0) {
            yyerror(op_token == '/' ? "Division by zero in case label"
                                    : "Modulus by zero in case label");
            return 0;
        }
        if (b == -1) return op_token == '/' ? static_cast<int64_t>(0 - ua) : 0;
        return op_token == '/' ? a / b : a % b;
    default: return 0;
    }
}

int64_t fold_case_unary(int op_token, int64_t a) {
    if (op_token == '-') return static_cast<int64_t>(0 - static_cast<uint64_t>(a));
    if (op_token == '~') return ~a;
    return !a;
}
