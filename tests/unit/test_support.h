// Small helpers shared by the unit tests.
#ifndef TEST_SUPPORT_H
#define TEST_SUPPORT_H

#include <string>

#include "interpret.h"
#include "simulate.h"

// Runs `f` inside a catching error context, as an LPC catch would, and
// returns the message of the LPC error it raised without the leading '*',
// or "" when it raised none.  The message string is released again, so a
// caught error leaves the string counters where they were.
template <class F>
std::string expect_lpc_error(F &&f) {
    // The unit tests do not boot, so catch_value may still be all zero bits
    // (T_INVALID), which error() could not release.
    if (catch_value.type == T_INVALID) catch_value = make_int(0);
    gdexception ctx{exception, 1};
    exception = &ctx;
    std::string message;
    try {
        f();
    } catch (const error_unwind &) {
        if (catch_value.type == T_STRING && catch_value.u.string[0] == '*')
            message = catch_value.u.string + 1;
        else
            message = "<error without a message>";
        free_svalue(&catch_value);
        catch_value = make_int(0);
    } catch (...) {
        exception = ctx.e_exception;
        throw;
    }
    exception = ctx.e_exception;
    return message;
}

#endif
