// Helpers of the compiler tests that drive the declaration interface of
// compiler.h by hand, as the grammar actions do, and read the finished
// program's code and tables.
#ifndef COMPILE_BY_HAND_H
#define COMPILE_BY_HAND_H

#include <cstdio>
#include <cstring>
#include <string>

#include "compile_support.h"
#include "work_areas.h"

inline uint8_t op(int token) { return static_cast<uint8_t>(instr_index(token)); }

inline int u16_at(const program *p, int at) {
    auto *c = reinterpret_cast<const uint8_t *>(p->program);
    return c[at] | (c[at + 1] << 8);
}
inline uint8_t byte_at(const program *p, int at) { return static_cast<uint8_t>(p->program[at]); }

inline const function *find_function(const program *p, const char *name) {
    for (int i = 0; i < p->num_functions; i++)
        if (strcmp(p->functions[i].name, name) == 0) return &p->functions[i];
    return nullptr;
}

inline std::string msg(const std::string &file, const std::string &text, int line) {
    return file + ": " + text + " line " + std::to_string(line) + "\n";
}

// "name@offset/type" for every inherit entry, the program's own last.
inline std::string inherit_layout(const program *p) {
    std::string out;
    for (int i = 0; i < p->num_inherited; i++) {
        char buf[100];
        snprintf(buf, sizeof buf, "%s%s@%d/%x", i ? " " : "", p->inherit[i].name,
                 p->inherit[i].variable_index_offset, p->inherit[i].type);
        out += buf;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Grammar actions, by hand.

// `type name(void) { <body> }`; body emits the block's code.
template <class Body>
inline void define_function(const char *name, int type, Body &&body) {
    begin_function(name, type);
    end_arguments();
    enter_block();
    body();
    leave_block();
    end_function_body(FUNCTION_BODY_BLOCK, 0, nullptr);
}
inline void define_function(const char *name, int type) {
    define_function(name, type, [] {});
}
inline void declare_prototype(const char *name, int type) {
    begin_function(name, type);
    end_arguments();
    end_function_body(FUNCTION_BODY_PROTOTYPE, 0, nullptr);
}

// `type name = <value>;` with a value of one instruction.
inline void define_initialised(const char *name, int type, int value_token, int value_type) {
    int index = define_variable(name, type);
    begin_variable_initializer(index);
    ins_f_byte(value_token);
    end_variable_initializer(index, value_type);
}

// A call the grammar could not bind: F_CALL_VIRT with a relocation of the
// called name, inherit 255, index 65535, `args` arguments.
inline void emit_unbound_call(const char *name, int args = 0) {
    ins_f_byte(F_CALL_VIRT);
    store_reloc_data(RELOC_FUNCTION_CALL, static_cast<int>(current_program_size()), name, 0, 0);
    ins_byte(255);
    ins_short(0xffff);
    ins_byte(static_cast<uint8_t>(args));
}

// A jump to `target` recorded for threading; returns the operand's offset.
inline int emit_jump(int target) {
    ins_f_byte(F_JUMP);
    uint32_t at = static_cast<uint32_t>(current_program_size());
    add_to_mem_block(A_JUMPS, &at, sizeof at);
    ins_short(target);
    return static_cast<int>(at);
}

#endif
