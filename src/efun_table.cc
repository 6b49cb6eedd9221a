// The handler table: one entry per instruction index, built from the
// generated instruction list so that it cannot drift from the numbering.
//
// Instructions whose handlers are not written yet get a placeholder that
// raises an LPC error naming the instruction, so that nothing crashes and
// nothing pretends to work.  As handlers are written, their names replace
// the placeholders below.
#include "instrs.h"
#include "simulate.h"

namespace {

#define PLACEHOLDER(token, handler) \
    void pending_##handler(int) { error("%s() is not implemented yet.\n", get_f_name(token)); }
INSTR_LIST(PLACEHOLDER)
#undef PLACEHOLDER

}  // namespace

#define PENDING_ENTRY(token, handler) pending_##handler,
efun_handler efun_table[NUM_INSTRS] = {INSTR_LIST(PENDING_ENTRY)};
#undef PENDING_ENTRY
