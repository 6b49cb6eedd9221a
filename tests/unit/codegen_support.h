// The code-generation tests' decoder: a function's code as a short
// listing ("local_lv 0; 0; foreach ->5; ...") in which a jump names the
// position of its target, and the case tables of its switches.
#ifndef CODEGEN_SUPPORT_H
#define CODEGEN_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codegen.h"
#include "compile_support.h"
#include "mstring.h"

// Linear search by exact name in which the first match wins. The result points into the program's
// own function table, so it lives no longer than `p`, and function_index() relies on this to get
// an index by subtraction.
inline const function *find_function(const program *p, const char *name) {
    for (int i = 0; i < p->num_functions; i++)
        if (strcmp(p->functions[i].name, name) == 0) return &p->functions[i];
    return nullptr;
}

// Gives -1 when no function has that name, so check the result before using it as an index.
inline int function_index(const program *p, const char *name) {
    const function *f = find_function(p, name);
    return f ? static_cast<int>(f - p->functions) : -1;
}

// ---------------------------------------------------------------------------
// Decoding

struct insn {
    // Code offset of the opcode byte itself; jump targets are matched against it.
    int at;
    int token;
    // Operands in code order, widened without sign extension. Later code picks them by position:
    // for F_SWITCH they are kind, table start, table end and default address.
    std::vector<int64_t> ops;
};

// A cursor over the code bytes: each read moves `pc` past what it took, so the order of calls is
// the order of the bytes.
struct reader {
    const program *p;
    int pc;
    int u8() { return static_cast<uint8_t>(p->program[pc++]); }
    // Low byte first: bytes 0x34 0x12 give 0x1234. The first read has its own statement because
    // C++ does not fix the order in which the operands of | are evaluated.
    int u16() {
        int v = u8();
        return v | u8() << 8;
    }
    // Collects the bytes in an unsigned value, low byte first, so that a set top bit is not
    // shifted into a signed type.
    int64_t i64() {
        uint64_t v = 0;
        for (int i = 0; i < 8; i++) v |= static_cast<uint64_t>(u8()) << (8 * i);
        return static_cast<int64_t>(v);
    }
};

inline bool is_builtin(int token) { return token >= F_ABS && token <= F_WRITE_SOCKET; }

// Must consume exactly the operand bytes of `token`; one byte too many or too few and
// decode_body() would take the next opcode from the wrong place.
inline void decode_operands(reader &r, int token, std::vector<int64_t> &ops) {
    switch (token) {
    case F_JUMP: case F_JUMP_WHEN_ZERO: case F_JUMP_WHEN_NON_ZERO: case F_SKIP_NZ:
    case F_FOREACH: case F_FOREACH_M: case F_CATCH: case F_STRING:
    case F_AGGREGATE: case F_M_AGGREGATE:
        ops.push_back(r.u16());
        break;
    case F_TRY: ops.push_back(r.u16()); ops.push_back(r.u8()); break;
    case F_SWITCH:
        ops.push_back(r.u8());
        for (int i = 0; i < 3; i++) ops.push_back(r.u16());
        break;
    // The eight bytes of an F_FLOATC are kept as a raw integer, so a listing shows the bit
    // pattern, not the floating-point value.
    case F_NUMBER: case F_FLOATC: ops.push_back(r.i64()); break;
    case F_IDENTIFIER: case F_PUSH_IDENTIFIER_LVALUE:
        ops.push_back(r.u8());
        ops.push_back(r.u8());
        break;
    case F_LOCAL_NAME: case F_PUSH_LOCAL_VARIABLE_LVALUE: case F_CALL_VAR: case F_PAPPLY:
    case F_SSCANF: case F_PARSE_COMMAND:
        ops.push_back(r.u8());
        break;
    case F_CALL_NON_VIRT: case F_CALL_VIRT: case F_CALL_SIMUL:
        ops.push_back(r.u8());
        ops.push_back(r.u16());
        ops.push_back(r.u8());
        break;
    // The kind byte decides what follows: three more bytes for kinds 1 and 7, two for kind 3, none
    // otherwise.
    case F_BUILD_CLOSURE: {
        int kind = r.u8();
        ops.push_back(kind);
        if (kind == 1 || kind == 7) {
            ops.push_back(r.u8());
            ops.push_back(r.u16());
        } else if (kind == 3) {
            ops.push_back(r.u16());
        }
        break;
    }
    default:
        // Only a builtin that accepts a varying number of arguments carries an extra byte; one
        // with equal minimum and maximum has no operand.
        if (is_builtin(token) && instrs[instr_index(token)].min_arg != instrs[instr_index(token)].max_arg)
            ops.push_back(r.u8());
        break;
    }
}

// The body of function `name` up to its final F_RETURN; switch tables are
// stepped over.
inline std::vector<insn> decode_body(const program *p, const char *name) {
    std::vector<insn> out;
    const function *f = find_function(p, name);
    if (f == nullptr) {
        ADD_FAILURE() << "no function " << name;
        return out;
    }
    // Two bytes per argument precede the first instruction: with offset 100 and three arguments,
    // decoding starts at 106.
    reader r{p, f->offset + 2 * f->num_arg};
    std::vector<std::pair<int, int>> tables;
    while (r.pc < p->program_size) {
        // Checked before each opcode is read, since table bytes would otherwise be decoded as
        // instructions.
        for (auto &t : tables)
            if (r.pc == t.first) r.pc = t.second;
        // Braced initialisers are evaluated left to right, so `at` gets the offset before u8()
        // advances it.
        insn i{r.pc, r.u8() + INSTR_TOKEN_BASE, {}};
        decode_operands(r, i.token, i.ops);
        if (i.token == F_SWITCH) tables.emplace_back(i.ops[1], i.ops[2]);
        out.push_back(i);
        // The first F_RETURN decoded ends the loop and stays in the result as its last element.
        if (i.token == F_RETURN) break;
    }
    return out;
}

// Tokens whose first operand is a code address. F_SWITCH is absent because its default address is
// the fourth operand, which insn_text() handles itself.
inline bool is_jump(int token) {
    return token == F_JUMP || token == F_JUMP_WHEN_ZERO || token == F_JUMP_WHEN_NON_ZERO ||
           token == F_SKIP_NZ || token == F_FOREACH || token == F_FOREACH_M ||
           token == F_CATCH || token == F_TRY;
}

inline std::string short_name(int token) {
    switch (token) {
    case F_JUMP: return "jump";
    case F_JUMP_WHEN_ZERO: return "jz";
    case F_JUMP_WHEN_NON_ZERO: return "jnz";
    case F_SKIP_NZ: return "skip_nz";
    case F_CALL_NON_VIRT: return "call_nv";
    case F_CALL_VIRT: return "call_v";
    case F_CALL_SIMUL: return "call_simul";
    case F_PUSH_IDENTIFIER_LVALUE: return "global_lv";
    case F_PUSH_LOCAL_VARIABLE_LVALUE: return "local_lv";
    case F_PUSH_INDEXED_LVALUE: return "index_lv";
    case F_IDENTIFIER: return "global";
    case F_LOCAL_NAME: return "local";
    case F_CONST0: return "0";
    case F_CONST1: return "1";
    case F_BUILD_CLOSURE: return "closure";
    case F_TRY: return "try";
    case F_END_TRY: return "end_try";
    case F_END_CATCH: return "end_catch";
    case F_FOREACH_M: return "foreach_m";
    case F_THROW: return "throw";
    case F_ASSIGN: return "=";
    default: return get_f_name(token);
    }
}

// Position of the instruction at code offset `at` in the listing.
inline std::string target_text(const std::vector<insn> &code, int at) {
    for (size_t k = 0; k < code.size(); k++)
        if (code[k].at == at) return "->" + std::to_string(k);
    // No decoded instruction starts at this offset, so the raw offset is shown, as in "->@120".
    return "->@" + std::to_string(at);
}

inline std::string insn_text(const program *p, const std::vector<insn> &code, const insn &i) {
    if (i.token == F_STRING) return "\"" + std::string(p->rodata + i.ops[0]) + "\"";
    if (i.token == F_NUMBER) return std::to_string(i.ops[0]);
    if (i.token == F_SWITCH)  // the kind and the default; the table is case_table's
        return "switch " + std::to_string(i.ops[0]) + " " + target_text(code, static_cast<int>(i.ops[3]));
    std::string s = short_name(i.token);
    for (size_t k = 0; k < i.ops.size(); k++) {
        // Just the first operand is an address; the second one of F_TRY is printed as a plain
        // number.
        bool address = is_jump(i.token) && k == 0;
        s += " " + (address ? target_text(code, static_cast<int>(i.ops[k])) : std::to_string(i.ops[k]));
    }
    return s;
}

// The listing of `code`, without the function's closing "0; return".
inline std::string listing(const program *p, const std::vector<insn> &code) {
    std::string out;
    // The size is tested first because subtracting 2 from a smaller unsigned size would wrap. Five
    // instructions list three; two or fewer give an empty string.
    size_t n = code.size() >= 2 ? code.size() - 2 : 0;
    for (size_t k = 0; k < n; k++) out += (k ? "; " : "") + insn_text(p, code, code[k]);
    return out;
}

inline std::string listing(const program *p, const char *name) { return listing(p, decode_body(p, name)); }

// A case table: "key:position" per entry, position as in the listing
// ("low" for the low end of a range).
inline std::string case_table(const program *p, const std::vector<insn> &code, const insn &sw,
                       bool string_keys) {
    reader r{p, static_cast<int>(sw.ops[1])};
    std::string out;
    // Each entry takes ten bytes, an eight-byte key and a two-byte address, and the table's end
    // offset stops the loop.
    for (int n = 0; r.pc < sw.ops[2]; n++) {
        int64_t key = r.i64();
        int addr = r.u16();
        // With string keys, a key is an offset into rodata, except in the first entry, which is
        // printed as a number.
        std::string k = string_keys && n > 0 ? "\"" + std::string(p->rodata + key) + "\""
                                             : std::to_string(key);
        // Address 0xFFFF marks the low end of a range. Otherwise substr(2) cuts the arrow, so key
        // 3 leading to "->5" prints as "3:5".
        out += (n ? " " : "") + k + ":" + (addr == 0xFFFF ? "low" : target_text(code, addr).substr(2));
    }
    return out;
}

// Returns the first match, or null. The pointer refers into `code`, so keep that vector alive and
// unchanged while using it.
inline const insn *find_insn(const std::vector<insn> &code, int token) {
    for (const insn &i : code)
        if (i.token == token) return &i;
    return nullptr;
}

// A failed expectation does not stop the test, so `prog` may still be null here. The program
// belongs to `lib`, and each call overwrites the same a.c.
inline compile_result compile_ok(compile_mudlib &lib, const std::string &source) {
    compile_result r = lib.compile_source("a.c", source);
    EXPECT_NE(r.prog, nullptr) << r.err;
    return r;
}

#endif
