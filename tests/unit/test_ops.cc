// The operator, lvalue and control-instruction handlers, called directly
// with operands pushed on the value stack and operands written into a
// small code block of a fake program.
//
// Values in the case tables are written in a small notation: 5, -3, 2.5,
// nan, "text" (with \xNN escapes), ({ ... }) and ([ key:value, ... ]).
// The printed form of a result uses the same notation, with mapping pairs
// sorted by their printed keys.  An expectation starting with '!' is the
// text of the LPC error the handler must raise.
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

void skip_blanks(const char *&p) {
    while (*p == ' ') p++;
}

svalue parse_value(const char *&p);

svalue parse_string(const char *&p) {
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

svalue parse_array(const char *&p) {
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

svalue parse_mapping(const char *&p) {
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

svalue parse_number(const char *&p) {
    const char *start = p;
    while (*p && strchr("-+0123456789.naif", *p)) p++;
    std::string tok(start, p);
    if (tok.find_first_of(".na") != std::string::npos) return make_real(std::stod(tok));
    return make_int(std::stoll(tok));
}

svalue parse_value(const char *&p) {
    skip_blanks(p);
    if (*p == '"') return parse_string(p);
    if (p[0] == '(' && p[1] == '{') return parse_array(p);
    if (p[0] == '(' && p[1] == '[') return parse_mapping(p);
    return parse_number(p);
}

// A new value with its own references.
svalue value(const char *text) { return parse_value(text); }

std::string show(const svalue *v);

std::string show_float(double d) {
    char buf[40];
    snprintf(buf, sizeof buf, "%g", d);
    std::string s = buf;
    if (s.find_first_of(".ein") == std::string::npos) s += ".0";
    return s;
}

std::string show_string(const char *s) {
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

std::string show_mapping(mapping *m) {
    std::vector<std::string> pairs;
    for (int b = 0; b < m->size; b++)
        for (apair *p = m->pairs[b]; p; p = p->next) pairs.push_back(show(&p->arg) + ":" + show(&p->val));
    std::sort(pairs.begin(), pairs.end());
    std::string r = "([";
    for (size_t i = 0; i < pairs.size(); i++) r += (i ? "," : "") + pairs[i];
    return r + "])";
}

std::string show(const svalue *v) {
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

// ---------------------------------------------------------------------------
// Binary operators

struct binary_case {
    efun_handler op;
    const char *a, *b, *expect;
};

const binary_case binary_cases[] = {
    {f_add, "1", "2", "3"},
    {f_add, "9223372036854775807", "1", "-9223372036854775808"},
    {f_add, "1.5", "2.25", "3.75"},
    {f_add, "\"ab\"", "\"cd\"", "\"abcd\""},
    {f_add, "\"ab\"", "5", "\"ab5\""},
    {f_add, "5", "\"ab\"", "\"5ab\""},
    {f_add, "\"x\"", "-12", "\"x-12\""},
    {f_add, "({1,2})", "({3})", "({1,2,3})"},
    {f_add, "([1:2,3:4])", "([3:5,6:7])", "([1:2,3:5,6:7])"},
    {f_add, "1", "1.5", "!Bad arguments to +(), received types were Integer and Float\n"},
    {f_add, "1.5", "1", "!Bad arguments to +(), received types were Float and Integer\n"},
    {f_add, "({1})", "1", "!Bad arguments to +(), received types were Array and Integer\n"},
    {f_add, "\"a\"", "1.5", "!Bad arguments to +(), received types were String and Float\n"},
    {f_subtract, "5", "7", "-2"},
    {f_subtract, "-9223372036854775808", "1", "9223372036854775807"},
    {f_subtract, "1.5", "0.25", "1.25"},
    {f_subtract, "({1,2,3,2})", "({2})", "({1,3})"},
    {f_subtract, "\"a\"", "\"a\"",
     "!Bad arguments to subtract(), received types were String and String\n"},
    {f_multiply, "6", "7", "42"},
    {f_multiply, "4611686018427387904", "2", "-9223372036854775808"},
    {f_multiply, "1.5", "2.0", "3.0"},
    {f_multiply, "\"ab\"", "3", "\"ababab\""},
    {f_multiply, "3", "\"ab\"", "\"ababab\""},
    {f_multiply, "\"ab\"", "0", "\"\""},
    {f_multiply, "({1})", "2", "({1,1})"},
    {f_multiply, "2", "({1,2})", "({1,2,1,2})"},
    {f_multiply, "\"a\"", "\"b\"", "!Bad arguments to *(), received types were String and String\n"},
    {f_divide, "7", "2", "3"},
    {f_divide, "-7", "2", "-3"},
    {f_divide, "7.0", "2.0", "3.5"},
    {f_divide, "-9223372036854775808", "-1", "-9223372036854775808"},
    {f_divide, "1", "0", "!Division by zero\n"},
    {f_divide, "1.0", "0.0", "!Division by zero\n"},
    {f_divide, "\"a\"", "1", "!Bad arguments to /(), received types were String and Integer\n"},
    {f_mod, "7", "3", "1"},
    {f_mod, "-7", "3", "-1"},
    {f_mod, "7", "-3", "1"},
    {f_mod, "-9223372036854775808", "-1", "0"},
    {f_mod, "5.5", "2.0", "1.5"},
    {f_mod, "1", "0", "!Modulus by zero.\n"},
    {f_mod, "1.0", "0.0", "!Modulus by zero.\n"},
    {f_mod, "1", "1.0", "!Bad arguments to %(), received types were Integer and Float\n"},
    {f_and, "12", "10", "8"},
    {f_and, "({1,2,3})", "({3,1})", "({3,1})"},  // in the order of the right operand
    {f_and, "\"a\"", "1", "!Bad arguments to &(), received types were String and Integer\n"},
    {f_or, "12", "3", "15"},
    {f_or, "({1,2})", "({2,3})", "({1,2,3})"},
    {f_or, "1.0", "1", "!Bad arguments to |(), received types were Float and Integer\n"},
    {f_xor, "6", "3", "5"},
    {f_xor, "\"s\"", "1", "!Bad argument 1 to ^(), received type was String \n"},
    {f_lsh, "1", "3", "8"},
    {f_lsh, "1", "63", "-9223372036854775808"},
    {f_lsh, "1", "64", "1"},
    {f_lsh, "1", "65", "2"},
    {f_lsh, "1", "-1", "-9223372036854775808"},
    {f_rsh, "-1", "1", "9223372036854775807"},
    {f_rsh, "8", "67", "1"},
    {f_rsh, "-8", "64", "-8"},
    {f_rsh, "1", "\"s\"", "!Bad argument 2 to >>(), received type was String \n"},
    {f_lt, "1", "2", "1"},
    {f_lt, "2", "1", "0"},
    {f_lt, "-1", "1", "1"},
    {f_lt, "1.5", "2.5", "1"},
    {f_lt, "\"abc\"", "\"abd\"", "1"},
    {f_gt, "\"b\"", "\"abc\"", "1"},
    {f_le, "2", "2", "1"},
    {f_ge, "2", "3", "0"},
    {f_ge, "2.0", "2.0", "1"},
    {f_lt, "nan", "1.0", "0"},
    {f_ge, "nan", "1.0", "0"},
    {f_lt, "1", "1.5", "!Bad arguments to <(), received types were Integer and Float\n"},
    {f_ge, "({})", "({})", "!Bad arguments to >=(), received types were Array and Array\n"},
    {f_eq, "1", "1", "1"},
    {f_eq, "1", "1.0", "0"},
    {f_eq, "\"ab\"", "\"ab\"", "1"},
    {f_eq, "0.0", "-0.0", "1"},
    {f_eq, "nan", "nan", "0"},
    {f_eq, "({1})", "({1})", "0"},
    {f_eq, "0", "\"\"", "0"},
    {f_ne, "1", "2", "1"},
    {f_ne, "\"ab\"", "\"ab\"", "0"},
    {f_ne, "nan", "nan", "1"},
};

TEST_F(Ops, BinaryOperatorsOnEveryTypePair) {
    for (const binary_case &c : binary_cases) {
        SCOPED_TRACE(std::string(c.a) + " op " + c.b);
        push(c.a);
        push(c.b);
        EXPECT_EQ(run(c.op, 2, 2), c.expect);
    }
}

// A destructed object, and a function value bound to one, read as 0 for
// == and ! but are not equal to anything else.
TEST_F(Ops, EqualityAndNotWithDestructedValues) {
    object *dead = new_object(true), *dead2 = new_object(true);
    object *live = new_object(false), *live2 = new_object(false);
    struct {
        svalue a, b;
        const char *eq;
    } cases[] = {
        {const0, object_value(dead), "1"},         {object_value(dead), const0, "1"},
        {object_value(dead), object_value(dead2), "1"}, {object_value(live), object_value(live), "1"},
        {object_value(live), object_value(live2), "0"}, {const0, object_value(live), "0"},
        {const0, function_value(dead), "1"},        {function_value(live), const0, "0"},
        {make_int(1), object_value(dead), "0"},
    };
    for (auto &c : cases) {
        svalue a2, b2;
        assign_svalue_no_free(&a2, &c.a);
        assign_svalue_no_free(&b2, &c.b);
        push(c.a);
        push(c.b);
        EXPECT_EQ(run(f_eq, 2, 2), c.eq);
        push(a2);
        push(b2);
        EXPECT_EQ(run(f_ne, 2, 2), c.eq[0] == '1' ? "0" : "1");
    }

    struct {
        svalue v;
        const char *expect;
    } nots[] = {
        {const0, "1"}, {make_int(1), "0"}, {make_real(0.0), "0"}, {value("\"\""), "0"},
        {value("({})"), "0"}, {value("([])"), "0"}, {object_value(dead), "1"},
        {object_value(live), "0"}, {function_value(dead), "1"}, {function_value(live), "0"},
    };
    for (auto &c : nots) {
        push(c.v);
        EXPECT_EQ(run(f_not, 1, 1), c.expect) << show(&c.v);
    }
}

TEST_F(Ops, UnaryOperators) {
    struct {
        efun_handler op;
        const char *a, *expect;
    } cases[] = {
        {f_negate, "5", "-5"},
        {f_negate, "-9223372036854775808", "-9223372036854775808"},
        {f_negate, "2.5", "-2.5"},
        {f_negate, "\"a\"", "!Bad argument 1 to neg(), received type was String \n"},
        {f_compl, "0", "-1"},
        {f_compl, "-6", "5"},
        {f_compl, "1.0", "!Bad argument 1 to ~(), received type was Float \n"},
    };
    for (auto &c : cases) {
        push(c.a);
        EXPECT_EQ(run(c.op, 1, 1), c.expect) << c.a;
    }
}

TEST_F(Ops, ArrayOperatorsDropDestructedElementsFirst) {
    object *dead = new_object(true);
    vector *v = allocate_array(2);
    v->item[0] = make_int(1);
    v->item[1] = object_value(dead);
    push(make_vector_value(v));
    push("({2})");
    EXPECT_EQ(run(f_add, 2, 2), "({1,0,2})");
}

// ---------------------------------------------------------------------------
// Assignment and the operator-assignments, through a local variable

struct assign_case {
    efun_handler op;
    const char *target, *value, *expect;  // expect: the new target, or '!' and the error
};

const assign_case assign_cases[] = {
    {f_add_eq, "1", "2", "3"},
    {f_add_eq, "1.5", "1.0", "2.5"},
    {f_add_eq, "\"ab\"", "\"c\"", "\"abc\""},
    {f_add_eq, "\"ab\"", "5", "\"ab5\""},
    {f_add_eq, "({1})", "({2})", "({1,2})"},
    {f_add_eq, "5", "\"ab\"", "!Bad arguments to +=(), received types were Integer and String\n"},
    {f_add_eq, "1", "1.5", "!Bad arguments to +=(), received types were Integer and Float\n"},
    {f_sub_eq, "5", "7", "-2"},
    {f_sub_eq, "2.5", "1.0", "1.5"},
    {f_sub_eq, "({1,2,1})", "({1})", "({2})"},
    {f_sub_eq, "\"a\"", "\"a\"", "!Bad arguments to -=(), received types were String and String\n"},
    {f_mult_eq, "5", "\"ab\"", "\"ababababab\""},
    {f_mult_eq, "\"ab\"", "2", "\"abab\""},
    {f_mult_eq, "({1})", "3", "({1,1,1})"},
    {f_mult_eq, "2", "({1})", "({1,1})"},
    {f_mult_eq, "1.5", "2.0", "3.0"},
    {f_mult_eq, "9223372036854775807", "2", "-2"},
    {f_mult_eq, "\"a\"", "1.0", "!Bad arguments to *=(), received types were String and Float\n"},
    {f_div_eq, "7", "2", "3"},
    {f_div_eq, "-9223372036854775808", "-1", "-9223372036854775808"},
    {f_div_eq, "7", "0", "!Division by 0\n"},
    {f_div_eq, "1.0", "0.0", "!Division by 0\n"},
    {f_div_eq, "1", "1.0", "!Bad arguments to /=(), received types were Integer and Float\n"},
    {f_mod_eq, "7", "3", "1"},
    {f_mod_eq, "-9223372036854775808", "-1", "0"},
    {f_mod_eq, "5.5", "2.0", "1.5"},
    {f_mod_eq, "7", "0", "!Modulus by zero.\n"},
    {f_mod_eq, "1", "1.0", "!Bad arguments to %=(), received types were Integer and Float\n"},
    {f_and_eq, "12", "10", "8"},
    {f_and_eq, "({1,2,3})", "({3,1})", "({1,3})"},  // in the order of the target
    {f_and_eq, "1", "({1})", "!Bad arguments to &=(), received types were Integer and Array\n"},
    {f_or_eq, "1", "2", "3"},
    {f_or_eq, "({1,2})", "({2,3})", "({1,2,3})"},
    {f_xor_eq, "6", "3", "5"},
    {f_xor_eq, "\"a\"", "1", "!Bad arguments to ^=(), received types were String and Integer\n"},
    {f_lsh_eq, "1", "65", "2"},
    {f_lsh_eq, "1.0", "1", "!Bad arguments to <<=(), received types were Float and Integer\n"},
    {f_rsh_eq, "-1", "1", "9223372036854775807"},
    {f_rsh_eq, "1", "\"a\"", "!Bad arguments to >>=(), received types were Integer and String\n"},
};

TEST_F(Ops, OperatorAssignmentsStoreAndLeaveTheNewValue) {
    for (const assign_case &c : assign_cases) {
        SCOPED_TRACE(std::string(c.target) + " op= " + c.value);
        locals[0] = value(c.target);
        std::string before = show(&locals[0]);
        push_lvalue(&locals[0]);
        push(c.value);
        std::string r = run(c.op, 2, 2);
        EXPECT_EQ(r, c.expect);
        EXPECT_EQ(show(&locals[0]), c.expect[0] == '!' ? before : c.expect);
        free_svalue(&locals[0]);
    }
}

// The float remainder stores its result before the domain error is raised.
TEST_F(Ops, FloatModulusErrorAfterStoring) {
    locals[0] = make_real(1.0);
    push_lvalue(&locals[0]);
    push(make_real(0.0));
    // The result has already replaced both operands when the error comes.
    EXPECT_EQ(run(f_mod_eq, 1, 2), "!Modulus by zero.\n");
    EXPECT_EQ(locals[0].type, T_FLOAT);
    EXPECT_TRUE(std::isnan(locals[0].u.real));
}

TEST_F(Ops, OperatorAssignmentsNeedAnLvalue) {
    struct {
        efun_handler op;
        const char *message;
    } cases[] = {
        {f_add_eq, "!Non-lvalue argument to +="},  {f_sub_eq, "!Non-lvalue argument to -="},
        {f_mult_eq, "!Non-lvalue argument to *="}, {f_div_eq, "!Non-lvalue argument to /="},
        {f_mod_eq, "!Non-lvalue argument to %="},  {f_and_eq, "!Non-lvalue argument to &="},
        {f_or_eq, "!Non-lvalue argument to |="},   {f_xor_eq, "!Non-lvalue argument to ^="},
        {f_lsh_eq, "!Non-lvalue argument to <<="}, {f_rsh_eq, "!Non-lvalue argument to >>="},
    };
    for (auto &c : cases) {
        push("1");
        push("2");
        EXPECT_EQ(run(c.op, 2, 2), c.message);
    }
}

// m += n changes the mapping itself, so every reference sees the new pairs.
TEST_F(Ops, MappingAddAssignIsInPlace) {
    locals[0] = value("([1:2])");
    assign_svalue_no_free(&locals[1], &locals[0]);
    push_lvalue(&locals[0]);
    push("([3:4])");
    f_add_eq(2);
    ASSERT_EQ(sp->type, T_MAPPING);
    EXPECT_EQ(sp->u.map, locals[1].u.map);
    EXPECT_EQ(show(&locals[1]), "([1:2,3:4])");
    pop_stack();
}

// a += b gives a new array: another reference keeps the old contents.
TEST_F(Ops, ArrayAddAssignMakesANewArray) {
    locals[0] = value("({1})");
    assign_svalue_no_free(&locals[1], &locals[0]);
    push_lvalue(&locals[0]);
    push("({2})");
    f_add_eq(2);
    EXPECT_NE(locals[0].u.vec, locals[1].u.vec);
    EXPECT_EQ(show(&locals[1]), "({1})");
    EXPECT_EQ(show(sp), "({1,2})");
    pop_stack();
}

TEST_F(Ops, AssignKeepsTheValueAsResult) {
    locals[0] = value("\"old\"");
    push_lvalue(&locals[0]);
    push("\"new\"");
    f_assign(2);
    ASSERT_EQ(depth(), 1);
    EXPECT_EQ(sp->u.string, locals[0].u.string);
    EXPECT_EQ(mstring_header(sp->u.string)->count, 2);
    pop_stack();
    EXPECT_EQ(show(&locals[0]), "\"new\"");
}

// ---------------------------------------------------------------------------
// Increment and decrement

TEST_F(Ops, IncrementAndDecrement) {
    struct {
        efun_handler op;
        const char *target, *result, *after;
    } cases[] = {
        {f_inc, "5", "6", "6"},
        {f_dec, "5", "4", "4"},
        {f_post_inc, "5", "5", "6"},
        {f_post_dec, "5", "5", "4"},
        {f_inc, "9223372036854775807", "-9223372036854775808", "-9223372036854775808"},
        {f_post_dec, "-9223372036854775808", "-9223372036854775808", "9223372036854775807"},
        {f_inc, "\"a\"", "!Bad argument 1 to ++x(), received type was String \n", "\"a\""},
        {f_dec, "1.0", "!Bad argument 1 to --x(), received type was Float \n", "1.0"},
        {f_post_inc, "({})", "!Bad argument 1 to x++(), received type was Array \n", "({})"},
        {f_post_dec, "([])", "!Bad argument 1 to x--(), received type was Mapping \n", "([])"},
    };
    for (auto &c : cases) {
        locals[0] = value(c.target);
        push_lvalue(&locals[0]);
        EXPECT_EQ(run(c.op, 1, 0), c.result) << c.target;
        EXPECT_EQ(show(&locals[0]), c.after);
        free_svalue(&locals[0]);
    }
    const std::pair<efun_handler, const char *> non_lvalue[] = {
        {f_inc, "!Non-lvalue argument to ++\n"},
        {f_post_inc, "!Non-lvalue argument to ++\n"},
        {f_dec, "!Non-lvalue argument to --\n"},
        {f_post_dec, "!Non-lvalue argument to --\n"},
    };
    for (auto &[op, message] : non_lvalue) {
        push("1");
        EXPECT_EQ(run(op, 1, 0), message);
    }
}

// The element of an array and a mapping value referenced from a variable
// change in place; a missing mapping key is created with 0.
TEST_F(Ops, IncrementThroughIndexedLvalues) {
    variables[2] = value("({1,2})");
    variables[3] = value("([\"a\":1])");

    push_copy(&variables[2]);
    push("1");
    f_push_indexed_lvalue(2);
    EXPECT_EQ(run(f_inc, 1, 0), "3");
    EXPECT_EQ(show(&variables[2]), "({1,3})");

    push_copy(&variables[3]);
    push("\"a\"");
    f_push_indexed_lvalue(2);
    EXPECT_EQ(run(f_post_inc, 1, 0), "1");
    push_copy(&variables[3]);
    push("\"b\"");
    f_push_indexed_lvalue(2);
    EXPECT_EQ(run(f_post_dec, 1, 0), "0");
    EXPECT_EQ(show(&variables[3]), "([\"a\":2,\"b\":-1])");
}

// ---------------------------------------------------------------------------
// Indexing

struct index_case {
    const char *container, *key, *expect;
};

const index_case index_cases[] = {
    {"({1,2,3})", "0", "1"},
    {"({1,2,3})", "2", "3"},
    {"({1,2,3})", "3", "!Index out of bounds. Vector size: 3, index: 3\n"},
    {"({})", "0", "!Index out of bounds. Vector size: 0, index: 0\n"},
    {"({1,2,3})", "-1", "!Illegal index\n"},
    {"({1,2,3})", "\"a\"", "!Illegal index\n"},
    {"\"abc\"", "2", "99"},
    {"\"abc\"", "3", "0"},
    {"\"abc\"", "4", "0"},
    {"\"abc\"", "-1", "!Illegal index\n"},
    {"\"\\xe9\"", "0", "-23"},
    {"([1:2])", "1", "2"},
    {"([1:2])", "5", "0"},
    {"([\"a\":({1})])", "\"a\"", "({1})"},
    {"([1.5:2])", "1.5", "2"},
    {"5", "0", "!Indexing on illegal type.\n"},
    {"1.5", "0", "!Indexing on illegal type.\n"},
    {"5", "\"a\"", "!Illegal index\n"},
};

// Each case three ways: as a value, and as an lvalue read back, with the
// container held only by the stack (scratch slots) and held elsewhere too.
TEST_F(Ops, IndexingReadsAndLvaluesAgree) {
    for (const index_case &c : index_cases) {
        SCOPED_TRACE(std::string(c.container) + "[" + c.key + "]");
        push(c.container);
        push(c.key);
        EXPECT_EQ(run(f_index, 2, 2), c.expect);

        push(c.container);
        push(c.key);
        std::string r = expect_lpc_error([] { f_push_indexed_lvalue(2); });
        if (r.empty()) {
            EXPECT_EQ(sp->type, T_LVALUE);
            r = run(f_indirect, 1, 0);
        } else {
            EXPECT_EQ(depth(), 2);
            while (depth() > 0) pop_stack();
            r = "!" + r;
        }
        EXPECT_EQ(r, c.expect);

        locals[0] = value(c.container);
        push_copy(&locals[0]);
        push(c.key);
        r = expect_lpc_error([] { f_push_indexed_lvalue(2); });
        r = r.empty() ? run(f_indirect, 1, 0) : "!" + r;
        EXPECT_EQ(r, c.expect);
        while (depth() > 0) pop_stack();
        free_svalue(&locals[0]);
    }
}

// Assigning through an lvalue into a container that only the stack held
// changes nothing that lasts and releases everything once (the sanitizer
// tree sees any write into a freed container).
TEST_F(Ops, ScratchSlotsForTemporaryContainers) {
    int arrays = num_arrays;
    push("({1,2})");
    push("0");
    f_push_indexed_lvalue(2);
    EXPECT_EQ(num_arrays, arrays) << "the temporary array is freed at once";
    push("\"x\"");
    f_assign(2);
    EXPECT_EQ(show(sp), "\"x\"");
    pop_stack();

    push("([1:({5})])");
    push("1");
    f_push_indexed_lvalue(2);
    push("({6})");
    f_add_eq(2);
    EXPECT_EQ(show(sp), "({5,6})");
    pop_stack();

    // A character of a string is a number in a scratch slot.
    variables[2] = value("\"abc\"");
    push_copy(&variables[2]);
    push("1");
    f_push_indexed_lvalue(2);
    EXPECT_EQ(run(f_inc, 1, 0), "99");
    push_copy(&variables[2]);
    push("0");
    f_push_indexed_lvalue(2);
    push("\"zz\"");
    f_assign(2);
    pop_stack();
    EXPECT_EQ(show(&variables[2]), "\"abc\"");
}

// Through a shared container the assignment lands in the element; a
// missing mapping key is inserted.
TEST_F(Ops, IndexedAssignmentIntoSharedContainers) {
    variables[0] = value("({1,2})");
    variables[1] = value("([1:1])");
    push_copy(&variables[0]);
    push("1");
    f_push_indexed_lvalue(2);
    push("\"b\"");
    f_assign(2);
    pop_stack();
    push_copy(&variables[1]);
    push("7");
    f_push_indexed_lvalue(2);
    EXPECT_EQ(show(&variables[1]), "([1:1,7:0])");
    push("8");
    f_assign(2);
    pop_stack();
    EXPECT_EQ(show(&variables[0]), "({1,\"b\"})");
    EXPECT_EQ(show(&variables[1]), "([1:1,7:8])");
}

// The right-hand side may drop every other reference to the container
// (here `a[1] = (a = 0)` and `m["k"] += (m = 0, 1)`): the pending lvalue
// keeps it alive until the assignment is done, and then it is freed.
TEST_F(Ops, ContainerOutlivesTheRightHandSide) {
    int arrays = num_arrays, mappings = num_mappings;
    variables[2] = value("({1,2})");
    push_copy(&variables[2]);
    push("1");
    f_push_indexed_lvalue(2);
    push_lvalue(&variables[2]);
    push("0");
    f_assign(2);
    f_assign(2);
    EXPECT_EQ(take(), "0");
    EXPECT_EQ(num_arrays, arrays);

    variables[3] = value("([\"k\":1])");
    push_copy(&variables[3]);
    push("\"k\"");
    f_push_indexed_lvalue(2);
    push_lvalue(&variables[3]);
    push("0");
    f_assign(2);
    f_pop_value(0);
    push("5");
    f_add_eq(2);
    EXPECT_EQ(take(), "6");
    EXPECT_EQ(num_mappings, mappings);

    // The same through ++ and sscanf.
    variables[2] = value("({1})");
    push_copy(&variables[2]);
    push("0");
    f_push_indexed_lvalue(2);
    free_svalue(&variables[2]);
    EXPECT_EQ(run(f_post_inc, 1, 0), "1");
    EXPECT_EQ(num_arrays, arrays);
    variables[2] = value("({1})");
    push("\"7\"");
    push("\"%d\"");
    push_copy(&variables[2]);
    push("0");
    f_push_indexed_lvalue(2);
    free_svalue(&variables[2]);
    set_code({3});
    EXPECT_EQ(run(f_sscanf, 3, 0), "1");
    EXPECT_EQ(num_arrays, arrays);
}

TEST_F(Ops, ZeroRulesForValuesReadOut) {
    object *dead = new_object(true);
    object *live = new_object(false);
    vector *v = allocate_array(3);
    v->item[0] = object_value(dead);
    v->item[1] = function_value(dead);
    v->item[2] = object_value(live);
    locals[0] = make_vector_value(v);
    for (int i = 0; i < 3; i++) {
        push_copy(&locals[0]);
        push(make_int(i));
        EXPECT_EQ(run(f_index, 2, 2), i < 2 ? "0" : "<object>");
    }
    EXPECT_EQ(v->item[0].type, T_OBJECT) << "the stored value stays";

    locals[1] = object_value(dead);
    variables[3] = function_value(dead);
    set_code({1});
    f_local_name(0);
    EXPECT_EQ(take(), "0");
    set_code({255, 1});
    f_identifier(0);
    EXPECT_EQ(take(), "0");
    push_lvalue(&locals[1]);
    EXPECT_EQ(run(f_indirect, 1, 0), "0");
    EXPECT_EQ(locals[1].type, T_OBJECT);
    EXPECT_EQ(variables[3].type, T_FUNCTION);
}

// ---------------------------------------------------------------------------
// Ranges

TEST_F(Ops, Ranges) {
    struct {
        const char *target, *from, *to, *expect;
    } cases[] = {
        {"\"abcde\"", "1", "-2", "\"bcd\""},
        {"\"abcde\"", "-9", "1", "\"ab\""},
        {"\"abcde\"", "3", "1", "\"\""},
        {"\"abcde\"", "0", "100", "\"abcde\""},
        {"\"abcde\"", "5", "6", "\"\""},
        {"\"abcde\"", "2", "9223372036854775807", "\"cde\""},
        {"\"abcde\"", "-2", "-1", "\"de\""},
        {"\"abcde\"", "0", "-6", "\"\""},
        {"\"abcde\"", "4294967297", "4294967298", "\"bc\""},  // bounds are 32-bit
        {"\"\"", "0", "0", "\"\""},
        {"({1,2,3,4})", "1", "2", "({2,3})"},
        {"({1,2,3,4})", "-2", "9223372036854775807", "({3,4})"},
        {"({1,2,3,4})", "3", "1", "({})"},
        {"\"abc\"", "\"a\"", "1", "!Bad argument 2 to range(), received type was String \n"},
        {"\"abc\"", "0", "1.0", "!Bad argument 3 to range(), received type was Float \n"},
        {"5", "0", "1", "!Bad argument 1 to range(), received type was Integer \n"},
        {"5", "\"a\"", "1", "!Bad argument 2 to range(), received type was String \n"},
    };
    for (auto &c : cases) {
        push(c.target);
        push(c.from);
        push(c.to);
        EXPECT_EQ(run(f_range, 3, 0), c.expect) << c.target << "[" << c.from << ".." << c.to << "]";
    }
}

// ---------------------------------------------------------------------------
// Constants and variables

TEST_F(Ops, ConstantsFromTheCodeStream) {
    f_const0(0);
    EXPECT_EQ(take(), "0");
    f_const1(0);
    EXPECT_EQ(take(), "1");

    set_code({27});
    put_i64(1, INT64_MIN);
    pc = code + 1;
    f_number(0);
    EXPECT_EQ(code_offset(), 9u);
    EXPECT_EQ(take(), "-9223372036854775808");

    double d = -2.5;
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    put_i64(1, static_cast<int64_t>(bits));
    pc = code + 1;
    f_floatc(0);
    EXPECT_EQ(code_offset(), 9u);
    EXPECT_EQ(take(), "-2.5");

    strcpy(rodata + 6, "hello");
    set_code({21, 6, 0});
    pc = code + 1;
    f_string(0);
    EXPECT_EQ(code_offset(), 3u);
    ASSERT_EQ(sp->type, T_STRING);
    EXPECT_EQ(sp->string_type, STRING_SSTRING);
    EXPECT_EQ(sp->u.string, find_sstring("hello"));
    pop_stack();
    EXPECT_EQ(find_sstring("hello"), nullptr);
}

// Own variables (inherit byte 255) and inherited ones are found through
// inh_offset in the object's inherit table.
TEST_F(Ops, GlobalVariableAddressing) {
    for (int i = 0; i < 4; i++) variables[i] = make_int(100 + i);
    struct {
        program *running;
        int offset, inh, var;
        int64_t expect;
    } cases[] = {
        {&prog, 1, 255, 0, 102}, {&prog, 1, 255, 1, 103}, {&prog, 1, 0, 1, 101},
        {&base_prog, 0, 255, 0, 100}, {&base_prog, 0, 255, 1, 101},
    };
    for (auto &c : cases) {
        current_prog = c.running;
        inh_offset = c.offset;
        set_code({c.inh, c.var});
        f_identifier(0);
        EXPECT_EQ(code_offset(), 2u);
        ASSERT_EQ(sp->type, T_INTEGER);
        EXPECT_EQ(sp->u.number, c.expect);
        pop_stack();

        set_code({c.inh, c.var});
        f_push_identifier_lvalue(0);
        push(make_int(-1));
        f_assign(2);
        pop_stack();
        EXPECT_EQ(variables[c.expect - 100].u.number, -1);
        variables[c.expect - 100] = make_int(c.expect);
    }

    set_code({255, 255});
    EXPECT_EQ(expect_lpc_error([] { f_identifier(0); }),
              "Referencing undefined variable (inh == 255, var_num == 255, variables are "
              "defined).\n");
    obj.variables = nullptr;
    set_code({255, 255});
    EXPECT_EQ(expect_lpc_error([] { f_push_identifier_lvalue(0); }),
              "Referencing undefined variable (inh == 255, var_num == 255, variables are "
              "undefined).\n");
    EXPECT_EQ(depth(), 0);
}

TEST_F(Ops, LocalVariables) {
    locals[2] = value("\"loc\"");
    set_code({2});
    f_local_name(0);
    EXPECT_EQ(code_offset(), 1u);
    EXPECT_EQ(take(), "\"loc\"");
    set_code({3});
    f_push_local_variable_lvalue(0);
    EXPECT_EQ(sp->u.lvalue, &locals[3]);
    push("7");
    f_assign(2);
    pop_stack();
    EXPECT_EQ(show(&locals[3]), "7");
}

TEST_F(Ops, DupAndPop) {
    push("\"s\"");
    f_dup(0);
    ASSERT_EQ(depth(), 2);
    EXPECT_EQ(sp[0].u.string, sp[-1].u.string);
    EXPECT_EQ(mstring_header(sp->u.string)->count, 2);
    f_pop_value(0);
    f_pop_value(0);
    EXPECT_EQ(depth(), 0);
}

// Pushing handlers check for room first, so a full stack leaks nothing.
TEST_F(Ops, PushesOnAFullStackRaiseStackOverflow) {
    strcpy(rodata, "full");
    svalue *saved = sp;
    sp = start_of_stack + EVALUATOR_STACK_SIZE - 1;
    const std::pair<efun_handler, std::vector<int>> pushers[] = {
        {f_const0, {}}, {f_number, {1, 0, 0, 0, 0, 0, 0, 0}}, {f_string, {0, 0}},
        {f_local_name, {0}}, {f_dup, {}}, {f_aggregate, {0, 0}}, {f_m_aggregate, {0, 0}},
    };
    for (auto &[handler, operands] : pushers) {
        for (size_t i = 0; i < operands.size(); i++) code[i] = static_cast<unsigned char>(operands[i]);
        pc = code;
        efun_handler h = handler;
        EXPECT_EQ(expect_lpc_error([h] { h(0); }), "stack overflow\n");
        EXPECT_EQ(sp, start_of_stack + EVALUATOR_STACK_SIZE - 1);
    }
    sp = saved;
}

// ---------------------------------------------------------------------------
// Literals

TEST_F(Ops, ArrayAndMappingLiterals) {
    push("1");
    push("\"a\"");
    push("2.5");
    set_code({3, 0});
    f_aggregate(0);
    EXPECT_EQ(take(), "({1,\"a\",2.5})");

    set_code({0, 0});
    f_aggregate(0);
    EXPECT_EQ(take(), "({})");

    for (const char *v : {"1", "\"a\"", "2", "\"b\"", "1", "\"c\""}) push(v);
    set_code({6, 0});
    f_m_aggregate(0);
    EXPECT_EQ(take(), "([1:\"c\",2:\"b\"])");

    set_code({0, 0});
    f_m_aggregate(0);
    EXPECT_EQ(take(), "([])");
}

// ---------------------------------------------------------------------------
// Jumps

TEST_F(Ops, ConditionalJumpsTestThePayload) {
    object *dead = new_object(true);
    struct {
        svalue v;
        bool zero;
    } cases[] = {
        {make_int(0), true},      {make_int(1), false},       {make_int(-1), false},
        {make_real(0.0), true},   {make_real(-0.0), false},   {value("\"\""), false},
        {value("({})"), false},   {object_value(dead), false},
    };
    for (auto &c : cases) {
        svalue copy;
        assign_svalue_no_free(&copy, &c.v);
        set_code({0x34, 0x01}, 10);
        push(c.v);
        f_jump_when_zero(0);
        EXPECT_EQ(depth(), 0);
        EXPECT_EQ(code_offset(), c.zero ? 0x134u : 12u) << show(&copy);
        set_code({0x34, 0x01}, 10);
        push(copy);
        f_jump_when_non_zero(0);
        EXPECT_EQ(code_offset(), c.zero ? 12u : 0x134u);
    }
    set_code({0x02, 0x01}, 5);
    f_jump(0);
    EXPECT_EQ(code_offset(), 0x102u);
}

TEST_F(Ops, SkipNzKeepsAnythingButTheIntegerZero) {
    struct {
        const char *v;
        bool kept;
    } cases[] = {{"0", false}, {"5", true}, {"0.0", true}, {"\"\"", true}};
    for (auto &c : cases) {
        set_code({0x00, 0x02}, 20);
        push(c.v);
        f_skip_nz(0);
        EXPECT_EQ(depth(), c.kept ? 1 : 0) << c.v;
        EXPECT_EQ(code_offset(), c.kept ? 0x200u : 22u);
        while (depth() > 0) pop_stack();
    }
}

// ---------------------------------------------------------------------------
// Switch

class Switch : public Ops {
protected:
    static constexpr size_t TABLE = 100;  // code offset of the case table
    static constexpr uint16_t DEFAULT = 999;

    void add_entry(int64_t key, uint16_t addr) {
        put_i64(TABLE + 10 * entries_, key);
        put_u16(TABLE + 10 * entries_ + 8, addr);
        entries_++;
    }
    void add_range(int64_t lo, int64_t hi, uint16_t addr) {
        add_entry(lo, 0xFFFF);
        add_entry(hi, addr);
    }
    // Runs the switch on `v`; the chosen address, or the error text.
    std::string run_switch(svalue v, bool strings) {
        set_code({strings ? 1 : 0});
        put_u16(1, TABLE);
        put_u16(3, static_cast<uint16_t>(TABLE + 10 * entries_));
        put_u16(5, DEFAULT);
        push(v);
        std::string err = expect_lpc_error([] { f_switch(0); });
        if (!err.empty()) {
            pop_stack();
            return "!" + err;
        }
        EXPECT_EQ(depth(), 0);
        return std::to_string(code_offset());
    }
    int entries_ = 0;
};

TEST_F(Switch, NumericCasesAndRanges) {
    add_entry(-5, 10);
    add_entry(1, 11);
    add_range(5, 10, 12);
    add_entry(12, 13);
    add_entry(int64_t(1) << 40, 14);
    struct {
        int64_t v;
        int expect;
    } cases[] = {
        {-5, 10}, {1, 11},  {5, 12},   {7, 12},          {10, 12},          {11, DEFAULT},
        {12, 13}, {0, DEFAULT}, {100, DEFAULT}, {int64_t(1) << 40, 14},
        {(int64_t(1) << 32) + 1, DEFAULT}, {INT64_MIN, DEFAULT},
    };
    for (auto &c : cases) EXPECT_EQ(run_switch(make_int(c.v), false), std::to_string(c.expect)) << c.v;
    EXPECT_EQ(run_switch(value("\"a\""), false),
              "!Bad argument 1 to switch(), received type was String \n");
}

// Many cases, every third a range, probed at each key and around it.
TEST_F(Switch, BinarySearchFindsEveryCase) {
    for (int k = 0; k < 40; k++) {
        if (k % 3 == 0)
            add_range(10 * k, 10 * k + 4, static_cast<uint16_t>(k));
        else
            add_entry(10 * k, static_cast<uint16_t>(k));
    }
    for (int k = 0; k < 40; k++) {
        for (int d = -1; d <= 5; d++) {
            bool hit = d == 0 || (k % 3 == 0 && d >= 0 && d <= 4);
            EXPECT_EQ(run_switch(make_int(10 * k + d), false), std::to_string(hit ? k : DEFAULT))
                << 10 * k + d;
        }
    }
}

TEST_F(Switch, StringCasesAndTheZeroEntry) {
    strcpy(rodata + 1, "apple");
    strcpy(rodata + 7, "banana");
    strcpy(rodata + 14, "cherry");
    add_entry(0, 20);  // the number 0, never searched
    add_entry(1, 21);
    add_entry(7, 22);
    add_entry(14, 23);
    struct {
        const char *v, *expect;
    } cases[] = {
        {"0", "20"},
        {"\"apple\"", "21"},
        {"\"banana\"", "22"},
        {"\"cherry\"", "23"},
        {"\"date\"", "999"},
        {"\"\"", "999"},
        {"\"a\"", "999"},
        {"5", "!Bad argument 1 to switch(), received type was Integer \n"},
        {"({})", "!Bad argument 1 to switch(), received type was Array \n"},
    };
    for (auto &c : cases) EXPECT_EQ(run_switch(value(c.v), true), c.expect) << c.v;
}

TEST_F(Switch, StringRangeAndEmptyTables) {
    EXPECT_EQ(run_switch(make_int(3), false), "999");
    strcpy(rodata + 1, "b");
    strcpy(rodata + 3, "d");
    add_entry(0, 999);
    add_range(1, 3, 30);
    EXPECT_EQ(run_switch(value("\"c\""), true), "30");
    EXPECT_EQ(run_switch(value("\"d\""), true), "30");
    EXPECT_EQ(run_switch(value("\"da\""), true), "999");
    EXPECT_EQ(run_switch(value("\"a\""), true), "999");
}

// ---------------------------------------------------------------------------
// Foreach

TEST_F(Ops, ForeachOverAnArray) {
    push_lvalue(&locals[0]);
    push("({10,\"x\"})");
    push("0");
    for (const char *expect : {"10", "\"x\""}) {
        set_code({0x00, 0x03}, 40);
        f_foreach(0);
        EXPECT_EQ(code_offset(), 42u);
        EXPECT_EQ(show(&locals[0]), expect);
        EXPECT_EQ(depth(), 3);
    }
    set_code({0x00, 0x03}, 40);
    f_foreach(0);
    EXPECT_EQ(code_offset(), 0x300u);
    EXPECT_EQ(depth(), 3);
    EXPECT_EQ(show(sp), "2");
    pop_n_elems(3);

    push_lvalue(&locals[0]);
    push("0");
    push("0");
    set_code({0x00, 0x03}, 40);
    f_foreach(0);
    EXPECT_EQ(code_offset(), 0x300u);
    pop_n_elems(3);

    push_lvalue(&locals[0]);
    push("\"s\"");
    push("0");
    set_code({0x00, 0x03}, 40);
    EXPECT_EQ(expect_lpc_error([] { f_foreach(0); }),
              "Bad argument 2 to foreach(), received type was String \n");
}

// Slots: key lvalue, value lvalue, mapping, its keys, counter.  A pair
// deleted inside the loop reads as 0.
TEST_F(Ops, ForeachOverAMapping) {
    svalue m = value("([1:\"one\",2:\"two\",3:\"three\"])");
    push_lvalue(&locals[0]);
    push_lvalue(&locals[1]);
    push(m);
    assign_svalue_no_free(&locals[2], &m);
    push(make_vector_value(map_domain(m.u.map)));
    push("0");
    std::vector<std::string> seen;
    for (int step = 0; step < 3; step++) {
        set_code({0x10, 0x00}, 50);
        f_foreach_m(0);
        ASSERT_EQ(code_offset(), 52u);
        EXPECT_EQ(depth(), 5);
        seen.push_back(show(&locals[0]) + ":" + show(&locals[1]));
        if (step == 0) {
            // Delete a key that is still to come.
            svalue later = sp[-1].u.vec->item[2];
            remove_from_mapping(m.u.map, &later);
        }
    }
    set_code({0x10, 0x00}, 50);
    f_foreach_m(0);
    EXPECT_EQ(code_offset(), 0x10u);
    std::vector<std::string> expect;
    vector *keys = sp[-1].u.vec;
    const char *names[] = {"", "\"one\"", "\"two\"", "\"three\""};
    for (int i = 0; i < 3; i++) {
        int64_t k = keys->item[i].u.number;
        expect.push_back(std::to_string(k) + ":" + (i == 2 ? "0" : names[k]));
    }
    EXPECT_EQ(seen, expect);
    pop_n_elems(5);

    for (const char *coll : {"0", "\"s\""}) {
        push_lvalue(&locals[0]);
        push_lvalue(&locals[1]);
        push(coll);
        push("({})");
        push("0");
        set_code({0x10, 0x00}, 50);
        std::string err = expect_lpc_error([] { f_foreach_m(0); });
        if (coll[0] == '0') {
            EXPECT_EQ(err, "");
            EXPECT_EQ(code_offset(), 0x10u);
        } else {
            EXPECT_EQ(err, "Bad argument 3 to foreach(), received type was String \n");
        }
        pop_n_elems(5);
    }
}

// ---------------------------------------------------------------------------
// sscanf

struct sscanf_case {
    const char *input, *format;
    int results;         // lvalue arguments
    const char *expect;  // the count and the variables, or '!' and the error
};

// Variables start as -1, so an untouched one shows as -1.
const sscanf_case sscanf_cases[] = {
    {"12 abc", "%d %s", 2, "2: 12 \"abc\""},
    {"abc", "%d", 1, "0: -1"},
    {"x12", "x%d", 1, "1: 12"},
    {"y12", "x%d", 1, "0: -1"},
    {"x", "xy%d", 1, "0: -1"},
    {"0x1f", "%x", 1, "1: 31"},
    {"017", "%o", 1, "1: 15"},
    {"0x10", "%i", 1, "1: 16"},
    {"010", "%i", 1, "1: 8"},
    {"  -5", "%d", 1, "1: -5"},
    {"99999999999999999999", "%d", 1, "1: 9223372036854775807"},
    {"2.5rest", "%f%s", 2, "2: 2.5 \"rest\""},
    {"a,b,c", "%s,%s,%s", 3, "3: \"a\" \"b\" \"c\""},
    {",b", "%s,%s", 2, "2: \"\" \"b\""},
    {"a,b", "%s,", 2, "2: \"a\" \"b\""},
    {"a,", "%s,", 2, "1: \"a\" -1"},
    {"a,b", "%s,", 1, "1: \"a\""},
    {"key=val", "%s=%s", 2, "2: \"key\" \"val\""},
    {"abc", "%s", 1, "1: \"abc\""},
    {"", "%s", 1, "1: \"\""},
    {"", "%s,%d", 2, "0: -1 -1"},
    {"abc", "%s,%d", 2, "0: -1 -1"},
    {"a,x", "%s,%d", 2, "1: \"a\" -1"},
    {"5%6", "%d%%d", 2, "2: 5 6"},
    {"%5", "%%d", 1, "1: 5"},
    {"a%5", "%s%%d", 2, "2: \"a\" 5"},
    {"5", "%d", 0, "0:"},
    {"abc", "abc", 1, "0: -1"},
    {"1 2 3", "%d %d %d", 2, "2: 1 2"},
    {"12abc", "%dabc", 1, "1: 12"},
    {"12abd", "%dabc %d", 2, "1: 12 -1"},
    {"12", "%s%d", 2, "!Illegal to have 2 adjacent %s in fmt string in sscanf.\n"},
    {"12", "%q", 1, "!Bad type : '%q' in sscanf fmt string.\n"},
    {"x", "x%", 1, "!Bad type : '%' in sscanf fmt string.\n"},
};

TEST_F(Ops, SscanfFormats) {
    for (const sscanf_case &c : sscanf_cases) {
        SCOPED_TRACE(std::string("\"") + c.input + "\" \"" + c.format + "\"");
        for (svalue &v : locals) v = make_int(-1);
        push(make_string_value(make_mstring(c.input), STRING_MSTRING));
        push(make_string_value(make_mstring(c.format), STRING_MSTRING));
        for (int k = 0; k < c.results; k++) push_lvalue(&locals[k]);
        set_code({2 + c.results});
        std::string r = run(f_sscanf, 2 + c.results, 0);
        if (r[0] != '!') {
            r += ":";
            for (int k = 0; k < c.results; k++) r += " " + show(&locals[k]);
        }
        EXPECT_EQ(r, c.expect);
        EXPECT_EQ(code_offset(), 1u);
        for (svalue &v : locals) free_svalue(&v);
    }
}

TEST_F(Ops, SscanfArgumentTypes) {
    push("5");
    push("\"%d\"");
    push_lvalue(&locals[0]);
    set_code({3});
    EXPECT_EQ(run(f_sscanf, 3, 0), "!Bad argument 1 to sscanf(), received type was Integer \n");
    push("\"5\"");
    push("({})");
    push_lvalue(&locals[0]);
    set_code({3});
    EXPECT_EQ(run(f_sscanf, 3, 0), "!Bad argument 2 to sscanf(), received type was Array \n");
}

// Storing into the variable that the input was read from keeps the input
// valid until the scan ends.
TEST_F(Ops, SscanfIntoItsOwnInput) {
    locals[0] = value("\"ab,cd\"");
    push_copy(&locals[0]);
    push("\"%s,%s\"");
    push_lvalue(&locals[0]);
    push_lvalue(&locals[1]);
    set_code({4});
    EXPECT_EQ(run(f_sscanf, 4, 0), "2");
    EXPECT_EQ(show(&locals[0]), "\"ab\"");
    EXPECT_EQ(show(&locals[1]), "\"cd\"");
}

}  // namespace
