// Native function modules: LPC functions whose bodies are driver routines,
// bound by name when particular mudlib files are compiled.
#ifndef INTERFACE_H
#define INTERFACE_H

struct svalue;

// A native routine: called with the first argument of the running frame;
// it pushes exactly one value, its result.  F_CALL_C carries the routine's
// address as its operand (sizeof(cfun_routine) bytes, native byte order).
using cfun_routine = void (*)(svalue *fp);

// Registers the built-in native modules.
void init_cfuns();

// The routine `name` of the module bound to the file `program` (named as
// the compiler names files, "dir/file.c"), or null when there is none.
cfun_routine get_C_fun_address(const char *program, const char *name);

// Builds A_CFUN, the links of the bound module's variables to the global
// variables of the program being compiled; once per compilation, at
// assembly.
void link_C_functions(const char *program);

#endif
