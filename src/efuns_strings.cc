// Built-in functions on strings: bit strings, case conversion, readable
// copies, extraction by positions and line breaking.
//
// Each handler finds its arguments on top of the stack (the dispatch loop
// has checked the first two against the declared masks) and replaces them
// with one result.  "s itself" means the first argument stays in place as
// the result, keeping its reference.
#include <cstring>
#include <string>

#include "array.h"
#include "interpret.h"
#include "interpret_impl.h"
#include "mstring.h"
#include "simulate.h"

// Replaces the arguments by a new counted copy of `len` bytes at `text`.
static void return_text(int num_arg, const char *text, int64_t len) {
    char *s = make_mstring_len(text, len);
    return_value(num_arg, make_string_value(s, STRING_MSTRING));
}

// Leaves the first argument as the result.
static void return_first(int num_arg) { pop_n_elems(num_arg - 1); }

static const char *arg_text(const svalue *v) { return v->u.string; }
static int64_t arg_len(const svalue *v) { return static_cast<int64_t>(svalue_strlen(v)); }

// ---------------------------------------------------------------------------
// Bit strings: each character holds 6 bits as its code minus 32.

constexpr int64_t MAX_BIT = 49152;

static bool valid_bit_char(unsigned char c) { return c >= 32 && c <= 95; }

static void check_bit_number(int64_t n, const char *name) {
    if (n < 0) error("%s: negative bit number: %lld\n", name, static_cast<long long>(n));
    if (n > MAX_BIT) error("%s: too big bit number: %lld\n", name, static_cast<long long>(n));
}

void f_set_bit(int num_arg) {
    const svalue *s = sp - 1;
    int64_t n = sp->u.number;
    check_bit_number(n, "set_bit");
    int64_t len = arg_len(s), at = n / 6;
    const char *text = arg_text(s);
    // Validated before anything is allocated, so the error leaks nothing;
    // characters past the end become blanks, which are valid.
    if (at < len && !valid_bit_char(static_cast<unsigned char>(text[at])))
        error("Illegal bit pattern in set_bit character %d\n", static_cast<int>(at));
    int64_t new_len = at < len ? len : at + 1;
    char *r = allocate_mstring(new_len);
    memcpy(r, text, static_cast<size_t>(len));
    if (new_len > len) memset(r + len, ' ', static_cast<size_t>(new_len - len));
    r[at] = static_cast<char>(((r[at] - 32) | (1 << (n % 6))) + 32);
    return_value(num_arg, make_string_value(r, STRING_MSTRING));
}

void f_clear_bit(int num_arg) {
    const svalue *s = sp - 1;
    int64_t n = sp->u.number;
    check_bit_number(n, "clear_bit");
    int64_t len = arg_len(s), at = n / 6;
    if (at >= len) {
        return_first(num_arg);
        return;
    }
    const char *text = arg_text(s);
    if (!valid_bit_char(static_cast<unsigned char>(text[at])))
        error("Illegal bit pattern in clear_bit character %d\n", static_cast<int>(at));
    char *r = make_mstring_len(text, len);
    r[at] = static_cast<char>(((r[at] - 32) & ~(1 << (n % 6))) + 32);
    return_value(num_arg, make_string_value(r, STRING_MSTRING));
}

void f_test_bit(int num_arg) {
    const svalue *s = sp - 1;
    int64_t n = sp->u.number;
    check_bit_number(n, "test_bit");
    int64_t at = n / 6;
    bool set = at < arg_len(s) && (((static_cast<unsigned char>(arg_text(s)[at]) - 32) >> (n % 6)) & 1);
    return_value(num_arg, make_int(set));
}

// ---------------------------------------------------------------------------
// Case conversion and readable copies.  Only ASCII letters change case, as
// in the POSIX locale, whatever locale the process runs in.

static bool ascii_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
static bool ascii_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }

void f_capitalize(int num_arg) {
    if (sp->type != T_STRING || !ascii_lower(static_cast<unsigned char>(sp->u.string[0]))) {
        return_first(num_arg);
        return;
    }
    char *r = make_mstring_len(arg_text(sp), arg_len(sp));
    r[0] = static_cast<char>(r[0] - 'a' + 'A');
    return_value(num_arg, make_string_value(r, STRING_MSTRING));
}

// Replaces the string argument by a copy with every byte passed through
// `convert`; the number 0 stays as it is.
static void convert_copy(int num_arg, char (*convert)(unsigned char)) {
    if (sp->type != T_STRING) {
        return_first(num_arg);
        return;
    }
    int64_t len = arg_len(sp);
    char *r = make_mstring_len(arg_text(sp), len);
    for (int64_t i = 0; i < len; i++) r[i] = convert(static_cast<unsigned char>(r[i]));
    return_value(num_arg, make_string_value(r, STRING_MSTRING));
}

static char to_lower(unsigned char c) { return static_cast<char>(ascii_upper(c) ? c - 'A' + 'a' : c); }
static char to_upper(unsigned char c) { return static_cast<char>(ascii_lower(c) ? c - 'a' + 'A' : c); }
// Control bytes, DEL and the C1 range 128..159 are unprintable.
static char to_readable(unsigned char c) { return c < 32 || (c >= 127 && c <= 159) ? '.' : static_cast<char>(c); }

void f_lower_case(int num_arg) { convert_copy(num_arg, to_lower); }
void f_upper_case(int num_arg) { convert_copy(num_arg, to_upper); }
void f_readable_string(int num_arg) { convert_copy(num_arg, to_readable); }

// ---------------------------------------------------------------------------
// extract

void f_extract(int num_arg) {
    const svalue *s = sp - num_arg + 1;
    if (num_arg == 1) return;
    int64_t len = arg_len(s), from = s[1].u.number;
    if (from < 0) from += len;
    if (from < 0) from = 0;
    if (from >= len) {
        return_text(num_arg, "", 0);
        return;
    }
    int64_t to = len - 1;
    if (num_arg == 3) {
        if (s[2].type != T_INTEGER) error("Bad third argument to extract()\n");
        to = s[2].u.number;
        if (to < 0) to += len;
        if (to < from) {
            return_text(num_arg, "", 0);
            return;
        }
        if (to > len - 1) to = len - 1;
    }
    return_text(num_arg, arg_text(s) + from, to - from + 1);
}

// ---------------------------------------------------------------------------
// break_string

// Turns blanks of `text` into newlines so that each line is shorter than
// `room` characters where a blank allows it.  True when anything changed.
static bool break_lines(std::string &text, int64_t room) {
    bool changed = false;
    int64_t start = 0, blank = -1, len = static_cast<int64_t>(text.size());
    for (int64_t i = 0; i < len; i++) {
        if (text[i] == ' ') blank = i;
        if (i - start >= room && blank >= start) {
            text[blank] = '\n';
            start = blank + 1;
            blank = -1;
            changed = true;
        }
    }
    return changed;
}

// A new counted string with `indent` in front of every line of `text`.
// Its size is known before anything is built, so a result over the string
// size limit raises "Illegal string size.\n" without taking the memory.
static char *indent_lines(const std::string &text, const std::string &indent) {
    vector *lines = explode_string(text.c_str(), "\n");
    int64_t n = static_cast<int64_t>(indent.size());
    bool trailing = !text.empty() && text.back() == '\n';
    int64_t total = trailing ? 1 : 0;
    for (int i = 0; i < lines->size; i++)
        total += (i ? 1 : 0) + n + static_cast<int64_t>(svalue_strlen(&lines->item[i]));
    if (total > MAX_STRING_LENGTH) {
        free_vector(lines);
        error("Illegal string size.\n");
    }
    char *r = allocate_mstring(total), *p = r;
    for (int i = 0; i < lines->size; i++) {
        if (i) *p++ = '\n';
        memcpy(p, indent.data(), n);
        p += n;
        size_t len = svalue_strlen(&lines->item[i]);
        memcpy(p, lines->item[i].u.string, len);
        p += len;
    }
    if (trailing) *p++ = '\n';
    free_vector(lines);
    return r;
}

void f_break_string(int num_arg) {
    svalue *s = sp - num_arg + 1;
    if (s->type != T_STRING) {
        return_value(num_arg, make_int(0));
        return;
    }
    std::string indent;
    if (num_arg == 3) {
        const svalue *ind = &s[2];
        if (ind->type == T_INTEGER && ind->u.number > 999) return return_first(num_arg);
        if (ind->type == T_INTEGER && ind->u.number > 0)
            indent.assign(static_cast<size_t>(ind->u.number), ' ');
        else if (ind->type == T_STRING)
            indent.assign(ind->u.string, svalue_strlen(ind));
        else if (ind->type != T_INTEGER)
            return return_first(num_arg);
    }
    int64_t n = static_cast<int64_t>(indent.size());
    int64_t width = s[1].u.number < 1 ? 1 : s[1].u.number;
    if (n > 0 && width < n + 1) width = n + 1;
    std::string text(s->u.string, svalue_strlen(s));
    bool changed = break_lines(text, width - n);
    if (n > 0) {
        return_value(num_arg, make_string_value(indent_lines(text, indent), STRING_MSTRING));
        return;
    }
    if (!changed) return return_first(num_arg);
    return_text(num_arg, text.data(), static_cast<int64_t>(text.size()));
}
