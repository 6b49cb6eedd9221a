// Native function modules.  No module is registered yet, so every native
// binding is undefined.
#include "interface.h"

void init_cfuns() {}
