// Placeholders for the instructions whose handlers are not written yet:
// each raises an LPC error naming the instruction, so that nothing crashes
// and nothing pretends to work.  A unit that writes a handler deletes its
// line here.
#include "instrs.h"
#include "interpret_impl.h"
#include "simulate.h"

#define PENDING(token, handler) \
    void handler(int) { error("%s() is not implemented yet.\n", get_f_name(token)); }

PENDING(F_ED, f_ed)
PENDING(F_M_RESTORE_OBJECT, f_m_restore_object)
PENDING(F_M_SAVE_OBJECT, f_m_save_object)
PENDING(F_RESTORE_MAP, f_restore_map)
PENDING(F_RESTORE_OBJECT, f_restore_object)
PENDING(F_SAVE_MAP, f_save_map)
PENDING(F_SAVE_OBJECT, f_save_object)
PENDING(F_STR2VAL, f_str2val)
PENDING(F_VAL2STR, f_val2str)
