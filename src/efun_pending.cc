// Placeholders for the instructions whose handlers are not written yet:
// each raises an LPC error naming the instruction, so that nothing crashes
// and nothing pretends to work.  A unit that writes a handler deletes its
// line here.
#include "instrs.h"
#include "interpret_impl.h"
#include "simulate.h"

#define PENDING(token, handler) \
    void handler(int) { error("%s() is not implemented yet.\n", get_f_name(token)); }

PENDING(F_PARSE_COMMAND, f_parse_command)
PENDING(F_ADD_ACTION, f_add_action)
PENDING(F_ALL_INVENTORY, f_all_inventory)
PENDING(F_COMMAND, f_command)
PENDING(F_COMMANDS, f_commands)
PENDING(F_DEEP_INVENTORY, f_deep_inventory)
PENDING(F_DISABLE_COMMANDS, f_disable_commands)
PENDING(F_ED, f_ed)
PENDING(F_ENABLE_COMMANDS, f_enable_commands)
PENDING(F_ENVIRONMENT, f_environment)
PENDING(F_EXEC, f_exec)
PENDING(F_FIND_LIVING, f_find_living)
PENDING(F_FIND_PLAYER, f_find_player)
PENDING(F_INPUT_TO, f_input_to)
PENDING(F_LIVING, f_living)
PENDING(F_M_RESTORE_OBJECT, f_m_restore_object)
PENDING(F_M_SAVE_OBJECT, f_m_save_object)
PENDING(F_MOVE_OBJECT, f_move_object)
PENDING(F_NOTIFY_FAIL, f_notify_fail)
PENDING(F_PRESENT, f_present)
PENDING(F_QUERY_HOST_NAME, f_query_host_name)
PENDING(F_QUERY_IDLE, f_query_idle)
PENDING(F_QUERY_INTERACTIVE, f_query_interactive)
PENDING(F_QUERY_IP_IDENT, f_query_ip_ident)
PENDING(F_QUERY_IP_NAME, f_query_ip_name)
PENDING(F_QUERY_IP_NUMBER, f_query_ip_number)
PENDING(F_QUERY_LIVING_NAME, f_query_living_name)
PENDING(F_QUERY_SCREEN_WIDTH, f_query_screen_width)
PENDING(F_QUERY_SNOOP, f_query_snoop)
PENDING(F_QUERY_TRIGVERB, f_query_trigverb)
PENDING(F_QUERY_VERB, f_query_verb)
PENDING(F_RESTORE_MAP, f_restore_map)
PENDING(F_RESTORE_OBJECT, f_restore_object)
PENDING(F_SAVE_MAP, f_save_map)
PENDING(F_SAVE_OBJECT, f_save_object)
PENDING(F_SET_LIVING_NAME, f_set_living_name)
PENDING(F_SET_SCREEN_WIDTH, f_set_screen_width)
PENDING(F_SNOOP, f_snoop)
PENDING(F_STR2VAL, f_str2val)
PENDING(F_UPDATE_ACTIONS, f_update_actions)
PENDING(F_USERS, f_users)
PENDING(F_VAL2STR, f_val2str)
