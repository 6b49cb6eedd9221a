// Built-in functions on numbers: the mathematical library, normally
// distributed random floats, and max/min.
//
// Each handler finds its arguments on top of the stack (the dispatch loop
// has checked the first two against the declared masks) and replaces them
// with one result.
#include <cerrno>
#include <cmath>
#include <cstring>

#include "interpret.h"
#include "interpret_impl.h"
#include "signals.h"
#include "simulate.h"

// ---------------------------------------------------------------------------
// Mathematics

void f_abs(int) {
    if (sp->type == T_INTEGER) {
        // Negating through unsigned arithmetic keeps the most negative
        // number as it is instead of overflowing.
        uint64_t n = static_cast<uint64_t>(sp->u.number);
        if (sp->u.number < 0) sp->u.number = static_cast<int64_t>(0 - n);
    } else if (sp->type == T_FLOAT) {
        sp->u.real = std::fabs(sp->u.real);
    } else {
        bad_arg(1, F_ABS, sp);
    }
}

// Computes `fn` on the float argument and raises the out-of-bounds error
// named `what` when the library reports a domain or range fault.
static void checked_math(double (*fn)(double), const char *what) {
    double x = sp->u.real;
    errno = 0;
    double r = fn(x);
    if (errno) error("Argument %.18g to %s() is out of bounds.\n", x, what);
    sp->u.real = r;
}

void f_acos(int) { checked_math(std::acos, "acos"); }
void f_acosh(int) { checked_math(std::acosh, "acosh"); }
void f_asin(int) { checked_math(std::asin, "asin"); }
void f_asinh(int) { checked_math(std::asinh, "asinh"); }
void f_atanh(int) { checked_math(std::atanh, "atanh"); }
void f_cosh(int) { checked_math(std::cosh, "cosh"); }
void f_exp(int) { checked_math(std::exp, "exp"); }
void f_sinh(int) { checked_math(std::sinh, "sinh"); }
void f_sqrt(int) { checked_math(std::sqrt, "sqrt"); }
void f_tanh(int) { checked_math(std::tanh, "tanh"); }

void f_atan(int) { sp->u.real = std::atan(sp->u.real); }
void f_cos(int) { sp->u.real = std::cos(sp->u.real); }
void f_log(int) { sp->u.real = std::log(sp->u.real); }
void f_sin(int) { sp->u.real = std::sin(sp->u.real); }
void f_tan(int) { sp->u.real = std::tan(sp->u.real); }

void f_atan2(int) {
    double y = sp[-1].u.real, x = sp->u.real;
    pop_stack();
    sp->u.real = std::atan2(y, x);
}

void f_pow(int) {
    double x = sp[-1].u.real, y = sp->u.real;
    errno = 0;
    double r = std::pow(x, y);
    if (errno) error("Arguments %.18g and %.18g to pow() are out of bounds.\n", x, y);
    pop_stack();
    sp->u.real = r;
}

// Gamma(x + 1).  The reentrant lgamma reports the sign of the same call
// that signgam would, without the shared global.
void f_fact(int) {
    double x = sp->u.real;
    int sign = 1;
    errno = 0;
    double lg = lgamma_r(x + 1, &sign);
    double r = std::exp(lg) * sign;
    if (errno) error("Argument %.18g to exp() is out of bounds.\n", x);
    sp->u.real = r;
}

// ---------------------------------------------------------------------------
// Normally distributed random floats (the polar method)

void f_nrnd(int num_arg) {
    double mean = 0.0, deviation = 1.0;
    if (num_arg >= 1) mean = sp[1 - num_arg].u.real;
    if (num_arg == 2) deviation = sp->u.real;
    double u, v, s;
    do {
        u = 2 * random_float(0, nullptr) - 1;
        v = 2 * random_float(0, nullptr) - 1;
        s = u * u + v * v;
    } while (!(s > 0 && s < 1));
    double r = u * std::sqrt(-2 * std::log(s) / s) * deviation + mean;
    if (num_arg == 0) {
        *push_zero_slot() = make_real(r);
        return;
    }
    pop_n_elems(num_arg - 1);
    *sp = make_real(r);
}

// ---------------------------------------------------------------------------
// max and min

// Orders two values of the same type (integer, float or string).
static int compare_same(const svalue *a, const svalue *b) {
    if (a->type == T_INTEGER) return (a->u.number > b->u.number) - (a->u.number < b->u.number);
    if (a->type == T_FLOAT) return (a->u.real > b->u.real) - (a->u.real < b->u.real);
    return strcmp(a->u.string, b->u.string);
}

// Leaves the largest (`sign` 1) or smallest (`sign` -1) argument as the
// result; among equal values the earliest one wins.
static void extreme(int num_arg, int instr, int sign) {
    svalue *args = sp - num_arg + 1;
    if (args[0].type != T_INTEGER && args[0].type != T_FLOAT && args[0].type != T_STRING)
        bad_arg(1, instr, &args[0]);
    int best = 0;
    for (int i = 1; i < num_arg; i++) {
        if (args[i].type != args[0].type) bad_arg(i + 1, instr, &args[i]);
        if (compare_same(&args[i], &args[best]) * sign > 0) best = i;
    }
    if (best != 0) {
        // The winner's reference moves to the bottom slot; its old slot
        // is left holding a plain number for the pop.
        free_svalue(&args[0]);
        args[0] = args[best];
        args[best] = make_int(0);
    }
    pop_n_elems(num_arg - 1);
}

void f_max(int num_arg) { extreme(num_arg, F_MAX, 1); }
void f_min(int num_arg) { extreme(num_arg, F_MIN, -1); }
