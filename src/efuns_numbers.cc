// Built-in functions on numbers and time: conversions, the clock and the
// random numbers.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "interpret.h"
#include "interpret_impl.h"
#include "mstring.h"
#include "signals.h"
#include "simulate.h"

void f_itof(int) { *sp = make_real(static_cast<double>(sp->u.number)); }

void f_ftoi(int) {
    double x = sp->u.real;
    // The limits are the doubles next to the 64-bit range; NaN converts to
    // nothing meaningful either.
    if (!(x < 9223372036854775808.0 && x >= -9223372036854775808.0)) error("Integer overflow.\n");
    *sp = make_int(static_cast<int64_t>(x));
}

void f_ftoa(int) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.18g", sp->u.real);
    *sp = make_string_value(make_mstring(buf), STRING_MSTRING);
}

void f_time(int num_arg) { return_value(num_arg, make_int(static_cast<int64_t>(current_time))); }

void f_gettimeofday(int num_arg) { return_value(num_arg, make_real(current_time)); }

void f_ctime(int) {
    const char *text = time_string(sp->u.number);
    size_t len = strlen(text);
    if (len && text[len - 1] == '\n') len--;
    *sp = make_string_value(make_mstring_len(text, static_cast<int64_t>(len)), STRING_MSTRING);
}

// The 8 bytes of an integer seed, low byte first.
static int seed_bytes(const svalue *seed, unsigned char *bytes) {
    uint64_t n = static_cast<uint64_t>(seed->u.number);
    for (int i = 0; i < 8; i++) bytes[i] = static_cast<unsigned char>(n >> (8 * i));
    return 8;
}

void f_random(int num_arg) {
    unsigned char seed[8] = {};
    int seedlen = num_arg == 2 && sp->type == T_INTEGER ? seed_bytes(sp, seed) : 0;
    const svalue *limit = sp - (num_arg - 1);
    return_value(num_arg, make_int(random_number(limit->u.number, seedlen, seed)));
}

void f_rnd(int num_arg) {
    unsigned char seed[8] = {};
    int seedlen = num_arg == 1 && sp->type == T_INTEGER ? seed_bytes(sp, seed) : 0;
    return_value(num_arg, make_real(random_float(seedlen, seed)));
}
