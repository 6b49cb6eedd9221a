// Placeholders for the instructions whose handlers are not written yet:
// each raises an LPC error naming the instruction, so that nothing crashes
// and nothing pretends to work.  A unit that writes a handler deletes its
// line here.
#include "instrs.h"
#include "interpret_impl.h"
#include "simulate.h"

#define PENDING(token, handler) \
    void handler(int) { error("%s() is not implemented yet.\n", get_f_name(token).c_str()); }

