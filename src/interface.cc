// Native function modules: the module table, the binding of string bodies
// to routines and the links from a module's variables to the variables
// of the program that declares them.
#include "interface.h"

#include <cstring>

#include "clib/clib.h"
#include "compiler.h"
#include "exec.h"
#include "interpret.h"
#include "lex.h"
#include "object.h"
#include "work_areas.h"

interface *interfaces[] = {&efun_interface, &stdobject_interface, &gl_language_interface, &telopt_interface, nullptr};

void init_cfuns() {
    for (interface **m = interfaces; *m; m++)
        for (int16_t i = 0; (*m)->vars[i]; i++) (*m)->vars[i]->num = i;
}

// Several modules may serve one file: their routines are looked up in
// table order.
cfun_routine get_C_fun_address(const char *program, const char *name) {
    for (interface **m = interfaces; *m; m++) {
        if (strcmp((*m)->program, program) != 0) continue;
        for (func_info **f = (*m)->funcs; *f; f++)
            if (strcmp((*f)->name, name) == 0) return (*f)->address;
    }
    return nullptr;
}

// A missing variable is reported without a source line: it belongs to no
// line of the file.
static void report_missing_variable(const char *name) {
    int line = current_line;
    current_line = -1;
    yyerrorf("Variable %s (referenced from cfun) not defined.\n", name);
    current_line = line;
}

void link_C_functions(const char *program) {
    // The program's own inherit entry will be the one after those present.
    int own = static_cast<int>(mem_block[A_INHERITS].current_size / sizeof(inherit));
    for (interface **m = interfaces; *m; m++) {
        if (strcmp((*m)->program, program) != 0) continue;
        for (var_info **v = (*m)->vars; *v; v++) {
            if (check_declared((*v)->name) == -1) {
                report_missing_variable((*v)->name);
                continue;
            }
            int inh = variable_inherit_found == OWN_VARIABLE_FOUND ? own : variable_inherit_found;
            cfun_desc link{static_cast<int16_t>(inh - own), static_cast<int16_t>(variable_index_found)};
            add_to_mem_block(A_CFUN, &link, sizeof link);
        }
    }
}

svalue *cfun_variable(int num) {
    const cfun_desc &link = current_prog->cfuns[num];
    const inherit &entry = current_object->prog->inherit[link.inh + inh_offset];
    return &current_object->variables[entry.variable_index_offset + link.idx];
}
