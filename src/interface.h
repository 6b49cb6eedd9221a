// Native function modules: LPC functions whose bodies are driver routines,
// bound by name when particular mudlib files are compiled.
//
// A module belongs to one mudlib file.  Its routines are bound to string
// bodies (`int atoi(string s) = "atoi";`); its variables are global
// variables of that file, linked per program through the program's
// `cfuns` table so that a routine finds them in whichever object runs it.
#ifndef INTERFACE_H
#define INTERFACE_H

#include <cstdint>

struct svalue;

// A native routine: called with the first argument of the running frame;
// it pushes exactly one value, its result.  F_CALL_C carries the routine's
// address as its operand (sizeof(cfun_routine) bytes, native byte order).
using cfun_routine = void (*)(svalue *fp);

struct var_info {
    const char *name;
    int16_t num;  // position in the module's vars, set by init_cfuns
};

struct func_info {
    const char *name;
    cfun_routine address;
};

struct interface {
    const char *program;  // "dir/file.c", as the compiler names files
    var_info **vars;      // ended by null
    func_info **funcs;    // ended by null
};

// The modules of this build, ended by null.
extern interface *interfaces[];

// Sets each module variable's `num` to its position in its module.
void init_cfuns();

// The routine `name` of the module bound to the file `program`, or null
// when there is none.
cfun_routine get_C_fun_address(const char *program, const char *name);

// Builds A_CFUN, the links of the bound module's variables to the global
// variables of the program being compiled; once per compilation, at
// assembly.  A variable the program lacks is a compile error.
void link_C_functions(const char *program);

// Module variable `num` of the running program, in the current object.
svalue *cfun_variable(int num);

#endif
