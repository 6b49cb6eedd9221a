// The sscanf instruction: sscanf(input, format, lvalue...) stores one
// converted value per conversion into the next lvalue and returns the
// number stored.
//
// Conversions are %d %x %o %i (strtoll with base 10, 16, 8 or automatic),
// %f (strtod) and %s.  A number conversion stops the scan when nothing
// converts; after it, the format and the input advance together while they
// agree, and a '%' at the first disagreement starts the next conversion.
// A %s runs up to the first occurrence of the literal text that follows it
// in the format.  A "%%" pair reads as a literal '%' whose second half is
// itself the start of the next conversion, so "%%d" is '%' then %d.
//
// The input and the format stay on the stack, each with its own
// reference, while results are stored, so their texts remain valid even
// when a result replaces the variable they were read from.
#include "interpret_impl.h"

#include <cstdlib>
#include <cstring>

#include "mstring.h"
#include "simulate.h"

namespace {

struct scan_state {
    const char *in;   // the input not consumed yet
    svalue *results;  // the first lvalue argument
    int num_results;
    int count;        // conversions stored
};

}  // namespace

// The next conversion at or after `f`: the first '%', or the second half
// of a "%%" pair.
static const char *find_conversion(const char *f) {
    const char *p = strchr(f, '%');
    if (p && p[1] == '%') p = strchr(p + 1, '%');
    return p;
}

// Stores `value` (whose reference the caller hands over) into the next
// result and counts it.
static void store_result(scan_state &s, svalue value) {
    svalue *target = s.results[s.count].u.lvalue;
    free_svalue(target);
    *target = value;
    s.count++;
}

static void store_text(scan_state &s, const char *text, size_t len) {
    store_result(s, make_string_value(make_mstring_len(text, static_cast<int64_t>(len)),
                                      STRING_MSTRING));
}

static int number_base(char c) {
    switch (c) {
    case 'x': return 16;
    case 'o': return 8;
    case 'i': return 0;
    default: return 10;
    }
}

// %d %x %o %i %f at `conv`.  Returns the next conversion, or null when the
// scan ends.
static const char *scan_number(scan_state &s, const char *conv) {
    char *end;
    svalue value;
    if (conv[1] == 'f')
        value = make_real(strtod(s.in, &end));
    else
        value = make_int(strtoll(s.in, &end, number_base(conv[1])));
    if (end == s.in) return nullptr;
    store_result(s, value);
    s.in = end;
    const char *f = conv + 2;
    while (*f && *f == *s.in) {
        f++;
        s.in++;
    }
    return *f == '%' ? f : nullptr;
}

// %s at `conv`.  Returns the next conversion, or null when the scan ends;
// `*literal_ended_format` is set when the literal after %s ran to the end
// of the format.
static const char *scan_string(scan_state &s, const char *conv, bool *literal_ended_format) {
    const char *literal = conv + 2;
    if (*literal == '\0') {
        store_text(s, s.in, strlen(s.in));
        return nullptr;
    }
    const char *next = find_conversion(literal);
    if (next == literal) error("Illegal to have 2 adjacent %%s in fmt string in sscanf.\n");
    size_t literal_len = next ? static_cast<size_t>(next - literal) : strlen(literal);
    size_t in_len = strlen(s.in);
    size_t i = 0;
    while (i < in_len && strncmp(s.in + i, literal, literal_len) != 0) i++;
    if (i == in_len) return nullptr;  // also the empty input
    store_text(s, s.in, i);
    s.in += i + literal_len;
    *literal_ended_format = next == nullptr;
    return next;
}

// Runs the conversions from `conv`, the first one, with the input already
// past the text before it.
static void run_conversions(scan_state &s, const char *conv) {
    for (;;) {
        bool literal_ended_format = false;
        const char *next;
        switch (conv[1]) {
        case 'd':
        case 'x':
        case 'o':
        case 'i':
        case 'f':
            next = scan_number(s, conv);
            break;
        case 's':
            next = scan_string(s, conv, &literal_ended_format);
            break;
        case '\0':
            // A '%' that ends the format has no type character; printing
            // the NUL would end the message there.
            error("Bad type : '%%' in sscanf fmt string.\n");
        default:
            error("Bad type : '%%%c' in sscanf fmt string.\n", conv[1]);
        }
        if (!next && !literal_ended_format) return;
        if (s.count >= s.num_results) return;
        if (literal_ended_format) {
            if (*s.in) store_text(s, s.in, strlen(s.in));
            return;
        }
        conv = next;
    }
}

// The number of conversions stored; `args` points at the input.
static int scan(svalue *args, int num_arg) {
    if (num_arg < 3) return 0;
    const char *format = args[1].u.string;
    const char *conv = find_conversion(format);
    if (!conv) return 0;
    const char *in = args[0].u.string;
    for (const char *f = format; f < conv; f++, in++)
        if (*in == '\0' || *in != *f) return 0;
    scan_state s{in, args + 2, num_arg - 2, 0};
    run_conversions(s, conv);
    return s.count;
}

void f_sscanf(int) {
    int num_arg = read_u8();
    svalue *args = sp - num_arg + 1;
    if (num_arg >= 1 && args[0].type != T_STRING) bad_arg(1, F_SSCANF, &args[0]);
    if (num_arg >= 2 && args[1].type != T_STRING) bad_arg(2, F_SSCANF, &args[1]);
    for (int k = 2; k < num_arg; k++)
        if (args[k].type != T_LVALUE) bad_arg(k + 1, F_SSCANF, &args[k]);
    int count = scan(args, num_arg);
    for (int k = 2; k < num_arg; k++) release_lvalue_owner(&args[k]);
    pop_n_elems(num_arg);
    push_number(count);
}
