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
PENDING(F_EXEC, f_exec)
PENDING(F_INPUT_TO, f_input_to)
PENDING(F_M_RESTORE_OBJECT, f_m_restore_object)
PENDING(F_M_SAVE_OBJECT, f_m_save_object)
PENDING(F_QUERY_HOST_NAME, f_query_host_name)
PENDING(F_QUERY_IDLE, f_query_idle)
PENDING(F_QUERY_INTERACTIVE, f_query_interactive)
PENDING(F_QUERY_IP_IDENT, f_query_ip_ident)
PENDING(F_QUERY_IP_NAME, f_query_ip_name)
PENDING(F_QUERY_IP_NUMBER, f_query_ip_number)
PENDING(F_QUERY_SCREEN_WIDTH, f_query_screen_width)
PENDING(F_QUERY_SNOOP, f_query_snoop)
PENDING(F_RESTORE_MAP, f_restore_map)
PENDING(F_RESTORE_OBJECT, f_restore_object)
PENDING(F_SAVE_MAP, f_save_map)
PENDING(F_SAVE_OBJECT, f_save_object)
PENDING(F_SET_SCREEN_WIDTH, f_set_screen_width)
PENDING(F_SNOOP, f_snoop)
PENDING(F_STR2VAL, f_str2val)
PENDING(F_USERS, f_users)
PENDING(F_VAL2STR, f_val2str)
