// Shared by the handler tests (test_ops*.cc): the value notation of the
// case tables, the printed form of results and the Ops fixture, a fake
// program whose code block the tests fill.
//
// Values in the case tables are written in a small notation: 5, -3, 2.5,
// nan, "text" (with \xNN escapes), ({ ... }) and ([ key:value, ... ]).
// The printed form of a result uses the same notation, with mapping pairs
// sorted by their printed keys.  An expectation starting with '!' is the
// text of the LPC error the handler must raise.
#ifndef OPS_SUPPORT_H
#define OPS_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "array.h"
#include "exec.h"
#include "instrs.h"
#include "interpret.h"
#include "interpret_impl.h"
#include "main.h"
#include "mapping.h"
#include "mstring.h"
#include "object.h"
#include "simulate.h"
#include "test_support.h"

namespace {

// ---------------------------------------------------------------------------
// Value notation

inline void skip_blanks(const char *&p) {
    while (*p == ' ') p++;
}

inline svalue parse_value(const char *&p);

inline svalue parse_string(const char *&p) {
    std::string text;
    for (p++; *p != '"'; p++) {
        if (p[0] == '\\' && p[1] == 'x') {
            text += static_cast<char>(std::stoi(std::string(p + 2, 2), nullptr, 16));
            p += 3;
        } else {
            text += *p;
        }
    }
    p++;
    return make_string_value(make_mstring_len(text.data(), static_cast<int64_t>(text.size())),
                             STRING_MSTRING);
}

inline svalue parse_array(const char *&p) {
    std::vector<svalue> items;
    for (p += 2, skip_blanks(p); *p != '}'; skip_blanks(p)) {
        items.push_back(parse_value(p));
        skip_blanks(p);
        if (*p == ',') p++;
    }
    p += 2;
    vector *v = allocate_array(static_cast<int64_t>(items.size()));
    for (size_t i = 0; i < items.size(); i++) v->item[i] = items[i];
    return make_vector_value(v);
}

inline svalue parse_mapping(const char *&p) {
    mapping *m = allocate_map(0);
    for (p += 2, skip_blanks(p); *p != ']'; skip_blanks(p)) {
        svalue key = parse_value(p);
        skip_blanks(p);
        p++;  // ':'
        svalue val = parse_value(p);
        assign_svalue(get_map_lvalue(m, &key, 1), &val);
        free_svalue(&key);
        free_svalue(&val);
        skip_blanks(p);
        if (*p == ',') p++;
    }
    p += 2;
    return make_mapping_value(m);
}

inline svalue parse_number(const char *&p) {
    const char *start = p;
    while (*p && strchr("-+0123456789.naif", *p)) p++;
    std::string tok(start, p);
    if (tok.find_first_of(".na") != std::string::npos) return make_real(std::stod(tok));
    return make_int(std::stoll(tok));
}

inline svalue parse_value(const char *&p) {
    skip_blanks(p);
    if (*p == '"') return parse_string(p);
    if (p[0] == '(' && p[1] == '{') return parse_array(p);
    if (p[0] == '(' && p[1] == '[') return parse_mapping(p);
    return parse_number(p);
}

// A new value with its own references.
inline svalue value(const char *text) { return parse_value(text); }

inline std::string show(const svalue *v);

inline std::string show_float(double d) {
    char buf[40];
    snprintf(buf, sizeof buf, "%g", d);
    std::string s = buf;
    if (s.find_first_of(".ein") == std::string::npos) s += ".0";
    return s;
}

inline std::string show_string(const char *s) {
    std::string r = "\"";
    for (; *s; s++) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (c < 32 || c >= 127) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", c);
            r += buf;
        } else {
            r += static_cast<char>(c);
        }
    }
    return r + "\"";
}

inline std::string show_mapping(mapping *m) {
    std::vector<std::string> pairs;
    for (int b = 0; b < m->size; b++)
        for (apair *p = m->pairs[b]; p; p = p->next) pairs.push_back(show(&p->arg) + ":" + show(&p->val));
    std::sort(pairs.begin(), pairs.end());
    std::string r = "([";
    for (size_t i = 0; i < pairs.size(); i++) r += (i ? "," : "") + pairs[i];
    return r + "])";
}

inline std::string show(const svalue *v) {
    switch (v->type) {
    case T_INTEGER: return std::to_string(v->u.number);
    case T_FLOAT: return show_float(v->u.real);
    case T_STRING: return show_string(v->u.string);
    case T_ARRAY: {
        std::string r = "({";
        for (int i = 0; i < v->u.vec->size; i++) r += (i ? "," : "") + show(&v->u.vec->item[i]);
        return r + "})";
    }
    case T_MAPPING: return show_mapping(v->u.map);
    case T_OBJECT: return "<object>";
    case T_FUNCTION: return "<function>";
    case T_LVALUE: return "<lvalue>";
    case T_INVALID: return "<invalid>";
    }
    return "<invalid>";
}

// ---------------------------------------------------------------------------
// The fixture: a program whose code block the tests fill, an object with
// four global variables, a frame of four locals, and reference counters
// that must be back at their start when a test ends.

struct counters {
    int arrays, mappings, mstrings, sstrings, distinct_sstrings, closures, objects;
    static counters now() {
        return {num_arrays,           num_mappings,   allocd_strings_malloced,
                allocd_strings_shared, num_distinct_strings_shared, num_closures,
                tot_alloc_object};
    }
    bool operator==(const counters &) const = default;
};

class Ops : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_num_args(); }

    void SetUp() override {
        if (catch_value.type == T_INVALID) catch_value = make_int(0);
        start_ = counters::now();
        base_ = sp;
        memset(code, 0, sizeof code);
        memset(rodata, 0, sizeof rodata);
        memset(&prog, 0, sizeof prog);
        memset(&base_prog, 0, sizeof base_prog);
        memset(&obj, 0, sizeof obj);
        // The object's program inherits base_prog: entry 0 is base_prog
        // (variables 0-1), entry 1 the program itself (variables 2-3).
        inherits[0] = {&base_prog, nullptr, 0, 0};
        inherits[1] = {&prog, nullptr, 2, 0};
        prog.program = reinterpret_cast<char *>(code);
        prog.rodata = rodata;
        prog.inherit = inherits;
        prog.num_inherited = 2;
        base_prog.program = reinterpret_cast<char *>(code);
        base_prog.rodata = rodata;
        base_prog.num_inherited = 1;
        for (svalue &v : variables) v = const0;
        for (svalue &v : locals) v = const0;
        obj.prog = &prog;
        obj.variables = variables;
        current_object = &obj;
        current_prog = &prog;
        inh_offset = 1;
        fp = locals;
        pc = code;
    }

    void TearDown() override {
        while (sp > base_) pop_stack();
        for (svalue &v : variables) free_svalue(&v);
        for (svalue &v : locals) free_svalue(&v);
        free_index_scratch();
        for (object *ob : objects_) {
            ob->flags |= O_DESTRUCTED;
            free_object(ob, "test");
        }
        current_object = nullptr;
        current_prog = nullptr;
        fp = nullptr;
        pc = nullptr;
        EXPECT_TRUE(counters::now() == start_) << "a reference was lost or freed twice";
    }

    // Pushes a value whose reference the stack takes over.
    static void push(svalue v) { *++sp = v; }
    static void push(const char *text) { push(value(text)); }
    static void push_lvalue(svalue *target) { push(make_lvalue(target)); }
    // Pushes a counted copy, as reading a variable would.
    static void push_copy(const svalue *v) { assign_svalue_no_free(++sp, v); }
    // The printed form of the one value left on the stack, which is popped.
    std::string take() {
        EXPECT_EQ(depth(), 1);
        std::string r = show(sp);
        pop_stack();
        return r;
    }
    int depth() const { return static_cast<int>(sp - base_); }

    // Writes code bytes at `at` and points pc there.
    void set_code(std::initializer_list<int> bytes, size_t at = 0) {
        size_t i = at;
        for (int b : bytes) code[i++] = static_cast<unsigned char>(b);
        pc = code + at;
    }
    void put_u16(size_t at, uint16_t v) {
        code[at] = v & 0xFF;
        code[at + 1] = v >> 8;
    }
    void put_i64(size_t at, int64_t v) {
        for (int i = 0; i < 8; i++) code[at + i] = static_cast<unsigned char>(static_cast<uint64_t>(v) >> (8 * i));
    }
    size_t code_offset() const { return static_cast<size_t>(pc - code); }

    object *new_object(bool destructed) {
        object *ob = get_empty_object();
        ob->name = string_copy(destructed ? "dead" : "live");
        if (destructed) ob->flags |= O_DESTRUCTED;
        objects_.push_back(ob);
        return ob;
    }
    // A value holding a new reference to `ob`.
    static svalue object_value(object *ob) {
        add_ref(ob, "test");
        svalue v;
        v.type = T_OBJECT;
        v.string_type = 0;
        v.u.ob = ob;
        return v;
    }
    // A function value bound to `ob`, built as the closure allocator would.
    static svalue function_value(object *ob) {
        closure *f = static_cast<closure *>(xalloc(sizeof(closure)));
        *f = {1, FUN_LOCAL, 0, 0, ob, allocate_array(0)};
        add_ref(ob, "test");
        num_closures++;
        total_closure_size += 16;
        svalue v;
        v.type = T_FUNCTION;
        v.string_type = 0;
        v.u.func = f;
        return v;
    }

    // Runs the handler; "" or the error text.  On success the result must
    // be the one slot left of the `operands`; on an error the operands are
    // still there.  Either way the stack is emptied again.
    std::string run(efun_handler h, int operands, int num_arg) {
        std::string err = expect_lpc_error([&] { h(num_arg); });
        if (err.empty()) {
            EXPECT_EQ(depth(), 1) << "result slot";
            std::string r = show(sp);
            pop_stack();
            return r;
        }
        EXPECT_EQ(depth(), operands) << "operands stay for the error path";
        while (sp > base_) pop_stack();
        return "!" + err;
    }

    unsigned char code[2048];
    char rodata[256];
    program prog, base_prog;
    inherit inherits[2];
    object obj;
    svalue variables[4];
    svalue locals[4];

private:
    counters start_;
    svalue *base_;
    std::vector<object *> objects_;
};

}  // namespace

#endif
