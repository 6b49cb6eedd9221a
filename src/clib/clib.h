// Private to the native modules (src/clib/*.cc) and the module table in
// interface.cc: the three module records and the small helpers their
// routines share.
//
// A routine receives fp, the first declared argument of its frame (all
// declared arguments are present), checks the types it needs itself and
// pushes exactly one result.
#ifndef CLIB_H
#define CLIB_H

#include "interface.h"
#include "interpret.h"
#include "simulate.h"

extern interface efun_interface;         // "secure/simul_efun.c"
extern interface stdobject_interface;    // "std/object.c"
extern interface gl_language_interface;  // "sys/global/language.c"
extern interface telopt_interface;       // "secure/simul_efun.c", telnet options

// Pushes a routine's result, taking over the caller's reference; a full
// stack is "Stack overflow\n".
inline void push_cfun_result(svalue v) {
    if (value_stack_full()) {
        free_svalue(&v);
        error("Stack overflow\n");
    }
    *++sp = v;
}

#endif
