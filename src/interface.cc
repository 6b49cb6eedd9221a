// Native function modules.  No module is registered yet: every string
// body is an undefined interface and no program gets variable links.
#include "interface.h"

void init_cfuns() {}

cfun_routine get_C_fun_address(const char *, const char *) { return nullptr; }

void link_C_functions(const char *) {}
